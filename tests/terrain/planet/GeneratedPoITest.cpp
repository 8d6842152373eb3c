// The generated records of dungeons and villages: entries and exits, portal targets, the known
// places they add, and the globals bytes they leave in ".globals" and send to arriving players.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/Host.h"
#include "core/NetworkBuffer.h"
#include "net/NetworkPeer.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPresence.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/world/players/support/TestPlayers.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Stands in every coordinate of an entry that was not found. Infinity equals itself, so such
// results compare with plain EXPECT_EQ, which NaN would not allow.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

/// Big-endian bytes of the globals data, as the client reads them.
struct Be {
    // The bytes written so far, in call order. The writers return the struct itself, so a whole
    // record can be built in one chained expression.
    Bytes b;
    template <class T> Be& N(T v) {
        // Reinterprets the value as an unsigned integer of its own width, so doubles and negative
        // numbers are shifted by their raw bits. T must be 4 or 8 bytes wide; bit_cast refuses to
        // compile for a narrower one, which is why a single type byte has to be added by hand.
        const auto raw = std::bit_cast<std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>>(v);
        // The shift runs from the top byte down, so uint32_t(2) becomes 0, 0, 0, 2. The counter
        // must be signed: the loop ends when it falls from 0 to -8.
        for (int s = int(sizeof(T)) * 8 - 8; s >= 0; s -= 8)
            b.push_back(uint8_t(raw >> s));
        return *this;
    }
    // Writes the characters and a terminating zero without a length, so an empty string still
    // takes one byte.
    Be& Text(const std::string& t) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        return *this;
    }
};

/// A flat planet 1024 cells round: cell differences along x take the short way around.
struct RoundPlanet final : FlatTerrain {
    // Terrain is a virtual base, so this most derived class constructs it and the arguments
    // FlatTerrain would hand it are ignored. The location is therefore given to both.
    explicit RoundPlanet(SpaceLocationKey location = kFlatTerrainLocation)
        : Terrain(kFlatTerrainFolder, location, 77, true), FlatTerrain(true, 1024, kFlatTerrainFolder, location) {}
    // Returns b minus a with x folded into -512 to 511. The remainder of a negative number is
    // negative in C++, hence the added 1024 and second remainder. From 1000 to 1: -999 + 512 =
    // -487, then 537, then 25. From 1000 to -20 the result is 4. The second axis does not wrap.
    VECTOR2<int64_t> GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const override {
        const int64_t dx = ((b.x - a.x + 512) % 1024 + 1024) % 1024 - 512;
        return {dx, b.y - a.y};
    }
};

/// One live instance whose encounters the test sets.
struct OneInstance final : TerrainInstanceHost {
    uint64_t id = 9;
    std::vector<InstanceEncounterData_t> encounters;
    // Copies the encounters at the time of the call, so a test may change them between two
    // lookups. An id other than `id` reads as an instance that does not exist.
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t instanceId) const override {
        if (instanceId != id)
            return std::nullopt;
        TerrainInstanceInfo_t info;
        info.encounters = encounters;
        return info;
    }
};

SharedPointer<const TerrainRecords::DungeonEncounterRecord_t> Encounter(uint64_t index, const std::string& name) {
    return SharedPointer<const TerrainRecords::DungeonEncounterRecord_t>(new TerrainRecords::DungeonEncounterRecord_t(index, name));
}

/// A dungeon at cells (1000, 10, 200) to (1020, 20, 220) of a planet 1024 cells round, with one
/// area, an exit for vehicles before an exit for players, and one portal.
GeneratedDungeon MakeDungeon() {
    GeneratedDungeon d(42, {1010, 12, 210}, 0xABCD);
    d.origin = {1000, 10, 200};
    d.size = {20, 10, 20};
    // Area boxes are relative to the origin. This one covers cells 1000 to 1010 along x, half of
    // the dungeon's size, so x = 1015 lies inside the size but outside the area.
    d.areas = {{{0, 0, 0}, {10, 10, 20}}};
    d.name = "Crypt";
    d.minLevel = 7;
    d.minPlayers = 2;
    d.maxPlayers = 4;
    // The vehicle exit comes first so that taking the first exit regardless of its kind would fail
    // the on-foot cases. The number after the kind decides the angle expected of the entry: 5
    // gives pi, 1 gives 3 pi / 2.
    d.exits = {{DungeonExit_t::kVehicle, 5, {4, 2, 4}, {1002, 10, 204}},
               {DungeonExit_t::kPlayer, 1, {2, 4, 6}, {1004, 11, 206}}};
    d.teleports = {{{1.5, 2, 0.5}, {505.25, 6, 104.75}}};
    return d;
}

TEST(GeneratedDungeon, ExitsAndAreaInTheOpenWorld) {
    RoundPlanet planet;
    const GeneratedDungeon dungeon = MakeDungeon();
    GeneratedDungeon vehiclesOnly = MakeDungeon();
    // Removes the player exit, which is the last one. A traveller on foot then gets an infinite
    // position with an angle of minus infinity, unlike the plus infinity of a place outside the
    // dungeon.
    vehiclesOnly.exits.pop_back();
    GeneratedDungeon noAreas = MakeDungeon();
    noAreas.areas.clear();

    const TerrainRecords::SpawnLocation_t none{{kInf, kInf, kInf}, kInf};
    // A cell is half a unit. The entry is the middle of the exit's box in x and z but its bottom
    // in y: x = 1004 / 2 + 2 / 4 = 502.5, y = 11 / 2 = 5.5, z = 206 / 2 + 6 / 4 = 104.5.
    const TerrainRecords::SpawnLocation_t player{{1004 * 0.5 + 0.5, 5.5, 206 * 0.5 + 1.5}, 3 * kPi / 2};
    const TerrainRecords::SpawnLocation_t vehicle{{502, 5, 103}, kPi};
    struct Case {
        const char* what;
        const GeneratedDungeon* d;
        // The lowest cell of the traveller's box and its size in cells. The upper end is
        // exclusive: from y = 8 a height of 3 reaches cell 10, the dungeon's lowest, while a
        // height of 2 stops at cell 9.
        VECTOR3<int64_t> at, extents;
        uint8_t forVehicle;
        TerrainRecords::SpawnLocation_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"inside an area, on foot", &dungeon, {1005, 12, 205}, {1, 2, 1}, 0, player},
             {"inside, in a vehicle", &dungeon, {1005, 12, 205}, {1, 2, 1}, 1, vehicle},
             {"a box reaching in from below", &dungeon, {1005, 8, 205}, {1, 3, 1}, 0, player},
             {"a box ending at the lowest cell", &dungeon, {1005, 8, 205}, {1, 2, 1}, 0, none},
             {"inside the size, outside every area", &dungeon, {1015, 12, 205}, {1, 2, 1}, 0, none},
             {"the same without areas", &noAreas, {1015, 12, 205}, {1, 2, 1}, 0, player},
             {"across the seam: cell 1 lies 25 cells east of the origin", &noAreas, {1, 12, 205}, {1, 2, 1}, 0, none},
             {"across the seam, wrapped back in", &noAreas, {-20, 12, 205}, {1, 2, 1}, 0, player},
             {"beyond the far z edge", &dungeon, {1005, 12, 220}, {1, 2, 1}, 0, none},
             {"no exit for players", &vehiclesOnly, {1005, 12, 205}, {1, 2, 1}, 0, {{kInf, kInf, kInf}, -kInf}},
         }) {
        const TerrainRecords::SpawnLocation_t got =
            c.d->FindNearestEntry(planet, c.at, c.extents, TerrainRecords::kOpenWorld, c.forVehicle);
        EXPECT_EQ(got, c.want) << c.what;
    }
    // With no exits at all the angle is plus infinity, the same result as outside the dungeon, not
    // the minus infinity of a dungeon that has exits of the other kind.
    GeneratedDungeon noExits = MakeDungeon();
    noExits.exits.clear();
    EXPECT_EQ(noExits.FindNearestEntry(planet, {1005, 12, 205}, {1, 2, 1}, TerrainRecords::kOpenWorld, 0), none);
}

TEST(GeneratedDungeon, EntranceOfTheLatestReachedEncounterInsideTheInstance) {
    RoundPlanet planet;
    OneInstance instance;
    // Declared after the instance, so it is destroyed first and does not outlive the object it
    // refers to.
    ScopedHost<TerrainInstanceHost> installed(instance);
    GeneratedDungeon dungeon = MakeDungeon();
    using E = DungeonEntrance_t;
    // The first number of each entrance is an index into the instance's encounter list. The
    // entrances stand two cells apart, so the x of a result tells which one was chosen. Index 7
    // lies beyond the list in every case below, so that entrance must not win.
    dungeon.entrances = {{0, E::Any, 2, {2, 2, 2}, {1000, 10, 200}},
                         {0, E::EncounterStarted, 0, {2, 2, 2}, {1002, 10, 200}},
                         {1, E::EncounterCompleted, 4, {2, 2, 2}, {1004, 10, 200}},
                         {1, E::EncounterStarted, 5, {2, 2, 2}, {1006, 10, 200}},
                         {7, E::EncounterStarted, 0, {2, 2, 2}, {1008, 10, 200}}};
    // Expected entry for an entrance at cell x: 1002 gives 501.5. Size, y and z are the same for
    // all five, so just x and the angle vary.
    const auto entrance = [](int64_t x, double angle) { return TerrainRecords::SpawnLocation_t{{x * 0.5 + 0.5, 5, 100.5}, angle}; };
    const TerrainRecords::SpawnLocation_t none{{kInf, kInf, kInf}, kInf};
    struct Case {
        const char* what;
        // The leading number orders the encounters in time, but counts just for those whose flags
        // are set. With 5 and 7 the second encounter is the latest; with 9 and 3 it is the first,
        // though both are completed. In the 5 and 7 case two entrances of the second encounter
        // qualify, and the one listed first is expected.
        std::vector<InstanceEncounterData_t> encounters;
        TerrainRecords::SpawnLocation_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"nothing reached: the first entrance", {{1, false, false}, {2, false, false}}, entrance(1000, 0)},
             {"the first encounter started", {{5, true, false}, {2, false, false}}, entrance(1002, kPi / 2)},
             {"the second completed later: its completed entrance, not the later started one",
              {{5, true, false}, {7, true, true}}, entrance(1004, 0)},
             {"a later started encounter wins over an earlier completed one",
              {{9, true, true}, {3, true, true}}, entrance(1002, kPi / 2)},
             {"an entrance of an encounter the instance lacks is not a candidate", {}, entrance(1000, 0)},
         }) {
        instance.encounters = c.encounters;
        EXPECT_EQ(dungeon.FindNearestEntry(planet, {1005, 12, 205}, {1, 1, 1}, 9, 0), c.want) << c.what;
    }
    // The last case left the encounter list empty, for which cell 1005 in instance 9 still gives
    // the first entrance. The two empty results here therefore come from the place and from the
    // instance id, not from the encounters.
    EXPECT_EQ(dungeon.FindNearestEntry(planet, {1015, 12, 205}, {1, 1, 1}, 9, 0), none) << "outside the areas";
    EXPECT_EQ(dungeon.FindNearestEntry(planet, {1005, 12, 205}, {1, 1, 1}, 8, 0), none) << "an instance that is gone";
}

TEST(GeneratedDungeon, PortalTargetsMatchExactly) {
    RoundPlanet planet({{5, -6, 7}, 8});
    GeneratedDungeon dungeon = MakeDungeon();
    dungeon.linkedRecords = {Encounter(0, "Gate"), Encounter(1, "Boss")};
    // Taken from the dungeon itself rather than typed again, because the lookup compares the
    // doubles exactly.
    const VECTOR3<double> centre = dungeon.teleports[0].centre, half = dungeon.teleports[0].extent;

    TerrainRecords::ChunkContainerFindResult_t target = dungeon.GetTeleportTarget(planet, centre, half, 0);
    ASSERT_TRUE(target.found);
    EXPECT_EQ(target.location, (SpaceLocationKey{{5, -6, 7}, 8}));
    EXPECT_EQ(target.name, "Crypt");
    EXPECT_EQ(target.origin, (VECTOR3<int64_t>{1000, 10, 200}));
    // Without an entrance each axis is half the origin's cell plus 0.5, y included: 1000, 10, 200
    // become 500.5, 5.5, 100.5.
    EXPECT_EQ(target.entryPosition, (VECTOR3<double>{500.5, 5.5, 100.5})) << "no entrance: the origin's middle";
    EXPECT_EQ(target.level, 7);
    EXPECT_EQ(target.minPlayers, 2u);
    EXPECT_EQ(target.maxPlayers, 4u);
    EXPECT_EQ(target.instanceId, -1);
    EXPECT_EQ(target.instanceSlot, 0xFFFF);
    EXPECT_EQ(target.objectId, 42u);
    EXPECT_EQ(target.linkedRecords, dungeon.linkedRecords);

    dungeon.entrances = {{0, DungeonEntrance_t::Any, 0, {4, 2, 2}, {1002, 12, 204}}};
    // A last argument of 1 replaces the dungeon's minimum level 7 by 50. The entry now follows the
    // entrance box, with y at its bottom: 501 + 1, 6, 102 + 0.5.
    target = dungeon.GetTeleportTarget(planet, centre, half, 1);
    EXPECT_EQ(target.level, 50) << "the high-level form";
    EXPECT_EQ(target.entryPosition, (VECTOR3<double>{502, 6, 102.5})) << "the first entrance";

    // The next double above centre.x, the smallest change possible, so a comparison with any
    // tolerance would still find the portal.
    const VECTOR3<double> nudged{std::nextafter(centre.x, 1e9), centre.y, centre.z};
    EXPECT_FALSE(dungeon.GetTeleportTarget(planet, nudged, half, 0).found) << "the last bit counts";
    EXPECT_FALSE(dungeon.GetTeleportTarget(planet, centre, {half.x, half.y, 1}, 0).found);
    // A plain point of interest without portals answers "not found" through the same call.
    EXPECT_FALSE(GeneratedPoI().GetTeleportTarget(planet, centre, half, 0).found);
}

TEST(GeneratedDungeon, KnownPlaceOnceByNameWithTheOwnersEncounter) {
    GeneratedDungeon dungeon = MakeDungeon();
    dungeon.instanceOwners[3] = Encounter(2, "Boss");
    GeneratedPoI::KnownPlaces_t states;
    dungeon.WriteState(states, 4, true);
    EXPECT_EQ(states.at("Crypt"), (GeneratedPoI::KnownPlace_t{{1000, 10, 200}, -1, 7, 128})) << "no part 4";
    // Needed before each further call: a name already in the map is kept, so the old "Crypt" entry
    // would hide what the next call writes.
    states.clear();
    dungeon.WriteState(states, 3, false);
    EXPECT_EQ(states.at("Crypt").encounterIndex, -1) << "the owner is not asked for";
    states.clear();
    dungeon.WriteState(states, 3, true);
    EXPECT_EQ(states.at("Crypt").encounterIndex, 2);
    GeneratedDungeon other = MakeDungeon();
    other.minLevel = 99;
    other.WriteState(states, 3, true);
    EXPECT_EQ(states.at("Crypt").level, 7) << "a name already known is kept";
}

TEST(GeneratedDungeon, AreaIsTheOriginAndItsAreas) {
    GeneratedDungeon dungeon = MakeDungeon();
    // A base box unlike the dungeon's areas, so that an area taken from it would show in the
    // comparison.
    dungeon.boxMin = {0, 0, 0};
    dungeon.boxMax = {5, 5, 5};
    const GeneratedPoI::Area_t area = dungeon.GetArea();
    EXPECT_EQ(area.origin, dungeon.origin);
    EXPECT_EQ(area.boxes, dungeon.areas) << "the base box plays no part";
}

TEST(GeneratedPoIGlobals, DataBytesOfDungeonsAndVillages) {
    RoundPlanet planet({{5, -6, 7}, 8});
    GeneratedDungeon dungeon = MakeDungeon();
    EXPECT_FALSE(dungeon.CreateGlobals(planet)) << "portals but no encounters";
    dungeon.linkedRecords = {Encounter(0, "Gate"), Encounter(1, "")};
    // A second portal that must leave no trace in the bytes: the expected data carries one
    // position, the second vector of the first portal.
    dungeon.teleports.push_back({{1, 1, 1}, {9, 9, 9}});
    const SharedPointer<Terrain::Globals> made = dungeon.CreateGlobals(planet);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type, Terrain::Globals::kTypeDungeon);
    // The key is the last constructor argument, not the object id 42.
    EXPECT_EQ(made->key, 0xABCDu);
    // Layout: the terrain's location (32 bytes), the zero-terminated name, the portal position,
    // then a 32-bit encounter count and the names. The unnamed encounter is counted and adds a
    // lone zero, which makes 32 + 6 + 24 + 4 + 5 + 1 = 72 bytes.
    const Bytes want = Be()
                           .N(int64_t(5)).N(int64_t(-6)).N(int64_t(7)).N(uint64_t(8))
                           .Text("Crypt")
                           .N(505.25).N(6.0).N(104.75)
                           .N(uint32_t(2)).Text("Gate").Text("")
                           .b;
    EXPECT_EQ(dynamic_cast<GeneratedDungeon::Globals&>(*made).data, want);
    dungeon.teleports.clear();
    EXPECT_FALSE(dungeon.CreateGlobals(planet)) << "encounters but no portal";

    GeneratedVillage village(3, {0, 0, 0}, 77);
    EXPECT_FALSE(village.CreateGlobals(planet)) << "no locations";
    village.locations["Teleporter"] = {{1.5, 2, -3}, {4, 5, 6}};
    const SharedPointer<Terrain::Globals> villageGlobals = village.CreateGlobals(planet);
    ASSERT_TRUE(villageGlobals);
    EXPECT_EQ(villageGlobals->type, Terrain::Globals::kTypeVillage);
    const Bytes& bytes = dynamic_cast<GeneratedVillage::Globals&>(*villageGlobals).data;
    // 32 for the location, 4 for the number of entries, 11 for "Teleporter" with its zero, 8 for
    // its vector count and 48 for two vectors of three doubles.
    EXPECT_EQ(bytes.size(), 103u);
    EXPECT_EQ(bytes, Be()
                         .N(int64_t(5)).N(int64_t(-6)).N(int64_t(7)).N(uint64_t(8))
                         .N(uint32_t(1)).Text("Teleporter").N(uint64_t(2))
                         .N(1.5).N(2.0).N(-3.0).N(4.0).N(5.0).N(6.0)
                         .b);
    village.locations["Gate"] = {};
    EXPECT_EQ(dynamic_cast<GeneratedVillage::Globals&>(*village.CreateGlobals(planet)).data.size(), 103u + 5 + 8)
        << "an empty location still names itself";
}

// The records a big chunk's layout files go through the terrain's ".globals" file and reach a
// player who comes onto the terrain as packets 116 and 120 carrying the data byte for byte.
TEST(GeneratedPoIGlobals, SavedRecordsReachArrivingPlayersByteForByte) {
    TempFolder folder;
    RecordingTerrainPlayers host;
    GeneratedPoIGlobalsFactory factory;
    ScopedHost<GeneratedPoIGlobalsHost> globalsHost(factory);
    GeneratedDungeon dungeon = MakeDungeon();
    dungeon.linkedRecords = {Encounter(0, "Gate")};
    GeneratedVillage village(3, {0, 0, 0}, 77);
    village.locations["Well"] = {{1, 2, 3}};
    // Kept outside the block below so that the bytes can still be compared once the first terrain
    // is gone.
    Bytes dungeonData, villageData;
    {
        FlatTerrain first(true, 1024, folder.Path(""));
        // Held while the records are added, read back and written to the file. Being declared
        // after the terrain, the guard releases the lock before the terrain that owns it is
        // destroyed.
        LOCK guard(first.globalsLock);
        for (const SharedPointer<Terrain::Globals>& record : {dungeon.CreateGlobals(first), village.CreateGlobals(first)})
            first.globals[{int32_t(record->type), record->key}] = record;
        dungeonData = dynamic_cast<GeneratedPoIGlobals&>(*first.globals.at({0, 0xABCD})).data;
        villageData = dynamic_cast<GeneratedPoIGlobals&>(*first.globals.at({3, 77})).data;
        ASSERT_TRUE(first.WriteGlobalsFile());
    }
    const std::string file = folder.Get(".globals");
    Bytes wantHead = Be().N(uint64_t(0xABCD)).N(uint32_t(0)).N(uint64_t(dungeonData.size())).b;
    // The type is a single byte, which N cannot write, so it is put in front afterwards. The head
    // is then 1 + 8 + 4 + 8 = 21 bytes, followed by the data.
    wantHead.insert(wantHead.begin(), 0);
    wantHead.insert(wantHead.end(), dungeonData.begin(), dungeonData.end());
    // Must stop the test on a short file, since the next check forms an iterator wantHead.size()
    // bytes into it. Just the first record is compared; the village's comes after it.
    ASSERT_GE(file.size(), wantHead.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + std::ptrdiff_t(wantHead.size())), wantHead)
        << "type byte 0, the key, a reserved word, the byte count and the data";

    // A new terrain on the same folder. The test hands it no records, so what the player receives
    // has to come from the file.
    SharedPointer<Terrain> terrain(new FlatTerrain(true, 1024, folder.Path("")));
    SharedPointer<Player_t> player = MakeTestPlayer(1);
    PlayerAsPeer(*player).loginState = ELoginState::InWorld;
    TerrainPresence::AddPlayer(terrain, player);
    // An ASSERT because both packets are indexed below. The dungeon's is expected before the
    // village's.
    ASSERT_EQ(host.packets.size(), 2u);
    EXPECT_EQ(host.packets[0].packet->header.type, 116);
    // The payload is the data alone, without the type, key and byte count that precede it in the
    // file.
    EXPECT_EQ(Payload(*host.packets[0].kept), dungeonData);
    EXPECT_EQ(host.packets[0].queue, 3);
    EXPECT_EQ(host.packets[1].packet->header.type, 120);
    EXPECT_EQ(Payload(*host.packets[1].kept), villageData);
}

} // namespace
