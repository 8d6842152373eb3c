// A dungeon's portal on the real server over TLS. A creative player lands on its start planet
// (the sample data with one start planet left to draw, SurfaceVisit::FixStartPlanet) beside the
// sample dungeon, learns where the dungeons of the ground around it are from their records (type
// 116: the planet, the dungeon's name and its portal's centre), beams into a portal and is sent
// through it: the dungeon's notice (type 99) and a placing in the dungeon's run (type 80 naming
// the run), where followers by role fill its group. Logged out inside, the player comes back
// outside and the same door leads it into the same run, whose former followers went when it
// stood empty; after a restart the run is found again. Both black boxes start from the world the
// setup test of the surface black boxes laid out around that landing (PreparedSurfaceWorld.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace instance_portal_black_box {

constexpr uint64_t kOpenWorld = ~uint64_t(0);
/// The sample portal's effect type (data/terraineffects.xml).
constexpr uint64_t kPortalType = 158;
/// The hall's burning ground (data/terraineffects.xml), while its encounter is not won.
constexpr uint64_t kFireType = 159;
/// The sample AIs of the group roles a follower may fill.
constexpr uint64_t kTankAi = 90, kHealingAi = 91, kDamageAi = 92;
/// An NPC's description (type 35): its id, and its AI after the species.
constexpr size_t kNpcIdAt = 32, kNpcAiAt = 79;
/// A lone player's group in the sample dungeon (five places): one tank, one healer and two
/// damage dealers follow it.
const std::map<uint64_t, int> kLoneGroupsFollowers{{kTankAi, 1}, {kHealingAi, 1}, {kDamageAi, 2}};

/// A dungeon as its record (type 116) tells it: the planet (sector and object index), its name
/// and the centre of its first portal.
struct DungeonRecord_t {
    std::array<int64_t, 3> sector{};
    uint64_t object = 0;
    std::string name;
    std::array<double, 3> portal{};
};
std::optional<DungeonRecord_t> DecodeDungeonRecord(const std::vector<uint8_t>& p) {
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

/// Replaces every `from` in the data file `file` by `to`; false when there is none.
bool PatchAll(const fs::path& file, const std::string& from, const std::string& to) {
    std::stringstream read;
    read << std::ifstream(file, std::ios::binary).rdbuf();
    std::string text = read.str();
    bool found = false;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        found = true;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return found;
}

/// Leaves out every line of the data file `file` that holds `text`; false when none does.
bool DropLines(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    std::string kept, line;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.find(text) != std::string::npos) {
            found = true;
            continue;
        }
        kept += line + "\n";
    }
    in.close();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << kept;
    return found;
}

class InstancePortalBlackBox : public RunningServerTest {
protected:
    InstancePortalBlackBox() : RunningServerTest("tessaroth-instance-portal-") {}
    /// Stops the server and waits for its clean end; the many chunks a landing generates are
    /// saved on the way out.
    void StopAfterSaving() { Stop(kPlanetStopLimit); }
    void TearDown() override {
        StopAfterSaving();
        if (HasFailure()) {
            const std::string log = ReadText(dir / "saves" / "default" / "error-log.txt");
            std::cout << "error log, last part:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0) << "\n";
        }
        RunningServerTest::TearDown();
    }

    /// This server's world: the sample data with one start planet left to draw, whose ground at
    /// SurfaceVisit::kVaultPlace lies beside the sample dungeon, which admits a new character;
    /// copied from the world the setup test laid out there (generated anew when it is missing
    /// or was made by other code or data).
    void PrepareData() const {
        ASSERT_TRUE(SurfaceVisit::FixStartPlanet(dir)) << "the sample data has its expected shape";
        PreparedSurfaceWorld::StartFromIt(dir);
    }
    /// A new character lands on its start planet (creative, from its ship) beside the dungeon
    /// whose portal lies nearest: the character's `id`, where it `landed` and the `dungeon`'s
    /// record. The records arrive through `collect` into `dungeons`.
    void LandBesideTheDungeon(TestClient& client, const std::function<void(const ReceivedPacket_t&)>& collect,
                              const std::vector<DungeonRecord_t>& dungeons, uint64_t& id,
                              std::optional<StationVisit::Aboard_t>& landed, std::optional<DungeonRecord_t>& dungeon) {
        id = LogInAndCreate(client, "Delver", "Delver");
        ASSERT_NE(id, 0u);
        // Aboard, the planet's first chunk is laid out with its big chunk and the dungeons in it;
        // beamed onto the planet, the player is given the records of every dungeon laid out.
        std::string why;
        StationVisit::Aboard_t home;
        ASSERT_TRUE(StationVisit::EnterAboard(client, id, home, why, kServerWaitMs)) << why;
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
    /// Players start in the creative game mode, which beams anywhere and flies.
    void StartCreative() {
        Start({"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"});
    }

    /// Enters the world with `characterId` and gives its placing (type 80) as sent. The
    /// character's former session may still be leaving: while its save keeps it (or its lock is
    /// busy) the server refuses the entry as already online (code 51), and the entry is asked for
    /// again. `came` lists what came on the way (packet types, and the codes of type 13), for a
    /// failure's message.
    static std::optional<std::vector<uint8_t>> EnterAfterLeaving(TestClient& client, uint64_t characterId,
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
    static constexpr uint32_t kAlreadyOnline = 51;
    /// Logs `account` in again right after its former connection closed: until the server has
    /// seen that connection go, it refuses the login as already online (code 51), and the login
    /// is asked for again. True on the login's code 2; `came` gets the login's answers.
    static bool LogInAfterLeaving(TestClient& client, const std::string& account, std::string& came) {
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
    static constexpr double kBesideTheDoor = 3.0;
    /// The beam's refusals: in combat, below the ground.
    static constexpr uint32_t kBeamInCombat = 1200, kBeamBelowGround = 1203;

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
    static constexpr uint8_t kNpcRemovedEvent = 5;
    /// Whether `packet` is one of the run's sight that WatchNpcs reads: characters shown (type 34)
    /// and character events (type 43).
    static bool IsSight(const ReceivedPacket_t& packet) { return packet.type == 34 || packet.type == 43; }

    /// The AI of each NPC the player sees (type 34, each asked about with type 35; one that left
    /// the world, type 43, is no longer seen), from the passage's first sight on, until `enough`
    /// says the sight is complete or the wait is over; the player keeps reporting where it
    /// stands. Every other packet goes to `other`.
    static std::map<uint64_t, uint64_t> WatchNpcs(TestClient& client, uint64_t ownId, const Passage_t& passage,
                                                  const std::function<bool(const std::map<uint64_t, uint64_t>&)>& enough,
                                                  const std::function<void(const ReceivedPacket_t&)>& other) {
        std::map<uint64_t, uint64_t> ais;
        std::set<uint64_t> asked, gone;
        ClientMovement::Place_t at = passage.at;
        uint32_t sequence = passage.sequence;
        const auto see = [&](const ReceivedPacket_t& packet) {
            if (packet.type == 34) {
                for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                    if (e.characterId != ownId && !gone.contains(e.characterId) && asked.insert(e.characterId).second) {
                        EXPECT_TRUE(client.SendPacket(35, Wire().U64(e.characterId).bytes));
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
        return ais;
    }
    static bool IsFollowerAi(uint64_t ai) { return ai == kTankAi || ai == kHealingAi || ai == kDamageAi; }
    /// How many of `ais` are each of the follower AIs.
    static std::map<uint64_t, int> FollowerRoles(const std::map<uint64_t, uint64_t>& ais) {
        std::map<uint64_t, int> roles;
        for (const auto& [npc, ai] : ais)
            if (IsFollowerAi(ai))
                ++roles[ai];
        return roles;
    }
    /// Whether `ais` show a lone player's followers.
    static bool Followed(const std::map<uint64_t, uint64_t>& ais) { return FollowerRoles(ais) == kLoneGroupsFollowers; }

    /// Beams to `place` on the planet of `home` and stands there, reporting where it stands,
    /// until the door has sent the player into a run (type 99 and a placing naming the run) or
    /// the wait is over. Every other packet goes to `other`.
    static Passage_t BeamIntoPortal(TestClient& client, const StationVisit::Aboard_t& home,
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

    /// From the placing `placing` (type 80 as sent) the player steps to `place` until the door
    /// has sent it into a run (type 99 and a placing naming the run) or the wait is over. Every
    /// other packet goes to `other`.
    static Passage_t StepIntoPortal(TestClient& client, const std::vector<uint8_t>& placing,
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
};

// The ground around the landing, the door and the run comes from the prepared world; the two
// beams' casts (ten seconds each) and the restart take most of the time.
TEST_F(InstancePortalBlackBox, APortalLeadsIntoItsDungeonsRunWithFollowersAndBackIntoItAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(PrepareData());
    ASSERT_NO_FATAL_FAILURE(StartCreative());
    std::vector<DungeonRecord_t> dungeons;
    std::string portals; // the portal effects shown (type 94), for a failure's message
    const auto collect = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 116)
            if (std::optional<DungeonRecord_t> record = DecodeDungeonRecord(packet.payload))
                dungeons.push_back(*record);
        if (packet.type == 94 && packet.payload.size() >= 96 && U64At(packet.payload, 88) == kPortalType) {
            portals += "[";
            for (size_t i = 0; i < 9; ++i)
                portals += std::to_string(std::bit_cast<double>(U64At(packet.payload, 8 + 8 * i))) + " ";
            portals += "instance " + std::to_string(U64At(packet.payload, 0)) + "] ";
        }
    };
    uint64_t id = 0, firstRun = kOpenWorld;
    std::set<uint64_t> firstFollowers;
    std::optional<DungeonRecord_t> dungeon;
    std::optional<StationVisit::Aboard_t> landed;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_NO_FATAL_FAILURE(LandBesideTheDungeon(client, collect, dungeons, id, landed, dungeon));
        const Passage_t passage = BeamIntoPortal(client, *landed, dungeon->portal, collect);
        EXPECT_TRUE(passage.notice) << "the dungeon's notice (type 99); portal at " << dungeon->portal[0] << " "
                                    << dungeon->portal[1] << " " << dungeon->portal[2] << ", placed at "
                                    << passage.placed[0] << " " << passage.placed[1] << " " << passage.placed[2]
                                    << "; portal effects seen: " << portals;
        ASSERT_NE(passage.instanceId, kOpenWorld) << "placed in the dungeon's run";
        firstRun = passage.instanceId;

        // The run fills the lone player's group with followers, one AI of each role it lacks.
        for (const auto& [npc, ai] : WatchNpcs(client, id, passage, Followed, collect))
            if (IsFollowerAi(ai))
                firstFollowers.insert(npc);
        EXPECT_EQ(firstFollowers.size(), 4u) << "the lone player's followers";
    }

    // Logged out inside, the player comes back to the open world where it entered the run, at
    // the door, and steps through it into the same run. It does not beam there: the vault's
    // entry may lie under the ground around it, and a beam from below the ground is refused.
    const auto comeBack = [&](TestClient& client) {
        std::string came;
        EXPECT_TRUE(LogInAfterLeaving(client, "Delver", came)) << "logged in again; came: " << came;
        const std::optional<std::vector<uint8_t>> placing = EnterAfterLeaving(client, id, came);
        const std::optional<tools::PlayerMovement_t> entered =
            placing ? tools::DecodePlayerMovement(*placing) : std::nullopt;
        EXPECT_TRUE(entered) << "entered and placed; came: " << came;
        if (!entered)
            return Passage_t{};
        EXPECT_EQ(entered->instanceId, kOpenWorld) << "a player who logged out inside comes back outside";
        EXPECT_EQ(entered->locationIndex, landed->object) << "on the planet it left";
        std::ostringstream where;
        where << "came back at " << entered->position[0] << " " << entered->position[1] << " " << entered->position[2]
              << ", the portal at " << dungeon->portal[0] << " " << dungeon->portal[1] << " " << dungeon->portal[2];
        EXPECT_LT(std::hypot(entered->position[0] - dungeon->portal[0], entered->position[2] - dungeon->portal[2]),
                  kBesideTheDoor)
            << "where it entered the run from, beside the door; " << where.str();
        const Passage_t back = StepIntoPortal(client, *placing, dungeon->portal, collect);
        EXPECT_TRUE(back.notice) << "the dungeon's notice again; " << where.str();
        EXPECT_EQ(back.instanceId, firstRun) << "the same run is found again";
        return back;
    };
    {
        // The followers went when the run's last player left: the run fills the group anew,
        // with none of the former ones and no more than it lacks.
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        const Passage_t back = comeBack(client);
        ASSERT_EQ(back.instanceId, firstRun);
        const std::map<uint64_t, uint64_t> seen = WatchNpcs(client, id, back, Followed, collect);
        EXPECT_EQ(FollowerRoles(seen), kLoneGroupsFollowers);
        for (const auto& [npc, ai] : seen)
            EXPECT_FALSE(IsFollowerAi(ai) && firstFollowers.contains(npc)) << "follower " << npc << " stayed";
    }

    StopAfterSaving();
    ASSERT_NO_FATAL_FAILURE(StartCreative());
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    comeBack(again);
}

// One element of a damage record (type 24) as the client reads it: the target, the source (a
// terrain effect's id for its damage) and the target's health after the hit.
struct DamageRecord_t {
    uint64_t target = 0, caster = 0, source = 0;
    double health = 0;
};
std::optional<DamageRecord_t> DecodeDamageRecord(const ReceivedPacket_t& packet) {
    const std::vector<uint8_t>& p = packet.payload;
    if (packet.type != 24 || p.size() < 70)
        return std::nullopt;
    return DamageRecord_t{U64At(p, 0), U64At(p, 8), U64At(p, 16), std::bit_cast<double>(U64At(p, 24))};
}

// The hall's burning ground (type 159, a few seconds of damage) lies there while its warden
// stands. This copy of the data lets players into the run at the fire (the edit changes only the
// dungeon's record, which a resumed big chunk makes anew from the data, not where its parts lie
// in the open world, so the prepared world fits it): the player is shown the
// fire (type 94 in the run), stands in it and is burnt (type 24 records naming the fire, its
// health falling); once the fire has burnt out it comes back, as the warden still stands.
TEST_F(InstancePortalBlackBox, APlayerStandingInTheHallsFireIsShownItAndBurntAndTheFireComesBack) {
    ASSERT_NO_FATAL_FAILURE(PrepareData());
    const fs::path objects = dir / "data" / "terrainobjects.xml";
    ASSERT_TRUE(DropLines(objects, "<playerSpawnInside Name=\"Gate\"/>"));
    // The hall without its guards: the player only stands in the fire.
    ASSERT_TRUE(DropLines(objects, "<encounterSpawn Name=\"Spawn\""));
    ASSERT_TRUE(PatchAll(objects, "<effect Name=\"Fire\" ID=\"159\" Condition=\"EncounterNotCompleted\"/>",
                         "<effect Name=\"Fire\" ID=\"159\" Condition=\"EncounterNotCompleted\"/>"
                         "<playerSpawnInside Name=\"Fire\"/>"));
    ASSERT_NO_FATAL_FAILURE(StartCreative());
    std::vector<DungeonRecord_t> dungeons;
    const auto collect = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 116)
            if (std::optional<DungeonRecord_t> record = DecodeDungeonRecord(packet.payload))
                dungeons.push_back(*record);
    };
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    uint64_t id = 0;
    std::optional<DungeonRecord_t> dungeon;
    std::optional<StationVisit::Aboard_t> landed;
    ASSERT_NO_FATAL_FAILURE(LandBesideTheDungeon(client, collect, dungeons, id, landed, dungeon));
    const Passage_t passage = BeamIntoPortal(client, *landed, dungeon->portal, collect);
    ASSERT_NE(passage.instanceId, kOpenWorld) << "placed in the dungeon's run";
    // The placing in the run begins a loading phase: the client asks for the chunk there and
    // reports that the player spawned in it, and only then do its steps count.
    ASSERT_TRUE(client.SendPacket(8, ClientRequests::ChunkRequestAt(passage.placing)));
    ASSERT_TRUE(client.SendPacket(25, Wire().U32(2).bytes));

    // The fires shown in the run (by effect id: the centre) and the damage records of the
    // player that name one of them, while the player stands in the newest fire.
    std::map<uint64_t, ClientMovement::Place_t> fires;
    std::vector<DamageRecord_t> burns;
    std::set<uint64_t> burntBy;
    int damages = 0;          // every damage record, for a failure's message
    std::ostringstream others; // the first of them
    ClientMovement::Place_t at = passage.at;
    uint32_t sequence = passage.sequence;
    std::optional<ClientMovement::Place_t> fire;
    ReceivedPacket_t packet;
    // A burn shows the fall against the burn before it, or the first against full health: the
    // player's health comes back between fires, so a later fire's burns may all stand above the
    // first fire's.
    const auto fell = [&] {
        for (size_t k = 0; k < burns.size(); ++k)
            if (burns[k].health < (k == 0 ? 1.0 : burns[k - 1].health))
                return true;
        return false;
    };
    const auto done = [&] { return fires.size() >= 2 && burntBy.size() >= 2 && fell(); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kServerWaitMs);
    while (std::chrono::steady_clock::now() < giveUp && !done()) {
        // Towards the fire in short steps, one every 50 ms, as a client walks (a correction,
        // type 80, says where the server has the player instead); in it, the player steps to and
        // fro across its middle, as the effects of a place act on a player's steps while it
        // keeps stepping in them.
        std::array<float, 3> step{};
        if (fire) {
            const bool near = std::hypot((*fire)[0] - at[0], (*fire)[2] - at[2]) < 0.3;
            const double aside = near ? (at[0] > (*fire)[0] ? -0.15 : 0.15) : 0.0;
            const double dx = (*fire)[0] + aside - at[0], dz = (*fire)[2] - at[2];
            const double length = std::hypot(dx, dz), scale = length > 0.1 ? 0.1 / length : 1.0;
            step = {float(dx * scale), 0.0f, float(dz * scale)};
            at = {at[0] + step[0], at[1], at[2] + step[2]};
        }
        const tools::PositionReport_t report{.position = at, .movement = step, .sequence = sequence, .speedCap = 1000.0f};
        ASSERT_TRUE(client.SendPacket(9, tools::EncodePositionReport(report)));
        const auto round = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < round) {
            const EReceive got = client.Receive(packet, 20);
            ASSERT_NE(got, EReceive::Closed) << "the server closed the connection";
            if (got != EReceive::Packet)
                continue;
            const std::vector<uint8_t>& p = packet.payload;
            if (packet.type == 94 && p.size() >= 96 && U64At(p, 88) == kFireType && U64At(p, 0) == passage.instanceId) {
                fire = ClientMovement::Place_t{std::bit_cast<double>(U64At(p, 8)), std::bit_cast<double>(U64At(p, 16)),
                                               std::bit_cast<double>(U64At(p, 24))};
                fires[U64At(p, 80)] = *fire;
            } else if (packet.type == 80) {
                if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload)) {
                    at = m->position;
                    sequence = m->sequence;
                }
            } else if (const std::optional<DamageRecord_t> burn = DecodeDamageRecord(packet)) {
                if (++damages <= 12)
                    others << " [" << burn->target << " by " << burn->caster << " from " << burn->source << " "
                           << burn->health << " flags " << (U64At(p, 44) & 0xFFFFFFFF) << "]";
                if (burn->target == id && fires.contains(burn->source)) {
                    burns.push_back(*burn);
                    burntBy.insert(burn->source);
                }
            }
        }
    }
    EXPECT_GE(fires.size(), 2u) << "the fire is shown, and again once it burnt out";
    std::ostringstream shown;
    for (const auto& [effect, centre] : fires)
        shown << " [" << effect << ": " << centre[0] << " " << centre[1] << " " << centre[2] << "]";
    ASSERT_GE(burntBy.size(), 1u) << "the player standing in the fire is burnt by it; last place " << at[0] << " "
                                  << at[1] << " " << at[2] << "; fires" << shown.str() << "; " << damages
                                  << " damage records (the player " << id << "):" << others.str();
    EXPECT_GE(burntBy.size(), 2u) << "and by the fire that came back";
    std::ostringstream healths;
    for (const DamageRecord_t& b : burns)
        healths << " " << b.health;
    EXPECT_TRUE(fell()) << "the player's health falls as the fire burns it; health after each burn:" << healths.str();
}

} // namespace instance_portal_black_box
