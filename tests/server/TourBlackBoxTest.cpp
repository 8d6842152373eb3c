// The tour of the sample world (the README's "Playing" section) on one real server over TLS: a new
// settler wakes aboard its ship, crafts a Birch dowel from the planks it starts with, boards the
// shuttle in its ship's hangar, flies it out into space and down onto its start planet beside the
// sample dungeon, where it strikes a wild Meadow hopper grazing by
// the landing until it falls and takes what its corpse holds for it, the three Glow moss every
// hopper carries among it; it goes through the dungeon's portal into a run of its own, where
// followers fill its group and the warden's guard stands at the hall's spawn point, walks up to
// the guard and strikes it, which engages the warden's encounter, fells it, which wins the
// encounter (its end and its experience) and places its chest, walks up to the chest and takes
// what it rolled of the chest's loot, and, logged out inside, comes back outside at the door;
// then it beams to the hopper's village quest (three Glow moss) whose start lies nearest the
// ground the world laid out first, whose quest NPC offers it, takes the
// quest and hands it in with the moss from the fight: the quest is completed, takes the moss and
// gives its experience and currency. Each step is a named check with the packets it waits for; a
// step that fails ends the tour, since the next one starts where it ended. The world is the one
// the setup test of the surface black boxes laid out (PreparedSurfaceWorld.h), on a server whose
// players start in the creative game mode, which beams (SurfaceVisit.h says why: the ground's
// height is the server's to know).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DungeonVisit.h"
#include "tests/support/PreparedSurfaceWorld.h"
#include "tests/support/QuestVisit.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/ShuttleVisit.h"
#include "tests/support/SurfaceVisit.h"

namespace tour_black_box {

using namespace DungeonVisit;

// data/professions.xml: two Birch planks (item 41) make one Birch dowel (item 751), Woodworking.
constexpr uint64_t kDowelRecipe = 1;
constexpr uint64_t kDowel = 751;
constexpr uint64_t kWoodworking = 1;
// data/abilities.xml: the settlers' blade strikes (ability 1, 3 units' reach).
constexpr uint64_t kStrike = 1;
constexpr double kStrikeReach = 2.0;
// The codes (type 13) that tell the players of a run its encounter engaged, and that it ended.
constexpr uint32_t kEngaged = 2100, kEngagementEnded = 2101;
// The kind of an experience gain (type 42) that a won encounter gave its participants.
constexpr uint8_t kEncounterExperience = 3;
// data/terrainobjects.xml: the warden's chest is a Camp stool (item 300) placed on the hall's
// "Loot" spot.
constexpr uint64_t kChestItem = 300;
// What the chest may hold: a roll of the encounter's loot table (data/loottables.xml,
// "Chest.Supplies"): Spiced flatbread or Birch dowels. A model is used from within ten cells of
// it; the player opens the chest from this near it (world units, across).
const std::set<uint64_t> kChestLoot{600, 751};
constexpr double kChestNear = 1.5;
// data/characters.xml: the Meadow hopper grazes the meadows, neutral, with its species' AI.
constexpr uint64_t kHopperAi = 10;
// A new character kills a low-level sample NPC in a handful of hits: the strikes a hopper may
// take, at most.
constexpr int kHandfulOfStrikes = 8;
// How far from the player the hopper it fights may graze: a wild NPC gives up a foe more than 40
// units away and heals back, and a strike lands at any distance, so a hopper beyond that never
// falls; the hopper comes to the player that struck it.
constexpr double kHopperNear = 30.0;
// The prepared world's meadow rises west of the landing in steps a walk cannot climb, some three
// units off (walks toward a hopper beyond them stopped against cell faces at x 1996.5 to 1997.5):
// the fight takes a hopper east of that, less than this much further west than the landing.
constexpr double kHopperWestOfLanding = 2.0;
// The character event (type 43) that tells the killer the corpse holds loot for it, and the one
// that tells it a corpse it looted is empty.
constexpr uint8_t kLootHeld = 27, kLootEmptied = 3;
// The interaction (type 37) that takes everything a corpse holds for the player, and how near
// the corpse the player walks for it: within the loot radius of 10 units, well inside it where
// the meadow lets it. A walk that something on the meadow holds up may take the loot from where
// it stopped, inside the radius, after `kCorpseWalkMs`.
constexpr uint8_t kTakeAllLoot = 0x41;
constexpr double kCorpseNear = 5.0, kLootReach = 9.0;
constexpr int kCorpseWalkMs = 20000;
// What a hopper's corpse may hold (data/characters.xml, data/loottables.xml): the scraps (Birch
// planks, Roasted tubers), Glow moss and Ember shards.
const std::set<uint64_t> kHopperLoot{41, 200, 905, 890};
// data/characters.xml: every hopper carries three Glow moss, what the hopper's village quest
// (data/quests.xml, quest 118) asks for.
constexpr uint64_t kGlowMoss = 905;
constexpr uint16_t kMossAsked = 3;
constexpr uint64_t kMossQuest = 118;
// A hand-in without a completion value, and the state (the low byte of a quest's state word,
// type 51) of a completed quest.
constexpr uint64_t kNoCompletionValue = ~uint64_t(0);
constexpr uint64_t kCompleted = 1;
// The kind of an experience gain (type 42, which names the quest's definition) that a quest gave.
constexpr uint8_t kQuestExperience = 1;
// The bag number of the items a take-all handed over (type 20); the bags' own slots lie below it.
constexpr uint8_t kReceivedBag = 105;

/// An item packet (type 20) as the client reads it (the item, its count and where it lies: bag,
/// slot; a loot window's entries and the received list have bags of their own); none for others.
std::optional<tools::ItemPacket_t> ItemOf(const ReceivedPacket_t& packet) {
    return packet.type == 20 ? tools::DecodeItemPacket(packet.payload) : std::nullopt;
}

class TourBlackBox : public RunningServerTest {
protected:
    TourBlackBox() : RunningServerTest("tessaroth-tour-") {}
    void TearDown() override {
        Stop(kPlanetStopLimit);
        if (HasFailure()) {
            // The server's log of a failed tour, to read beside the step that failed.
            const std::string log = ReadText(dir / "saves" / "default" / "error-log.txt");
            std::cout << "error log, last part:\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0) << "\n";
        }
        std::cout << "tour steps held:";
        for (const std::string& name : held_)
            std::cout << " " << name;
        std::cout << "\n";
        RunningServerTest::TearDown();
    }

    /// Runs the step `name`, which waits for `packets`, unless an earlier step failed; true when
    /// it held.
    bool Step(const std::string& name, const std::string& packets, const std::function<void()>& body) {
        if (HasFailure())
            return false;
        SCOPED_TRACE("tour step \"" + name + "\", waiting for " + packets);
        const auto start = std::chrono::steady_clock::now();
        body();
        if (HasFailure())
            return false;
        held_.push_back(name);
        std::cout << "tour step \"" << name << "\" held after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms\n";
        return true;
    }

private:
    std::vector<std::string> held_;
};

TEST_F(TourBlackBox, ANewSettlerCraftsLandsLootsAHopperPullsTheVaultsGuardAndHandsInAHubsQuest) {
    ASSERT_TRUE(SurfaceVisit::FixStartPlanet(dir)) << "the sample data has its expected shape";
    PreparedSurfaceWorld::StartFromIt(dir);
    CopySamplePlugins(); // as ./run.sh serves them: the vault's encounter is won through their hooks
    ASSERT_NO_FATAL_FAILURE(Start({"--seed", std::to_string(SurfaceVisit::kSurfaceSeed), "--gamemode", "2"}));

    std::vector<DungeonRecord_t> dungeons;
    std::optional<ClientMovement::Place_t> fire;
    const auto collect = [&](const ReceivedPacket_t& packet) {
        if (packet.type == 116)
            if (std::optional<DungeonRecord_t> record = DecodeDungeonRecord(packet.payload))
                dungeons.push_back(*record);
        if (const std::optional<ClientMovement::Place_t> shown = FireShownInARun(packet))
            fire = shown;
    };
    uint64_t id = 0;
    StationVisit::Aboard_t home;
    std::optional<StationVisit::Aboard_t> landed;
    std::optional<DungeonRecord_t> dungeon;
    Passage_t passage;
    uint64_t guard = 0;
    ClientMovement::Place_t guardAt{};
    std::pair<ClientMovement::Place_t, uint32_t> standing;
    // The walks on the meadow, around the fight and back to where the player came down.
    WalkTally_t meadowWalks;
    // Where the hopper's moss lies in the bags (bag, slot), which the hub's quest takes.
    std::optional<std::pair<uint8_t, uint16_t>> mossSlot;
    // The vehicles the entry aboard shows: the shuttle in the ship's hangar.
    ShuttleVisit::VehiclesInView_t vehicles;
    {
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        Step("created aboard its ship",
             "the login (type 13), the new character (type 17), the entry (code 23), its placing aboard (type 80) "
             "and the shuttle in its hangar (type 34)",
             [&] {
                 id = LogInAndCreate(client, "Wanderer", "Wanderer");
                 ASSERT_NE(id, 0u);
                 std::string why;
                 const std::optional<StationVisit::Aboard_t> aboard = StationVisit::EnterAboard(
                     client, id, home, why, kServerWaitMs, [&](const ReceivedPacket_t& packet) {
                         vehicles.See(packet);
                         collect(packet);
                     });
                 ASSERT_TRUE(aboard) << why;
                 ASSERT_TRUE(vehicles.AwaitShuttle(client, kServerWaitMs, collect)) << "the ship's shuttle shows";
                 // Where it stands aboard, and the sequence its reports take: the walk to the shuttle starts there.
                 home.at = aboard->at;
                 home.sequence = aboard->sequence;
             });
        Step("crafted a Birch dowel", "the cast bar (type 40), the skill (type 61) and the dowel (type 20)", [&] {
            ASSERT_TRUE(client.SendPacket(44, ClientRequests::StartCrafting(kDowelRecipe, 1)));
            ReceivedPacket_t cast, skill;
            ASSERT_EQ(client.ReceiveType(40, cast, kServerWaitMs), EReceive::Packet);
            ASSERT_GE(cast.payload.size(), 8u);
            EXPECT_EQ(U64At(cast.payload, 0), kDowelRecipe);
            ASSERT_EQ(client.ReceiveType(61, skill, kServerWaitMs), EReceive::Packet);
            ASSERT_GE(skill.payload.size(), 18u);
            EXPECT_EQ(U64At(skill.payload, 8), kWoodworking);
            EXPECT_GT(skill.payload[16] << 8 | skill.payload[17], 0) << "the woodworking skill rose";
            EXPECT_EQ(ClientRequests::ReceiveItem(client, kDowel, kServerWaitMs), 1u) << "the dowel arrives";
        });
        // Down by the shuttle in the ship's hangar: boarded and lifted off, driven out of the hangar
        // into space, flown round the planet to over the vault and down onto its ground, where the
        // player gets out.
        std::optional<ShuttleVisit::Shuttle_t> shuttle;
        std::optional<tools::UniversePlacing_t> inSpace;
        Step("boarded the shuttle",
             "the ground's chunk (type 8) from aboard, the hangar's contents (type 34), the walk's placings "
             "(type 80), the shuttle's info with the player at the controls (type 79) and its take-off (type 43)",
             [&] {
                 // Aboard, the planet's first chunk is laid out with its big chunk and the dungeons in it.
                 ASSERT_TRUE(SurfaceVisit::AwaitChunkFromAboard(client, home, SurfaceVisit::kVaultPlace, kServerWaitMs,
                                                                collect));
                 std::string why;
                 StationVisit::Aboard_t aboard = home;
                 shuttle = ShuttleVisit::BoardAndLiftOff(client, id, aboard, vehicles, why, kServerWaitMs, collect);
                 ASSERT_TRUE(shuttle) << why;
                 home.at = aboard.at;
                 home.sequence = aboard.sequence;
             });
        tools::FlightTally_t drive, flight;
        Step("flew out into space", "the drive's placings on the ship (type 80) and its placing in space (type 82)", [&] {
            std::string why;
            inSpace = tools::DriveOutIntoSpace(client, home.at, home.sequence, ShuttleVisit::kOutOfTheHangar,
                                               kServerWaitMs, collect, why, &drive);
            ASSERT_TRUE(inSpace) << why;
            EXPECT_EQ((std::array<int64_t, 3>{inSpace->sector[0], inSpace->sector[1], inSpace->sector[2]}),
                      (std::array<int64_t, 3>{home.sector.x, home.sector.y, home.sector.z}));
            EXPECT_EQ(inSpace->locationIndex, home.object) << "out by the planet the ship is parked at";
            std::cout << "drive out of the hangar: " << drive.reports << " reports, " << drive.answers << " answers\n";
        });
        Step("landed on the start planet beside the vault",
             "the flight's corrections (type 82), the landing's placings on the planet (type 80), the chunk and the "
             "spawn there (types 8 and 30), the placings of its settling on the ground (type 80), the shuttle's info "
             "once the player got out (type 79) and the dungeons' records (type 116)",
             [&] {
                 const std::optional<tools::PlanetSize_t> planet =
                     ShuttleVisit::PlanetSizeOf(home.sector, home.object, SurfaceVisit::kSurfaceSeed);
                 const std::optional<std::array<double, 3>> over = ShuttleVisit::DirectionOver(
                     home.sector, home.object, SurfaceVisit::kSurfaceSeed, SurfaceVisit::kVaultPlace);
                 ASSERT_TRUE(planet && over) << "the ship is parked at a planet";
                 std::string why;
                 ReceivedPacket_t setDown;
                 const auto since = [start = std::chrono::steady_clock::now()] {
                     return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                 };
                 const std::optional<tools::PlayerMovement_t> down =
                     tools::FlyDownOnto(client, *inSpace, *planet, kServerWaitMs, collect, why, &flight, &setDown, over);
                 ASSERT_TRUE(down) << why;
                 std::cout << "flight down: " << flight.reports << " reports, " << flight.answers << " answers; landing after "
                           << flight.landingMs << " ms, set down after " << flight.setDownMs << " ms at "
                           << down->position[0] << ", " << down->position[1] << ", " << down->position[2] << "\n";
                 EXPECT_EQ(down->locationIndex, home.object) << "down on the planet the ship is parked at";
                 landed = ShuttleVisit::GetOutOnTheGround(client, id, shuttle->id, setDown, why, kServerWaitMs, collect);
                 ASSERT_TRUE(landed) << why;
                 std::cout << "out on the ground after " << since() << " ms\n";
                 EXPECT_LT(std::hypot(landed->at[0] - SurfaceVisit::kVaultPlace[0], landed->at[2] - SurfaceVisit::kVaultPlace[1]),
                           100.0)
                     << "down where the flight aimed, beside the vault";
                 dungeon = ShuttleVisit::NearestDungeon(dungeons, *landed);
                 ASSERT_TRUE(dungeon) << dungeons.size() << " dungeon records, none of the start planet";
                 EXPECT_EQ(dungeon->name, "Sunken vault") << "the sample dungeon";
             });
        // What a fight shows: codes (type 13), the damage records (type 24) of the foe, where the
        // foe stands (type 34) and whether its corpse holds loot for the player (type 43).
        uint64_t foe = 0;
        ClientMovement::Place_t foeAt{};
        // In the run, the way from the gate into the warden's hall, which its walks keep to.
        std::optional<HallWay_t> hallWay;
        std::vector<uint32_t> codes;
        std::vector<DamageRecord_t> hits;
        bool lootHeld = false;
        const auto watch = [&](const ReceivedPacket_t& packet) {
            if (packet.type == 13)
                if (const std::optional<uint32_t> code = ErrorCodeOf(packet))
                    codes.push_back(*code);
            if (const std::optional<DamageRecord_t> hit = DecodeDamageRecord(packet); hit && hit->target == foe)
                hits.push_back(*hit);
            if (packet.type == 34)
                for (const tools::CharacterPosition_t& e : tools::DecodeCharacterPositions(packet.payload))
                    if (e.characterId == foe)
                        foeAt = e.position;
            if (packet.type == 43 && packet.payload.size() >= 9 && packet.payload[0] == kLootHeld &&
                U64At(packet.payload, 1) == foe)
                lootHeld = true;
            collect(packet);
        };
        const auto seenCode = [&](uint32_t code) { return std::ranges::find(codes, code) != codes.end(); };
        const auto strikes = [&] {
            return std::ranges::count_if(hits, [&](const DamageRecord_t& h) { return h.caster == id && h.source == kStrike; });
        };
        const auto struck = [&] { return strikes() > 0; };
        const auto killed = [&] { return std::ranges::any_of(hits, [](const DamageRecord_t& h) { return h.health == 0.0; }); };
        // Strikes the foe about once a second (a strike in its cooldown is refused) until `done`
        // or the wait is over, reporting where the player stands and walking up to the foe, for
        // at most `walkMs` a round, when it stands out of reach.
        const auto fight = [&](const std::function<bool()>& done, int waitMs, int walkMs) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            ReceivedPacket_t packet;
            while (!done() && std::chrono::steady_clock::now() < giveUp) {
                const bool outOfReach = std::hypot(foeAt[0] - standing.first[0], foeAt[2] - standing.first[2]) > kStrikeReach;
                if (outOfReach && hallWay)
                    WalkBy(*hallWay, client, standing.first, standing.second, foeAt, kStrikeReach, walkMs, watch);
                else if (outOfReach)
                    WalkNear(client, standing.first, standing.second, foeAt, kStrikeReach, walkMs, watch, &meadowWalks);
                EXPECT_TRUE(client.SendPacket(36, Wire().U64(kStrike).U64(foe).U8(1).bytes));
                EXPECT_TRUE(ClientMovement::ReportAt(client, standing.first, standing.second));
                const auto round = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
                auto report = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWalkReportMs);
                while (!done() && std::chrono::steady_clock::now() < round) {
                    // In the run, the warden's script draws a player who keeps away from the guard
                    // to the guard's side on a second of the fight, a draw that the player's reports
                    // work off one step each: there the player reports where it stands a walk's step
                    // apart, as a client does while it is moved.
                    if (hallWay && std::chrono::steady_clock::now() >= report) {
                        EXPECT_TRUE(ClientMovement::ReportAt(client, standing.first, standing.second));
                        report += std::chrono::milliseconds(kWalkReportMs);
                    }
                    const EReceive got = client.Receive(packet, hallWay ? kWalkReportMs : 200);
                    ASSERT_NE(got, EReceive::Closed);
                    if (got != EReceive::Packet)
                        continue;
                    if (packet.type == 80) {
                        if (const std::optional<tools::PlayerMovement_t> m = tools::DecodePlayerMovement(packet.payload))
                            standing = {m->position, m->sequence};
                    } else {
                        watch(packet);
                    }
                }
            }
        };
        const auto codesText = [&] {
            std::string text;
            for (const uint32_t code : codes)
                text += std::to_string(code) + " ";
            return text;
        };
        // The open world's fight: a wild hopper grazing by the landing. A hopper that flees draws
        // the player into chunks it never asked for, from which the server refuses the beam (it
        // counts ground not loaded as solid to the top): after the loot the player walks back to
        // where it came down.
        ClientMovement::Place_t cameDown{};
        Step("came down among the Meadow hoppers",
             "the descent's answers (type 80), the characters in view (type 34) and their descriptions (type 35)", [&] {
                 std::string why;
                 Passage_t ground; // the sight of the ground, from the descent on
                 const std::optional<StationVisit::Aboard_t> down =
                     SurfaceVisit::Descend(client, *landed, why, kServerWaitMs, [&](const ReceivedPacket_t& packet) {
                         if (IsSight(packet))
                             ground.sight.push_back(packet);
                         collect(packet);
                     });
                 ASSERT_TRUE(down) << why;
                 ground.at = down->at;
                 cameDown = down->at;
                 ground.sequence = down->sequence;
                 std::map<uint64_t, ClientMovement::Place_t> places;
                 const auto across = [&](uint64_t npc) {
                     const ClientMovement::Place_t& at = places.at(npc);
                     return std::hypot(at[0] - down->at[0], at[2] - down->at[2]);
                 };
                 const auto onTheLandingsSide = [&](uint64_t npc) {
                     return places.at(npc)[0] > down->at[0] - kHopperWestOfLanding;
                 };
                 // Hoppers further off are described first as often as not: the sight waits for
                 // one within reach of the fight.
                 const auto aHopperNear = [&](const std::map<uint64_t, uint64_t>& ais) {
                     return std::ranges::any_of(
                         ais, [&](const auto& npc) {
                             return npc.second == kHopperAi && across(npc.first) <= kHopperNear && onTheLandingsSide(npc.first);
                         });
                 };
                 const std::map<uint64_t, uint64_t> seen = WatchNpcs(client, id, ground, aHopperNear, collect, &places, &standing);
                 double nearest = std::numeric_limits<double>::max();
                 std::string hoppers;
                 for (const auto& [npc, ai] : seen) {
                     if (ai != kHopperAi)
                         continue;
                     const double d = across(npc);
                     hoppers += " " + std::to_string(int(d));
                     if (d <= kHopperNear && d < nearest && onTheLandingsSide(npc))
                         nearest = d, foe = npc, foeAt = places.at(npc);
                 }
                 ASSERT_NE(foe, 0u) << seen.size() << " NPCs described around the landing, no Meadow hopper within "
                                    << kHopperNear << " units east of the meadow's steps among them; the hoppers' distances:" << hoppers;
             });
        Step("killed a Meadow hopper",
             "the steps' corrections (type 80), the strikes' damage records (type 24) and the corpse's loot (type 43, code 27)",
             [&] {
                 // The struck hopper comes to the player: a round walks a quarter of a second at
                 // most, so that the strikes come about as fast as their cooldown lets them and
                 // the walk back stays short.
                 fight([&] { return killed() && lootHeld; }, 3 * kServerWaitMs, 250);
                 ASSERT_TRUE(struck()) << "no strike hit the hopper; codes seen: " << codesText();
                 const auto healths = [&] {
                     std::string text;
                     for (const DamageRecord_t& h : hits)
                         text += std::to_string(h.health) + " ";
                     return text;
                 };
                 ASSERT_TRUE(killed()) << strikes() << " strikes hit the hopper, its health after each hit: " << healths()
                                       << "; codes seen: " << codesText();
                 EXPECT_TRUE(lootHeld) << "the killer is told the corpse holds its loot";
                 // A level-1 hopper has 250 health and rests at its AI's 0.8 of it; the blade's
                 // 36 to 48 fell it in five or six strikes, fewer with critical hits.
                 EXPECT_LE(strikes(), kHandfulOfStrikes) << "strikes to fell a hopper, its health after each hit: "
                                                         << healths();
                 std::cout << "the hopper fell after " << strikes() << " strikes\n";
             });
        Step("took the hopper's loot",
             "the walk's corrections (type 80), the emptied corpse (type 43, code 3) and the items taken (type 20, "
             "the received list's bag and the bags' slots)",
             [&] {
            // The server hands a corpse's loot only to a player within its loot radius, and the
            // hopper may fall before it reached the player.
            if (!WalkNear(client, standing.first, standing.second, foeAt, kCorpseNear, kCorpseWalkMs, watch,
                          &meadowWalks))
                std::cout << "the walk to the corpse at " << foeAt[0] << " " << foeAt[2] << " stopped at "
                          << standing.first[0] << " " << standing.first[2] << "\n";
            ASSERT_LE(std::hypot(foeAt[0] - standing.first[0], foeAt[2] - standing.first[2]), kLootReach)
                << "walked up to the corpse at " << foeAt[0] << " " << foeAt[2] << "; stands at " << standing.first[0]
                << " " << standing.first[2];
            ASSERT_TRUE(client.SendPacket(37, Wire().U64(foe).U8(kTakeAllLoot).U64(0).U64(0).U16(0).bytes));
            bool emptied = false;
            std::map<uint64_t, uint16_t> taken; // item -> count, as the received list tells it
            ClientRequests::PacketsSeen instead;
            ReceivedPacket_t packet;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
            // The received list comes after the corpse's event, and the bags' slots after it.
            while (!(emptied && taken.contains(kGlowMoss) && mossSlot) && std::chrono::steady_clock::now() < giveUp) {
                const EReceive got = client.Receive(packet, 200);
                ASSERT_NE(got, EReceive::Closed);
                if (got != EReceive::Packet)
                    continue;
                const std::optional<tools::ItemPacket_t> item = ItemOf(packet);
                if (packet.type == 43 && packet.payload.size() >= 9 && packet.payload[0] == kLootEmptied &&
                    U64At(packet.payload, 1) == foe)
                    emptied = true;
                else if (item && item->bag == kReceivedBag && kHopperLoot.contains(item->id))
                    taken[item->id] = item->count;
                else if (item && item->bag < kReceivedBag && item->id == kGlowMoss)
                    mossSlot = std::pair{item->bag, item->slot};
                else
                    instead.Add(packet);
            }
            EXPECT_TRUE(emptied) << "the corpse is emptied; came instead: " << instead.Text();
            std::cout << "the hopper's loot:";
            for (const auto& [item, count] : taken)
                std::cout << " item " << item << " (a stack of " << count << ")";
            std::cout << "\n";
            ASSERT_EQ(taken[kGlowMoss], kMossAsked) << "every hopper carries the Glow moss a gathering quest asks for; "
                                                    << "came instead: " << instead.Text();
            ASSERT_TRUE(mossSlot) << "the moss is shown in its slot of the bags; came instead: " << instead.Text();
            EXPECT_TRUE(WalkNear(client, standing.first, standing.second, cameDown, 1.0, kServerWaitMs, watch, &meadowWalks))
                << "walked back to where it came down; stands at " << standing.first[0] << " " << standing.first[2];
            // A walk that claims what the server replays is taken on even ground: the start of a
            // walk, a step up and a float off a slope's edge are what is corrected. Each round of
            // the fight walks anew, so a short fight's walks are mostly starts.
            std::cout << "the walks on the meadow: " << meadowWalks.corrections << " corrections ("
                      << meadowWalks.starts << " of them a walk's start) in " << meadowWalks.steps << " steps\n";
            EXPECT_LE(3 * (meadowWalks.corrections - meadowWalks.starts), meadowWalks.steps)
                << "the walks on the meadow drew " << meadowWalks.corrections << " corrections ("
                << meadowWalks.starts << " of them a walk's start) in " << meadowWalks.steps << " steps";
        });
        Step("through the vault's portal",
             "the dungeon's notice (type 99) and a placing in its run (type 80), after which it reports its spawn",
             [&] {
            passage = BeamIntoPortal(client, *landed, dungeon->portal, collect);
            EXPECT_TRUE(passage.notice) << "the dungeon's notice; beamed from " << standing.first[0] << " "
                                        << standing.first[1] << " " << standing.first[2] << " (came down at "
                                        << cameDown[0] << " " << cameDown[1] << " " << cameDown[2] << ")";
            ASSERT_NE(passage.instanceId, kOpenWorld) << "placed in the dungeon's run";
            ASSERT_TRUE(SpawnAfterPlacing(client, passage));
        });
        Step("followed, and the guard at its spawn point",
             "the run's characters (type 34), their descriptions (type 35) and the hall's fire (type 94)", [&] {
                 std::map<uint64_t, ClientMovement::Place_t> places;
                 const std::map<uint64_t, uint64_t> seen = WatchNpcs(
                     client, id, passage,
                     [&](const std::map<uint64_t, uint64_t>& ais) { return Followed(ais) && Guarded(ais) && fire; },
                     collect, &places, &standing);
                 EXPECT_EQ(FollowerRoles(seen), kLoneGroupsFollowers) << "a tank, a healer and two damage dealers";
                 ExpectTheGuardAtItsSpawnPoint(seen, places, fire);
                 for (const auto& [npc, ai] : seen)
                     if (ai == kGuardAi)
                         guard = npc, guardAt = places.at(npc);
                 ASSERT_TRUE(fire);
                 hallWay = HallWayFrom(passage.at, *fire);
             });
        Step("pulled the guard, and the warden's encounter engaged",
             "the steps' corrections (type 80), the strike's damage record (type 24) and the engagement (code 2100)",
             [&] {
                 foe = guard, foeAt = guardAt;
                 hits.clear();
                 codes.clear();
                 ASSERT_TRUE(WalkBy(*hallWay, client, standing.first, standing.second, guardAt, kStrikeReach,
                                    kServerWaitMs, watch))
                     << "walked up to the guard; stands at " << standing.first[0] << " " << standing.first[2];
                 fight([&] { return struck() && seenCode(kEngaged); }, kServerWaitMs, 5000);
                 EXPECT_TRUE(struck()) << "the strike hit the guard";
                 EXPECT_TRUE(seenCode(kEngaged)) << "codes seen: " << codesText();
             });
        // The guard falls to the player's strikes, in about as many as a hopper takes
        // (data/characters.xml: the vault's guard is a sample NPC of its own, not the ridge
        // stalker of the mountains), and its bites leave the player standing.
        const auto guardHealths = [&] {
            std::string text;
            for (const DamageRecord_t& h : hits)
                text += std::to_string(h.health) + (h.caster == id ? "* " : " ");
            return text;
        };
        Step("killed the guard",
             "the strikes' damage records (type 24), the last of them leaving the guard no health, and the steps' "
             "corrections (type 80)",
             [&] {
                 // As a client does, the player views the run's chunks where it stands and around
                 // (the passage asked for the open world's at the door): the hall's chest will
                 // stand in one of them, and a model's change goes to the chunk's viewers.
                 ASSERT_TRUE(client.SendPacket(8, ClientRequests::ChunkRequestAt(passage.placing)));
                 for (const std::vector<uint8_t>& request : ClientRequests::ChunkRequestsAround(passage.placing))
                     ASSERT_TRUE(client.SendPacket(8, request));
                 const auto start = std::chrono::steady_clock::now();
                 fight(killed, kServerWaitMs, 5000);
                 ASSERT_TRUE(killed()) << hits.size() << " hits on the guard, its health after each (* the player's): "
                                       << guardHealths() << "; codes seen: " << codesText();
                 std::cout << "the guard fell after " << hits.size() << " hits, " << strikes()
                           << " of them the player's, in "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    start)
                                  .count()
                           << " ms; codes seen: " << codesText() << "\n";
             });
        // Once no NPC of the warden's roster stands, the encounter is won: the run's players are
        // told its engagement ended, each participant gets the encounter's experience (type 42 of
        // kind 3, which only a completion gives; a reset ends with the same notice alone), and
        // its chest is placed on the hall's loot spot with what each rolled of its loot.
        struct Chest_t {
            int64_t x = 0, z = 0;
            uint32_t index = 0, y = 0;
        };
        std::optional<Chest_t> chest;
        // A model change (type 31): the terrain's location, the model's cell and index, its item
        // and state, and whether it stands there.
        const auto chestShown = [&](const ReceivedPacket_t& packet) {
            const std::vector<uint8_t>& p = packet.payload;
            if (packet.type == 31 && p.size() >= 73 && U64At(p, 56) == kChestItem && p[72] == 1)
                chest = Chest_t{int64_t(U64At(p, 32)), int64_t(U64At(p, 48)), ClientRequests::U32At(p, 40),
                                ClientRequests::U32At(p, 44)};
            return packet.type == 31 && chest.has_value();
        };
        Step("the encounter ended", "the engagement's end (code 2101) and the encounter's experience (type 42, kind 3)",
             [&] {
                 ClientRequests::PacketsSeen instead;
                 std::optional<uint32_t> experience;
                 ReceivedPacket_t packet;
                 const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
                 while (!(seenCode(kEngagementEnded) && experience) && std::chrono::steady_clock::now() < giveUp) {
                     const EReceive got = client.Receive(packet, 200);
                     ASSERT_NE(got, EReceive::Closed);
                     if (got != EReceive::Packet || chestShown(packet))
                         continue;
                     if (packet.type == 42 && packet.payload.size() >= 17 && packet.payload[16] == kEncounterExperience)
                         experience = ClientRequests::U32At(packet.payload, 8);
                     else
                         instead.Add(packet);
                     watch(packet);
                 }
                 ASSERT_TRUE(seenCode(kEngagementEnded)) << "codes seen: " << codesText() << "; came instead: " << instead.Text();
                 ASSERT_TRUE(experience) << "the won encounter's experience; came instead: " << instead.Text();
                 std::cout << "the warden's encounter gave " << *experience << " experience\n";
             });
        Step("the vault's chest placed", "the chest's model change in the run (type 31, a Camp stool standing)", [&] {
            ClientRequests::PacketsSeen instead;
            ReceivedPacket_t packet;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
            while (!chest && std::chrono::steady_clock::now() < giveUp) {
                const EReceive got = client.Receive(packet, 200);
                ASSERT_NE(got, EReceive::Closed);
                if (got == EReceive::Packet && !chestShown(packet))
                    instead.Add(packet);
            }
            ASSERT_TRUE(chest) << "the chest placed in the hall; came instead: " << instead.Text();
            std::cout << "the vault's chest stands at cell " << chest->x << " " << chest->y << " " << chest->z << "\n";
        });
        // The player walks up to the chest and opens it (type 72, the model at its cell): what it
        // rolled of the encounter's loot goes into its bags (type 20 of the bags' slots) and is
        // listed as received (type 20 of the received list's bag).
        Step("took the vault chest's loot",
             "the walk's corrections (type 80), the items received (type 20, the received list's bag) and the bags' "
             "slots (type 20)",
             [&] {
                 const ClientMovement::Place_t chestAt{(double(chest->x) + 0.5) / 2, double(chest->y) / 2,
                                                       (double(chest->z) + 0.5) / 2};
                 ASSERT_TRUE(WalkBy(*hallWay, client, standing.first, standing.second, chestAt, kChestNear,
                                    kServerWaitMs, watch))
                     << "walked up to the chest at " << chestAt[0] << " " << chestAt[2] << "; stands at "
                     << standing.first[0] << " " << standing.first[2];
                 ASSERT_TRUE(client.SendPacket(72, Wire()
                                                       .I64(chest->x)
                                                       .U32(chest->index)
                                                       .U32(chest->y)
                                                       .I64(chest->z)
                                                       .bytes));
                 std::optional<uint64_t> received;      // the item the chest handed over
                 std::set<uint64_t> inBags;            // the items the bags' slots show meanwhile
                 ClientRequests::PacketsSeen instead;
                 ReceivedPacket_t packet;
                 const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
                 while (!(received && inBags.contains(*received)) && std::chrono::steady_clock::now() < giveUp) {
                     const EReceive got = client.Receive(packet, 200);
                     ASSERT_NE(got, EReceive::Closed);
                     if (got != EReceive::Packet)
                         continue;
                     const std::optional<tools::ItemPacket_t> item = ItemOf(packet);
                     if (item && item->bag == kReceivedBag)
                         received = item->id;
                     else if (item && item->bag < kReceivedBag && item->count > 0)
                         inBags.insert(item->id);
                     else
                         instead.Add(packet);
                 }
                 ASSERT_TRUE(received) << "the chest hands over its loot; came instead: " << instead.Text();
                 EXPECT_TRUE(kChestLoot.contains(*received)) << "item " << *received << " is not of the chest's loot";
                 EXPECT_TRUE(inBags.contains(*received)) << "item " << *received << " shown in the bags; came instead: "
                                                         << instead.Text();
                 std::cout << "the vault's chest gave item " << *received << "\n";
                 // The character's velocity is kept with it and given back at its next entry: the
                 // player comes to rest before it leaves the run.
                 EXPECT_TRUE(StopWalking(client, standing.first, standing.second, kServerWaitMs, watch))
                     << "came to rest by the chest; stands at " << standing.first[0] << " " << standing.first[2];
             });
    }
    uint64_t hubQuest = 0; // the generated moss quest the nearest hub offers
    // Logged out inside, the player comes back to the open world at the door it entered by.
    TestClient again;
    ASSERT_TRUE(again.Connect(port));
    Step("back outside at the door", "the login (type 13) and the placing in the open world (type 80)", [&] {
        std::string came;
        ASSERT_TRUE(LogInAfterLeaving(again, "Wanderer", came)) << "logged in again; came: " << came;
        const std::optional<std::vector<uint8_t>> placing = EnterAfterLeaving(again, id, came);
        const std::optional<tools::PlayerMovement_t> entered =
            placing ? tools::DecodePlayerMovement(*placing) : std::nullopt;
        ASSERT_TRUE(entered) << "entered and placed; came: " << came;
        EXPECT_EQ(entered->instanceId, kOpenWorld) << "outside the run";
        EXPECT_EQ(entered->locationIndex, landed->object) << "on the planet it left";
        EXPECT_LT(std::hypot(entered->position[0] - dungeon->portal[0], entered->position[2] - dungeon->portal[2]),
                  kBesideTheDoor)
            << "beside the door";
    });
    Step("offered the moss quest at the nearest hub",
         "the generated quests' descriptions (type 49), the characters about the quest's start (type 34), their "
         "descriptions (type 35) and the quest's state (type 51)",
         [&] {
             QuestVisit::KnownCharacters_t known;
             std::vector<QuestVisit::Start_t> starts;
             std::map<uint64_t, QuestVisit::GeneratedQuest_t> quests;
             const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
             while (starts.empty() && std::chrono::steady_clock::now() < giveUp) {
                 quests = QuestVisit::AskGeneratedQuests(again, known);
                 starts = QuestVisit::StartsOnPlanet(quests, home);
                 std::erase_if(starts, [&](const QuestVisit::Start_t& s) { return quests[s.generatedId].questId != kMossQuest; });
             }
             ASSERT_FALSE(starts.empty()) << quests.size() << " generated quests, none of definition " << kMossQuest
                                          << " starts on the start planet";
             // The nearest start to the ground the prepared world laid out first.
             const QuestVisit::Start_t start = *QuestVisit::NearestTo(starts, SurfaceVisit::kContentPlace);
             bool offered = false;
             std::string why;
             const std::optional<QuestVisit::SeenNpc_t> npc = QuestVisit::VisitQuestNpc(
                 again, home, start.Middle(), start.generatedId, QuestVisit::kReach, known, offered, why);
             ASSERT_TRUE(npc) << why;
             EXPECT_TRUE(offered) << "the quest's state sent with the NPC's description";
             hubQuest = start.generatedId;
         });
    Step("took the moss quest", "the acceptance (type 50) of the quest", [&] {
        ASSERT_TRUE(again.SendPacket(50, Wire().U64(hubQuest).U64(QuestVisit::kOwnSource).bytes));
        ReceivedPacket_t answer;
        bool accepted = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
        while (!accepted && std::chrono::steady_clock::now() < giveUp &&
               again.ReceiveType(50, answer, kServerWaitMs) == EReceive::Packet)
            accepted = answer.payload.size() >= 8 && U64At(answer.payload, 0) == hubQuest;
        EXPECT_TRUE(accepted) << "quest " << hubQuest << " accepted";
    });
    Step("handed in the moss quest",
         "the quest's completed state (type 51), the moss's slot of the bags emptied (type 20), the quest's "
         "experience (type 42) and the currency (type 75)",
         [&] {
        ASSERT_TRUE(again.SendPacket(52, Wire().U64(hubQuest).U64(QuestVisit::kOwnSource).U64(kNoCompletionValue).bytes));
        ReceivedPacket_t packet;
        bool completed = false, mossTaken = false;
        std::optional<uint32_t> experience; // what the quest gave, with its rest bonus
        std::optional<uint64_t> currency;   // what the player holds afterwards
        ClientRequests::PacketsSeen instead;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
        while (!(completed && mossTaken && experience && currency) && std::chrono::steady_clock::now() < giveUp) {
            const EReceive got = again.Receive(packet, 200);
            ASSERT_NE(got, EReceive::Closed);
            if (got != EReceive::Packet)
                continue;
            const std::vector<uint8_t>& p = packet.payload;
            const std::optional<tools::ItemPacket_t> item = ItemOf(packet);
            if (packet.type == 51 && p.size() >= 24 && U64At(p, 0) == hubQuest && U64At(p, 8) == QuestVisit::kOwnSource &&
                (U64At(p, 16) & 0xFF) == kCompleted)
                completed = true;
            else if (item && std::pair{item->bag, item->slot} == *mossSlot && (item->count == 0 || item->id != kGlowMoss))
                mossTaken = true;
            else if (packet.type == 42 && p.size() >= 17 && U64At(p, 0) == kMossQuest && p[16] == kQuestExperience)
                experience = ClientRequests::U32At(p, 8);
            else if (packet.type == 75 && p.size() >= 8)
                currency = U64At(p, 0);
            else
                instead.Add(packet);
        }
        EXPECT_TRUE(completed) << "quest " << hubQuest << " completed; came instead: " << instead.Text();
        EXPECT_TRUE(mossTaken) << "the quest took the moss from bag " << int(mossSlot->first) << " slot "
                               << mossSlot->second << "; came instead: " << instead.Text();
        // A quest's experience and currency grow with its level from 2000 and 100 at level 1, less
        // when the quest lies below the player's level.
        EXPECT_GT(experience.value_or(0), 0u) << "the quest's experience; came instead: " << instead.Text();
        EXPECT_GT(currency.value_or(0), 0u) << "the quest's currency; came instead: " << instead.Text();
        std::cout << "the moss quest gave " << experience.value_or(0) << " experience; the player holds "
                  << currency.value_or(0) << " of the currency\n";
    });
}

} // namespace tour_black_box
