#pragma once
// A player's way into the sample dungeon's run and what it meets there: from its ship down beside
// the vault on the fixed start planet (SurfaceVisit), the dungeons' records (type 116), the trip
// through a portal (the dungeon's notice, type 99, and a placing naming the run, type 80), the
// NPCs the run shows (followers by role, the warden's guard), and the way back in after the
// player left. The black boxes of the dungeon's portal and the tour of the sample world walk it.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunningServerTest.h"
#include "tests/support/StationVisit.h"
#include "tests/support/SurfaceVisit.h"

namespace DungeonVisit {

inline constexpr uint64_t kOpenWorld = ~uint64_t(0);
/// The sample portal's effect type (data/terraineffects.xml).
inline constexpr uint64_t kPortalType = 158;
/// The hall's burning ground (data/terraineffects.xml), while its encounter is not won.
inline constexpr uint64_t kFireType = 159;
/// The sample AIs of the group roles a follower may fill.
inline constexpr uint64_t kTankAi = 90, kHealingAi = 91, kDamageAi = 92;
/// The AI of the warden's guard, which the hall's spawn point places in each run (data/ai.xml).
inline constexpr uint64_t kGuardAi = 3;
/// How far (world units, across) the hall's spawn point lies from the centre of its fire
/// (tools/structures/vault-hall.txt), and how much further or nearer the guard may stand: an NPC
/// stands at the middle of its footprint laid from the point's corner, which for the vault
/// guard (the ridge stalker's model, 2 x 4 cells) lies up to hypot(0.25, 0.75) from the
/// point's centre. The hall's door lies 2.2 from the fire, the gate where a player comes in
/// beyond it.
inline constexpr double kGuardFromFire = 1.52, kGuardFootprintShift = 0.8;
/// An NPC's description (type 35): its id, and its AI after the species.
inline constexpr size_t kNpcIdAt = 32, kNpcAiAt = 79;
/// A lone player's group in the sample dungeon (five places): one tank, one healer and two
/// damage dealers follow it.
inline const std::map<uint64_t, int> kLoneGroupsFollowers{{kTankAi, 1}, {kHealingAi, 1}, {kDamageAi, 2}};

/// A dungeon as its record (type 116) tells it: the planet (sector and object index), its name
/// and the centre of its first portal.
struct DungeonRecord_t {
    std::array<int64_t, 3> sector{};
    uint64_t object = 0;
    std::string name;
    std::array<double, 3> portal{};
};
inline std::optional<DungeonRecord_t> DecodeDungeonRecord(const std::vector<uint8_t>& p) {
    if (p.size() < 32)
        return std::nullopt;
    DungeonRecord_t record;
    for (size_t i = 0; i < 3; ++i)
        record.sector[i] = int64_t(U64At(p, 8 * i));
    record.object = U64At(p, 24);
    size_t at = 32;
    while (at < p.size() && p[at] != 0)
        record.name.push_back(char(p[at++]));
    ++at;
    if (at + 24 > p.size())
        return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        record.portal[i] = std::bit_cast<double>(U64At(p, at + 8 * i));
    return record;
}

/// One element of a damage record (type 24) as the client reads it: the target, the source (a
/// terrain effect's id for its damage) and the target's health after the hit.
struct DamageRecord_t {
    uint64_t target = 0, caster = 0, source = 0;
    double health = 0;
};
inline std::optional<DamageRecord_t> DecodeDamageRecord(const ReceivedPacket_t& packet) {
    const std::vector<uint8_t>& p = packet.payload;
    if (packet.type != 24 || p.size() < 70)
        return std::nullopt;
    return DamageRecord_t{U64At(p, 0), U64At(p, 8), U64At(p, 16), std::bit_cast<double>(U64At(p, 24))};
}

/// The centre of the hall's fire when `packet` shows it in a run (type 94 of an instance).
inline std::optional<ClientMovement::Place_t> FireShownInARun(const ReceivedPacket_t& packet) {
    const std::vector<uint8_t>& p = packet.payload;
    if (packet.type != 94 || p.size() < 96 || U64At(p, 88) != kFireType || U64At(p, 0) == kOpenWorld)
        return std::nullopt;
    return ClientMovement::Place_t{std::bit_cast<double>(U64At(p, 8)), std::bit_cast<double>(U64At(p, 16)),
                                   std::bit_cast<double>(U64At(p, 24))};
}

/// Checks that the NPCs `seen` (by id: their AI) of a run hold one guard, standing at the hall's
/// spawn point beside the `fire` the run showed; `places` says where each NPC stood.
inline void ExpectTheGuardAtItsSpawnPoint(const std::map<uint64_t, uint64_t>& seen,
                                          const std::map<uint64_t, ClientMovement::Place_t>& places,
                                          const std::optional<ClientMovement::Place_t>& fire) {
    std::vector<uint64_t> guards;
    for (const auto& [npc, ai] : seen)
        if (ai == kGuardAi)
            guards.push_back(npc);
    ASSERT_TRUE(fire) << "the hall's fire is shown in the run";
    ASSERT_EQ(guards.size(), 1u) << "the warden's guard stands in the run; " << seen.size() << " NPCs seen";
    ASSERT_TRUE(places.contains(guards.front()));
    const ClientMovement::Place_t& guard = places.at(guards.front());
    EXPECT_NEAR(std::hypot(guard[0] - (*fire)[0], guard[2] - (*fire)[2]), kGuardFromFire, kGuardFootprintShift)
        << "at the hall's spawn point: the guard at " << guard[0] << " " << guard[1] << " " << guard[2]
        << ", the fire at " << (*fire)[0] << " " << (*fire)[1] << " " << (*fire)[2];
    EXPECT_NEAR(guard[1], (*fire)[1], 0.6) << "on the hall's floor, as the fire is";
}

/// The answer to an entry or a login while the character's or account's former session stays.
inline constexpr uint32_t kAlreadyOnline = 51;
/// Enters the world with `characterId` and gives its placing (type 80) as sent. The
/// character's former session may still be leaving: while its save keeps it (or its lock is
/// busy) the server refuses the entry as already online (code 51), and the entry is asked for
/// again. `came` lists what came on the way (packet types, and the codes of type 13), for a
/// failure's message.
inline std::optional<std::vector<uint8_t>> EnterAfterLeaving(TestClient& client, uint64_t characterId,
                                                             std::string& came) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kServerWaitMs);
    const auto note = [&](const ReceivedPacket_t& packet) {
        came += std::to_string(packet.type);
        if (packet.type == 13)
            came += "(" + std::to_string(ErrorCodeOf(packet).value_or(0)) + ")";
        came += " ";
    };
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!client.SendPacket(16, EnterWorld(characterId)))
            return std::nullopt;
        ReceivedPacket_t answer;
        uint32_t code = 0;
        // Other packets come on the way; a loaded server may take longer than one answer's wait.
        while (code != 23u && code != kAlreadyOnline && std::chrono::steady_clock::now() < giveUp) {
            const EReceive got = client.Receive(answer, kServerWaitMs);
            if (got == EReceive::Closed)
                return came += "closed", std::nullopt;
            if (got != EReceive::Packet)
                continue;
            note(answer);
            if (answer.type == 13)
                code = ErrorCodeOf(answer).value_or(0);
        }
        if (code == 23u) {
            const auto placed = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
            ReceivedPacket_t movement;
            while (std::chrono::steady_clock::now() < placed) {
                const EReceive got = client.Receive(movement, kServerWaitMs);
                if (got == EReceive::Closed)
                    return came += "closed", std::nullopt;
                if (got != EReceive::Packet)
                    continue;
                note(movement);
                if (movement.type == 80 && tools::DecodePlayerMovement(movement.payload))
                    return movement.payload;
            }
            return std::nullopt;
        }
        if (code != kAlreadyOnline)
            return std::nullopt;
    }
    return std::nullopt;
}
/// Logs `account` in again right after its former connection closed: until the server has
/// seen that connection go, it refuses the login as already online (code 51), and the login
/// is asked for again. True on the login's code 2; `came` gets the login's answers.
inline bool LogInAfterLeaving(TestClient& client, const std::string& account, std::string& came) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!client.SendPacket(0, PasswordLogin(account)))
            return came += "login not sent ", false;
        ReceivedPacket_t answer;
        if (client.ReceiveType(13, answer, kServerWaitMs) != EReceive::Packet)
            return came += "no login answer ", false;
        const uint32_t code = ErrorCodeOf(answer).value_or(0);
        came += "login(" + std::to_string(code) + ") ";
        if (code != kAlreadyOnline)
            return code == 2u;
    }
    return false;
}
/// How far from the portal's centre a player that touched the door stood, at most (world
/// units, across): the portal's box and the body beside it.
inline constexpr double kBesideTheDoor = 3.0;
using StationVisit::kBeamBelowGround;
using StationVisit::kBeamInCombat;

/// What a trip through a portal showed.
struct Passage_t {
    bool notice = false;             ///< type 99
    uint64_t instanceId = kOpenWorld; ///< of the placing that followed
    std::array<double, 3> at{};
    std::array<double, 3> placed{}; ///< where the beam put the player
    uint32_t sequence = 0;          ///< the next report's, from the placing in the run
    std::vector<uint8_t> placing;   ///< that placing (type 80) as sent
    std::vector<ReceivedPacket_t> sight; ///< the run's first characters and events (types 34, 43)
};

/// A character event (type 43) that tells the client an NPC left the world.
inline constexpr uint8_t kNpcRemovedEvent = 5;
/// Whether `packet` is one of the run's sight that WatchNpcs reads: characters shown (type 34)
/// and character events (type 43).
inline bool IsSight(const ReceivedPacket_t& packet) { return packet.type == 34 || packet.type == 43; }

/// The AI of each NPC the player sees (type 34, each asked about with type 35; one that left
/// the world, type 43, is no longer seen), from the passage's first sight on, until `enough`
/// says the sight is complete or the wait is over; the player keeps reporting where it
/// stands. Every other packet goes to `other`.
/// Where each NPC seen stood last goes to `places`, and where the player stands at the end, with
/// its next report's sequence, to `standing`, when they are given.
inline std::map<uint64_t, uint64_t> WatchNpcs(TestClient& client, uint64_t ownId, const Passage_t& passage,
                                              const std::function<bool(const std::map<uint64_t, uint64_t>&)>& enough,
                                              const std::function<void(const ReceivedPacket_t&)>& other,
                                              std::map<uint64_t, ClientMovement::Place_t>* places = nullptr,
                                              std::pair<ClientMovement::Place_t, uint32_t>* standing = nullptr) {
    std::map<uint64_t, uint64_t> ais;
    std::set<uint64_t> asked, gone;
    ClientMovement::Place_t at = passage.at;
    uint32_t sequence = passage.sequence;
    const auto see = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 34) {
            for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload)) {
                if (e.characterId == ownId || gone.contains(e.characterId))
                    continue;
                if (places)
                    (*places)[e.characterId] = e.position;
                if (asked.insert(e.characterId).second) {
                    EXPECT_TRUE(client.SendPacket(35, Wire().U64(e.characterId).bytes));
                }
            }
        } else if (packet.type == 43 && !packet.payload.empty() && packet.payload[0] == kNpcRemovedEvent) {
            for (size_t i = 1; i + 8 <= packet.payload.size(); i += 8) {
                gone.insert(U64At(packet.payload, i));
                ais.erase(U64At(packet.payload, i));
            }
        }
    };
    for (const ReceivedPacket_t& early : passage.sight)
        see(early);
    ReceivedPacket_t packet;
    // A run's followers come with the NPC tick of its first chunks, which a loaded machine
    // running the sanitizers can take minutes to reach.
    const auto giveUp = std::chrono::steady_clock::now() + 3 * std::chrono::milliseconds(kServerWaitMs);
    while (std::chrono::steady_clock::now() < giveUp && !enough(ais)) {
        EXPECT_TRUE(ClientMovement::ReportAt(client, at, sequence));
        const auto round = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < round && !enough(ais)) {
            const EReceive got = client.Receive(packet, 200);
            if (got == EReceive::Closed)
                return ADD_FAILURE() << "the server closed the connection", ais;
            if (got != EReceive::Packet)
                continue;
            if (IsSight(packet)) {
                see(packet);
            } else if (packet.type == 35 && packet.payload.size() >= kNpcAiAt + 8) {
                if (!gone.contains(U64At(packet.payload, kNpcIdAt)))
                    ais[U64At(packet.payload, kNpcIdAt)] = U64At(packet.payload, kNpcAiAt);
            } else if (packet.type == 80) {
                if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                    at = m->position;
                    sequence = m->sequence;
                }
            } else {
                other(packet);
            }
        }
    }
    if (standing)
        *standing = {at, sequence};
    return ais;
}
inline bool IsFollowerAi(uint64_t ai) { return ai == kTankAi || ai == kHealingAi || ai == kDamageAi; }
/// How many of `ais` are each of the follower AIs.
inline std::map<uint64_t, int> FollowerRoles(const std::map<uint64_t, uint64_t>& ais) {
    std::map<uint64_t, int> roles;
    for (const auto& [npc, ai] : ais)
        if (IsFollowerAi(ai))
            ++roles[ai];
    return roles;
}
/// Whether `ais` show a lone player's followers.
inline bool Followed(const std::map<uint64_t, uint64_t>& ais) { return FollowerRoles(ais) == kLoneGroupsFollowers; }
/// Whether `ais` show the warden's guard.
inline bool Guarded(const std::map<uint64_t, uint64_t>& ais) {
    return std::ranges::any_of(ais, [](const auto& npc) { return npc.second == kGuardAi; });
}

/// From the placing `placing` (type 80 as sent) the player steps to `place` until the door
/// has sent it into a run (type 99 and a placing naming the run) or the wait is over. Every
/// other packet goes to `other`.
inline Passage_t StepIntoPortal(TestClient& client, const std::vector<uint8_t>& placing,
                                const std::array<double, 3>& place,
                                const std::function<void(const ReceivedPacket_t&)>& other) {
    Passage_t passage;
    const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(placing);
    if (!placed)
        return ADD_FAILURE() << "no placing to step from", passage;
    // The chunk there and the spawn in it; their answers come among the packets below (a
    // loaded server may be slow to generate the chunk, and the door does not wait for them).
    EXPECT_TRUE(client.SendPacket(8, ClientRequests::ChunkRequestAt(placing)));
    EXPECT_TRUE(client.SendPacket(25, Wire().U32(2).bytes));

    passage.placed = placed->position;
    ClientMovement::Place_t at = placed->position;
    uint32_t sequence = placed->sequence;
    ReceivedPacket_t packet;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kServerWaitMs);
    while (std::chrono::steady_clock::now() < giveUp && !(passage.notice && passage.instanceId != kOpenWorld)) {
        // The player is placed beside the door (a beam puts it on a standing place there),
        // not always in it: it flies on to the portal's centre. A far claim with the displacement makes the
        // server answer with where it let the player go.
        const tools::PositionReport_t report{
            .position = passage.instanceId == kOpenWorld ? ClientMovement::FarFrom(at) : at,
            .movement = passage.instanceId == kOpenWorld
                            ? std::array<float, 3>{float(place[0] - at[0]), float(place[1] - at[1]),
                                                   float(place[2] - at[2])}
                            : std::array<float, 3>{},
            .sequence = sequence,
            .speedCap = 1000.0f};
        EXPECT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
        // The server answers every far claim of a run but the first at once (type 80); the
        // next step follows that answer, or the placing in the run. A round without one lasts
        // half a second. What the run shows from its placing on is kept for WatchNpcs: its
        // followers are shown as they come.
        const auto round = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < round) {
            const EReceive got = client.Receive(packet, 200);
            if (got == EReceive::Closed)
                return ADD_FAILURE() << "the server closed the connection", passage;
            if (got != EReceive::Packet)
                continue;
            if (packet.type == 99) {
                passage.notice = true;
            } else if (packet.type == 80) {
                if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                    at = m->position;
                    sequence = m->sequence;
                    if (m->instanceId != kOpenWorld) {
                        passage.instanceId = m->instanceId;
                        passage.at = m->position;
                        passage.sequence = m->sequence;
                        passage.placing = packet.payload;
                    }
                    answered = true;
                }
            } else if (passage.instanceId != kOpenWorld && IsSight(packet)) {
                passage.sight.push_back(packet);
            } else {
                other(packet);
            }
        }
    }
    return passage;
}

/// After its placing in a run (type 80 naming the run, which carries the loading flag), the
/// player asks for the chunk there and reports that it spawned in it (type 25, event 2), as a
/// client does: until that report the server takes none of its steps in the run. False when a
/// request could not be sent.
inline bool SpawnAfterPlacing(TestClient& client, const Passage_t& passage) {
    return client.SendPacket(8, ClientRequests::ChunkRequestAt(passage.placing)) &&
           client.SendPacket(25, Wire().U32(2).bytes);
}

/// Beams to `place` on the planet of `home` and stands there, reporting where it stands,
/// until the door has sent the player into a run (type 99 and a placing naming the run) or
/// the wait is over. Every other packet goes to `other`.
inline Passage_t BeamIntoPortal(TestClient& client, const StationVisit::Aboard_t& home,
                                const std::array<double, 3>& place,
                                const std::function<void(const ReceivedPacket_t&)>& other) {
    Passage_t passage;
    const std::vector<uint8_t> beam = Wire()
                                          .I64(home.sector.x)
                                          .I64(home.sector.y)
                                          .I64(home.sector.z)
                                          .U64(home.object)
                                          .U64(std::bit_cast<uint64_t>(place[0]))
                                          .U64(std::bit_cast<uint64_t>(place[1]))
                                          .U64(std::bit_cast<uint64_t>(place[2]))
                                          .U64(0)
                                          .bytes;
    // The beam's ground test reads the 3 x 3 columns around the player, which may reach
    // into the chunks beside the one it stands in (a landing on a chunk's corner reaches
    // three): as a client does, it asks for every chunk around it, so that none stays
    // unloaded and counted as ground to the top.
    std::set<std::pair<int64_t, int64_t>> around;
    const auto chunkOf = [](double cell) { return 64 * int64_t(std::floor(cell / 2 / 64)); };
    const double cellX = std::floor(2 * home.at[0]), cellZ = std::floor(2 * home.at[2]);
    for (const double x : {cellX - 1, cellX + 1})
        for (const double z : {cellZ - 1, cellZ + 1})
            around.insert({chunkOf(x), chunkOf(z)});
    for (const auto& [x, z] : around)
        EXPECT_TRUE(client.SendPacket(8, Wire()
                                             .I64(x)
                                             .I64(z)
                                             .I64(home.sector.x)
                                             .I64(home.sector.y)
                                             .I64(home.sector.z)
                                             .U64(home.object)
                                             .bytes));
    EXPECT_TRUE(client.SendPacket(39, beam));
    std::optional<tools::PlayerMovement_t> placed;
    ReceivedPacket_t packet;
    ClientRequests::PacketsSeen instead; // for a failure's message
    // The beam waits for the ground there, which a loaded machine may take minutes to
    // generate. It is refused while the player is in combat, and while the ground around the
    // player stands above it: a chunk not loaded yet counts as solid to the top, as right
    // after the player landed. Refused, it is asked for again a second later.
    const auto beamGiveUp = std::chrono::steady_clock::now() + 5 * std::chrono::milliseconds(kServerWaitMs);
    std::optional<std::chrono::steady_clock::time_point> again;
    while (!placed && std::chrono::steady_clock::now() < beamGiveUp) {
        if (again && std::chrono::steady_clock::now() >= *again) {
            EXPECT_TRUE(client.SendPacket(39, beam));
            again.reset();
        }
        const EReceive got = client.Receive(packet, 1000);
        if (got == EReceive::Closed)
            return ADD_FAILURE() << "the server closed the connection", passage;
        if (got != EReceive::Packet)
            continue;
        if (packet.type == 80) {
            const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload);
            if (m && m->sector == std::array<int64_t, 3>{home.sector.x, home.sector.y, home.sector.z} &&
                m->locationIndex == home.object)
                placed = m;
            else
                instead.Add(packet);
            continue;
        }
        instead.Add(packet);
        if (packet.type == 13) {
            const uint32_t code = ErrorCodeOf(packet).value_or(0);
            if ((code == kBeamInCombat || code == kBeamBelowGround) && !again)
                again = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        other(packet);
    }
    if (!placed)
        return ADD_FAILURE() << "never placed at the portal; came instead: " << instead.Text(), passage;
    return StepIntoPortal(client, packet.payload, place, other);
}

/// The reports of the walks it was given to and the corrections (type 80) they drew, and how
/// many of these were a walk's first, which answers the speed the client started at.
struct WalkTally_t {
    uint32_t steps = 0;
    uint32_t corrections = 0;
    uint32_t starts = 0;
};

/// The length of a step's intent: the server takes only its direction (the box's velocity turns
/// toward it and approaches the ground's speed) and cuts a longer one to the speed limit's share
/// of the step, 1/64 s.
inline constexpr double kWalkIntent = ClientMovement::kRunSpeedCap / 64.0;
/// How long a walking client waits between two reports: the step's own time, a little longer so
/// that the reports stay within the server's budget of steps per second.
inline constexpr int kWalkReportMs = 16;

/// Receives into `packet` until `until`: Packet for each packet that came, Timeout once the time
/// is over, Closed when the server closed the connection.
inline EReceive ReceiveBefore(TestClient& client, std::chrono::steady_clock::time_point until, ReceivedPacket_t& packet) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return EReceive::Timeout;
        if (const EReceive got = client.Receive(packet, int(left.count())); got != EReceive::Timeout)
            return got;
    }
}

/// Walks from `at` towards `target`, one report every kWalkReportMs, as a client walks at its
/// run speed, until the player stands within `within` of it across or `waitMs` are over; true
/// when it got there. `at` and `sequence` follow the walk. Every other packet goes to `other`.
/// The server replays each report as one step of 1/64 s in which the box's velocity approaches
/// the speed of the ground it stands on (a share of the run speed that depends on the ground
/// and the character's values), so a step is as long as that velocity goes in 1/64 s, not as
/// long as the intent asks. The test client does not build the terrain and cannot know that
/// speed: it claims each step at the speed of the last correction (type 80, which says where
/// the server has the player, how fast it moves and the next sequence), so that once the walk
/// has reached its speed on even ground its steps are taken as claimed; a step up a slope, the
/// start of the walk and a change of ground still come back as corrections. `tally`, when given,
/// counts the walk's reports and corrections.
inline bool WalkNear(TestClient& client, ClientMovement::Place_t& at, uint32_t& sequence,
                     const ClientMovement::Place_t& target, double within, int waitMs,
                     const std::function<void(const ReceivedPacket_t&)>& other, WalkTally_t* tally = nullptr) {
    const auto across = [&] { return std::hypot(target[0] - at[0], target[2] - at[2]); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The velocity across (units per second) the client takes the player to have, and how much
    // it changes a step: from the last correction, and from the one of the step before it.
    std::array<double, 2> velocity{}, change{};
    std::optional<std::pair<int, std::array<double, 2>>> lastCorrection; // its round, its velocity
    ReceivedPacket_t packet;
    for (int round = 0; across() > within && std::chrono::steady_clock::now() < giveUp; ++round) {
        const double length = across();
        const double ux = (target[0] - at[0]) / length, uz = (target[2] - at[2]) / length;
        const std::array<float, 3> intent{float(ux * kWalkIntent), 0.0f, float(uz * kWalkIntent)};
        // Until the server has said how fast the player moves, the client runs at its run speed.
        if (!lastCorrection)
            velocity = {ux * ClientMovement::kRunSpeedCap, uz * ClientMovement::kRunSpeedCap};
        // A velocity that changes evenly over the step goes its mean.
        const std::array<double, 2> next{velocity[0] + change[0], velocity[1] + change[1]};
        at = {at[0] + (velocity[0] + next[0]) / 128.0, at[1], at[2] + (velocity[1] + next[1]) / 128.0};
        velocity = next;
        const tools::PositionReport_t report{
            .position = at, .movement = intent, .sequence = sequence, .speedCap = ClientMovement::kRunSpeedCap};
        if (!client.SendPacket(9, tools::EncodePositionReport(report)))
            return false;
        if (tally)
            ++tally->steps;
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWalkReportMs);
        for (EReceive got; (got = ReceiveBefore(client, roundEnd, packet)) != EReceive::Timeout;) {
            if (got == EReceive::Closed)
                return false;
            if (packet.type == 80) {
                if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                    if (tally) {
                        ++tally->corrections;
                        tally->starts += lastCorrection ? 0 : 1;
                    }
                    at = m->position;
                    sequence = m->sequence;
                    velocity = {double(m->velocity[0]), double(m->velocity[2])};
                    change = lastCorrection && lastCorrection->first == round - 1
                                 ? std::array<double, 2>{velocity[0] - lastCorrection->second[0],
                                                         velocity[1] - lastCorrection->second[1]}
                                 : std::array<double, 2>{};
                    lastCorrection = {round, velocity};
                }
            } else {
                other(packet);
            }
        }
    }
    return across() <= within;
}

/// Brings a player that walked to rest where it coasts to, as a client that stops walking does:
/// it claims far places one walk's step apart (kWalkReportMs, within the server's budget of steps
/// a second, so that each is replayed: the velocity falls a little with each step, from the run
/// speed for more than a second), and each correction (type 80) gives where the player is, how
/// fast it moves and the next sequence, until one says it stands still; one report where it
/// stands then ends the claims. False when it still moved after `waitMs`. Every other packet goes
/// to `other`.
inline bool StopWalking(TestClient& client, ClientMovement::Place_t& at, uint32_t& sequence, int waitMs,
                        const std::function<void(const ReceivedPacket_t&)>& other) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    ReceivedPacket_t packet;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!ClientMovement::ReportAt(client, ClientMovement::FarFrom(at), sequence))
            return false;
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWalkReportMs);
        bool still = false;
        for (EReceive got; (got = ReceiveBefore(client, roundEnd, packet)) != EReceive::Timeout;) {
            if (got == EReceive::Closed)
                return false;
            if (packet.type != 80) {
                other(packet);
                continue;
            }
            if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                at = m->position;
                sequence = m->sequence;
                still = m->velocity == std::array<float, 3>{};
            }
        }
        if (still)
            return ClientMovement::ReportAt(client, at, sequence);
    }
    return false;
}

/// The way between the gate where a player comes into a run and the warden's hall: the corridor
/// between them is one unit wide, so a walk between the two keeps to the line of the hall's door
/// until it is inside the hall, where it goes straight. tools/structures/vault-hall.txt: the door
/// (cells 3 and 4 across, on the hall's side at cell 0) lies 2.5 cells across from the fire's
/// centre (cell 1.5) and 4 cells along; a place 1.5 cells in from the door stands inside.
struct HallWay_t {
    size_t along = 0;     ///< the axis the corridor runs along: 0 (x) or 2 (z)
    double inward = 1.0;  ///< the sense along it from the gate to the hall: +1 or -1
    double line = 0.0;    ///< where the door's line lies across (world units)
    double inside = 0.0;  ///< a place along the axis just inside the hall
    bool Inside(const ClientMovement::Place_t& at) const { return inward * (at[along] - inside) >= -0.05; }
    ClientMovement::Place_t OnLine(double at, double y) const {
        ClientMovement::Place_t place{};
        place[along] = at, place[1] = y, place[2 - along] = line;
        return place;
    }
};
inline constexpr double kDoorFromFireAcross = 1.25, kInsideFromFireAlong = 1.25;
/// The way from the gate (`gate`, where the placing in the run put the player) to the hall whose
/// fire's centre is `fire`: the structures are turned by quarter turns, so the corridor runs
/// along the axis on which the hall lies further from the gate.
inline HallWay_t HallWayFrom(const ClientMovement::Place_t& gate, const ClientMovement::Place_t& fire) {
    HallWay_t way;
    way.along = std::abs(fire[0] - gate[0]) >= std::abs(fire[2] - gate[2]) ? 0 : 2;
    way.inward = fire[way.along] >= gate[way.along] ? 1.0 : -1.0;
    const size_t across = 2 - way.along;
    way.line = fire[across] + (gate[across] >= fire[across] ? kDoorFromFireAcross : -kDoorFromFireAcross);
    way.inside = fire[way.along] - way.inward * kInsideFromFireAlong;
    return way;
}
/// The places a walk from `from` to `to` passes: onto the door's line and along it while either
/// end lies outside the hall, straight inside it.
inline std::vector<ClientMovement::Place_t> Route(const HallWay_t& way, const ClientMovement::Place_t& from,
                                                  const ClientMovement::Place_t& to) {
    std::vector<ClientMovement::Place_t> route;
    const bool fromOut = !way.Inside(from), toOut = !way.Inside(to);
    if (fromOut)
        route.push_back(way.OnLine(from[way.along], from[1]));
    if (fromOut != toOut)
        route.push_back(way.OnLine(way.inside, from[1]));
    if (toOut)
        route.push_back(way.OnLine(to[way.along], to[1]));
    route.push_back(to);
    return route;
}
/// How near each place on the way a walk comes before it heads for the next.
inline constexpr double kOnTheWay = 0.1;
/// Walks by `way` from where the player stands (`at`, `sequence`) until it stands within `within`
/// of `target` across or `waitMs` are over (WalkNear, leg by leg); true when it got there.
inline bool WalkBy(const HallWay_t& way, TestClient& client, ClientMovement::Place_t& at, uint32_t& sequence,
                   const ClientMovement::Place_t& target, double within, int waitMs,
                   const std::function<void(const ReceivedPacket_t&)>& other) {
    if (std::hypot(target[0] - at[0], target[2] - at[2]) <= within)
        return true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const std::vector<ClientMovement::Place_t> route = Route(way, at, target);
    for (size_t leg = 0; leg < route.size(); ++leg) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        const bool last = leg + 1 == route.size();
        if (left.count() <= 0)
            return false;
        // A leg on the way that ends short still leads on: the next leg starts where it ended.
        if (!WalkNear(client, at, sequence, route[leg], last ? within : kOnTheWay, int(left.count()), other) && last)
            return false;
    }
    return true;
}

/// A new character aboard its ship (`home`, creative, on a world of SurfaceVisit::FixStartPlanet)
/// lands on its start planet beside the dungeon whose portal lies nearest: where it `landed` and
/// the `dungeon`'s record. The records arrive through `collect` into `dungeons`.
inline void LandBeside(TestClient& client, const StationVisit::Aboard_t& home,
                       const std::function<void(const ReceivedPacket_t&)>& collect,
                       const std::vector<DungeonRecord_t>& dungeons, std::optional<StationVisit::Aboard_t>& landed,
                       std::optional<DungeonRecord_t>& dungeon) {
    // Aboard, the planet's first chunk is laid out with its big chunk and the dungeons in it;
    // beamed onto the planet, the player is given the records of every dungeon laid out.
    std::string why;
    ASSERT_TRUE(SurfaceVisit::AwaitChunkFromAboard(client, home, SurfaceVisit::kVaultPlace, kServerWaitMs, collect));
    landed = StationVisit::BeamTo(
        client, home.sector, home.object,
        {SurfaceVisit::kVaultPlace[0], SurfaceVisit::kHighAbove, SurfaceVisit::kVaultPlace[1]}, why,
        kServerWaitMs, collect);
    ASSERT_TRUE(landed) << why;
    // The records of the dungeons of this planet: the nearest portal to where it landed.
    for (const DungeonRecord_t& record : dungeons) {
        if (record.sector != std::array<int64_t, 3>{landed->sector.x, landed->sector.y, landed->sector.z} ||
            record.object != landed->object)
            continue;
        const auto distance = [&](const DungeonRecord_t& d) {
            return std::hypot(d.portal[0] - landed->at[0], d.portal[2] - landed->at[2]);
        };
        if (!dungeon || distance(record) < distance(*dungeon))
            dungeon = record;
    }
    ASSERT_TRUE(dungeon) << dungeons.size() << " dungeon records, none of the start planet";
    EXPECT_EQ(dungeon->name, "Sunken vault") << "the sample dungeon";
}

} // namespace DungeonVisit
