/*
 * Places NPC and item-model objectives in the fixture's world and checks what reaches the quest
 * state: the part with its target count, flags, spawns and looks, the boxes reserved in the grid
 * and the markers left in the level ranges. The placing tests build an objective, wrap it with
 * Placement, call PlaceObjectiveInOpenWorld and read the first entry of state.parts, which is the
 * placed part because the list starts empty. Reuse is tested differently: one fixture is seeded
 * with a part of another quest, and its cases run in turn over the same growing list. Candidate
 * and category helpers are also called directly.
 */
#include "game/quests/generation/ObjectivePlacement.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <set>

#include "game/quests/ItemObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "rules/Ability.h"
#include "tests/game/quests/generation/QuestPartFixture.h"

using namespace QuestGenerationTest;

namespace {

// One NPC entry with a single drop of one item at the given chance. Tests that need another
// amount, or no drop, overwrite drops afterwards.
QuestObjective::WorldNpcDesc_t Npc(double dropChance = 1.0) {
    QuestObjective::WorldNpcDesc_t d;
    d.speciesId = PartFixture::kSpecies;
    d.drops = {{1, dropChance}};
    return d;
}

// Adds a builder for placement requests to the shared fixture. The id 9000 set here is the key
// under which the attitude test later finds the markers in the level ranges, so both places have
// to change together.
struct ObjectiveFixture : PartFixture {
    QuestObjectivePlacement_t Placement(const QuestObjective& objective, uint16_t index = 0) {
        return QuestObjectivePlacement_t{objective, index, false, 4, 1.5, {9000}, {}, 0, variationRng, lookup};
    }
};

// Lists the NPC for the biome of the given area only, so a query for an area with no entry finds
// no candidates.
std::unique_ptr<QuestObjectiveKillNpcs> Kill(uint16_t count, uint64_t area = 1) {
    auto o = std::make_unique<QuestObjectiveKillNpcs>();
    o->neededCount = count;
    o->decisionBranches = {0};
    o->placement.biomeNpcs[BiomeOfArea(area)] = {Npc()};
    return o;
}

// Runs kill and collect objectives through the same checks, since both aim at a number N of NPCs
// and differ only in the loot that the spawns carry.
TEST(ObjectivePlacement, NpcObjectivesAimAtTheirCountInTheirArea) {
    struct Case {
        const char* name;
        uint16_t count;
        double dropChance; // 0: a kill objective
        uint64_t area;
        bool ok;
        uint64_t N;
        uint32_t kind; // of the first spawn
    };
    // In these rows N is the count itself for one and twice the count for more: 3 gives 6 and 2
    // gives 4. A single NPC has both low kind bits set, an area spawn neither. The row for area 7
    // lists its NPC there like the others, and placing still has to fail.
    for (const Case& c : std::initializer_list<Case>{
             {"kill one", 1, 0, 1, true, 1, 3},
             {"kill three: six in area spawns", 3, 0, 1, true, 6, 0},
             {"collect one drop of chance 1", 1, 1.0, 1, true, 1, 3},
             {"collect two drops of chance 0.5", 2, 0.5, 1, true, 4, 0},
             {"an area without NPCs", 1, 0, 7, false, 0, 0},
         }) {
        ObjectiveFixture f;
        std::unique_ptr<QuestObjective> objective;
        if (c.dropChance > 0) {
            auto drop = std::make_unique<QuestObjectiveCollectItemDrop>();
            drop->count = c.count;
            drop->itemId = TableLookup::kLootItem;
            drop->decisionBranches = {0};
            drop->placement.biomeNpcs[BiomeOfArea(c.area)] = {Npc(c.dropChance)};
            objective = std::move(drop);
        } else {
            objective = Kill(c.count, c.area);
        }
        const QuestObjectivePlacement_t placement = f.Placement(*objective, 2);
        // Taken before placing, because a failed attempt must not use up a serial and a successful
        // one must use exactly one.
        const uint64_t serial = f.state.serialCounter;
        EXPECT_EQ(PlaceObjectiveInOpenWorld(f.state, placement), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(f.state.parts.empty()) << c.name;
            EXPECT_EQ(f.state.serialCounter, serial) << c.name;
            continue;
        }
        ASSERT_GE(f.state.parts.size(), 1u) << c.name;
        const GeneratedQuestPart_t& part = f.state.parts[0];
        EXPECT_EQ(part.data.needed, c.N) << c.name;
        EXPECT_EQ(part.entity.objective, 2u) << c.name;
        EXPECT_TRUE(part.data.isObjective) << c.name;
        // The mask includes 0x1000 in every row, so this also proves that the bit stays clear when
        // the part is a group. For N of 1 the expected value is 0x11004, otherwise 0x10004.
        EXPECT_EQ(part.entity.flags & 0x11004, 0x10004u | (c.N == 1 ? 0x1000 : 0)) << c.name;
        EXPECT_EQ(part.entity.value, PartFixture::kSpecies) << "the only candidate's species";
        ASSERT_FALSE(part.data.spawns.empty()) << c.name;
        EXPECT_EQ(part.data.spawns[0].description.kind & 3, c.kind & 3) << c.name;
        EXPECT_EQ(part.data.spawns[0].description.entityId, PartFixture::kSpecies) << c.name;
        EXPECT_EQ(f.state.serialCounter, serial + 1) << c.name;
        if (c.dropChance > 0) {
            ASSERT_FALSE(part.data.spawns[0].description.loot.empty()) << c.name;
            EXPECT_EQ(part.data.spawns[0].description.loot[0].first, TableLookup::kLootItem) << c.name;
        }
        if (c.N == 1) {
            const QuestSpawnRecord_t& npc = part.data.spawns[0];
            EXPECT_TRUE(f.grid.Intersects(npc.position, {4, 8, 4}, 1040, {})) << "the NPC's box is reserved";
            // One above the flat ground, which lies at 40.
            EXPECT_EQ(npc.position.y, 41) << c.name;
        } else {
            // Area spawns cover whole cells and sum their chances to at least N.
            double sum = 0;
            // A spawn without loot counts as one whole kill, one with loot as its drop chance. At
            // 0.5 each, reaching 4 takes eight spawns.
            for (const QuestSpawnRecord_t& s : part.data.spawns)
                sum += s.description.loot.empty() ? 1.0 : s.description.loot[0].second;
            EXPECT_GE(sum, double(c.N)) << c.name;
            EXPECT_EQ(part.data.spawns[0].size.x % 8, 0u) << c.name;
        }
    }
}

TEST(ObjectivePlacement, PlacedNpcsAndModelsStandWithTheLookTheirEntriesGive) {
    // The first two words hold the look's bits and the last two say which of them are fixed. Here
    // the upper half of the first word and the whole second word are fixed, while the lower half
    // of the first word is left open.
    constexpr std::array<int64_t, 4> kLook{0x0102030405060708, 0x1112131415161718, int64_t(0xFFFFFFFF00000000), -1};
    const std::array<uint64_t, 4> fixed{uint64_t(kLook[0]), uint64_t(kLook[1]), uint64_t(kLook[2]), uint64_t(kLook[3])};
    // A count of 1 takes the path of a single placed NPC, a count of 3 that of area spawns, and
    // the two treat the open bits differently.
    for (const uint16_t count : {1, 3}) {
        ObjectiveFixture f;
        const std::unique_ptr<QuestObjectiveKillNpcs> kill = Kill(count);
        for (auto& [area, entries] : kill->placement.biomeNpcs)
            for (QuestObjective::WorldNpcDesc_t& entry : entries)
                entry.variation = {fixed[0], fixed[1], fixed[2], fixed[3]};
        ASSERT_TRUE(PlaceObjectiveInOpenWorld(f.state, f.Placement(*kill))) << count;
        const GeneratedQuestPart_t& part = f.state.parts.at(0);
        ASSERT_FALSE(part.data.spawns.empty());
        if (count == 1) {
            // One NPC: drawn under the entry's mask, then fixed whole; the part's record takes it.
            const std::array<uint64_t, 2> look = part.entity.extension;
            // Only the upper half can be compared with the entry, because the lower 32 bits are
            // drawn at random.
            EXPECT_EQ(look[0] >> 32, 0x01020304u);
            EXPECT_EQ(look[1], fixed[1]);
            // The drawn look has no open bits left, so both mask words are all ones, and the spawn
            // must repeat exactly the two words kept in the part's entity.
            EXPECT_EQ(RecordedLook(part, 0), (std::array<uint64_t, 4>{look[0], look[1], ~uint64_t(0), ~uint64_t(0)}));
        } else {
            // Area spawns keep the entry's bits and mask unchanged, so the open half is still open
            // in the record.
            for (size_t i = 0; i < part.data.spawns.size(); ++i)
                EXPECT_EQ(RecordedLook(part, i), fixed) << "area spawn " << i;
        }
    }
    ObjectiveFixture f;
    QuestObjectiveCollectItemModel objective;
    objective.count = 2;
    objective.itemId = TableLookup::kLootItem;
    objective.decisionBranches = {0};
    QuestObjectiveItemModelBase::WorldModelDesc_t model;
    model.itemId = PartFixture::kModelItem;
    // Models take the look as signed words, so the same constant serves here directly and the
    // unsigned copy is used for comparing.
    model.variation = kLook;
    objective.biomeModels[BiomeOfArea(1)] = {model};
    ASSERT_TRUE(PlaceObjectiveInOpenWorld(f.state, f.Placement(objective)));
    const GeneratedQuestPart_t& part = f.state.parts.at(0);
    for (size_t i = 0; i < part.data.spawns.size(); ++i)
        EXPECT_EQ(RecordedLook(part, i), fixed) << "model " << i;
}

// With the level above the ground, each place gets two neighbouring records that differ in the low
// kind bits: 0 first, then 1.
TEST(ObjectivePlacement, AreaSpawnsBelowTheLiquidLevelAreRecordedTwice) {
    ObjectiveFixture f;
    const std::unique_ptr<QuestObjectiveKillNpcs> kill = Kill(3);
    QuestObjectivePlacement_t placement = f.Placement(*kill);
    placement.baseLevel = 45; // above the flat ground at 40
    ASSERT_TRUE(PlaceObjectiveInOpenWorld(f.state, placement));
    const std::vector<QuestSpawnRecord_t>& spawns = f.state.parts.at(0).data.spawns;
    ASSERT_FALSE(spawns.empty());
    // The loop below reads spawns in pairs, so an odd number would make it step past the end.
    ASSERT_EQ(spawns.size() % 2, 0u);
    for (size_t i = 0; i < spawns.size(); i += 2) {
        EXPECT_EQ(spawns[i].description.kind & 3, 0u);
        EXPECT_EQ(spawns[i + 1].description.kind & 3, 1u);
        EXPECT_EQ(spawns[i].position, spawns[i + 1].position);
    }
}

// Checks the choice of candidates without placing anything: the number wanted, the chance of each
// entry, and the category, which is 0 for an area that the objective does not list.
TEST(ObjectivePlacement, CandidateCountsAndTheWideArea) {
    auto drop = std::make_unique<QuestObjectiveCollectItemDrop>();
    drop->count = 1;
    QuestObjective::WorldNpcDesc_t two = Npc(1.0);
    two.drops = {{2, 1.0}};
    drop->placement.biomeNpcs[BiomeOfArea(1)] = {Npc(1.0)};
    drop->placement.biomeNpcs[BiomeOfArea(2)] = {two, Npc(0.4)};
    EXPECT_EQ(GetNpcObjectiveCandidates(*drop, 1).count, 1u);
    const NpcCandidateList_t mixed = GetNpcObjectiveCandidates(*drop, 2);
    EXPECT_EQ(mixed.count, 2u) << "an entry dropping two items needs 2 x count";
    ASSERT_EQ(mixed.candidates.size(), 2u);
    // Candidates keep the order of the entries, so index 1 is the NPC with the 0.4 drop.
    EXPECT_EQ(mixed.candidates[1].chance, 0.4);
    EXPECT_EQ(GetNpcObjectiveCandidates(*drop, 3).count, 0u);
    EXPECT_EQ(NpcObjectiveCategory(*drop, 1), 1);
    EXPECT_EQ(NpcObjectiveCategory(*drop, 3), 0);

    // The objective has no distance requirement yet. Adding one of type QuestHub is enough to
    // switch the answer.
    EXPECT_FALSE(UsesWideObjectiveArea(*drop));
    QuestDistanceRequirement_t hub;
    hub.type = EQuestDistanceType::QuestHub;
    drop->distances.push_back(hub);
    EXPECT_TRUE(UsesWideObjectiveArea(*drop));
}

// The level ranges an NPC objective leaves at its cells carry the marker of the NPC placed: an
// interact objective marks a friendly NPC as one to talk to (4), a hostile one by its count.
TEST(ObjectivePlacement, AnInteractObjectiveMarksTheNpcItPlacesByItsAttitude) {
    struct Case {
        const char* name;
        bool interact;
        uint64_t npcFlags; // attitude in the low two bits
        uint16_t marker;
    };
    // Attitude matters only when interacting: flags 0 give 4 and flags 2 give 16, while a kill
    // objective gives 16 even for the friendly NPC.
    for (const Case& c : std::initializer_list<Case>{
             {"interact with a friendly NPC", true, 0, 4},
             {"interact with a hostile NPC", true, 2, 16},
             {"kill a friendly NPC", false, 0, 16},
         }) {
        ObjectiveFixture f;
        std::unique_ptr<QuestObjective> objective;
        if (c.interact) {
            auto interact = std::make_unique<QuestObjectiveInteractNpcs>();
            interact->interaction.neededCount = 1;
            interact->decisionBranches = {0};
            QuestObjective::WorldNpcDesc_t npc = Npc();
            npc.drops.clear();
            npc.npcFlags = c.npcFlags;
            interact->placement.biomeNpcs[BiomeOfArea(1)] = {npc};
            objective = std::move(interact);
        } else {
            auto kill = Kill(1);
            for (auto& [area, entries] : kill->placement.biomeNpcs)
                entries.front().npcFlags = c.npcFlags;
            objective = std::move(kill);
        }
        EXPECT_EQ(NpcObjectiveCategory(*objective, 1), c.marker) << c.name;
        EXPECT_EQ(NpcObjectiveCategory(*objective, 3), 0) << c.name << ": an area it does not list";
        ASSERT_TRUE(PlaceObjectiveInOpenWorld(f.state, f.Placement(*objective))) << c.name;
        // Collects the markers under the placement's id from both areas of the fixture. Comparing
        // the whole set shows that at least one cell was marked and that no cell carries a
        // different marker.
        std::set<uint16_t> markers;
        for (const QuestAreaGrid_t* area : {&f.flat, &f.stepped})
            for (const QuestAreaCell_t& cell : area->cells)
                for (const LevelRange_t& range : cell.levels.ranges)
                    for (const auto& [id, bits] : range.keys)
                        if (id == 9000)
                            markers.insert(bits);
        EXPECT_EQ(markers, std::set<uint16_t>{c.marker}) << c.name << ": the ranges of the placed NPC's cells";
    }
}

TEST(ObjectivePlacement, ModelObjectivesPlaceTheirModelsOnLevelGround) {
    struct Case {
        uint16_t count;
        uint64_t area;
        bool ok;
        uint64_t N;
    };
    // One model is wanted for a count of 1 and four for a count of 2. In the last row the model is
    // listed for area 9, so the count still comes out as 1, yet placing has to fail and leave no
    // part.
    for (const Case& c : std::initializer_list<Case>{{1, 1, true, 1}, {2, 1, true, 4}, {1, 9, false, 1}}) {
        ObjectiveFixture f;
        QuestObjectiveCollectItemModel objective;
        objective.count = c.count;
        objective.itemId = TableLookup::kLootItem;
        objective.decisionBranches = {0};
        QuestObjectiveItemModelBase::WorldModelDesc_t model;
        model.itemId = PartFixture::kModelItem;
        objective.biomeModels[BiomeOfArea(c.area)] = {model};
        std::mt19937_64 engine(5);
        EXPECT_EQ(PickObjectiveModel(objective, engine, c.area).count, c.N);
        // Area 8 has no entry in any row, so nothing can be chosen.
        EXPECT_FALSE(PickObjectiveModel(objective, engine, 8).chosen);

        const QuestObjectivePlacement_t placement = f.Placement(objective, 1);
        EXPECT_EQ(PlaceObjectiveInOpenWorld(f.state, placement), c.ok) << c.count;
        if (!c.ok) {
            EXPECT_TRUE(f.state.parts.empty());
            continue;
        }
        ASSERT_GE(f.state.parts.size(), 1u);
        const GeneratedQuestPart_t& part = f.state.parts[0];
        EXPECT_EQ(part.data.sourceType, 2u);
        // Unlike area spawns, models are placed one by one, so the number of spawns equals N
        // exactly.
        ASSERT_EQ(part.data.spawns.size(), c.N);
        for (const QuestSpawnRecord_t& s : part.data.spawns) {
            EXPECT_EQ(s.position.y, 41) << "on the flat ground";
            EXPECT_EQ(s.description.itemId, PartFixture::kModelItem);
            ASSERT_EQ(s.description.loot.size(), 1u);
            // The spawn shows one item and yields another: itemId is the model that stands there,
            // while the loot is the objective's item at full chance.
            EXPECT_EQ(s.description.loot[0], (std::pair<uint64_t, double>{TableLookup::kLootItem, 1.0}));
            const bool turned = (s.description.kind & 1) != 0;
            // The low kind bit marks a turned model, whose extent along x is then 2 instead of 6.
            EXPECT_EQ(s.size.x, turned ? 2u : 6u);
            EXPECT_TRUE(f.grid.Intersects(s.position, {1, 1, 1}, 8, {})) << "the model's box is taken";
        }
    }
}

TEST(ObjectivePlacement, ReuseOfAnEarlierPart) {
    ObjectiveFixture f;
    // Objective 0 of quest 77 placed 4 NPCs; objective 3 of this quest took them over from it.
    PartRegistryEntry_t earlier;
    // The source names the part's kind, number and quest, and the ids it was made for. The first
    // of those ids, 5000, comes back below as the faction of the reused spawns.
    earlier.source = {uint8_t(EQuestPartKind::Objective), 0, 77, {5000}, 0, 40};
    earlier.part.data.needed = earlier.part.data.maximum = 4;
    earlier.part.data.spawns.resize(4);
    earlier.part.entity.flags = 0x40000;
    f.state.partRegistry[{uint8_t(EQuestPartKind::Objective), 0, 77}] = earlier;
    GeneratedQuestPart_t own;
    own.data.sourceType = 1;
    own.data.source = earlier.source;
    f.state.parts.push_back(own);
    // Maps objective 3 to entry 0 of state.parts, the part pushed just above. Its source leads on
    // to quest 77, which is what the second case follows.
    f.state.ownPartIndex[{uint8_t(EQuestPartKind::Objective), 3}] = {earlier.source, 0};

    const std::unique_ptr<QuestObjectiveKillNpcs> kill4 = Kill(4), kill5 = Kill(5);
    const QuestObjectiveKillNpcs &needs4 = *kill4, &needs5 = *kill5;
    QuestObjectiveCollectItemDrop collect;
    collect.count = 3;
    collect.decisionBranches = {0};
    Quest source;
    source.id = 77;
    // The quest holds a plain pointer, so kill4 has to stay alive for as long as the cases look
    // the quest up.
    source.objectives = {kill4.get()};

    struct Case {
        const char* name;
        const QuestObjective* objective;
        QuestObjectiveReuseInfo_t reference;
        uint64_t itemId;
        bool ok;
        const char* ending;
        double chance;
    };
    // A reference starts with 1 for an objective and 2 for an end, which is not the numbering of
    // EQuestPartKind. The all-ones quest id means the quest being generated. Objective 9 has no
    // index entry and quest 77 has no end part, so both are not found; a need of 5 exceeds the 4
    // earlier spawns.
    for (const Case& c : std::initializer_list<Case>{
             {"objective of quest 77", &needs4, {1, 0, 77}, 0, true, "", 0},
             {"own objective, followed to its source", &needs4, {1, 3, ~uint64_t(0)}, 0, true, "", 0},
             {"a part never generated", &needs4, {1, 9, ~uint64_t(0)}, 0, false, ": Not found.", 0},
             {"too few spawns", &needs5, {1, 0, 77}, 0, false, ": Too few spawnpoints.", 0},
             {"drops of 3 from 4 kills", &collect, {1, 0, 77}, TableLookup::kLootItem, true, "", 1.0},
             {"an end is no objective", &collect, {2, 0, 77}, TableLookup::kLootItem, false, ": Not found.", 0},
         }) {
        // Parts of earlier successful cases stay in the list, so the new part is found at the old
        // size rather than at 0.
        const size_t before = f.state.parts.size();
        QuestObjectivePlacement_t placement = f.Placement(*c.objective, 6);
        placement.findQuest = [&source](uint64_t id) { return id == 77 ? &source : nullptr; };
        bool ok = false;
        const std::string log = LoggedBy([&] {
            ok = ReuseStructureForObjective(f.state, placement, c.reference, c.objective->GetNeededAmount(), c.itemId);
        });
        EXPECT_EQ(ok, c.ok) << c.name << "\n" << log;
        if (!c.ok) {
            // A refused reuse must leave the list as it was, besides logging the reason.
            EXPECT_EQ(f.state.parts.size(), before) << c.name;
            EXPECT_NE(log.find(std::string("Failed to generate quest 500: Cannot reuse for quest objective 6") + c.ending),
                      std::string::npos)
                << c.name << "\n" << log;
            continue;
        }
        ASSERT_GT(f.state.parts.size(), before) << c.name;
        const GeneratedQuestPart_t& part = f.state.parts[before];
        EXPECT_EQ(part.data.sourceType, 1u) << c.name;
        EXPECT_EQ(part.data.source.questId, 77u) << c.name;
        EXPECT_EQ(part.entity.objective, 6u) << c.name;
        // Bit 0x40000 comes from the earlier part's flags, and 0x10000 is set for the new one.
        EXPECT_EQ(part.entity.flags & 0x50000, 0x50000u) << "the reused record's anchor bit stays";
        // With an item to collect, the part gets its own copies of the four spawns so that they
        // can carry loot. Without one it keeps no spawns and refers to its source alone.
        if (c.itemId) {
            ASSERT_EQ(part.data.spawns.size(), 4u) << c.name;
            EXPECT_EQ(part.data.spawns[0].description.loot[0].second, c.chance) << c.name;
            EXPECT_EQ(part.data.spawns[0].description.faction, 5000u) << "the source's first id";
        } else {
            EXPECT_TRUE(part.data.spawns.empty()) << c.name;
        }
    }
}

} // namespace
