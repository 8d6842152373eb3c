// Parse and queue throughput of one network I/O thread: loopback TLS clients have written a
// batch of small login messages (compact header, 64-byte payload); the benchmark thread runs
// the I/O thread's passes until every message is parsed, created by the packet factory and
// queued as a job. Time is the benchmark thread's CPU time, so items_per_second is packets
// per second per core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "bench/SmokeRun.h"
#include "core/JobManager.h"
#include "net/TlsServerContext.h"
#include "net/connections/NetworkIOThreads.h"
#include "platform/Socket.h"
#include "tests/support/TlsHandshake.h"
#include "tools/TestClient.h"
#include "server/Wiring.h"

namespace network_i_o_thread_bench {

namespace {

constexpr int kPacketsPerClient = 400;
constexpr size_t kPayloadBytes = 64;

// Open must succeed before the batch is sent, and Close ends the connections. One batch buffer
// serves every client, so all of them send identical bytes.
struct Fixture {
    Network::TlsServerContext tls;
    SharedPointer<NetworkIOThreadSet> set;
    std::vector<std::unique_ptr<tools::TestClient>> clients;
    std::vector<uint8_t> batch;

    bool Open(int connections) {
        std::string error;
        if (!tls.Create(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        // With partial writes on, SSL_write may return after sending only part of the data; the
        // moving-buffer mode lets a retry pass the same bytes from a different address.
        SSL_CTX_set_mode(tls.GetContext(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        platform::OpenOptions_t options;
        options.forceIPv4 = true;
        options.loopbackOnly = true;
        platform::Socket_t listener;
        if (!platform::OpenTcpListener(options, listener))
            return false;
        platform::SocketAddress_t address;
        platform::GetLocalAddress(listener, address);

        InstallHosts();
        set = SharedPointer<NetworkIOThreadSet>(new NetworkIOThreadSet);
        set->self = set;
        for (int i = 0; i < connections; ++i) {
            auto client = std::make_unique<tools::TestClient>();
            bool connected = false;
            // Connect includes the client half of the TLS handshake, which waits for replies from
            // the server half driven below. Run on one thread, the two would block each other.
            std::thread connector([&] { connected = client->Connect(address.Port()); });
            platform::Socket_t socket;
            platform::PollEntry_t entry(listener, platform::POLL_READ);
            platform::Poll({&entry, 1}, 10000);
            const bool accepted = platform::Accept(listener, socket) == platform::ESocketError::None;
            // If the accept fails, ssl stays null and the handshake is skipped, yet control still
            // reaches the join: destroying a joinable std::thread would terminate the program.
            SSL* ssl = accepted ? tls.NewConnection(socket) : nullptr;
            const bool handshaken = ssl && DriveTlsHandshake(ssl, socket, true);
            connector.join();
            // The connector writes connected through a reference, so it may be read only after the
            // join. SSL_free accepts null, which covers the failed accept.
            if (!connected || !handshaken) {
                SSL_free(ssl);
                return false;
            }
            SharedPointer<NetworkPeer> player = Network::AddConnection(*set, std::move(socket), ssl, false);
            // Logged in: a stranger may send only a handful of messages.
            player->loginState = ELoginState::AccountLoggedIn;
            clients.push_back(std::move(client));
        }
        const std::vector<uint8_t> payload(kPayloadBytes, 0x42);
        for (int i = 0; i < kPacketsPerClient; ++i) {
            const std::vector<uint8_t> header = tools::EncodeHeader(0, payload.size());
            batch.insert(batch.end(), header.begin(), header.end());
            batch.insert(batch.end(), payload.begin(), payload.end());
        }
        return true;
    }

    void Close() {
        for (auto& client : clients)
            client->Close();
        // No other thread runs this set, so the closed connections are noticed and removed only by
        // the passes made here. A null set, left by an early failure in Open, skips the loop.
        while (set && set->connectionCount.load() > 0)
            if (!Network::PollSet(*set))
                Network::WaitForReadiness(*set, 10);
        set = {};
        clients.clear();
    }
};

void BM_IOThreadParseAndQueue(benchmark::State& state) {
    const int connections = int(state.range(0));
    Fixture fixture;
    if (!fixture.Open(connections)) {
        state.SkipWithError("could not open the loopback connections");
        return;
    }
    // With 8 connections this is 8 * 400 = 3200 jobs, the queue length that ends one iteration.
    const uint64_t perBatch = uint64_t(connections) * kPacketsPerClient;
    uint64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        JobManager::Stop(); // drops the packets queued by the previous batch
        // The server side reads nothing during these sends; its passes begin once timing resumes,
        // so the clients' own TLS work stays out of the measurement.
        for (auto& client : fixture.clients)
            client->SendRaw(fixture.batch);
        state.ResumeTiming();
        // The count starts from the queue emptied above, and this benchmark starts no job workers
        // that would take jobs out again, so it can reach perBatch.
        while (JobManager::GetQueuedCount(EQueuePriority::Normal) < perBatch) {
            if (!Network::PollSet(*fixture.set))
                Network::WaitForReadiness(*fixture.set, 1);
        }
        packets += perBatch;
    }
    state.SetItemsProcessed(int64_t(packets));
    // Counts compact header plus payload per message; TLS record overhead is left out.
    state.SetBytesProcessed(int64_t(packets * (kPayloadBytes + tools::EncodeHeader(0, kPayloadBytes).size())));
    JobManager::Stop();
    fixture.Close();
}
BENCHMARK(BM_IOThreadParseAndQueue)->Apply(bench::Points<1, 8, 64>)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace network_i_o_thread_bench
