#pragma once
// A player's way into the world of the real server and to rest there, as the test client walks
// it: shared by the black-box tests and the benchmarks that drive the binary. Each step answers
// false or nothing when the server's answer did not come within `waitMs`; the caller says what
// that means to it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/support/ClientRequests.h"
#include "tools/TestClient.h"

namespace ClientMovement {

using Place_t = std::array<double, 3>;

/// How far off a settling report claims to be: far beyond any step.
inline constexpr double kFarOff = 100.0;
/// Reports that bring a newly placed character to rest, at most.
inline constexpr int kSettleRounds = 80;
/// The speed cap of a settling report: the speed a character runs at.
inline constexpr float kRunSpeedCap = 3.5f;

inline Place_t FarFrom(const Place_t& place) { return {place[0] + kFarOff, place[1], place[2]}; }

/// Enters the world with `characterId`: up to code 23 and the player's placing on its terrain
/// (type 80), which `movement` gets.
inline bool EnterUntilPlaced(tools::TestClient& client, uint64_t characterId, tools::ReceivedPacket_t& movement,
                             int waitMs) {
    if (!client.SendPacket(16, ClientRequests::EnterWorld(characterId)))
        return false;
    tools::ReceivedPacket_t answer;
    while (client.ReceiveType(13, answer, waitMs) == tools::EReceive::Packet &&
           ClientRequests::ErrorCodeOf(answer) != 23u) {
    }
    return ClientRequests::ErrorCodeOf(answer) == 23u &&
           client.ReceiveType(80, movement, waitMs) == tools::EReceive::Packet;
}

/// Enters the world with `characterId`, loads the chunk the player is placed in (type 8) and
/// spawns there (event 2, answered by type 30). The placing, from which the player's reports
/// start (its place and sequence).
inline std::optional<tools::PlayerMovement_t> EnterAndSpawn(tools::TestClient& client, uint64_t characterId,
                                                            int waitMs) {
    tools::ReceivedPacket_t movement, packet;
    if (!EnterUntilPlaced(client, characterId, movement, waitMs))
        return std::nullopt;
    const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(movement.payload);
    if (!placed || !client.SendPacket(8, ClientRequests::ChunkRequestAt(movement.payload)) ||
        client.ReceiveType(8, packet, waitMs) != tools::EReceive::Packet ||
        !client.SendPacket(25, Wire().U32(2).bytes) ||
        client.ReceiveType(30, packet, waitMs) != tools::EReceive::Packet)
        return std::nullopt;
    return placed;
}

/// One position report (type 9) of the player standing still, claiming `claimed`.
inline bool ReportAt(tools::TestClient& client, const Place_t& claimed, uint32_t sequence) {
    const tools::PositionReport_t report{.position = claimed, .sequence = sequence, .speedCap = kRunSpeedCap};
    return client.SendPacket(9, tools::EncodePositionReport(report));
}

/// How long a far claim may go unanswered before it is sent again: the server drops a report
/// silently while the player's terrain is still loading around it, and lets the first of a run
/// of far claims pass, so a claim it never saw or let pass has to be repeated.
inline constexpr int kClaimResendMs = 2000;

/// Waits for the server's answer to a far claim (type 80, into `movement`), sending the claim
/// again through `resend` whenever kClaimResendMs pass without one. False when `resend` failed,
/// the connection closed or no answer came within `waitMs`. Every other packet goes to `other`.
inline bool AwaitClaimAnswer(tools::TestClient& client, const std::function<bool()>& resend,
                             tools::ReceivedPacket_t& movement, int waitMs,
                             const std::function<void(const tools::ReceivedPacket_t&)>& other) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto resendAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClaimResendMs);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp)
            return false;
        if (now >= resendAt) {
            if (!resend())
                return false;
            resendAt = now + std::chrono::milliseconds(kClaimResendMs);
        }
        const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(giveUp, resendAt) - now);
        const tools::EReceive got = client.Receive(movement, int(std::max<int64_t>(1, slice.count())));
        if (got == tools::EReceive::Closed)
            return false;
        if (got != tools::EReceive::Packet)
            continue;
        if (movement.type == 80)
            return true;
        if (other)
            other(movement);
    }
}

/// Brings a newly placed character to rest. It claims far places: the first is let pass, every
/// later one in a row is corrected (type 80), and each correction gives the server's place
/// (`at`) and the next `sequence`. Once two corrections in a row give one place and no velocity,
/// one report where the player stands ends the run of far claims. The count of reports sent (the
/// server replays each); none when an answer did not come or the character never rested. Every
/// other packet that arrives meanwhile goes to `other`, when given. A claim sent again while an
/// answer is late counts as sent.
inline std::optional<uint32_t> SettleAtRest(tools::TestClient& client, uint32_t& sequence, Place_t& at, int waitMs,
                                            const std::function<void(const tools::ReceivedPacket_t&)>& other = {}) {
    std::optional<Place_t> before;
    uint32_t sent = 0;
    auto claimFar = [&] {
        ++sent;
        return ReportAt(client, FarFrom(at), sequence);
    };
    for (int round = 0; round < kSettleRounds; ++round) {
        if (!claimFar())
            return std::nullopt;
        if (round == 0)
            continue;
        tools::ReceivedPacket_t packet;
        if (!AwaitClaimAnswer(client, claimFar, packet, waitMs, other))
            return std::nullopt;
        const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload);
        if (!m)
            return std::nullopt;
        sequence = m->sequence;
        at = m->position;
        if (before == m->position && m->velocity == std::array<float, 3>{}) {
            if (!ReportAt(client, at, sequence))
                return std::nullopt;
            return sent + 1;
        }
        before = m->position;
    }
    return std::nullopt;
}

/// Where a character stands once at rest, and the sequence its next report takes.
struct AtRest_t {
    Place_t at{};
    uint32_t sequence = 0;
};

/// Enters the world with `characterId`, spawns in its chunk (`EnterAndSpawn`) and comes to rest
/// there (`SettleAtRest`), so the server has it as a viewer of its chunk. None when a step failed.
inline std::optional<AtRest_t> EnterAtRest(tools::TestClient& client, uint64_t characterId, int waitMs) {
    const std::optional<tools::PlayerMovement_t> placed = EnterAndSpawn(client, characterId, waitMs);
    if (!placed)
        return std::nullopt;
    AtRest_t rest{placed->position, placed->sequence};
    if (!SettleAtRest(client, rest.sequence, rest.at, waitMs))
        return std::nullopt;
    return rest;
}

} // namespace ClientMovement
