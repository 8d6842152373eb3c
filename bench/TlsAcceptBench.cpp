// TLS accepts per second on loopback: a client connects and completes the handshake with the
// server's own context (new RSA-2048 key, self-signed certificate), the server side accepts the
// non-blocking socket and drives SSL_accept as the accept step does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/TlsServerContext.h"
#include "platform/Socket.h"
#include "tests/support/TlsHandshake.h"

namespace tls_accept_bench {

using namespace platform;

namespace {

// Accepting threads sharing one loopback listener, each handshaking the connections it takes.
class Server {
public:
    explicit Server(int threads) {
        std::string error;
        if (!tls_.Create(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        OpenOptions_t o;
        o.forceIPv4 = true;
        o.loopbackOnly = true;
        if (!OpenTcpListener(o, listener_))
            return;
        SocketAddress_t a;
        GetLocalAddress(listener_, a);
        port_ = a.Port();
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Serve(); });
    }
    ~Server() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    uint16_t Port() const { return port_; }
    uint64_t Failures() const { return failures_; }

private:
    void Serve() {
        while (!stop_) {
            PollEntry_t p(listener_, POLL_READ);
            if (Poll({&p, 1}, 20) != 1)
                continue;
            Socket_t socket;
            if (Accept(listener_, socket) != ESocketError::None)
                continue;
            SetTcpNoDelay(socket, true);
            SSL* ssl = tls_.NewConnection(socket);
            if (ssl == nullptr || !DriveTlsHandshake(ssl, socket, true))
                ++failures_;
            SSL_free(ssl);
        }
    }

    Network::TlsServerContext tls_;
    Socket_t listener_;
    uint16_t port_ = 0;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> failures_{0};
};

Server* gServer = nullptr;
SSL_CTX* gClientContext = nullptr;

void BM_TlsAccept(benchmark::State& state) {
    if (state.thread_index() == 0) {
        gServer = new Server(int(state.range(0)));
        gClientContext = SSL_CTX_new(TLS_client_method());
    }
    // The loop starts for all threads together, after thread 0 has set up.
    uint64_t failed = 0;
    for (auto _ : state) {
        Socket_t socket;
        if (Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, gServer->Port()), 10000, socket) != ESocketError::None) {
            ++failed;
            continue;
        }
        SetTcpNoDelay(socket, true);
        SSL* ssl = SSL_new(gClientContext);
        SSL_set_fd(ssl, socket.NativeHandle());
        if (!DriveTlsHandshake(ssl, socket, false))
            ++failed;
        SSL_free(ssl);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["failed"] = double(failed);
    // The loop ends for all threads together, so thread 0 may tear down.
    if (state.thread_index() == 0) {
        state.counters["server_failed"] = double(gServer->Failures());
        delete gServer;
        SSL_CTX_free(gClientContext);
        gServer = nullptr;
        gClientContext = nullptr;
    }
}

} // namespace

// One client handshaking after the other, against one and against two accepting threads.
BENCHMARK(BM_TlsAccept)->Arg(1)->Arg(2)->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Two clients at once against two accepting threads.
BENCHMARK(BM_TlsAccept)->Arg(2)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace tls_accept_bench
