#pragma once
// A loopback HTTPS server (cpp-httplib) on a free port of 127.0.0.1, run on a thread of its own
// for the life of the object. Register handlers on Server() before Start().
#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

class HttpsTestServer {
public:
    HttpsTestServer(const std::string& certFile, const std::string& keyFile)
        : server_(certFile.c_str(), keyFile.c_str()) {}
    ~HttpsTestServer() {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    httplib::SSLServer& Server() { return server_; }
    /// Binds and starts serving; false when the certificate could not be loaded or no port bound.
    bool Start() {
        if (!server_.is_valid())
            return false;
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return server_.is_running();
    }
    uint16_t Port() const { return uint16_t(port_); }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};
