// Hubs at points of interest through the real final step: a village's site is the box of its
// objects, the hub files the places of its objects, the quests it admits are those whose starts
// can use what it holds, and the starts that stand in its structures are offered its places.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/Host.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/QuestGenerationSeam.h"
#include "terrain/planet/QuestHubs.h"
#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/terrain/planet/FinalStepPlanet.h"
#include "tests/terrain/planet/IslandLandscape.h"
#include "tests/terrain/planet/RoadStepPlanet.h"
#include "tests/terrain/TestItem.h"
#include "terrain/TerrainHosts.h"
#include "terrain/VoxelModel.h"
#include "items/Item.h"

namespace quest_hub_placement_test {
namespace {

using namespace final_step_planet;
using namespace island_landscape;

constexpr uint64_t kWaystone = 7301;
constexpr uint64_t kPlain = 7302;

/// The objects of the step planet, and a waystone whose markers are quest places: three camps
/// and a giver among its NPC spawns (and two that no hub may use), a camp stool among its spots.
class WaystoneObjects final : public BigChunkObjectsHost {
public:
    bool GetPlacedRegions(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record,
                          std::vector<Region_t>& regions) override {
        return step.GetPlacedRegions(memory, record, regions);
    }
    bool FindPoI(QueueThreadMemory_t& memory, uint64_t id, int32_t& maxPaths) override {
        return step.FindPoI(memory, id, maxPaths);
    }
    std::vector<Region_t> GetPoIAccessBoxes(QueueThreadMemory_t& memory, uint64_t id, const HeightMap& heights,
                                            const VECTOR3<int64_t>& position, uint32_t seed) override {
        return step.GetPoIAccessBoxes(memory, id, heights, position, seed);
    }
    bool HasQuestPlaces(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record) override {
        return record.objectId == kWaystone;
    }
    bool PoIUsesInstance(QueueThreadMemory_t&, uint64_t id) override { return instance && id == StepObjects::kVillage; }
    bool GetHubPlaces(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record, const HeightMap*,
                      HubPlaces_t& places) override {
        if (record.objectId != kWaystone)
            return false;
        const auto at = [&](int64_t dx, int64_t y, int64_t dz, VECTOR3<int64_t> size, const char* name) {
            TerrainObjectSpawnDefinition_t place;
            place.position = {record.position.x + dx, y, record.position.z + dz};
            place.size = size;
            place.spawnName = name;
            place.itemId = 11;
            return place;
        };
        TerrainObjectSpawnDefinition_t giver = at(7, 81, 2, {1, 2, 1}, "Giver");
        giver.belongsToDungeon = true; // inside the village when it is played as an instance
        giver.itemId = 12;
        places.npcs = {at(1, 81, 1, {1, 2, 1}, "Camp"), at(3, 81, 1, {1, 2, 1}, "Camp"), at(5, 81, 1, {1, 2, 1}, "Camp"),
                       giver,
                       at(9, 4095, 1, {1, 2, 1}, "Camp"), // reaches above the planet's levels
                       at(11, 81, 1, {1, 0, 1}, "Camp")}; // has no room
        if (cookCamp) {
            // A camp of the waystone's cook: a group of its own, which only a role opens.
            TerrainObjectSpawnDefinition_t cook = at(13, 81, 1, {1, 2, 1}, "Camp");
            cook.nameA = "Meadow camp";
            cook.nameB = "Camp cook";
            places.npcs.push_back(cook);
        }
        TerrainObjectSpawnDefinition_t stool = at(2, 81, 6, {1, 1, 1}, "Camp");
        stool.itemId = 300;
        places.models = {stool};
        return true;
    }
    StepObjects step;
    bool instance = false;
    bool cookCamp = false;
};

/// A generator that notes every start candidate it is handed and places nothing.
class CandidateRecorder final : public QuestGenerator {
public:
    std::vector<std::tuple<uint64_t, uint64_t, std::vector<QuestHubSpawnSlot_t>>> seen;
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        seen.emplace_back(call.record->questId, call.candidate->value, call.candidate->spawnSlots);
        return false;
    }
};

/// The centre's village over `objects` (absolute positions), and the chains the step made.
struct VillageSite : FinalStepFixture {
    WaystoneObjects objects;
    ScopedHost<BigChunkObjectsHost> objectsHost{objects};
    explicit VillageSite(const std::vector<TerrainObjectGenerateInfo>& placed) {
        planet.planet->GetBigChunkData().bigChunkObjects[centre] = placed;
        Centre().pois.at(0).objectCount = placed.size();
    }
    VECTOR3<int64_t> Village() { return Centre().pois.at(0).position; }
};

TerrainObjectGenerateInfo Placed(uint64_t id, int64_t x, int64_t z, VECTOR3<int64_t> size = {20, 12, 20}) {
    TerrainObjectGenerateInfo object;
    object.objectId = id;
    object.position = {x, 80, z};
    object.size = size;
    return object;
}

TEST(QuestHubPlacement, AVillagesSiteIsTheBoxOfItsObjectsWidenedToABigChunk) {
    // Cells from the centre's corner (x); the village itself stands in the middle of the centre.
    struct Case {
        const char* name;
        std::vector<int64_t> objectsAt;
        bool eastQuestsMade;
        bool hub;
    };
    const Case cases[] = {
        {"its objects around it", {480, 520}, true, true},
        {"one object near the east edge, the east's quests made", {480, 1000}, true, false},
        {"the same with the east's quests not made", {480, 1000}, false, true},
        {"every object in the west, where the widened box stays", {-522}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TerrainObjectGenerateInfo> placed;
        for (const int64_t dx : c.objectsAt)
            placed.push_back(Placed(kPlain, 2048 + dx, 2048 + 500));
        VillageSite f(placed);
        if (c.eastQuestsMade)
            f.planet.Big({1536, 1024}).RaiseStep(kStageQuestsRead);
        f.tables.Offer(kFirst);
        f.Run();
        ASSERT_EQ(f.tables.chains.size(), c.hub ? 1u : 0u);
        if (c.hub) {
            EXPECT_EQ(f.Centre().questRecords.at(0).position, f.Village() + f.generator.offset);
        }
    }
}

TEST(QuestHubPlacement, TwoPointsOfInterestAtOnePositionAreTwoHubs) {
    VillageSite f({Placed(kPlain, 2048 + 500, 2048 + 500)});
    f.Centre().pois.push_back(f.Centre().pois.at(0));
    f.tables.Offer(kFirst);
    f.Run();
    // The quest is neither Unique nor used up at the second hub: both generate it.
    EXPECT_EQ(f.tables.chains.size(), 2u);
    EXPECT_EQ(f.tables.askedHubs.size(), 2u);
}

TEST(QuestHubPlacement, AVillageOffersItsPlacesToTheStartsThatStandInItsStructuresAndAdmitsByThem) {
    VillageSite f({Placed(kWaystone, 2048 + 500, 2048 + 500)});
    CandidateRecorder recorder;
    ScopedQuestGenerator generatorHost{recorder};
    const auto start = [&](uint64_t id, uint8_t kind, std::vector<std::string> names, uint16_t slots) {
        for (auto& [key, starts] : f.tables.Offer(id).starts)
            starts = {{kind, 0, false, {1, 1, 1}, names, slots}};
    };
    start(1, 10, {"Camp"}, 0); // an NPC in the structure: one candidate per camp
    start(2, 11, {"Camp"}, 3); // a loot NPC that needs three camps: one candidate with all three
    start(3, 11, {"Camp"}, 4); // one that needs four: none
    start(4, 3, {"Camp"}, 0);  // a model in the structure: the stool, which names its item
    start(5, 10, {"Giver", "Lair"}, 0);
    start(6, 10, {"Camp"}, 0);
    f.tables.refusedAtHubs = {6}; // its starts cannot use the hub's objects
    f.Run();

    // The hub asked about each quest with what it holds: the waystone and its places' names.
    ASSERT_FALSE(f.tables.askedHubs.empty());
    const PlanetQuestHubObjects_t& view = f.tables.askedHubs.front().second;
    EXPECT_EQ(view.objectId, StepObjects::kVillage);
    EXPECT_EQ(view.objects, (std::map<PlanetQuestHubObjects_t::Object_t, uint64_t>{{{0, 0}, kWaystone}}));
    EXPECT_EQ(view.npcNames.at({"", ""}).at({0, 0}), (std::set<std::string>{"Camp", "Giver"}));
    EXPECT_EQ(view.modelNames.at({"", ""}).at({0, 0}), (std::set<std::string>{"Camp"}));

    const VECTOR3<int64_t> village = f.Village();
    const VECTOR3<int64_t> stone{2048 + 500 - village.x, 80 - village.y, 2048 + 500 - village.z};
    std::map<uint64_t, std::vector<std::vector<std::array<int16_t, 3>>>> slots;
    std::map<uint64_t, std::set<uint64_t>> sources;
    for (const auto& [quest, source, list] : recorder.seen) {
        std::vector<std::array<int16_t, 3>>& positions = slots[quest].emplace_back();
        for (const QuestHubSpawnSlot_t& slot : list) {
            positions.push_back(slot.position);
            EXPECT_EQ(slot.object, (QuestHubObjectRef_t{0, 0}));
            // The hub names its big chunk by that big chunk's origin, not by its own position.
            EXPECT_EQ(slot.bigChunk, (VECTOR2<int64_t>{f.centre.x, f.centre.y}));
        }
        sources[quest].insert(source);
    }
    const auto cell = [&](int64_t dx, int64_t y, int64_t dz) {
        return std::array<int16_t, 3>{int16_t(stone.x + dx), int16_t(y - village.y), int16_t(stone.z + dz)};
    };
    using Slots = std::vector<std::vector<std::array<int16_t, 3>>>;
    EXPECT_EQ(slots[1], (Slots{{cell(1, 81, 1)}, {cell(3, 81, 1)}, {cell(5, 81, 1)}}));
    EXPECT_EQ(slots[2], (Slots{{cell(1, 81, 1), cell(3, 81, 1), cell(5, 81, 1)}}));
    EXPECT_FALSE(slots.contains(3));
    EXPECT_EQ(slots[4], (Slots{{cell(2, 81, 6)}}));
    EXPECT_EQ(sources[4], (std::set<uint64_t>{300}));
    EXPECT_EQ(slots[5], (Slots{{cell(7, 81, 2)}}));
    EXPECT_FALSE(slots.contains(6));
}

// A start in the structure stands at the places of the group that its quest's role gives the
// object: without a role at the unnamed camps, as the waystone's cook at the cook's camp alone.
TEST(QuestHubPlacement, AStructureStartStandsAtTheGroupItsQuestsRoleGivesTheObject) {
    VillageSite f({Placed(kWaystone, 2048 + 500, 2048 + 500)});
    f.objects.cookCamp = true;
    CandidateRecorder recorder;
    ScopedQuestGenerator generatorHost{recorder};
    for (const uint64_t id : {1, 7})
        for (auto& [key, starts] : f.tables.Offer(id).starts)
            starts = {{10, 0, false, {1, 1, 1}, {"Camp"}, 0}};
    f.tables.hubRoles[{7, 0}] = std::pair<std::string, std::string>{"Meadow camp", "Camp cook"};
    f.Run();
    std::map<uint64_t, std::vector<int64_t>> xs;
    for (const auto& [quest, source, list] : recorder.seen)
        for (const QuestHubSpawnSlot_t& slot : list)
            xs[quest].push_back(slot.position[0]);
    const int64_t stone = 2048 + 500 - f.Village().x;
    EXPECT_EQ(xs[1], (std::vector<int64_t>{stone + 1, stone + 3, stone + 5}));
    EXPECT_EQ(xs[7], (std::vector<int64_t>{stone + 13}));
}

TEST(QuestHubPlacement, APointOfInterestPlayedAsAnInstanceKeepsItsInsideFromItsHub) {
    for (const bool instance : {false, true}) {
        SCOPED_TRACE(instance ? "an instance" : "open to the world");
        VillageSite f({Placed(kWaystone, 2048 + 500, 2048 + 500)});
        f.objects.instance = instance;
        CandidateRecorder recorder;
        ScopedQuestGenerator generatorHost{recorder};
        for (auto& [key, starts] : f.tables.Offer(kFirst).starts)
            starts = {{10, 0, false, {1, 1, 1}, {"Giver", "Camp"}, 0}};
        f.Run();
        ASSERT_FALSE(f.tables.askedHubs.empty());
        const auto& names = f.tables.askedHubs.front().second.npcNames.at({"", ""}).at({0, 0});
        EXPECT_EQ(names.contains("Giver"), !instance);
        EXPECT_EQ(recorder.seen.size(), instance ? 3u : 4u) << "each camp, and the giver outside an instance";
    }
}

/// Species 11 alone, and model item 300 (a stool) alone.
struct KnownContent final : BigChunkCreatureHost, ModelItemHost {
    std::optional<Creature_t> FindCreature(uint64_t id) const override {
        return id == 11 ? std::optional<Creature_t>(Creature_t{{1, 2, 1}, 0x10}) : std::nullopt;
    }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, const std::string&, const std::string&,
                          std::vector<TerrainObjectSpawnDefinition_t>&) const override {
        return false;
    }
    ModelItem_t FindModelItem(uint64_t id) const override {
        if (id != 300 || !stoolExists)
            return {};
        SharedPointer<VoxelModel_t> model(new VoxelModel_t);
        model->Extents = {0.5, 0.5, 0.5};
        return {TestItem(id, Item::TypeModel), model};
    }
    bool stoolExists = true;
};

TEST(QuestHubPlacement, AStandaloneStructuresHubKeepsThePlacesWhoseSpeciesOrModelExists) {
    for (const bool stool : {true, false}) {
        SCOPED_TRACE(stool ? "the stool's item exists" : "it does not");
        FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
        WaystoneObjects objects;
        ScopedHost<BigChunkObjectsHost> objectsHost{objects};
        KnownContent content;
        content.stoolExists = stool;
        ScopedHost<BigChunkCreatureHost> species{content};
        ScopedHost<ModelItemHost> items{content};
        f.planet.planet->GetBigChunkData().bigChunkObjects[f.centre] = {Placed(kWaystone, 2048 + 500, 2048 + 500)};
        f.tables.Offer(kFirst);
        f.Run();
        ASSERT_FALSE(f.tables.askedHubs.empty());
        const PlanetQuestHubObjects_t& view = f.tables.askedHubs.front().second;
        EXPECT_EQ(view.objectId, kWaystone);
        // The giver's species is unknown: only the camps serve.
        EXPECT_EQ(view.npcNames.at({"", ""}).at({0, 0}), (std::set<std::string>{"Camp"}));
        EXPECT_EQ(view.modelNames.contains({"", ""}), stool);
    }
}

struct NoCreatures final : BigChunkCreatureHost {
    std::optional<Creature_t> FindCreature(uint64_t) const override { return std::nullopt; }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, const std::string&, const std::string&,
                          std::vector<TerrainObjectSpawnDefinition_t>&) const override {
        return false;
    }
};

TEST(QuestHubPlacement, AVillageOnAnIslandStandsOnTheIslandsGroundAndOffersItsQuests) {
    // An island (landscape 3 of the centre) of sand; a village on it offers the quests of the
    // sand, which the surface under it does not have.
    struct Case {
        const char* name;
        uint32_t villageObjectFlags; // 0: the village's object is the island itself
        size_t chains;
    };
    const Case cases[] = {
        {"the island is the village's first object", 0, 1},
        {"its object stands on the island (landscape 3 of its own big chunk)", (3u << 9) | (1u << 5) | (1u << 7) | 0x8, 1},
        {"its object stands on a landscape without a grid", (4u << 9) | (1u << 5) | (1u << 7) | 0x8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t x0 = 2048 + 400, z0 = 2048 + 400;
        FinalStepFixture f({1024, 1024}, {x0 + 40, 300, z0 + 40});
        BoxPlacementHost placements;
        ScopedHost<BigChunkPlacementHost> placementHost{placements};
        NoCreatures creatures;
        ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
        StepObjects objects;
        ScopedHost<BigChunkObjectsHost> objectsHost{objects};
        constexpr uint64_t kIsland = 7400;
        BiomeIdentifierWithVersions sand("sand");
        std::vector<TerrainObjectGenerateInfo> placed = {
            AddIsland(placements, kIsland, &sand, &f.planet.warm, x0, z0, 96, 96)};
        if (c.villageObjectFlags != 0) {
            TerrainObjectGenerateInfo hut;
            hut.objectId = kPlain;
            hut.flags = c.villageObjectFlags;
            hut.position = {x0 + 30, 300, z0 + 30};
            hut.size = {8, 8, 8};
            placed.push_back(hut);
        }
        f.planet.planet->GetBigChunkData().bigChunkObjects[f.centre] = placed;
        // The village's objects: the island, or the hut alone.
        f.Centre().pois.at(0).firstObject = c.villageObjectFlags != 0 ? 1 : 0;
        f.Centre().pois.at(0).objectCount = 1;
        const uint64_t sandKey = uint64_t(reinterpret_cast<uintptr_t>(static_cast<const BiomeIdentifier*>(&sand)));
        PlanetQuestDefinition_t& onSand = f.tables.Define(kFirst);
        onSand.priority = 1.0;
        onSand.starts[sandKey] = {{0, 0, false, {1, 1, 1}, {}, 0}};
        f.tables.offers[sandKey] = {kFirst};
        f.Run();
        EXPECT_EQ(f.tables.chains.size(), c.chains);
    }
}

TEST(QuestHubPlacement, APointOfInterestMakesAHubOnlyWhileItsIdNamesAPointOfInterest) {
    // The centre's point of interest over a waystone, whose places would serve a hub; its record
    // names a village, the waystone itself (a structure, no point of interest) or nothing known.
    struct Case {
        const char* name;
        uint64_t poiId;
        size_t chains;
    };
    const Case cases[] = {
        {"a village", StepObjects::kVillage, 1},
        {"a structure's id", kWaystone, 0},
        {"an id no object has", 7999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VillageSite f({Placed(kWaystone, 2048 + 500, 2048 + 500)});
        f.Centre().pois.at(0).objectId = c.poiId;
        f.tables.Offer(kFirst);
        f.Run();
        EXPECT_EQ(f.tables.chains.size(), c.chains);
        // No hub means no quest was ever weighed there, nor at the waystone on its own.
        EXPECT_EQ(f.tables.askedHubs.empty(), c.chains == 0);
    }
}

TEST(QuestHubPlacement, AHubThatAdmitsNoQuestStillCountsForTheBudgetOfQuests) {
    // Open ground only on a small island of sand (too few tiles to raise the budget on their own)
    // offers a quest; the village offers none, yet its hub lets one hub take a quest.
    struct Case {
        const char* name;
        bool village;
        size_t chains;
    };
    const Case cases[] = {{"with the village", true, 1}, {"without it", false, 0}};
    // One sand for both: the island's maps are kept by its object id across the cases.
    BiomeIdentifierWithVersions sand("sand");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalStepFixture f({1024, 1024}, {0, 0, 0}, c.village);
        BoxPlacementHost placements;
        ScopedHost<BigChunkPlacementHost> placementHost{placements};
        NoCreatures creatures;
        ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
        f.planet.planet->GetBigChunkData().bigChunkObjects[f.centre] = {
            AddIsland(placements, 7402, &sand, &f.planet.warm, 2048 + 64, 2048 + 64, 80, 40)};
        const uint64_t sandKey = uint64_t(reinterpret_cast<uintptr_t>(static_cast<const BiomeIdentifier*>(&sand)));
        PlanetQuestDefinition_t& onSand = f.tables.Define(kSecond);
        onSand.priority = 1.0;
        onSand.starts[sandKey] = {{0, 0, true, {2, 3, 2}, {}, 0}};
        f.tables.openWorld[sandKey] = {kSecond};
        f.Run();
        EXPECT_EQ(f.tables.chains.size(), c.chains);
    }
}

} // namespace
} // namespace quest_hub_placement_test
