#pragma once
// A stand-in for the login server or a relay server: a TLS server on a free loopback port that
// reads messages of the game protocol's framing and lets the test answer them with the real
// packet classes. Each accepted connection is served on a thread of its own.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/SharedPointer.h"
#include "net/NetworkHeader.h"
#include "net/NetworkPacket.h"
#include "platform/Socket.h"

class FakeLinkServer {
public:
    /// One received message: its parsed header and its payload (the signature is in the header).
    struct Message_t {
        NetworkHeader_t header;
        std::vector<uint8_t> payload;
        /// The message read as `Packet` (a class that reads its fields).
        template <class Packet> std::unique_ptr<Packet> As() const {
            auto packet = std::make_unique<Packet>(SharedPointer<NetworkPeer>(), header);
            packet->Deserialize(Network::CBuffer_t(payload.data(), payload.size()));
            return packet;
        }
    };

    /// One accepted connection, handed to the handler.
    class Session_t {
    public:
        /// Writes `packet` (its bytes as a sender builds them). False when the peer is gone.
        bool Send(NetworkPacket& packet) {
            const WireBytes_t& bytes = packet.GetSerializedBuffer(true, true);
            std::lock_guard<std::mutex> guard(writeLock_);
            return SSL_write(tls_, bytes.data.get(), int(bytes.size)) == int(bytes.size);
        }
        /// Closes the connection at once.
        void Close() { platform::ShutdownSocket(socket_); }

    private:
        friend class FakeLinkServer;
        platform::Socket_t socket_;
        SSL* tls_ = nullptr;
        std::mutex writeLock_;
    };

    using Handler_t = std::function<void(Session_t&, const Message_t&)>;

    /// Listens on loopback `port`, or on a free one for 0; Port() is 0 when it could not.
    FakeLinkServer(const std::string& certFile, const std::string& keyFile, Handler_t handler, uint16_t port = 0)
        : handler_(std::move(handler)) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ && SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1) {
            platform::OpenOptions_t options;
            options.loopbackOnly = true;
            options.forceIPv4 = true;
            options.port = port;
            platform::SocketAddress_t local;
            if (platform::OpenTcpListener(options, listener_) &&
                platform::GetLocalAddress(listener_, local) == platform::ESocketError::None)
                port_ = local.Port();
        }
        ERR_clear_error();
        if (port_ != 0)
            acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~FakeLinkServer() {
        stop_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        {
            std::lock_guard<std::mutex> guard(sessionsLock_);
            for (auto& s : sessions_)
                platform::ShutdownSocket(s->socket_);
        }
        for (auto& t : threads_)
            t.join();
        for (auto& s : sessions_)
            SSL_free(s->tls_);
        SSL_CTX_free(context_);
    }

    /// 0 when the server could not start.
    uint16_t Port() const { return port_; }
    /// Connections accepted so far.
    int Accepted() const { return accepted_.load(); }

private:
    void AcceptLoop() {
        while (!stop_) {
            platform::PollEntry_t entry(listener_, platform::POLL_READ);
            if (platform::Poll({&entry, 1}, 20) <= 0)
                continue;
            platform::Socket_t socket;
            if (platform::Accept(listener_, socket) != platform::ESocketError::None)
                continue;
            platform::SetNonBlocking(socket, false);
            auto session = std::make_shared<Session_t>();
            session->socket_ = std::move(socket);
            session->tls_ = SSL_new(context_);
            SSL_set_fd(session->tls_, session->socket_.NativeHandle());
            ++accepted_;
            std::lock_guard<std::mutex> guard(sessionsLock_);
            sessions_.push_back(session);
            threads_.emplace_back([this, session] { Serve(*session); });
        }
    }

    static bool ReadAll(SSL* tls, uint8_t* out, size_t n) {
        while (n > 0) {
            const int r = SSL_read(tls, out, int(n));
            if (r <= 0)
                return false;
            out += r;
            n -= size_t(r);
        }
        return true;
    }

    void Serve(Session_t& session) {
        if (SSL_accept(session.tls_) != 1) {
            ERR_clear_error();
            return;
        }
        while (!stop_) {
            Message_t message;
            if (!ReadAll(session.tls_, message.header.wire.data(), 1))
                break;
            const size_t size = NetworkHeader_t::GetSizeFromFlagByte(message.header.wire[0]);
            if (size > 1 && !ReadAll(session.tls_, message.header.wire.data() + 1, size - 1))
                break;
            message.header.Deserialize();
            std::vector<uint8_t> rest(size_t(message.header.GetPayloadLength() + message.header.signatureLength));
            if (!rest.empty() && !ReadAll(session.tls_, rest.data(), rest.size()))
                break;
            message.payload.assign(rest.begin(), rest.begin() + ptrdiff_t(message.header.GetPayloadLength()));
            message.header.signature.assign(rest.begin() + ptrdiff_t(message.header.GetPayloadLength()), rest.end());
            handler_(session, message);
        }
        ERR_clear_error();
    }

    Handler_t handler_;
    SSL_CTX* context_ = nullptr;
    platform::Socket_t listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex sessionsLock_;
    std::vector<std::shared_ptr<Session_t>> sessions_;
    std::vector<std::thread> threads_;
};
