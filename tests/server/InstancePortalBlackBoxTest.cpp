// A dungeon's portal on the real server over TLS. A creative player lands on its start planet
// (the sample data with one start planet left to draw, SurfaceVisit::FixStartPlanet) beside the
// sample dungeon, learns where the dungeons of the ground around it are from their records (type
// 116: the planet, the dungeon's name and its portal's centre), beams into a portal and is sent
// through it: the dungeon's notice (type 99) and a placing in the dungeon's run (type 80 naming
// the run), where followers by role fill its group and the warden's guard stands at the hall's
// spawn point. Logged out inside, the player comes back outside and the same door leads it into
// the same run, whose former followers went when it stood empty; after a restart the run is
// found again. Both black boxes start from the world the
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
#include <thread>
#include <vector>

#include "tests/support/DungeonVisit.h"
#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/SurfaceVisit.h"

namespace instance_portal_black_box {

using namespace DungeonVisit;

/// How long a player who logged out inside a run stays away before coming back: many NPC ticks
/// (50 ms each) even on a machine loaded with the whole suite, where two seconds once were not.
constexpr std::chrono::seconds kAwayFromTheRun{5};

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
    /// A new character lands on its start planet beside the dungeon whose portal lies nearest:
    /// the character's `id`, where it `landed` and the `dungeon`'s record (DungeonVisit::LandBeside).
    void LandBesideTheDungeon(TestClient& client, const std::function<void(const ReceivedPacket_t&)>& collect,
                              const std::vector<DungeonRecord_t>& dungeons, uint64_t& id,
                              std::optional<StationVisit::Aboard_t>& landed, std::optional<DungeonRecord_t>& dungeon) {
        id = LogInAndCreate(client, "Delver", "Delver");
        ASSERT_NE(id, 0u);
        std::string why;
        StationVisit::Aboard_t home;
        ASSERT_TRUE(StationVisit::EnterAboard(client, id, home, why, kServerWaitMs)) << why;
        LandBeside(client, home, collect, dungeons, landed, dungeon);
    }
    /// Players start in the creative game mode, which beams anywhere and flies.
    void StartCreative() {
        Start({"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"});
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
    // The hall's fire as the run shows it (type 94 of the run): its centre.
    std::optional<ClientMovement::Place_t> fire;
    const auto collectInRun = [&](const ReceivedPacket_t& packet) {
        if (const std::optional<ClientMovement::Place_t> shown = FireShownInARun(packet))
            fire = shown;
        collect(packet);
    };
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_NO_FATAL_FAILURE(LandBesideTheDungeon(client, collect, dungeons, id, landed, dungeon));
        const Passage_t passage = BeamIntoPortal(client, *landed, dungeon->portal, collectInRun);
        EXPECT_TRUE(passage.notice) << "the dungeon's notice (type 99); portal at " << dungeon->portal[0] << " "
                                    << dungeon->portal[1] << " " << dungeon->portal[2] << ", placed at "
                                    << passage.placed[0] << " " << passage.placed[1] << " " << passage.placed[2]
                                    << "; portal effects seen: " << portals;
        ASSERT_NE(passage.instanceId, kOpenWorld) << "placed in the dungeon's run";
        firstRun = passage.instanceId;

        // The run fills the lone player's group with followers, one AI of each role it lacks,
        // and the warden's guard stands at the hall's spawn point, beside the fire.
        std::map<uint64_t, ClientMovement::Place_t> places;
        const auto complete = [&](const std::map<uint64_t, uint64_t>& ais) {
            return Followed(ais) && Guarded(ais) && fire.has_value();
        };
        const std::map<uint64_t, uint64_t> seen = WatchNpcs(client, id, passage, complete, collectInRun, &places);
        for (const auto& [npc, ai] : seen)
            if (IsFollowerAi(ai))
                firstFollowers.insert(npc);
        EXPECT_EQ(firstFollowers.size(), 4u) << "the lone player's followers";
        ExpectTheGuardAtItsSpawnPoint(seen, places, fire);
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
        // with none of the former ones and no more than it lacks. The run gives them up at its
        // next NPC tick that finds it empty, and each leaves at its own tick after that: a player
        // back within those ticks (seconds on a loaded machine) finds the run as it was left,
        // or is shown a former follower that is about to go. So the player comes back a little
        // later, and the sight counts once the former ones it was shown are gone.
        std::this_thread::sleep_for(kAwayFromTheRun);
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        const Passage_t back = comeBack(client);
        ASSERT_EQ(back.instanceId, firstRun);
        const auto renewed = [&](const std::map<uint64_t, uint64_t>& ais) {
            return Followed(ais) && std::ranges::none_of(ais, [&](const auto& npc) {
                       return IsFollowerAi(npc.second) && firstFollowers.contains(npc.first);
                   });
        };
        const std::map<uint64_t, uint64_t> seen = WatchNpcs(client, id, back, renewed, collect);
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

// The hall's burning ground (type 159, a few seconds of damage) lies there while its warden
// stands. This copy of the data lets players into the run at the fire (the edit changes only the
// dungeon's record, which a resumed big chunk makes anew from the data, not where its parts lie
// in the open world, so the prepared world fits it): the player is shown the
// fire (type 94 in the run), stands in it and is burnt (type 24 records naming the fire, its
// health falling); once the fire has burnt out it comes back, as the warden still stands. The
// fire has no owner: it burns the player and spares a neutral NPC nobody leads that the copy
// stands in it.
TEST_F(InstancePortalBlackBox, APlayerStandingInTheHallsFireIsShownItAndBurntAndTheFireComesBack) {
    constexpr uint64_t kFireFriendAi = kGuardAi;
    ASSERT_NO_FATAL_FAILURE(PrepareData());
    const fs::path objects = dir / "data" / "terrainobjects.xml";
    ASSERT_TRUE(DropLines(objects, "<playerSpawnInside Name=\"Gate\"/>"));
    // The hall without its guards: the player only stands in the fire.
    ASSERT_TRUE(DropLines(objects, "<encounterSpawn Name=\"Spawn\""));
    ASSERT_TRUE(DropLines(objects, "SpawnName=\"Spawn\""));
    // In the fire stands an NPC nobody leads, shown to players as neutral: a fire without an
    // owner counts it on its own side, where it counts the player's followers among its foes.
    ASSERT_TRUE(PatchAll(objects, "<filename>data/structures/vault-hall.strucexp</filename>",
                         "<filename>data/structures/vault-hall.strucexp</filename>"
                         "<npcSpawn NpcID=\"11\" AI=\"" + std::to_string(kFireFriendAi) +
                             "\" SpawnName=\"Fire\" Type=\"Guard\" Attitude=\"Neutral\"/>"));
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
    // The placing in the run begins a loading phase: only once the player spawned do its steps count.
    ASSERT_TRUE(SpawnAfterPlacing(client, passage));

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
    // The NPCs in the run by their AI, and the fire's burns of each NPC.
    std::map<uint64_t, uint64_t> ais;
    std::map<uint64_t, int> npcBurns;
    std::map<uint64_t, ClientMovement::Place_t> places;
    const auto burntWithAi = [&](std::initializer_list<uint64_t> kinds) {
        int n = 0;
        for (const auto& [npc, burnt] : npcBurns)
            n += ais.contains(npc) && std::ranges::count(kinds, ais.at(npc)) ? burnt : 0;
        return n;
    };
    // Each character the player sees is asked about (type 35), to learn its AI.
    std::set<uint64_t> asked;
    const auto askAbout = [&](const ReceivedPacket_t& sight) {
        for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(sight.payload)) {
            places[e.characterId] = e.position;
            if (e.characterId != id && asked.insert(e.characterId).second) {
                EXPECT_TRUE(client.SendPacket(35, Wire().U64(e.characterId).bytes));
            }
        }
    };
    for (const ReceivedPacket_t& early : passage.sight)
        if (early.type == 34)
            askAbout(early);
    const auto done = [&] {
        return fires.size() >= 2 && burntBy.size() >= 2 && fell();
    };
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
            } else if (packet.type == 34) {
                askAbout(packet);
            } else if (packet.type == 35 && p.size() >= kNpcAiAt + 8) {
                ais[U64At(p, kNpcIdAt)] = U64At(p, kNpcAiAt);
            } else if (const std::optional<DamageRecord_t> burn = DecodeDamageRecord(packet)) {
                if (burn->target != id && fires.contains(burn->source))
                    ++npcBurns[burn->target];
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
    std::ostringstream npcs;
    for (const auto& [npc, ai] : ais)
        npcs << " [" << npc << " AI " << ai << ": " << (npcBurns.contains(npc) ? npcBurns.at(npc) : 0) << " burns]";
    for (const auto& [npc, burnt] : npcBurns)
        if (!ais.contains(npc))
            npcs << " [" << npc << " not described: " << burnt << " burns]";
    const auto friendOf = std::ranges::find_if(ais, [](const auto& npc) { return npc.second == kFireFriendAi; });
    ASSERT_TRUE(friendOf != ais.end()) << "the NPC on the fire's side stands in the run;" << npcs.str();
    ASSERT_TRUE(places.contains(friendOf->first));
    // It stands where each fire burns: the fire's square of 8 cells (2 units either side of its
    // centre) widened by the NPC's footprint (2 x 4 cells, up to 1 unit from its middle).
    const ClientMovement::Place_t& friendAt = places.at(friendOf->first);
    for (const auto& [effect, centre] : fires)
        EXPECT_LT(std::hypot(friendAt[0] - centre[0], friendAt[2] - centre[2]), 3.0)
            << "the NPC at " << friendAt[0] << " " << friendAt[2] << " in fire " << effect;
    // The player, the fire's foe, was burnt meanwhile; the followers reach the fire late on a busy
    // machine, so their burns are not waited for.
    EXPECT_EQ(burntWithAi({kFireFriendAi}), 0) << "the fire spares the NPC on its side;" << npcs.str();
}

} // namespace instance_portal_black_box
