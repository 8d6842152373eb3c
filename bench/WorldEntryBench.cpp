// A character's way into the world through the real server on loopback: from the password
// login of its account to code 23 of its world entry (the world information, sector versions
// and planet types sent), then to its first movement (the player placed on its ship's
// interior). Each iteration is a new connection and a character that is not in the world yet:
// the characters are created through the server before the measurement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchServerProcess.h"
#include "bench/SmokeRun.h"
#include "tests/support/ClientRequests.h"
#include "tools/TestClient.h"

namespace world_entry_bench {

namespace {

namespace fs = std::filesystem;
using namespace ClientRequests;

constexpr int kEntryWaitMs = 60000;
/// Characters made before the measurement; each enters once.
constexpr int kCharacters = 24;

std::string AccountOf(int n) { return "Entrant" + std::to_string(n); }

// Logs in to the account (made by its first login); false when code 2 does not come.
bool LogIn(tools::TestClient& client, uint16_t port, int n) {
    if (!client.Connect(port, kEntryWaitMs))
        return false;
    tools::ReceivedPacket_t answer;
    return client.SendPacket(0, PasswordLogin(AccountOf(n))) &&
           client.ReceiveType(13, answer, kEntryWaitMs) == tools::EReceive::Packet && ErrorCodeOf(answer) == 2u;
}

bench::BenchServerProcess& TheServer() {
    static bench::BenchServerProcess server("tessaroth-entry-bench-", [](const fs::path& work) {
        bench::WriteWorldConfig(work, bench::kManyNewPlayersConfig);
    });
    return server;
}

// One character per account, made through the server; their ids in account order.
const std::vector<uint64_t>& Characters() {
    static const std::vector<uint64_t> ids = [] {
        std::vector<uint64_t> made;
        for (int n = 0; n < kCharacters; ++n) {
            tools::TestClient client;
            if (!LogIn(client, TheServer().Port(), n))
                throw std::runtime_error("login failed");
            tools::ReceivedPacket_t element;
            if (!client.SendPacket(18, CreateCharacter("Hero" + std::to_string(n), 100)) || // the sample species
                client.ReceiveType(17, element, kEntryWaitMs) != tools::EReceive::Packet || element.payload.size() < 8)
                throw std::runtime_error("creation failed");
            made.push_back(U64At(element.payload, 0));
        }
        return made;
    }();
    return ids;
}

void BM_Server_LoginToWorldEntered(benchmark::State& state) {
    if (!TheServer().Ok()) {
        state.SkipWithError(TheServer().Error().c_str());
        return;
    }
    const std::vector<uint64_t>& ids = Characters();
    int next = 0;
    double toCode23 = 0, toMovement = 0;
    uint64_t failures = 0;
    for (auto _ : state) {
        if (next == kCharacters) {
            state.SkipWithError("out of characters");
            break;
        }
        const int n = next++;
        tools::TestClient client;
        const auto start = std::chrono::steady_clock::now();
        if (!LogIn(client, TheServer().Port(), n)) {
            ++failures;
            continue;
        }
        tools::ReceivedPacket_t packet;
        if (!client.SendPacket(16, EnterWorld(ids[size_t(n)])) ||
            client.ReceiveType(13, packet, kEntryWaitMs) != tools::EReceive::Packet || ErrorCodeOf(packet) != 23u) {
            ++failures;
            continue;
        }
        const auto entered = std::chrono::steady_clock::now();
        failures += client.ReceiveType(80, packet, kEntryWaitMs) != tools::EReceive::Packet;
        const auto placed = std::chrono::steady_clock::now();
        toCode23 += std::chrono::duration<double>(entered - start).count();
        toMovement += std::chrono::duration<double>(placed - start).count();
    }
    const double runs = double(state.iterations());
    state.counters["to_code23_ms"] = 1000 * toCode23 / runs;
    state.counters["to_first_movement_ms"] = 1000 * toMovement / runs;
    state.counters["failures"] = double(failures);
}
BENCHMARK(BM_Server_LoginToWorldEntered)->Iterations(bench::Iterations(kCharacters))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

} // namespace world_entry_bench
