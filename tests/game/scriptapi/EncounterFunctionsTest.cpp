/*
 * Drives the script calls on encounters, scenarios, linked quests, placed effects and combat
 * objects against one hand-built dungeon run, and checks the returned text and the state behind
 * it. EncounterFunctions registers the run, puts two NPCs in its first encounter and binds the
 * script names; EncounterEffects adds an effect type and puts the NPC in combat. Tests write state
 * straight into the run, the quest tables or the scenario registry, and any mutex taken for that
 * is released before a script runs. The registries are reached through static calls, so what is
 * set there has to be undone for the next test.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/HostSet.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/ScenarioActions.h"
#include "game/quests/QuestRegistry.h"
#include "quests/GeneratedQuest.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptObjectExtensions.h"
#include "scripting/LuaObjectExtensions.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainEffectType.h"
#include "quests/ScenarioInfo.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "tests/support/Eventually.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "tests/game/scriptapi/ScriptWorld.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/npcs/definitions/Species.h"

// Encounters, scenario progress and instance membership as scripts read them, and the effects
// scripts place for encounters, on one registered dungeon run (id 45) of the script world.

namespace {

constexpr uint64_t kRun = 45;
// FindScenario answers for this quest alone. The run carries it only in the progress test, which
// sets run->scenario itself.
constexpr uint64_t kQuest = 700;

// Keeps nothing on record: a delete is reported as done and no run is ever listed as expired.
struct NoExpiry final : InstanceExpiryStore {
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

// A scenario whose action 5 of stage 1 reports its state's first byte of 4 as its progress.
struct CountingAction final : ScenarioActionBase {
    CountingAction() : ScenarioActionBase(5, {}, {}) {}
    // Empty state reads as 0, so the first byte is not taken from an empty span. A state of {3}
    // gives 3 of 4.
    ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override {
        return {state.empty() ? 0 : uint64_t(state[0]), 4};
    }
    EStart Start(const SharedPointer<TerrainInstance>&, Lockable&, std::vector<uint8_t>&) const override {
        return EStart::Started;
    }
};
// Two phases, of which the first alone has an action. Scripts count stages from 1, so their stage
// 1 is phases[0]. The key 5 is the number the action is also built with.
struct CountingObjective final : ScenarioObjectiveBase {
    CountingObjective() {
        phases.resize(2);
        phases[0][5] = std::make_unique<CountingAction>();
    }
    uint64_t GetDefinitionId() const override { return kQuest; }
};
struct ProgressScenario final : ScenarioActionsHost {
    CountingObjective objective;
    // The pointer stays owned by this host, which is a member of the fixture and so outlives the
    // calls of a test.
    const ScenarioObjectiveBase* FindScenario(uint64_t questId, uint16_t) override {
        return questId == kQuest ? &objective : nullptr;
    }
    // Agrees with the two phases of the objective.
    std::optional<uint64_t> GetStageCount(uint64_t, uint16_t) override { return 2; }
    bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return false; }
    void Restore(const SharedPointer<TerrainInstance>&, LOCK&) override {}
    void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&,
                     ScenarioBuffUpdates_t&) override {}
    void NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&,
                  ScenarioBuffUpdates_t&) override {}
    EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>&, uint64_t, uint16_t) override {
        return EScenarioCompletion::AlreadyDone;
    }
};

class EncounterFunctions : public ScriptWorld_f {
protected:
    // The base comes first, since the terrain, the player and npc are taken from it. The registry
    // is prepared before the run is created, and the NPCs are tied to the run after that.
    void SetUp() override {
        ScriptWorld_f::SetUp();
        InstallInstances(hosts);
        scenarioHost.emplace(scenario);
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        // The run has the same id in each test, so the registry must hold no run of an earlier
        // one.
        InstanceRegistry::Clear();
        // The lookup captures the fixture, so TearDown has to take it out before the fixture goes.
        // Any location but the terrain's own gives an empty pointer.
        InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
            return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
        });
        TerrainInstance::Data_t data;
        data.name = "Crypt";
        data.location = TerrainGeometry::LocationOf(*terrain);
        // The number given to an encounter is also its position in data.encounters, and script
        // handles use it as their index.
        auto hall = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
        // Corners and sizes are in model cells, two to a terrain unit. The second area is thus
        // centred at ((10 + 4/2)/2, (4 + 2/2)/2, (6 + 8/2)/2) = (6, 2.5, 5) with size (2, 1, 4),
        // the numbers the effect tests expect.
        hall->spawns["Pit"] = {{.facing = 3, .size = {2, 2, 2}, .corner = {0, 0, 0}},
                               {.facing = 9, .size = {4, 2, 8}, .corner = {10, 4, 6}}};
        data.encounters = {hall, std::make_shared<TerrainInstance::Encounter_t>(1, "Crown")};
        run = TerrainInstance::Create(kRun, data, 1'900'000'000);
        ASSERT_TRUE(run);
        // Three roster NPCs by id: 0x6100 (the fixture's), 0x6200 and 0x6300, the last one gone.
        second = Make(0x6200);
        ASSERT_TRUE(second);
        {
            // The encounters are guarded by the run's mutex, found by id. It is released before
            // the NPCs are locked below, so no two of these locks are held together.
            LOCK lock(TerrainInstance::GetMutex(kRun));
            TerrainInstance::EncounterData_t& hallRecord = run->encounters[0];
            for (const SharedPointer<NPC_t>& n : {npc, second})
                hallRecord.npcs[n->ID] = WeakPointer<NPC_t>(n);
            // An entry whose pointer leads nowhere: it is in the roster, but the scripts must
            // neither count it nor return it.
            hallRecord.npcs[0x6300] = WeakPointer<NPC_t>();
            // One active NPC against two living ones in the roster, so the two lookups can be told
            // apart.
            hallRecord.activeNPCs[second->ID] = WeakPointer<NPC_t>(second);
        }
        // The way back from an NPC to its encounter: without the run id and the index,
        // GetEncounter would have nothing to go by.
        for (const SharedPointer<NPC_t>& n : {npc, second}) {
            LOCK lock(n->GetMutex());
            n->TerrainInstanceID = kRun;
            n->spawn.EncounterIndex = 0;
        }
        {
            LOCK lock(second->GetMutex());
            second->SpeciesID.Set(3); // the only wolf
        }
        NameCharacter("npc", npc);
        NameCharacter("me", Self());
        Name("hall", Wrap(0));
        Name("crown", Wrap(1));
        // Index 7 is past the two encounters: a handle that leads to no encounter.
        Name("stale", Wrap(7));
        Name("wolf", SharedPointer<LuaContext::Object_t>(
                         new LuaContext::SpeciesObject(Species::GetSpecies(3))));
    }
    // The NPCs leave the run and drop their effects first, then the fixture lets go of the run,
    // and the registry is cleared last of the instance state. The base's TearDown ends the list
    // because npc still belongs to it.
    void TearDown() override {
        for (const SharedPointer<NPC_t>& n : {npc, second}) {
            LOCK lock(n->GetMutex());
            n->TerrainInstanceID = kOpen;
            n->createdTerrainEffects.clear();
            n->involvedPlayers.clear();
        }
        run = {};
        scenarioHost.reset();
        // Replaces the lookup that points into this fixture.
        InstanceRegistry::SetTerrainLookup({});
        InstanceRegistry::Clear();
        ScriptWorld_f::TearDown();
    }
    // A handle is the run and an index, and the index is not checked here, which is how "stale"
    // can be made.
    SharedPointer<LuaContext::Object_t> Wrap(uint64_t index) {
        return SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject(std::any(run), index));
    }

    TempFolder world{"tessaroth-script-instances-"};
    HostSet hosts;
    ProgressScenario scenario;
    // Optional, so that SetUp decides when the host is put in place and TearDown when it goes; as
    // a plain member it would follow the fixture's construction.
    std::optional<ScopedHost<ScenarioActionsHost>> scenarioHost;
    NoExpiry store;
    // Declared after `store`, so it is destroyed before the object it refers to.
    ScopedHost<InstanceExpiryStore> storeHost{store};
    SharedPointer<TerrainInstance> run;
    SharedPointer<NPC_t> second;
};

TEST_F(EncounterFunctions, FindsTheEncounterOfAnNpcAndItsNpcs) {
    EXPECT_EQ(Call("return IsCompleted(GetEncounter(npc)), GetEncounter(me)"), "false nil");
    // A `want` of "" means that the call returned no value at all, which the rows keep apart from
    // one returned nil. IsInInstance(hall) is such a case.
    struct Case {
        const char* call;
        const char* want;
    } cases[] = {
        {"GetEncounterNPC(hall, 0) == nil", "false"},
        {"GetCharacterType(GetEncounterNPC(hall, 1))", "'Npc'"},
        {"GetEncounterNPC(hall, 2)", "nil"}, // the third is gone, and not counted
        {"GetEncounterNPC(hall, -1)", "nil"},
        {"GetEncounterNPC(hall, wolf, 0) ~= nil, GetEncounterNPC(hall, wolf, 1)", "true nil"},
        {"GetEncounterNPC(hall, me, 0)", "nil"}, // no species
        {"GetEncounterActiveNPC(hall, 0) ~= nil, GetEncounterActiveNPC(hall, 1)", "true nil"},
        {"GetEncounterNPC(stale, 0)", "nil"},
        {"GetEncounterNPCs(crown) ~= nil", "true"}, // an empty vector, not nil
        {"GetEncounterNPCs(stale)", "nil"},
        {"IsCompleted(stale), IsCompleted(crown)", "nil false"},
        {"IsInInstance(npc), IsInInstance(me)", "true false"},
        {"IsInInstance(hall)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
    // The roster in id order: the fixture's NPC first.
    EXPECT_EQ(Call("return GetEncounterNPC(hall, 0)"), "userdata");
    {
        // Set on the run's own record after "hall" was bound: the handle must read the current
        // state, not a copy from the time it was made.
        LOCK lock(TerrainInstance::GetMutex(kRun));
        run->encounters[0].completed = true;
    }
    EXPECT_EQ(Call("return IsCompleted(hall)"), "true");
    // An NPC outside any instance has no encounter.
    {
        // Just the NPC's own run id changes; the encounter still lists it. GetEncounter therefore
        // has to start from the NPC, not from the roster.
        LOCK lock(second->GetMutex());
        second->TerrainInstanceID = kOpen;
    }
    NameCharacter("second", second);
    EXPECT_EQ(Call("return GetEncounter(second)"), "nil");
}

TEST_F(EncounterFunctions, ScenarioProgressIsReadByStageAndKey) {
    {
        LOCK lock(TerrainInstance::GetMutex(kRun));
        run->scenario = kQuest;
        // One stage reached, with state for two actions: 5 holds the byte 3, 6 holds nothing. The
        // objective has no action 6, so that row finds state but nobody to read it, while 9 has no
        // state at all. Stage 2 exists in the objective but not here.
        run->stages = {{{5, {3}}, {6, {}}}};
    }
    Name("scenario", SharedPointer<LuaContext::Object_t>(
                         new Lua::ScenarioInfoObject(std::any(run), std::any(terrain))));
    struct Case {
        const char* call;
        const char* want;
    } cases[] = {
        {"GetScenarioActionProgress(scenario, 1, 5)", "3 4"},
        {"GetScenarioActionProgress(scenario, '1', '5')", "3 4"},
        {"GetScenarioActionProgress(scenario, 0, 5)", ""}, // stages count from 1
        {"GetScenarioActionProgress(scenario, 2, 5)", ""}, // not reached
        {"GetScenarioActionProgress(scenario, 1, 9)", ""}, // no state
        {"GetScenarioActionProgress(scenario, 1, 6)", ""}, // the action does not answer
        {"GetScenarioActionProgress(hall, 1, 5)", ""},
        {"GetScenarioActionProgress(scenario, 1)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
}

TEST_F(EncounterFunctions, RelatedQuestsAreFoundThroughLinksThenThroughTheLinkIndex) {
    // Generated quests 10 -> 11 -> 12 -> 10 (a ring of links, quest ids 100 to 102), 20 (quest
    // id 200) links to 10, and 30 (quest id 300) stands alone.
    QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
    // Must run with generatedLock held, as it is below. Clang's thread safety analysis looks at a
    // lambda's body by itself and does not see the caller's lock, so it is turned off here.
    auto add = [&](uint64_t id, uint64_t questId, std::vector<uint64_t> links) NO_THREAD_SAFETY_ANALYSIS {
        // The address is handed back and kept in the link index, so it has to stay valid while
        // further quests are added.
        GeneratedQuest& quest = tables.generated[id];
        quest.generatedId = id;
        quest.questId = questId;
        for (uint64_t to : links)
            quest.links.push_back({.kind = 0, .part = 0, .generatedId = to});
        return &quest;
    };
    {
        // generatedLock is taken first and linkLock inside it.
        LOCK hold(tables.generatedLock);
        add(10, 100, {11});
        add(11, 101, {12});
        add(12, 102, {10});
        const GeneratedQuest* linker = add(20, 200, {10});
        add(30, 300, {});
        LOCK links(tables.linkLock);
        // Following links forward from 10 passes 11 and 12 and returns to 10, never 20. This
        // reverse entry is the sole way from the ring to quest 200; the ring's own links are left
        // out of the index.
        tables.links[10].linkers.push_back(linker);
    }
    // A destructor, so the shared tables are reset however the test ends. It is declared after the
    // block above, whose locks are free again by then.
    struct Cleanup {
        ~Cleanup() { QuestRegistry::ResetForTests(); }
    } cleanup;
    // The first number is the generated id, not the quest id. "plain" names the same quest as
    // "ring" and differs just in the last argument, the flag.
    Name("ring", SharedPointer<LuaContext::Object_t>(new Lua::QuestIDObject(10, 2, 1)));
    Name("alone", SharedPointer<LuaContext::Object_t>(new Lua::QuestIDObject(30, 2, 1)));
    Name("plain", SharedPointer<LuaContext::Object_t>(new Lua::QuestIDObject(10, 2, 0)));
    // The wanted quest id may be text, with leading spaces and trailing letters ignored: ' 200x'
    // is 200. 999 is in no table, and 300 is there but not linked to the ring, so for both the
    // search must end with nil although the links run in a circle.
    struct Case {
        const char* call;
        const char* want;
    } cases[] = {
        {"GetRelatedQuest(ring, 102) ~= nil", "true"},     // two links on
        {"GetRelatedQuest(ring, '100') ~= nil", "true"},   // itself
        {"GetRelatedQuest(ring, ' 200x') ~= nil", "true"}, // through the index
        {"GetRelatedQuest(ring, 999)", "nil"},             // the ring ends the walk
        {"GetRelatedQuest(ring, 300)", "nil"},
        {"GetRelatedQuest(alone, 300) ~= nil, GetRelatedQuest(alone, 100)", "true nil"},
        {"GetRelatedQuest(plain, 100)", "nil"}, // the flag is not set
        {"GetRelatedQuest(ring)", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
}

class EncounterEffects : public EncounterFunctions {
protected:
    void SetUp() override {
        EncounterFunctions::SetUp();
        // Filled through a pointer to non-const, then kept as `type`, through which it can no
        // longer be changed.
        SharedPointer<TerrainEffectType> made(new TerrainEffectType);
        // The same number is given to the script object below and is the key under which the NPC
        // files the effects it owns.
        made->id = 56;
        made->size = {3, 3, 3};
        made->direction = {1, 0, 0};
        type = made;
        Name("zone", SharedPointer<LuaContext::Object_t>(new Lua::TerrainEffectTypeObject(56, std::any(type))));
        LOCK lock(npc->GetMutex());
        // Without an entry here npc would count as out of combat and AddEffect would refuse it, as
        // it does the player.
        npc->involvedPlayers[77] = ~uint64_t(0); // in combat
    }
    // Returns a copy of the list, so the effects can be looked at after the lock is gone; the
    // shared pointers keep them alive. No entry for the type reads as an empty list.
    std::vector<SharedPointer<TerrainEffect>> Owned() {
        LOCK lock(npc->GetMutex());
        auto found = npc->createdTerrainEffects.find(56);
        return found == npc->createdTerrainEffects.end() ? std::vector<SharedPointer<TerrainEffect>>{} : found->second;
    }

    SharedPointer<const TerrainEffectType> type;
};

TEST_F(EncounterEffects, AddEffectUsesEachAreaOnceThenTheCharacter) {
    // Five effects for two areas: one goes to each area and the remaining three to the character.
    EXPECT_EQ(Call("return AddEffect(hall, npc, zone, 'Pit', 5)"), "true");
    std::vector<SharedPointer<TerrainEffect>> effects = Owned();
    ASSERT_EQ(effects.size(), 5u);
    // Compared as a set, because the order in which the areas are used is left open.
    std::set<std::tuple<double, double, double>> onAreas;
    for (size_t i = 0; i < 2; ++i)
        onAreas.insert({effects[i]->position.x, effects[i]->position.y, effects[i]->position.z});
    EXPECT_EQ(onAreas, (std::set<std::tuple<double, double, double>>{{0.5, 0.5, 0.5}, {6, 2.5, 5}}));
    for (size_t i = 0; i < 2; ++i) {
        // The x position tells which area an effect got, and with it the size and direction to
        // expect: sizes are halved into terrain units, and the direction follows the area's
        // facing, 3 or 9.
        const bool first = effects[i]->position.x == 0.5;
        EXPECT_EQ(effects[i]->size, first ? VECTOR3<double>(1, 1, 1) : VECTOR3<double>(2, 1, 4));
        EXPECT_EQ(effects[i]->direction, first ? VECTOR3<double>(0, -1, 0) : VECTOR3<double>(0, 0, -1));
    }
    for (size_t i = 2; i < 5; ++i) {
        // The type is 3 high, so the centre lies 1.5 above the character's feet.
        EXPECT_EQ(effects[i]->position, (VECTOR3<double>{10, 1.5, 10})) << "at the character, raised by half";
        EXPECT_EQ(effects[i]->size, type->size);
        EXPECT_EQ(effects[i]->instanceId, kRun);
    }
    std::set<uint64_t> ids;
    for (const auto& e : effects)
        ids.insert(e->id);
    EXPECT_EQ(ids.size(), 5u);

    // The third owned effect is index 1 once the first has finished.
    effects[0]->Finish();
    // Four of the five are left, so 3 is the last index and 4 is past the end.
    EXPECT_EQ(Call("return GetCombatEffect(npc, zone, 3), GetCombatEffect(npc, zone, 4)"), "userdata nil");
    EXPECT_EQ(Owned().size(), 4u) << "the finished one is dropped";
    EXPECT_EQ(Call("return GetCombatEffect(npc, zone, -1), GetCombatEffect(me, zone, 0)"), "nil nil");
}

TEST_F(EncounterEffects, AddEffectRefusesBadCountsAndCharactersOutOfCombat) {
    // `owned` is the running total after the row, not what the row adds, so the order of the rows
    // matters.
    struct Case {
        const char* call;
        const char* want;
        size_t owned;
    } cases[] = {
        {"AddEffect(hall, npc, zone, 'Pit', -1)", "false", 0},
        {"AddEffect(hall, npc, zone, 'Pit', 0/0)", "false", 0},
        {"AddEffect(hall, npc, zone, 'Pit', 0)", "true", 0},
        {"AddEffect(stale, npc, zone, 'Pit')", "false", 0},
        {"AddEffect(hall, npc, hall, 'Pit')", "false", 0},
        {"AddEffect(hall, npc, zone, 'Nowhere')", "true", 1}, // at the character
        {"AddEffect(hall, npc, zone, 'Pit', 4e9)", "true", 65}, // capped
        {"AddEffect(hall, me, zone, 'Pit')", "false", 65},      // out of combat
    };
    // The total shows the rules: a missing count means 1, and 4e9 is cut to 64, which takes the 1
    // from the row before to 65. NaN is refused here instead of being read as 0.
    for (const Case& c : cases) {
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
        EXPECT_EQ(Owned().size(), c.owned) << c.call;
    }
    EXPECT_EQ(Call("return GetCombat(npc) ~= nil, GetCombat(me), GetCombatObject(npc, 'Totem', 0)"), "true nil nil");
}

TEST_F(EncounterEffects, ScriptDataLivesWithTheEncounterTheRunAndTheCombatant) {
    // SetData and GetData need these extensions. They are installed by pointer for the whole
    // process and taken out again at the end of the test.
    Lua::InstallObjectExtensions(&ScriptApiObjectExtensions());
    Name("scenario", SharedPointer<LuaContext::Object_t>(
                         new Lua::ScenarioInfoObject(std::any(run), std::any(terrain))));
    // One key with a different value per holder, so that data ending up in the wrong place would
    // show. The reads are in a second call, so the data must outlive the call that wrote it.
    EXPECT_EQ(Call("return SetData(hall, 'k', 5), SetData(scenario, 'k', 6), SetData(GetCombat(npc), 'k', 7), "
                   "SetData(stale, 'k', 1)"),
              "true true true false");
    EXPECT_EQ(Call("return GetValue(GetData(hall, 'k')), GetValue(GetData(scenario, 'k')), GetValue(GetData(npc, 'k')), "
                   "GetData(crown, 'k')"),
              "5 6 7 nil")
        << "each encounter keeps its own; a combat handle reaches its character's";
    Lua::InstallObjectExtensions(nullptr);
}

// A character's combat objects: three placements of one name, the middle one with real blocks.
TEST_F(EncounterEffects, CombatObjectsAreHandedOutInPlacementOrderAndRemovedWithTheirBlocks) {
    constexpr TerrainRecords::BlockDataType kTotem = 0x20000009;
    // Reads one cell of the row at y 60, z 40, with a cursor of its own for each read and the
    // chunk loaded if need be.
    const auto read = [&](int64_t x) {
        TerrainRecords::BlockCursor_t cursor;
        cursor.load = true;
        TerrainRecords::BlockDataType value = 0;
        EXPECT_EQ(TerrainBlocks::GetBlock(*terrain, ModelPosition(x, 60, 40), &value, nullptr, nullptr, nullptr,
                                          EChunkLock::BlockShared, cursor),
                  TerrainRecords::EGetBlockResult::Block);
        return value;
    };
    // Taken before anything is built, as the value the cells must return to.
    const TerrainRecords::BlockDataType air = read(40);
    // Sets two cells under the given placement number, then files a record with the same corner
    // and size. The two must agree, as removal goes by the record. A failed ASSERT leaves this
    // lambda, not the test.
    const auto build = [&](uint64_t placement) {
        for (int64_t x = 40; x < 42; ++x) {
            uint8_t used = 0;
            ASSERT_TRUE(TerrainEdits::UpdateBlock(*terrain, {}, {x, 60, 40}, nullptr,
                                                  TerrainRecords::BlockEdit::kChangeSticky, &kTotem,
                                                  TerrainRecords::kEveryPhaseCopy, kOpen, used, placement)
                            .first);
        }
        LOCK lock(npc->GetMutex());
        npc->combatObjects["Totem"][placement] = {{kOpen, WeakPointer<Terrain>(terrain), {2, 1, 1}, {40, 60, 40}}};
    };
    // Lists the numbers left under the name. Subscripting makes an empty entry when there is none,
    // so a name with nothing left reads as an empty list.
    const auto placements = [&] {
        LOCK lock(npc->GetMutex());
        std::vector<uint64_t> numbers;
        for (const auto& [number, records] : npc->combatObjects["Totem"])
            numbers.push_back(number);
        return numbers;
    };
    // All three cover the same two cells with the same block. Taking one away shows the next, and
    // air returns when the last is withdrawn.
    build(3);
    build(7);
    build(9);
    // With three placements the indexes run from 0 to 2, so 3 is already past the end.
    EXPECT_EQ(Call("return GetCombatObject(npc, 'Totem', -1), GetCombatObject(npc, 'Nope', 0), "
                   "GetCombatObject(npc, 'Totem', 3), GetCombatObject(me, 'Totem', 0)"),
              "nil nil nil nil");
    // Indexes round to the nearest, halves to even: 2.5 is the third, 0.5 the first.
    Call("Remove(GetCombatObject(npc, 'Totem', 2.5))");
    EXPECT_EQ(placements(), (std::vector<uint64_t>{3, 7}));
    EXPECT_EQ(read(40), kTotem) << "7 still stands on top of 3";
    Call("Remove(GetCombatObject(npc, 'Totem', 0.5))");
    EXPECT_EQ(placements(), (std::vector<uint64_t>{7}));
    EXPECT_EQ(read(41), kTotem);
    // A handle outlives its entry: removing twice takes nothing more away.
    EXPECT_EQ(Call("local o = GetCombatObject(npc, 'Totem', 0) Remove(o) Remove(o) return GetCombatObject(npc, 'Totem', 0)"),
              "nil");
    EXPECT_EQ(read(40), air);
    EXPECT_EQ(read(41), air);

    // With a delay the blocks go later, on the slow scheduler; a negative or huge delay is bounded.
    build(11);
    Call("Remove(GetCombatObject(npc, 'Totem', 0), 150)");
    EXPECT_TRUE(placements().empty()) << "the entry goes at once";
    EXPECT_EQ(read(40), kTotem) << "the blocks stay for the delay";
    // Polled, because the removal happens on the scheduler some time after the call has returned.
    EXPECT_TRUE(Eventually([&] { return read(40) == air && read(41) == air; }));
    build(12);
    Call("Remove(GetCombatObject(npc, 'Totem', 0), -5)");
    EXPECT_EQ(read(40), air) << "a negative delay is none";
    build(13);
    // Taken as it stands, 1e12 ms would be more than 31 years.
    Call("Remove(GetCombatObject(npc, 'Totem', 0), 1e12)");
    EXPECT_TRUE(placements().empty());
    EXPECT_EQ(read(40), kTotem) << "the longest delay is some 24 days";
    // The delayed removal will not come during the test and the entry is already gone, so the
    // blocks of placement 13 are withdrawn by hand.
    uint8_t used = 0;
    for (int64_t x = 40; x < 42; ++x)
        TerrainEdits::UpdateBlock(*terrain, {}, {x, 60, 40}, nullptr, TerrainRecords::BlockEdit::kChangeSticky,
                                  &TerrainRecords::kWithdrawOverride, TerrainRecords::kEveryPhaseCopy, kOpen, used, 13);
}

// One effect over the scenario's named effect spawn point, its zones following the run's player.
TEST_F(EncounterEffects, TheScenarioFormPlacesOneEffectOverTheRunsSpawnPoint) {
    SharedPointer<TerrainEffectType> made(new TerrainEffectType);
    made->id = 57;
    // Two zones and two models, so the effect must come out with two of each; one of the model
    // names has no entry in the scenario's data.
    made->movingDamageZones = {{}, {}};
    made->modelPositions = {{1, "Altar"}, {1, "Nowhere"}};
    SharedPointer<const TerrainEffectType> flames(made);
    Name("flames", SharedPointer<LuaContext::Object_t>(new Lua::TerrainEffectTypeObject(57, std::any(flames))));
    Name("scenario", SharedPointer<LuaContext::Object_t>(
                         new Lua::ScenarioInfoObject(std::any(run), std::any(terrain))));
    EXPECT_EQ(Call("return AddEffect(scenario, flames, 'Flames')"), "false") << "the run's scenario has no entry";

    ScenarioInfo_t info;
    // The same corner and size as the second 'Pit' area, so the effect is again centred at (6,
    // 2.5, 5) with size (2, 1, 4).
    info.spawnpoints[{"Flames", 0, kScenarioEffectSpawn}] = {{.location = TerrainGeometry::LocationOf(*terrain),
                                                              .x = 10,
                                                              .y = 4,
                                                              .z = 6,
                                                              .sizeX = 4,
                                                              .sizeY = 2,
                                                              .sizeZ = 8}};
    info.models["Altar"] = {
        {.sizes = {1, 2, 3}, .position = {7, 8, 9}, .location = TerrainGeometry::LocationOf(*terrain)}};
    // Filed under the run's name, by which the call finds it: the same script is refused before
    // this line and accepted after it.
    ScenarioInfoRegistry::Insert(run->name, info);
    {
        LOCK lock(TerrainInstance::GetMutex(kRun));
        // The player has to be in the run before the effect is placed, or its zones would have
        // nobody to follow.
        run->players[PlayerAsCharacter(*player).GetID()] = WeakPointer<Player_t>(player);
    }
    // Tried after the data is in place, so that these refusals come from the arguments and not
    // from missing data.
    struct Case {
        const char* call;
        const char* want;
    } refused[] = {
        {"AddEffect(scenario, flames, 'Smoke')", "false"}, // no such spawn point
        {"AddEffect(scenario, hall, 'Flames')", "false"},
        {"AddEffect(hall, flames, 'Flames')", "false"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(Call(std::string("return ") + c.call), c.want) << c.call;
    EXPECT_EQ(Call("return AddEffect(scenario, flames, 'Flames')"), "true");

    std::vector<SharedPointer<TerrainEffect>> placed;
    {
        // Keeps the chunk's entity lock while the effects are read; it ends with the scope. The
        // shared pointers copied into `placed` are used after that.
        TerrainRecords::LockSlot_t lock;
        TerrainRecords::ChunkContainer_t* chunk =
            TerrainChunkAccess::GetChunk(*terrain, TerrainGeometry::ChunkKeyOf(*terrain, 6, 5),
                                         {.load = true,
                                          .requireComplete = true,
                                          .lock = EChunkLock::EntityShared,
                                          .lockSlot = &lock,
                                          .instanceId = kRun});
        ASSERT_NE(chunk, nullptr);
        // Goes through all copies in the chunk and picks by type, so a second effect in another
        // copy would break the count of one.
        for (auto& [index, copy] : chunk->phaseCopies)
            for (auto& [id, effect] : copy.effects)
                if (effect->type == flames)
                    placed.push_back(effect);
    }
    ASSERT_EQ(placed.size(), 1u);
    const TerrainEffect& effect = *placed[0];
    EXPECT_EQ(effect.position, (VECTOR3<double>{6, 2.5, 5}));
    EXPECT_EQ(effect.size, (VECTOR3<double>{2, 1, 4}));
    EXPECT_EQ(effect.direction, (VECTOR3<double>{0, 1, 0}));
    EXPECT_EQ(effect.instanceId, kRun);
    // No character owns an effect placed by the scenario, unlike those filed on the NPC in the
    // other form.
    EXPECT_FALSE(effect.owner.Lock());
    ASSERT_EQ(effect.zones.size(), 2u);
    for (const TerrainEffect::ZoneState_t& zone : effect.zones) {
        EXPECT_EQ(zone.followed.Lock(), Self()) << "one player: every zone follows it";
        EXPECT_EQ(zone.ring[0], (VECTOR3<double>{6, 1.5, 5})) << "from the effect's floor";
    }
    ASSERT_EQ(effect.models.size(), 2u);
    EXPECT_EQ(effect.models[0].cell, (VECTOR3<int64_t>{7, 8, 9}));
    EXPECT_EQ(effect.models[0].values, (std::array<uint32_t, 3>{1, 2, 3}));
    // A name without data keeps its slot, with -1 for the cell and 0 for the values, so the models
    // stay in line with modelPositions.
    EXPECT_EQ(effect.models[1].cell, (VECTOR3<int64_t>{-1, -1, -1}));
    EXPECT_EQ(effect.models[1].values, (std::array<uint32_t, 3>{0, 0, 0}));
}

} // namespace
