/*
 * Runs GenerateQuestStart for the different kinds of quest start and checks the records it
 * produces, the boxes it reserves and the lines it logs. A test describes the start in a
 * QuestStartCandidate_t; StartFixture::Run builds the stage around it, captures the log and
 * returns answer, log and result together. Starts that build on an earlier quest find it through
 * the part registry or the placed structures, which have to be filled before Run. Reservations
 * stay in the fixture's grid, so a second Run on the same fixture meets the boxes the first one
 * took, and cases that need free ground get a fixture of their own.
 */
#include "game/quests/generation/QuestStartGeneration.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Host.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestStarts.h"
#include "items/ItemHandle.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "tests/game/quests/generation/QuestPartFixture.h"

using namespace QuestGenerationTest;

namespace {

/// A start of a type code no class has (2 is kept for model starts given a spawn list).
class CodeStart final : public QuestStart {
public:
    explicit CodeStart(uint32_t code) : code_(code) {}
    uint32_t GetType() const override { return code_; }

private:
    uint32_t code_;
};

QuestSpawnPoint_t Spawn(uint16_t x, uint16_t z) {
    QuestSpawnPoint_t s;
    // x and z count from the grid origin while y is absolute, so Spawn(16, 40) at an origin of
    // 1024 stands at (1040, 41, 1064).
    s.x = x, s.y = 41, s.z = z;
    s.sizeX = 4, s.sizeY = 8, s.sizeZ = 4;
    return s;
}

// The spawns stand 16 units apart with boxes 4 wide, so they never overlap and each can be
// reserved alongside the others.
std::vector<QuestSpawnPoint_t> Spawns(size_t n) {
    std::vector<QuestSpawnPoint_t> list;
    for (size_t i = 0; i < n; ++i)
        list.push_back(Spawn(uint16_t(16 + 16 * i), 40));
    return list;
}

struct StartRun {
    bool ok = false;
    std::string log;
    QuestStartResult_t result;
};

struct StartFixture : PartFixture {
    QuestGeneratedStructures_t structures;
    QuestHubRegistry_t hubs;
    std::vector<QuestStructureSpawn_t> structureSpawns;
    /// The terrain and NPC modifiers structureSpawns are filed under.
    std::string terrainModifier, npcModifier;

    // When set, Run leaves the stage's structureSpawns callback empty, and the spawns have to come
    // from the objects registered in state.terrainObjects.
    bool askTheTerrainObjects = false; ///< the structures' own terrain objects answer, not structureSpawns

    // The candidate is taken by reference because generation may write to it: an open-world start
    // finds its own spawn points and leaves them in candidate.spawns for the test to read.
    StartRun Run(QuestStartCandidate_t& candidate) {
        StartRun run;
        QuestStartStage_t stage{candidate, variationRng, hubs, structures, lookup, {}, {}};
        // As a structure files them: under their terrain and NPC modifiers, each with its spawn name.
        if (!askTheTerrainObjects)
            stage.structureSpawns = [this](const QuestPlacedStructure_t&, const std::string& a, const std::string& b) {
                // Both modifiers have to match exactly. With a single mismatch the structure seems
                // to have no spawns at all, and the start fails.
                return a == terrainModifier && b == npcModifier ? structureSpawns : std::vector<QuestStructureSpawn_t>{};
            };
        run.log = LoggedBy([&] { run.ok = GenerateQuestStart(state, stage, run.result); });
        return run;
    }
    void Register(uint8_t kind, uint16_t index, uint64_t questId, uint64_t needed) {
        PartRegistryEntry_t entry;
        entry.source.kind = kind;
        entry.source.index = index;
        entry.source.questId = questId;
        entry.part.data.needed = entry.part.data.maximum = needed;
        // Gives the earlier part as many spawn records as it needs, so that a start which takes
        // over the part shows the same number as needed and as placed.
        entry.part.data.spawns.resize(needed);
        state.partRegistry[{kind, index, questId}] = entry;
    }
};

TEST(QuestStartGeneration, EveryStartKindMakesItsRecordsOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QuestStart>()> start; // null: no start object
        uint64_t referencedId;
        size_t spawns;
        bool ok;
        const char* line; // "" nothing logged
        uint32_t sourceType;
        uint64_t needed, placed;
        uint64_t flags; // of the start entity record, 0: not looked at
        // A negative value marks the rows without loot, which leave this field out, since 0 could
        // be a real chance.
        double lootChance = -1; // of every loot NPC; -1: none
    };
    const auto npc = [] { return std::make_unique<QuestStartNPC>(); };
    const auto loot = [](uint16_t count, double chance) {
        // Captures by value, because the factory is called later, when the arguments of loot() are
        // long gone.
        return [=] {
            auto s = std::make_unique<QuestStartNPCLoot>();
            s->count = count, s->dropChance = chance, s->itemId = TableLookup::kLootItem;
            return std::unique_ptr<QuestStart>(std::move(s));
        };
    };
    const uint64_t S = PartFixture::kSpecies;
    // Loot starts place spare NPCs: 4 needed gives 6 and 8 gives 12, half as many again, while 1
    // gets no spare. With a drop chance of 0 the chance is worked out from the count, 4 / 4 = 1.0
    // and 4 / 8 = 0.5; a given chance such as 0.5 is kept. Three spawns for 4 needed NPCs are too
    // few, so that start fails instead of placing a part of them.
    for (const Case& c : std::initializer_list<Case>{
             {"npc", npc, S, 1, true, "", 0, 1, 1, 0},
             {"npc of an unknown species", npc, 12, 1, false, "Could not generate start: Species not found.", 0, 0, 0, 0},
             {"npc without a model", npc, PartFixture::kNoModelSpecies, 1, false, "Could not generate start: Model not found.", 0, 0, 0, 0},
             {"npc in a terrain object", [] { return std::make_unique<QuestStartNPCTerrainObject>(); }, S, 1, true, "", 0, 1, 1, 0},
             {"loot 4, chance 0: up to 6 of chance 4/4", loot(4, 0), S, 8, true, "", 0, 4, 6, 0x10008, 1.0},
             {"loot 1: one spawn", loot(1, 0.5), S, 3, true, "", 0, 1, 1, 0x11008, 0.5},
             {"loot 8, chance 0: 12 of chance 4/8", loot(8, 0), S, 14, true, "", 0, 8, 12, 0x10008, 0.5},
             {"loot 4 with 3 spawns", loot(4, 0), S, 3, false, "Could not generate start: Invalid spawn.", 0, 0, 0, 0},
             {"model, type 2, no spawn list", [] { return std::make_unique<CodeStart>(2); }, PartFixture::kModelItem, 0, false, "", 0, 0, 0, 0},
             {"model", [] { return std::make_unique<QuestStartModelTerrainObject>(); }, PartFixture::kModelItem, 1, true, "", 2, 1, 1, 0},
             {"model of an unknown item", [] { return std::make_unique<QuestStartModelTerrainObject>(); }, 21, 1, false, "Could not generate start: Item not found.", 0, 0, 0, 0},
             {"communicator", [] { return std::make_unique<QuestStartCommunicator>(); }, 0, 0, true, "", 5, 0, 0, 0},
             {"from an earlier start", [] { return std::make_unique<QuestStartFromPreQuestStart>(77, 0); }, 77, 0, true, "", 1, 3, 3, 0},
             {"from an earlier end", [] { return std::make_unique<QuestStartFromPreQuestEnd>(77, 2); }, 77, 0, true, "", 1, 2, 2, 0},
             {"from a quest never generated", [] { return std::make_unique<QuestStartFromPreQuestStart>(78, 0); }, 78, 0, false, "Could not generate start: Pre-quest not found.", 0, 0, 0, 0},
             {"continuing objective 1", nullptr, 77, 0, true, "", 1, 5, 5, 0},
             {"an unknown type", [] { return std::make_unique<CodeStart>(4); }, 0, 0, false, "Could not generate start: Invalid type.", 0, 0, 0, 0},
         }) {
        StartFixture f;
        // The three parts of quest 77 need 3, 2 and 5, so the count in the result tells which of
        // them was taken.
        f.Register(uint8_t(EQuestPartKind::Start), 0, 77, 3);
        f.Register(uint8_t(EQuestPartKind::End), 2, 77, 2);
        f.Register(uint8_t(EQuestPartKind::Objective), 1, 77, 5);
        std::unique_ptr<QuestStart> start = c.start ? c.start() : nullptr;
        QuestStartCandidate_t candidate;
        candidate.start = start.get();
        candidate.referencedId = c.referencedId;
        // Matters to the row without a start object, which continues objective 1 of quest 77. The
        // starts built on an earlier quest carry an index of their own.
        candidate.partIndex = 1;
        candidate.spawns = Spawns(c.spawns);
        candidate.usableSpawns = c.spawns;
        const StartRun run = f.Run(candidate);
        EXPECT_EQ(run.ok, c.ok) << c.name << "\n" << run.log;
        if (*c.line) {
            EXPECT_NE(run.log.find(std::string("Failed to generate quest 500: ") + c.line), std::string::npos)
                << c.name << "\n" << run.log;
        } else {
            // An empty line demands an empty log, also from the type 2 row, which fails without
            // saying why.
            EXPECT_EQ(run.log, "") << c.name;
        }
        if (!c.ok)
            continue;
        const PlanetTerrainQuestSpawnDesc_t& data = run.result.part.data;
        EXPECT_EQ(data.sourceType, c.sourceType) << c.name;
        EXPECT_EQ(data.needed, c.needed) << c.name;
        EXPECT_EQ(data.spawns.size(), c.placed) << c.name;
        EXPECT_TRUE(data.isStart) << c.name;
        if (c.flags) {
            // Compares the low 20 bits only. Within them 0x1000 appears where a single NPC is
            // placed, as 0x11008 against 0x10008 shows.
            EXPECT_EQ(run.result.part.entity.flags & 0xFFFFF, c.flags) << c.name;
        }
        // A communicator start (source type 5) happens nowhere in the terrain, so it is the one
        // successful kind without a position.
        EXPECT_EQ(run.result.hasPosition, c.sourceType != 5) << c.name;
        for (const QuestSpawnRecord_t& spawn : data.spawns) {
            if (c.lootChance < 0)
                break;
            ASSERT_EQ(spawn.description.loot.size(), 1u) << c.name;
            // Each NPC placed carries the item with the same chance, the spare ones included.
            EXPECT_EQ(spawn.description.loot[0], (std::pair<uint64_t, double>{TableLookup::kLootItem, c.lootChance})) << c.name;
            EXPECT_EQ(spawn.description.flags, 0x22u) << c.name;
        }
    }
}

TEST(QuestStartGeneration, AQuestWithoutDebugFailsSilently) {
    StartFixture f;
    f.state.debug = false;
    QuestStartNPC start;
    // Species 12 is the unknown one that logs "Species not found" in the table above; with debug
    // off the same failure leaves the log empty.
    QuestStartCandidate_t candidate{&start, 12, 0, Spawns(1), 1};
    const StartRun run = f.Run(candidate);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "");
}

TEST(QuestStartGeneration, NpcStartRecordsTheSpeciesLookAndReservesItsBox) {
    StartFixture f;
    QuestStartNPC start;
    start.factionId = 3;
    QuestStartCandidate_t candidate{&start, PartFixture::kSpecies, 0, Spawns(1), 1};
    const StartRun run = f.Run(candidate);
    ASSERT_TRUE(run.ok) << run.log;
    const QuestSpawnRecord_t& npc = run.result.part.data.spawns.at(0);
    EXPECT_EQ(npc.description.flags, 0x40024u);
    EXPECT_EQ(npc.description.faction, 3u);
    // The spawn's x and z are offset by the grid origin of 1024, its height is taken as it is.
    EXPECT_EQ(npc.position, (VECTOR3<int64_t>{1024 + 16, 41, 1024 + 40}));
    EXPECT_NE(run.result.part.entity.extension[0], 0u) << "the start record takes the NPC's random look";
    // The box is reserved together with the record, which keeps later parts from being put on top
    // of the NPC.
    EXPECT_TRUE(f.grid.Intersects(npc.position, {4, 8, 4}, 1040, {}));

    // The same place again: its box is taken, so the attempt fails without a line.
    QuestStartCandidate_t again{&start, PartFixture::kSpecies, 0, Spawns(1), 1};
    const StartRun second = f.Run(again);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.log, "");
}

TEST(QuestStartGeneration, TheStartNpcStandsWithTheLookItsRecordTook) {
    StartFixture f;
    QuestStartNPC start;
    // The top half of the high word and the whole low word are fixed, the rest is drawn.
    start.spawnParameters0 = {0x0102030405060708, 0x1112131415161718};
    // A set bit keeps the matching bit of spawnParameters0 and a clear bit is drawn. The high word
    // thus keeps 0x01020304 in its upper half, and its lower half is random.
    start.spawnParameters1 = {0xFFFFFFFF00000000, ~uint64_t(0)};
    QuestStartCandidate_t candidate{&start, PartFixture::kSpecies, 0, Spawns(1), 1};
    const StartRun run = f.Run(candidate);
    ASSERT_TRUE(run.ok) << run.log;
    const std::array<uint64_t, 2> look = run.result.part.entity.extension;
    EXPECT_EQ(look[0] >> 32, 0x01020304u);
    EXPECT_EQ(look[1], 0x1112131415161718u);
    // The record passes on the look that was drawn, with all-ones masks behind it. Every bit is
    // fixed by then, so the NPC can't be given a different look from the one its start record
    // shows.
    EXPECT_EQ(RecordedLook(run.result.part, 0), (std::array<uint64_t, 4>{look[0], look[1], ~uint64_t(0), ~uint64_t(0)}));
}

TEST(QuestStartGeneration, OpenWorldNpcStartsFindTheirSpawnPointsInTheirArea) {
    struct Case {
        uint16_t lootCount; // 0: an NPC start
        uint64_t area;
        bool ok;
        size_t spawns;
    };
    // Area 3 offers no place, so the start fails; area 1 gives one spawn point to a plain NPC and
    // 6 to a loot start that needs 4, the same number as in the table of kinds.
    for (const Case& c : std::initializer_list<Case>{{0, 1, true, 1}, {4, 1, true, 6}, {0, 3, false, 0}}) {
        StartFixture f;
        std::unique_ptr<QuestStartNPC> start;
        if (c.lootCount) {
            auto loot = std::make_unique<QuestStartNPCLoot>();
            loot->count = c.lootCount;
            loot->itemId = TableLookup::kLootItem;
            start = std::move(loot);
        } else {
            start = std::make_unique<QuestStartNPC>();
        }
        // Empty spawns with a usable count of 0 leave it to the generator to find places, limited
        // to the required area set below.
        QuestStartCandidate_t candidate{start.get(), PartFixture::kSpecies, 0, {}, 0};
        candidate.requiredArea = c.area;
        const StartRun run = f.Run(candidate);
        EXPECT_EQ(run.ok, c.ok) << c.lootCount << " " << run.log;
        if (!c.ok) {
            EXPECT_NE(run.log.find("Cannot generate quest start: No valid area found."), std::string::npos) << run.log;
            continue;
        }
        // Has to hold before the loop, which would pass without checking anything on an empty
        // list.
        ASSERT_EQ(candidate.spawns.size(), c.spawns);
        for (const QuestSpawnPoint_t& s : candidate.spawns) {
            EXPECT_EQ(s.y, 41) << "one above the flat ground";
            EXPECT_LT(s.x, 256) << "inside the flat area";
            EXPECT_EQ(s.sizeX, 4);
        }
        EXPECT_EQ(run.result.part.data.spawns.size(), c.lootCount ? c.spawns : 1);
    }
}

TEST(QuestStartGeneration, NpcsOfAnEarlierQuestsStructure) {
    StartFixture f;
    QuestStartNpcInQuestTerrainObject start;
    QuestStartSpawnEntry_t guard;
    guard.speciesId = PartFixture::kSpecies;
    guard.entityNames = {"guard"};
    start.spawnTable[0][0] = {guard};
    start.earlierTerrainObjects = {{.questId = 77}};

    // No structure of quest 77 is filed yet, so the reference leads nowhere and the start fails
    // with the general line.
    QuestStartCandidate_t none{&start, 0, 0, {}, 0};
    const StartRun missing = f.Run(none);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.log.find("Could not generate start."), std::string::npos) << missing.log;

    QuestPlacedStructure_t tower;
    tower.record = Object(71, {1100, 40, 1100}, {16, 16, 16});
    f.structures[77] = {tower};
    // The position of a structure's spawn is absolute, unlike a candidate spawn point, and turns
    // up unchanged in the record and as the position of the start.
    f.structureSpawns = {{{1104, 41, 1104}, {4, 8, 4}, 1.0, "guard"}};
    QuestStartCandidate_t candidate{&start, 0, 0, {}, 0};
    const StartRun run = f.Run(candidate);
    ASSERT_TRUE(run.ok) << run.log;
    ASSERT_EQ(run.result.part.data.spawns.size(), 1u);
    EXPECT_EQ(run.result.part.data.spawns[0].position, (VECTOR3<int64_t>{1104, 41, 1104}));
    EXPECT_EQ(run.result.part.entity.flags & 0xFFFFF, 0x11001u | 0x80000u) << "one spawn: a random look";
    const std::array<uint64_t, 2> look = run.result.part.entity.extension;
    EXPECT_EQ(RecordedLook(run.result.part, 0), (std::array<uint64_t, 4>{look[0], look[1], ~uint64_t(0), ~uint64_t(0)}))
        << "the NPC stands with the look its record took";
    EXPECT_EQ(run.result.position, (VECTOR3<int64_t>{1104, 41, 1104}));

    // Loot NPCs dropping at 0.5 need four: one spawn point falls short and reserves nothing.
    StartFixture g;
    g.structures = f.structures;
    g.structureSpawns = {{{1120, 41, 1120}, {4, 8, 4}, 1.0, "guard"}};
    QuestStartLootFromNpcInQuestTerrainObject lootStart;
    guard.dropChance = 0.5;
    lootStart.spawnTable[0][0] = {guard};
    lootStart.earlierTerrainObjects = {{.questId = 77}};
    lootStart.itemId = TableLookup::kLootItem;
    QuestStartCandidate_t short4{&lootStart, 0, 0, {}, 0};
    const StartRun fewer = g.Run(short4);
    EXPECT_FALSE(fewer.ok);
    EXPECT_NE(fewer.log.find("Could not generate start: Not enough spawnpoints."), std::string::npos) << fewer.log;
    // The spawn points are counted before any is reserved. A start that took the one place first
    // and then gave up would leave it blocked for other parts.
    EXPECT_FALSE(g.grid.Intersects({1120, 41, 1120}, {4, 8, 4}, 1040, {}));

    // Spawns filed under modifiers are found through a reference that names them, not without.
    StartFixture m;
    m.structures = f.structures;
    m.structureSpawns = f.structureSpawns;
    m.terrainModifier = "Ruined";
    m.npcModifier = "Raiders";
    QuestStartCandidate_t plain{&start, 0, 0, {}, 0};
    // The structure itself is found here, but its spawns are filed under modifiers the reference
    // doesn't name. The failed attempt leaves the place free for the next one.
    EXPECT_FALSE(m.Run(plain).ok) << "a reference without the modifiers";
    start.earlierTerrainObjects = {{.questId = 77, .terrainModifier = "Ruined", .npcModifier = "Raiders"}};
    QuestStartCandidate_t named{&start, 0, 0, {}, 0};
    const StartRun modified = m.Run(named);
    ASSERT_TRUE(modified.ok) << modified.log;
    EXPECT_EQ(modified.result.part.data.spawns.size(), 1u);
}

/// The sample waystone's file knows no items: its model stays without one.
struct NoItems final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t) override { return {}; }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
    bool IsLoadableModelItem(uint64_t) override { return false; }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
};

// The sample waystone, placed by quest 77, with the quest-only spawns its definition gives its
// camp and lair markers: a start takes the NPCs whose spawn type is one of its entity names.
TEST(QuestStartGeneration, NpcsOfAnEarlierQuestsStructureStandAtTheSpawnsOfTheirType) {
    // Declared before the scoped host, so it is destroyed after it and stays alive for as long as
    // it is installed.
    NoItems items;
    ScopedHost<TerrainObjectDefinitionHost> host(items);
    StructureSettings_t settings;
    settings.ID = 130;
    settings.fileName = "structures/waystone.strucexp";
    const auto questSpawn = [](const char* type) {
        StructureNpcSpawn_t spawn;
        spawn.type = type;
        spawn.QuestOnly = true;
        return std::vector<StructureNpcSpawn_t>{spawn};
    };
    // Three markers share the spawn type "Camp". Marker name and type are separate things, and a
    // start searches by type, which is why the row asking for "Camp1" finds nothing.
    for (const char* marker : {"Camp1", "Camp2", "Camp3"})
        settings.npcSpawns[""][marker] = questSpawn("Camp");
    settings.npcSpawns[""]["Lair"] = questSpawn("Lair");
    const TerrainObjectStructure waystone(settings, std::string(TESSAROTH_SOURCE_DIR) + "/data/structures/waystone.strucexp");
    // Without the file there would be no markers, and the cases below would fail for a reason that
    // has nothing to do with starts.
    ASSERT_TRUE(waystone.fileOpened);
    QuestPlacedStructure_t placed;
    placed.record = Object(130, {1100, 40, 1100}, {18, 6, 5});
    // Collects the positions per type as the yardstick for the cases. A set drops duplicates, so a
    // size of 3 proves that the camps lie at three different places.
    std::map<std::string, std::set<VECTOR3<int64_t>>> byType;
    for (const TerrainObject::SpawnDefinition_t& d : waystone.FindSpawnDefinitions(placed.record, "", "", true))
        byType[d.spawnName].insert(d.position);
    ASSERT_EQ(byType["Camp"].size(), 3u);
    ASSERT_EQ(byType["Lair"].size(), 1u);

    struct Case {
        const char* name;
        bool loot;
        double dropChance;
        std::vector<std::string> entityNames;
        const char* line; // "" success
        const char* type; // of every spawn placed
        size_t placed;
        uint64_t flags;
    };
    // One matching entity name is enough, names without a spawn are passed over. A drop chance of
    // 0.6 asks for three NPCs, which the three camps can just hold; 0.5 asks for four, and the
    // start fails as a whole.
    for (const Case& c : std::initializer_list<Case>{
             {"an NPC at a camp", false, 1.0, {"Camp"}, "", "Camp", 1, 0x11001},
             {"the lair among names nothing has", false, 1.0, {"Nobody", "Lair"}, "", "Lair", 1, 0x11001},
             {"three loot NPCs at the three camps", true, 0.6, {"Camp"}, "", "Camp", 3, 0x10008},
             {"four loot NPCs, three camps", true, 0.5, {"Camp"}, "Could not generate start: Not enough spawnpoints.", "", 0, 0},
             {"a marker's name is no spawn type", false, 1.0, {"Camp1"}, "Could not generate start.", "", 0, 0},
             {"no spawn of the start's type", false, 1.0, {"Guard post"}, "Could not generate start.", "", 0, 0},
         }) {
        StartFixture f;
        f.askTheTerrainObjects = true;
        // Stores the address only. The waystone is declared outside the loop and so outlives each
        // fixture that points to it.
        f.state.terrainObjects[130] = &waystone;
        f.structures[77] = {placed};
        QuestStartSpawnEntry_t entry;
        entry.speciesId = PartFixture::kSpecies;
        entry.entityNames = c.entityNames;
        entry.dropChance = c.dropChance;
        QuestStartLootFromNpcInQuestTerrainObject lootStart;
        lootStart.itemId = TableLookup::kLootItem;
        QuestStartNpcInQuestTerrainObject npcStart;
        // The cast gives both branches the common base type, so the expression names an existing
        // object instead of forming a new one. Both starts live until the end of the round, beyond
        // the Run call that uses the pointer.
        QuestStartInQuestTerrainObject& start = c.loot ? static_cast<QuestStartInQuestTerrainObject&>(lootStart) : npcStart;
        start.spawnTable[0][0] = {entry};
        start.earlierTerrainObjects = {{.questId = 77, .terrainObjectId = 130}};
        QuestStartCandidate_t candidate{&start, 0, 0, {}, 0};
        const StartRun run = f.Run(candidate);
        if (*c.line) {
            EXPECT_FALSE(run.ok) << c.name;
            EXPECT_NE(run.log.find(c.line), std::string::npos) << c.name << ": " << run.log;
            // A failed start leaves no spawn behind in the result, not even when some of the
            // places would have been usable.
            EXPECT_TRUE(run.result.part.data.spawns.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(run.ok) << c.name << ": " << run.log;
        const std::vector<QuestSpawnRecord_t>& spawns = run.result.part.data.spawns;
        std::set<VECTOR3<int64_t>> at;
        for (const QuestSpawnRecord_t& spawn : spawns) {
            at.insert(spawn.position);
            EXPECT_TRUE(byType[c.type].contains(spawn.position)) << c.name;
            EXPECT_TRUE(f.grid.Intersects(spawn.position, {1, 1, 1}, 1040, {})) << c.name << ": reserved";
            EXPECT_EQ(spawn.description.loot.size(), c.loot ? 1u : 0u) << c.name;
        }
        EXPECT_EQ(spawns.size(), c.placed) << c.name;
        // The set of positions is as large as the list of spawns only if no two NPCs share a camp.
        EXPECT_EQ(at.size(), c.placed) << c.name << ": each at a spawn of its own";
        // The mask cuts off the higher bits, among them 0x80000, which a single spawn with a
        // random look also sets.
        EXPECT_EQ(run.result.part.entity.flags & 0x1FFFF, c.flags) << c.name;
    }
}

} // namespace
