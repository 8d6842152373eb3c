// Four players in their ships send a bounded stream of requests of every received type, with
// random and cut-short payloads and now and then a declared length far beyond any cap,
// interleaved between them; a player whose connection the server closes comes back and goes on.
// The server must stay answering and, at the stop, free everything (the fixture's clean stop
// fails on a leak under the sanitizers).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "net/PacketTypes.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunningServerTest.h"

namespace fuzzed_requests_black_box {
namespace {

constexpr int kPlayers = 4;
constexpr int kRequests = 1600;
constexpr uint64_t kHugeLength = uint64_t(1) << 40;
constexpr uint32_t kAlreadyOnline = 51;

// The received types, from the server's own table (those read and dropped too).
std::vector<int32_t> ReceivedTypes() {
    std::vector<int32_t> types;
    for (const Network::PacketType_t& row : Network::PacketTypeDetail::kRows)
        types.push_back(row.type);
    return types;
}

struct Fuzzer_t {
    TestClient client;
    std::string account;
    uint64_t id = 0;
};

class FuzzedRequestsBlackBox : public RunningServerTest {
protected:
    FuzzedRequestsBlackBox() : RunningServerTest("tessaroth-fuzz-") {}

    // Connects, logs in and enters with the player's character (made on its first time), up to
    // its spawn in its ship. `why` says which step failed.
    bool Join(Fuzzer_t& f, std::string& why) {
        f.client.Close();
        if (!f.client.Connect(port))
            return false;
        if (f.id == 0) {
            f.id = LogInAndCreate(f.client, f.account, "Fuzz" + f.account);
            if (f.id == 0) {
                why = "no character made";
                return false;
            }
        } else {
            // The account stays claimed until the closed connection's player is gone: its
            // login is refused (code 51) until then.
            std::string answers; // what came instead of the login, as "<code>×<times>" runs
            std::optional<uint32_t> last;
            int times = 0;
            const auto note = [&](std::optional<uint32_t> code) {
                if (times > 0 && code != last) {
                    answers += (answers.empty() ? "" : ", ") + (last ? std::to_string(*last) : std::string("none")) +
                               "x" + std::to_string(times);
                    times = 0;
                }
                last = code;
                ++times;
            };
            // A connection that is refused a login too often before any login holds is closed
            // by the server, as flooding it: the client then comes again on a new one.
            const bool loggedIn = Eventually([&] {
                ReceivedPacket_t answer;
                if (!f.client.IsConnected() && !f.client.Connect(port)) {
                    note(std::nullopt);
                    return false;
                }
                if (!f.client.SendPacket(0, PasswordLogin(f.account))) {
                    f.client.Close();
                    note(std::nullopt);
                    return false;
                }
                const bool answered = f.client.ReceiveType(13, answer, kServerWaitMs) == EReceive::Packet;
                if (!answered)
                    f.client.Close();
                const std::optional<uint32_t> code = answered ? ErrorCodeOf(answer) : std::nullopt;
                note(code);
                return code == 2u;
            });
            if (!loggedIn) {
                note(std::optional<uint32_t>(~0u)); // ends the last run
                why = "the login was refused; codes that came: " + answers;
                return false;
            }
        }
        // The answer to the entry: code 23, or the code that refused it. While the closed
        // connection's save still holds the character, the entry is refused as already online
        // (code 51) and asked for again.
        ReceivedPacket_t packet, movement;
        std::optional<uint32_t> code;
        for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
             code == std::nullopt || (code == kAlreadyOnline && std::chrono::steady_clock::now() < giveUp);) {
            if (!f.client.SendPacket(16, EnterWorld(f.id))) {
                why = "the connection failed";
                return false;
            }
            code.reset();
            while (!code && f.client.ReceiveType(13, packet, kServerWaitMs) == EReceive::Packet)
                if (const std::optional<uint32_t> c = ErrorCodeOf(packet); c && *c != 5)
                    code = c;
            if (!code)
                break;
        }
        if (code != 23u) {
            why = "the entry was answered with code " + (code ? std::to_string(*code) : std::string("none"));
            return false;
        }
        if (f.client.ReceiveType(80, movement, kServerWaitMs) != EReceive::Packet ||
            !f.client.SendPacket(8, ChunkRequestAt(movement.payload)) ||
            f.client.ReceiveType(8, packet, kServerWaitMs) != EReceive::Packet ||
            !f.client.SendPacket(25, Wire().U32(2).bytes) ||
            f.client.ReceiveType(30, packet, kServerWaitMs) != EReceive::Packet) {
            why = "no placing, chunk or spawn";
            return false;
        }
        return true;
    }
    // Takes what has arrived without waiting; false once the connection is closed.
    static bool Drain(TestClient& client) {
        ReceivedPacket_t packet;
        for (;;) {
            const EReceive got = client.Receive(packet, 0);
            if (got == EReceive::Closed)
                return false;
            if (got == EReceive::Timeout)
                return true;
        }
    }
};

TEST_F(FuzzedRequestsBlackBox, InterleavedRandomRequestsOfFourPlayersLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::vector<int32_t> types = ReceivedTypes();
    ASSERT_GT(types.size(), 60u);
    std::array<Fuzzer_t, kPlayers> players;
    for (int i = 0; i < kPlayers; ++i) {
        players[size_t(i)].account = "Fuzz" + std::to_string(i);
        std::string why;
        ASSERT_TRUE(Join(players[size_t(i)], why)) << "player " << i << ": " << why;
    }
    std::mt19937 random(20261229); // fixed: a failure comes back with the same stream
    int rejoined = 0;
    for (int n = 0; n < kRequests; ++n) {
        Fuzzer_t& f = players[random() % kPlayers];
        if (!f.client.IsConnected() || !Drain(f.client)) {
            std::string why;
            ASSERT_TRUE(Join(f, why)) << "player " << f.account << " came back after request " << n << ": " << why;
            ++rejoined;
        }
        const int32_t type = types[random() % types.size()];
        std::vector<uint8_t> payload(random() % 48);
        for (uint8_t& byte : payload)
            byte = uint8_t(random());
        const uint32_t kind = random() % 32;
        if (kind == 0) {
            // A length far beyond any cap, and nothing behind it; the client goes.
            (void)f.client.SendRaw(tools::EncodeHeader(type, kHugeLength));
            f.client.Close();
        } else if (kind == 1) {
            // Cut short: the header promises more than comes before the client goes.
            std::vector<uint8_t> message = tools::EncodeHeader(type, payload.size() + 8);
            message.insert(message.end(), payload.begin(), payload.end());
            (void)f.client.SendRaw(message);
            f.client.Close();
        } else {
            (void)f.client.SendPacket(type, payload);
        }
    }
    // Whoever is still connected is answered: the server did not freeze.
    for (Fuzzer_t& f : players) {
        std::string why;
        if (!f.client.IsConnected() || !Drain(f.client)) {
            ASSERT_TRUE(Join(f, why)) << "player " << f.account << " came back at the end: " << why;
        }
        ASSERT_TRUE(f.client.SendPacket(30, Wire().U64(f.id).bytes));
        ReceivedPacket_t described;
        EXPECT_EQ(f.client.ReceiveType(30, described, kServerWaitMs), EReceive::Packet) << f.account;
        f.client.Close();
    }
    RecordProperty("rejoined", rejoined);
    Stop(); // fails on a leak: the sanitizers' exit status
    EXPECT_GT(rejoined, 0) << "the stream made some players come back";
}

} // namespace

}  // namespace fuzzed_requests_black_box
