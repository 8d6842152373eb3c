// The server's network layer as the server runs it: listeners, the accept step on a main-loop
// thread, the bounded handshake threads and the 16 I/O threads, driven by loopback clients.
//  - BM_TlsAcceptRealPath: TLS connections accepted per second (connect, handshake, close).
//  - BM_IdleTlsConnectionsCpu: processor time the server spends on 1,000 connected, silent
//    clients, as the share of one core (cpu_percent).
//  - BM_HandshakeUnderHalfOpen: how long a new client's connect and TLS handshake take while
//    2,000 connections from 2,000 loopback addresses (127.0.x.y) sit half-open, a tenth of
//    them renewed before each new client.
//  - BM_IdleServerCpu: the same with no connection, the job workers and both tick schedulers
//    running as in the server: what an idle server costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "net/connections/Network.h"
#include "net/connections/NetworkIOThreads.h"
#include "platform/Socket.h"
#include "tests/support/FreeGamePort.h"
#include "tools/TestClient.h"

namespace {

// One network layer for the whole program, with a main loop that accepts every 10 ms.
class Server {
public:
    Server() {
        port_ = FindFreeGamePort();
        ServerConfig config;
        config.port = port_;
        config.maxPlayers = 100000;
        ServerSettings::Store(FirstPassOptions{}, config);
        ok_ = port_ != 0 && NetworkInit(false, 0, false) && StartNetworkIOThreads();
        if (ok_)
            loop_ = std::thread([this] {
                while (!stop_) {
                    while (AcceptConnections()) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // as the main loop
                }
            });
    }
    ~Server() {
        stop_ = true;
        if (loop_.joinable())
            loop_.join();
        StopNetworkThreads();
    }
    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }

private:
    uint16_t port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

Server& TheServer() {
    static Server server;
    return server;
}

void BM_TlsAcceptRealPath(benchmark::State& state) {
    Server& server = TheServer();
    if (!server.Ok()) {
        state.SkipWithError("the network did not start");
        return;
    }
    uint64_t failures = 0;
    for (auto _ : state) {
        tools::TestClient client;
        if (!client.Connect(server.Port()))
            ++failures;
    }
    state.counters["failures"] = double(failures);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TlsAcceptRealPath)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleTlsConnectionsCpu(benchmark::State& state) {
    Server& server = TheServer();
    if (!server.Ok()) {
        state.SkipWithError("the network did not start");
        return;
    }
    const size_t count = size_t(state.range(0));
    std::vector<std::unique_ptr<tools::TestClient>> clients;
    for (size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<tools::TestClient>());
        if (!clients.back()->Connect(server.Port())) {
            state.SkipWithError("could not connect");
            return;
        }
    }
    while (Network::GetPlayerCount() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double cpuSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpuSeconds += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    // The clients are silent and blocked in nothing: the process's processor time is the
    // server's polling.
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
    clients.clear();
    while (Network::GetPlayerCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
BENCHMARK(BM_IdleTlsConnectionsCpu)->Arg(0)->Arg(1000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HandshakeUnderHalfOpen(benchmark::State& state) {
    Server& server = TheServer();
    if (!server.Ok()) {
        state.SkipWithError("the network did not start");
        return;
    }
    const int count = int(state.range(0));
    const platform::SocketAddress_t to = platform::SocketAddress_t::Loopback(platform::EAddressFamily::IPv4, server.Port());
    auto openFrom = [&](int i, platform::Socket_t& socket) {
        const std::string local = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
        return platform::ConnectFrom(*platform::SocketAddress_t::FromNumeric(local, 0), to, 10000, socket) ==
               platform::ESocketError::None;
    };
    std::vector<platform::Socket_t> silent(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!openFrom(i, silent[size_t(i)])) {
            state.SkipWithError("could not open the half-open connections");
            return;
        }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // all accepted and pending
    int renew = 0;
    uint64_t failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < count / 10; ++i, renew = (renew + 1) % count) {
            silent[size_t(renew)].Close();
            openFrom(renew, silent[size_t(renew)]);
        }
        state.ResumeTiming();
        tools::TestClient client;
        if (!client.Connect(server.Port(), 10000))
            ++failures;
    }
    state.counters["failures"] = double(failures);
    silent.clear();
}
BENCHMARK(BM_HandshakeUnderHalfOpen)->Arg(2000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleServerCpu(benchmark::State& state) {
    Server& server = TheServer();
    if (!server.Ok() || !JobManager::Start(4)) {
        state.SkipWithError("the network or the job workers did not start");
        return;
    }
    TickEventScheduler::CreateSchedulers(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // start-up settles
    double cpuSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpuSeconds += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
    TickEventScheduler::DestroySchedulers();
    JobManager::Stop();
}
BENCHMARK(BM_IdleServerCpu)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
