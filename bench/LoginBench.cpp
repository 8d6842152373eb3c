// Password logins of existing accounts per second, through the real server on loopback, beside
// the bare TLS handshakes per second that the same server completes (connect, handshake,
// close), with 1, 8 and 64 clients at once. A login is a new connection, its handshake, the
// login message and the server's answer (logged in, then the empty character list's code 2):
// an account logs in on one connection at a time, so every login pays for a handshake, and the
// login rate can at best reach the handshake rate.
//
// The server runs from a temporary working folder on a disk world whose accounts were written
// before it started; the client hashes the password as the game client does, the server checks
// one SHA-512 digest of that hash against the stored one. A login whose account row does not
// change commits nothing.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchServerProcess.h"
#include "bench/SmokeRun.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Accounts.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "tools/TestClient.h"

namespace login_bench {

namespace {

namespace fs = std::filesystem;

/// Accounts per client thread: a thread logs in to them in turn, so that an account's last
/// connection has long been closed (and released by the server) when it logs in again.
constexpr uint64_t kAccountsPerThread = 8;
constexpr uint64_t kThreadsAtMost = 64;
constexpr int kWaitMs = 30000;
/// The code that tells a client that its account is logged in on another connection.
constexpr uint8_t kAccountOnlineCode = 51;

std::string AccountName(uint64_t thread, uint64_t turn) {
    return "Bench" + std::to_string(thread) + "x" + std::to_string(turn % kAccountsPerThread);
}

/// The password hash a client sends: 64 bytes, the same for every account here.
std::array<uint8_t, 64> ClientHash() {
    std::array<uint8_t, 64> hash;
    hash.fill(0x5A);
    return hash;
}

std::vector<uint8_t> LoginPayload(const std::string& name) {
    const std::array<uint8_t, 64> hash = ClientHash();
    std::vector<uint8_t> payload(hash.begin(), hash.end());
    for (const std::string& text : {name, std::string("salt")}) {
        payload.insert(payload.end(), text.begin(), text.end());
        payload.push_back(0);
    }
    return payload;
}

// Writes the accounts into the world's tables before the server opens them.
void WriteAccounts(const std::string& world) {
    Database::WorldTables_t tables;
    std::string error;
    if (!Database::Initialize(tables, world, nullptr, error))
        throw std::runtime_error(error);
    const Database::PasswordDigest_t digest = Database::MakePasswordDigest(ClientHash());
    DatabaseWriteTransaction transaction;
    for (uint64_t thread = 0; thread < kThreadsAtMost; ++thread) {
        for (uint64_t turn = 0; turn < kAccountsPerThread; ++turn)
            tables.accounts->Insert(transaction, {AccountName(thread, turn), digest, "salt", "", "", 0, 0});
    }
    if (!transaction.Commit())
        throw std::runtime_error("the accounts could not be written");
}

// The server for every benchmark of the program, on a world of existing accounts.
bench::BenchServerProcess& TheServer() {
    static bench::BenchServerProcess server("tessaroth-login-bench-", [](const fs::path& work) {
        // Room for every client and the connections that are still closing.
        const fs::path world = bench::WriteWorldConfig(
            work, "<MaxPlayers>1000</MaxPlayers><MaxPreLoginConnectionsPerAddress>1000</MaxPreLoginConnectionsPerAddress>");
        WriteAccounts(world.string() + "/");
    });
    return server;
}

// False, with the benchmark skipped and the reason given, when the server did not start.
bool ServerRuns(benchmark::State& state) {
    if (TheServer().Ok())
        return true;
    state.SkipWithError(TheServer().Error().c_str());
    return false;
}

// 17 (logged in) followed by the error packet 13 with code 2 (no character): a login. The
// code of an error packet that comes instead, or -1.
int LoginAnswer(tools::TestClient& client) {
    tools::ReceivedPacket_t answer;
    if (client.Receive(answer, kWaitMs) != tools::EReceive::Packet)
        return -1;
    if (answer.type == 13 && answer.payload.size() == 4)
        return answer.payload[3];
    if (answer.type != 17 || client.Receive(answer, kWaitMs) != tools::EReceive::Packet)
        return -1;
    return answer.type == 13 ? 17 : -1;
}

// The server's processor time per operation of the whole run, reported by the first thread
// (the others' iterations are counted in: each thread runs as many). The first thread starts
// measuring before the others may begin and stops after they all ended their loops.
void ReportServerCpu(benchmark::State& state, const bench::BenchServerProcess& server, double cpuBefore) {
    if (state.thread_index() != 0)
        return;
    const double operations = double(state.iterations()) * double(state.threads());
    state.counters["server_cpu_us"] = 1e6 * (server.CpuSeconds() - cpuBefore) / operations;
}

// The server's own cost of checking a password: one SHA-512 digest of the client's hash.
void BM_Store_PasswordDigest(benchmark::State& state) {
    const std::array<uint8_t, 64> hash = ClientHash();
    for (auto _ : state)
        benchmark::DoNotOptimize(Database::MakePasswordDigest(hash));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Store_PasswordDigest);

void BM_Server_PasswordLogin(benchmark::State& state) {
    if (!ServerRuns(state))
        return;
    bench::BenchServerProcess& server = TheServer();
    uint64_t turn = 0;
    uint64_t failures = 0;
    uint64_t stillOnline = 0;
    double connectSeconds = 0;
    double answerSeconds = 0;
    const double cpuBefore = state.thread_index() == 0 ? server.CpuSeconds() : 0;
    for (auto _ : state) {
        const std::string name = AccountName(uint64_t(state.thread_index()), turn++);
        for (;;) {
            tools::TestClient client;
            const auto start = std::chrono::steady_clock::now();
            const bool connected = client.Connect(server.Port(), kWaitMs);
            const auto sent = std::chrono::steady_clock::now();
            if (!connected || !client.SendPacket(0, LoginPayload(name))) {
                ++failures;
                break;
            }
            const int answer = LoginAnswer(client);
            connectSeconds += std::chrono::duration<double>(sent - start).count();
            answerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            // The server has not yet seen this account's previous connection close: try again.
            if (answer == kAccountOnlineCode) {
                ++stillOnline;
                continue;
            }
            failures += answer != 17;
            break;
        }
    }
    state.counters["failures"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgThreads);
    state.counters["account_still_online"] = benchmark::Counter(double(stillOnline), benchmark::Counter::kAvgThreads);
    // Where a login's time goes, from the client: the connection with its handshake, then the
    // login message until its answer is read.
    const double logins = double(state.iterations());
    state.counters["connect_ms"] = benchmark::Counter(1000 * connectSeconds / logins, benchmark::Counter::kAvgThreads);
    state.counters["answer_ms"] = benchmark::Counter(1000 * answerSeconds / logins, benchmark::Counter::kAvgThreads);
    ReportServerCpu(state, server, cpuBefore);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Server_PasswordLogin)->Apply(bench::ThreadCounts<1, 8, 64>)->UseRealTime()->MinTime(bench::MinTime(2.0));

void BM_Server_TlsHandshake(benchmark::State& state) {
    if (!ServerRuns(state))
        return;
    bench::BenchServerProcess& server = TheServer();
    uint64_t failures = 0;
    const double cpuBefore = state.thread_index() == 0 ? server.CpuSeconds() : 0;
    for (auto _ : state) {
        tools::TestClient client;
        failures += !client.Connect(server.Port(), kWaitMs);
    }
    state.counters["failures"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgThreads);
    ReportServerCpu(state, server, cpuBefore);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Server_TlsHandshake)->Apply(bench::ThreadCounts<1, 8, 64>)->UseRealTime()->MinTime(bench::MinTime(2.0));

}  // namespace

} // namespace login_bench
