// The server's network layer as the server runs it: listeners, the accept step on a main-loop
// thread, the bounded handshake threads and the 16 I/O threads, driven by loopback clients.
//  - BM_TlsAcceptRealPath: TLS connections accepted per second (connect, handshake, close),
//    with the main loop pausing as the server does (arg 1: its wait on the listeners) or, as
//    the reference, sleeping its whole pause after each accept step (arg 0).
//  - BM_IdleTlsConnectionsCpu: processor time the server spends on 1,000 connected, silent
//    clients, as the share of one core (cpu_percent).
//  - BM_HandshakeUnderHalfOpen: how long a new client's connect and TLS handshake take while
//    2,000 connections from 2,000 loopback addresses (127.0.x.y) sit half-open, a tenth of
//    them renewed before each new client.
//  - BM_IdleServerCpu: the same with no connection, the job workers and both tick schedulers
//    running as in the server: what an idle server costs.
//  - BM_SendLatency: from a game thread's send of a small packet to its bytes read by the TLS
//    client on loopback (p50_us, p99_us), beside 0 or 1,000 idle connections.
//  - BM_TickLatenessBesideNetwork: how late repeating tick events run (as TickEventBench) while
//    the network layer serves 0 or 1,000 idle connections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "bench/TickLateness.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "net/connections/GameServerConnection.h"
#include "net/connections/Network.h"
#include "net/connections/NetworkIOThreads.h"
#include "net/packets/PacketFactory.h"
#include "platform/Socket.h"
#include "tools/FreeGamePort.h"
#include "tools/TestClient.h"
#include "server/Wiring.h"

namespace network_server_bench {

namespace {

// How the benchmark's main loop pauses: the server's wait on the listeners, or a plain sleep.
std::atomic<bool> g_sleepingLoop{false};

// One network layer for the whole program, with a main loop that pauses 50 ms as the server's.
class Server {
public:
    Server() {
        // The server is destroyed at exit, and its stop closes the game-server links: their table
        // is made here, before the server is complete, so that it is destroyed after the server.
        CloseGameServerLinks();
        port_ = FindFreeGamePort();
        ServerConfig config;
        config.port = port_;
        config.maxPlayers = 100000;
        ServerSettings::Store(FirstPassOptions{}, config);
        InstallHosts();
        ok_ = port_ != 0 && NetworkInit(false, 0, false) && StartNetworkIOThreads();
        if (ok_)
            loop_ = std::thread([this] {
                while (!stop_) {
                    while (AcceptConnections()) {
                    }
                    if (g_sleepingLoop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    else
                        WaitForConnections(50); // as the main loop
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

// Silent clients connected for the span of a benchmark; `Ok` once the server counts them all.
class IdleClients {
public:
    IdleClients(const Server& server, size_t count) : before_(Network::GetPlayerCount()) {
        for (size_t i = 0; i < count; ++i) {
            clients_.push_back(std::make_unique<tools::TestClient>());
            if (!clients_.back()->Connect(server.Port()))
                return;
        }
        while (Network::GetPlayerCount() < before_ + count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ok_ = true;
    }
    ~IdleClients() {
        clients_.clear();
        while (Network::GetPlayerCount() > before_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool Ok() const { return ok_; }

private:
    uint64_t before_;
    std::vector<std::unique_ptr<tools::TestClient>> clients_;
    bool ok_ = false;
};

// The server side of the one connection the server has, once an I/O thread serves it; empty
// when there are others.
SharedPointer<NetworkPeer> OnlyConnection() {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        SharedPointer<NetworkPeer> found;
        size_t count = 0;
        for (const auto& set : Network::IOThreadSets()) {
            LOCK guard(set->lock);
            count += set->connections.size();
            if (!set->connections.empty())
                found = *set->connections.begin();
        }
        if (count > 1)
            return {};
        if (count == 1)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

void BM_TlsAcceptRealPath(benchmark::State& state) {
    Server& server = TheServer();
    if (!server.Ok()) {
        state.SkipWithError("the network did not start");
        return;
    }
    if (state.thread_index() == 0)
        g_sleepingLoop = state.range(0) == 0;
    uint64_t failures = 0;
    for (auto _ : state) {
        tools::TestClient client;
        if (!client.Connect(server.Port()))
            ++failures;
    }
    state.counters["failures"] = double(failures);
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (state.thread_index() == 0)
        g_sleepingLoop = false;
}
BENCHMARK(BM_TlsAcceptRealPath)->Arg(0)->Arg(1)->Apply(bench::ThreadCounts<1, 4, 16>)->UseRealTime()->Unit(benchmark::kMillisecond);

// The window an idle measurement watches; a tenth of it in the smoke run, whose figures mean nothing.
std::chrono::milliseconds IdleWindow(std::chrono::milliseconds window) { return bench::SmokeRun() ? window / 10 : window; }

void BM_IdleTlsConnectionsCpu(benchmark::State& state) {
    Server& server = TheServer();
    if (!server.Ok()) {
        state.SkipWithError("the network did not start");
        return;
    }
    IdleClients clients(server, size_t(state.range(0)));
    if (!clients.Ok()) {
        state.SkipWithError("could not connect");
        return;
    }
    double cpuSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(IdleWindow(std::chrono::seconds(2)));
        cpuSeconds += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    // The clients are silent and blocked in nothing: the process's processor time is the
    // server's polling.
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}
BENCHMARK(BM_IdleTlsConnectionsCpu)->Apply(bench::Points<0, 1000>)->Iterations(bench::Iterations(2))->UseRealTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_HandshakeUnderHalfOpen)->Arg(bench::Size(2000, 20))->Iterations(bench::Iterations(20))->UseRealTime()->Unit(benchmark::kMillisecond);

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
        std::this_thread::sleep_for(IdleWindow(std::chrono::seconds(3)));
        cpuSeconds += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
    TickEventScheduler::DestroySchedulers();
    JobManager::Stop();
}
BENCHMARK(BM_IdleServerCpu)->Iterations(bench::Iterations(2))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SendLatency(benchmark::State& state) {
    Server& server = TheServer();
    tools::TestClient client;
    if (!server.Ok() || !client.Connect(server.Port())) {
        state.SkipWithError("the network did not start or the client could not connect");
        return;
    }
    const SharedPointer<NetworkPeer> peer = OnlyConnection();
    IdleClients idle(server, size_t(state.range(0)));
    if (!peer || !idle.Ok()) {
        state.SkipWithError("the connections are not as the benchmark needs them");
        return;
    }
    std::vector<double> micros;
    tools::ReceivedPacket_t received;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SendErrorCode(peer, 7, 2);
        if (client.Receive(received, 5000) != tools::EReceive::Packet || received.type != 13) {
            state.SkipWithError("the packet did not arrive");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    state.counters["p50_us"] = Percentile(micros, 50);
    state.counters["p99_us"] = Percentile(micros, 99);
    state.counters["max_us"] = Percentile(micros, 100);
}
BENCHMARK(BM_SendLatency)->Apply(bench::Points<0, 1000>)->Iterations(bench::Iterations(3000))->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TickLatenessBesideNetwork(benchmark::State& state) {
    Server& server = TheServer();
    IdleClients idle(server, size_t(state.range(0)));
    if (!server.Ok() || !idle.Ok()) {
        state.SkipWithError("the network did not start or the clients could not connect");
        return;
    }
    for (auto _ : state)
        MeasureTickLateness(state, 10000);
}
BENCHMARK(BM_TickLatenessBesideNetwork)->Apply(bench::Points<0, 1000>)->Iterations(bench::Iterations(1))->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace network_server_bench
