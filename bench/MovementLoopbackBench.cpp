// 100 players in the world of the real server on loopback, each reporting its position (type 9)
// 64 times a second for 10 s, as a client standing at rest does. Measured: the server's processor
// time per report, and the queue delay of a report: twice a second each player claims a far place
// on two reports in a row, and the time from sending the second to receiving its correction (type
// 80, which the server sends after replaying it) is the report's way through the server and back.
// A player waits for that correction before it reports again, so no report is sent in a stale
// sequence. The server's processor time while the players stand silent is measured first, so
// that the reports' own cost can be told apart from the world's ticks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchServerProcess.h"
#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "tests/support/ClientMovement.h"
#include "tests/support/ClientRequests.h"
#include "tools/TestClient.h"

namespace movement_loopback_bench {

namespace {

namespace fs = std::filesystem;
using namespace ClientRequests;
using Clock = std::chrono::steady_clock;
using ClientMovement::FarFrom;
using ClientMovement::Place_t;

constexpr int kWaitMs = 120000;
constexpr size_t kThreads = 4;
constexpr int kReportsPerSecond = 64;
// One in the smoke run.
const int kSeconds = int(bench::Size(10, 1));
/// Every this many ticks a player lies twice in a row and is corrected.
constexpr int kProbeEvery = 32;
constexpr std::chrono::milliseconds kPollEvery{1};

bench::BenchServerProcess& TheServer() {
    static bench::BenchServerProcess server("tessaroth-movement-bench-", [](const fs::path& work) {
        bench::WriteWorldConfig(work, bench::kManyNewPlayersConfig);
    });
    return server;
}

struct Player {
    tools::TestClient client;
    uint32_t sequence = 0;
    Place_t rest{};
    int phase = 0;                                // the tick within kProbeEvery of its first lie
    bool firstClaimSent = false;                  // the first far claim of a probe went out
    std::optional<Clock::time_point> probeSentAt; // awaiting the correction of this probe
};

bool Report(Player& p, const Place_t& claimed) { return ClientMovement::ReportAt(p.client, claimed, p.sequence); }

// Logs in from its own loopback address, makes a character, enters, loads its chunk, spawns and
// stands until the server's place stops changing.
void Join(Player& p, size_t n, uint16_t port) {
    const std::string from = "127.0.1." + std::to_string(n + 1);
    tools::ReceivedPacket_t packet;
    if (!p.client.Connect("127.0.0.1", port, kWaitMs, from) ||
        !p.client.SendPacket(0, PasswordLogin("Walker" + std::to_string(n))) ||
        p.client.ReceiveType(13, packet, kWaitMs) != tools::EReceive::Packet || ErrorCodeOf(packet) != 2u)
        throw std::runtime_error("login failed");
    if (!p.client.SendPacket(18, CreateCharacter("Walker" + std::to_string(n), 100)) ||
        p.client.ReceiveType(17, packet, kWaitMs) != tools::EReceive::Packet || packet.payload.size() < 8)
        throw std::runtime_error("creation failed");
    const std::optional<tools::PlayerMovement_t> placed =
        ClientMovement::EnterAndSpawn(p.client, U64At(packet.payload, 0), kWaitMs);
    if (!placed)
        throw std::runtime_error("spawn failed");
    p.sequence = placed->sequence;
    p.rest = placed->position;
    if (!ClientMovement::SettleAtRest(p.client, p.sequence, p.rest, kWaitMs))
        throw std::runtime_error("never at rest");
}

struct Results {
    std::atomic<uint64_t> reports{0};
    std::atomic<uint64_t> failures{0};
    std::vector<std::vector<double>> delays = std::vector<std::vector<double>>(kThreads);
};

// Takes the player's waiting answers; a correction of its probe gives the probe's delay.
void ReadAnswers(Player& p, std::vector<double>& delays) {
    tools::ReceivedPacket_t packet;
    while (p.client.Receive(packet, 0) == tools::EReceive::Packet) {
        if (packet.type != 80 || !p.probeSentAt)
            continue;
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload);
        if (!m)
            continue;
        delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - *p.probeSentAt).count());
        p.sequence = m->sequence;
        p.probeSentAt.reset();
    }
}

// The players `first`, `first + kThreads`, ... report at 64 a second until `end`.
void Drive(std::vector<std::unique_ptr<Player>>& players, size_t first, Clock::time_point start, Clock::time_point end,
           Results& results) {
    std::vector<double>& delays = results.delays[first];
    uint64_t reports = 0;
    const auto tickLength = std::chrono::nanoseconds(1000000000 / kReportsPerSecond);
    for (int64_t tick = 0;; ++tick) {
        const Clock::time_point due = start + tick * tickLength;
        if (due >= end)
            break;
        // Between ticks the answers are read every millisecond, so that a correction's delay is
        // not rounded up to the next tick.
        for (;;) {
            for (size_t i = first; i < players.size(); i += kThreads)
                ReadAnswers(*players[i], delays);
            if (Clock::now() >= due)
                break;
            std::this_thread::sleep_for(std::min<Clock::duration>(kPollEvery, due - Clock::now()));
        }
        for (size_t i = first; i < players.size(); i += kThreads) {
            Player& p = *players[i];
            if (p.probeSentAt)
                continue; // waits for its correction
            // The probe's two far claims go out on two ticks in a row; a player whose wait for a
            // correction took it past the first tick of its probe stays where it is until the next.
            const int step = int((tick + p.phase) % kProbeEvery);
            const bool probe = step == 1 && p.firstClaimSent;
            const bool lie = step == 0 || probe;
            if (!Report(p, lie ? FarFrom(p.rest) : p.rest)) {
                results.failures.fetch_add(1);
                continue;
            }
            ++reports;
            p.firstClaimSent = step == 0;
            if (probe)
                p.probeSentAt = Clock::now();
        }
    }
    results.reports.fetch_add(reports);
}

// state.range(0): the number of players.
void BM_Server_PlayersReport64PerSecond(benchmark::State& state) {
    const size_t kPlayers = size_t(state.range(0));
    if (!TheServer().Ok()) {
        state.SkipWithError(TheServer().Error().c_str());
        return;
    }
    std::vector<std::unique_ptr<Player>> players;
    for (size_t n = 0; n < kPlayers; ++n) {
        players.push_back(std::make_unique<Player>());
        players.back()->phase = int(n % kProbeEvery);
    }
    // The players join side by side, a share of them on each thread.
    std::atomic<size_t> joinFailures{0};
    {
        std::vector<std::thread> joining;
        for (size_t t = 0; t < kThreads; ++t)
            joining.emplace_back([&, t] {
                for (size_t n = t; n < kPlayers; n += kThreads) {
                    try {
                        Join(*players[n], n, TheServer().Port());
                    } catch (const std::exception&) {
                        joinFailures.fetch_add(1);
                    }
                }
            });
        for (std::thread& thread : joining)
            thread.join();
    }
    if (joinFailures.load() != 0) {
        state.SkipWithError("players failed to join");
        return;
    }
    // The server's own cost with the players in the world and silent, to be told apart from the
    // reports' cost: over as long as the reports run, so that the world's slower ticks (saves,
    // spawns, once-a-second work) weigh alike in both.
    const double kIdleSeconds = kSeconds;
    const double idleBefore = TheServer().CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    const double idleShare = (TheServer().CpuSeconds() - idleBefore) / kIdleSeconds;
    for (auto _ : state) {
        Results results;
        const double cpuBefore = TheServer().CpuSeconds();
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + std::chrono::seconds(kSeconds);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t)
            threads.emplace_back(Drive, std::ref(players), t, start, end, std::ref(results));
        for (std::thread& thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = TheServer().CpuSeconds() - cpuBefore;
        std::vector<double> delays;
        for (const std::vector<double>& d : results.delays)
            delays.insert(delays.end(), d.begin(), d.end());
        const double reports = double(results.reports.load());
        state.counters["reports_per_s"] = reports / seconds;
        state.counters["server_cpu_us_per_report"] = reports > 0 ? 1e6 * cpu / reports : 0;
        state.counters["server_cpu_share"] = cpu / seconds;
        state.counters["server_idle_cpu_share"] = idleShare;
        state.counters["server_cpu_us_per_report_over_idle"] =
            reports > 0 ? 1e6 * std::max(0.0, cpu - idleShare * seconds) / reports : 0;
        state.counters["correction_delay_p50_ms"] = Percentile(delays, 50) / 1000;
        state.counters["correction_delay_p99_ms"] = Percentile(delays, 99) / 1000;
        state.counters["probes"] = double(delays.size());
        state.counters["send_failures"] = double(results.failures.load());
    }
}
BENCHMARK(BM_Server_PlayersReport64PerSecond)->Arg(bench::Size(100, 4))->Iterations(bench::Iterations(1))->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

} // namespace movement_loopback_bench
