// The end of an engagement with the achievements, loot tables, items and chest models as the
// server loads them: a completion gives each participant what its objectives gathered during the
// fight and its own roll of the encounter's loot, and the loot lands in a chest on one of the
// encounter's spots; a reset gives nothing and places nothing.
#include <gtest/gtest.h>

#include "core/Mutex.h"
#include "game/instances/EncounterAchievements.h"
#include "game/instances/EncounterConclusion.h"
#include "game/instances/EncounterRuntime.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/Achievement.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainModel.h"
#include "tests/terrain/OneCellModel.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerRecords.h"
#include "world/players/QuestEncounterHost.h"

namespace encounter_conclusion_test {

// The run is the open world's record, so that the chest lands in the fixture's own chunks.
constexpr uint64_t kRun = TerrainRecords::kOpenWorld;
// These ids are written out again as literals in the XML of SetUp, which cannot use the constants;
// change both together or the lookups miss.
constexpr uint64_t kGem = 940;
constexpr uint64_t kStone = 941; // not a model item
constexpr uint64_t kChest = 870;

// Reports no quest progress for a defeat and leaves each looted item as it is, so what the tests
// find in a chest comes from the loot table alone.
struct QuietQuests final : QuestEncounterHost {
    bool EncounterDefeated(Player_t&, const std::string&, AtomicPlayerActionParts&) override { return false; }
    void EncounterLootReceived(Player_t&, const std::string&, InventoryItem_t&, AtomicPlayerActionParts&) override {}
};

// A test goes through the same steps each time: Join puts players in the run, Engage opens the
// fight, the runtime's ticks turn players into participants, Defeat completes the record, and
// Conclude hands out the results. Leaving out Defeat makes the conclusion a reset.
class EncounterConclusion_f : public NpcAiTick_f {
protected:
    void SetUp() override {
        NpcAiTick_f::SetUp();
        // The model file is written before the item table is initialised, since the Chest item
        // names it.
        const std::vector<uint8_t> model = OneCellModelFile();
        data.Put("chest.model", std::string(model.begin(), model.end()));
        data.Put("items.xml", R"(<Items><item Name="Gem" ID="940" Type="item" Quality="rare"/>
            <item Name="Stone" ID="941" Type="item" Quality="common"/>
            <item Name="Chest" ID="870" Type="model"><fileName>chest.model</fileName></item></Items>)");
        // The item, loot and achievement tables belong to the process and not to the fixture, so
        // whatever an earlier test loaded is dropped first.
        ItemManager::Reset();
        ItemManager::Initialize1(data.Folder());
        data.Put("loottables.xml", R"(<lootTables><lootTable ID="Gems"><item ID="940"/></lootTable></lootTables>)");
        ASSERT_TRUE(LootTable::Initialize(data.Folder()));
        // A compound objective that needs two updates of the fight, and the plain defeat.
        data.Put("achievements.xml", R"(<achievements><category>
            <achievement ID="1"><objective><event Name="DefeatEncounter:Crypt:Hall">
                <condition Name="EncounterUpdate" Count="2"/></event></objective></achievement>
            <achievement ID="2"><objective><event Name="DefeatEncounter:Crypt:Hall"/></objective></achievement>
            </category></achievements>)");
        ASSERT_TRUE(Achievement::Initialize(data.Folder()));
        // The chunk has to be there in full before a test sets or looks up a model; a null result
        // ends the set-up here instead of showing up later as a missing chest.
        ASSERT_NE(TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true, .requireComplete = true}), nullptr);

        definition = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
        auto tables = std::make_shared<LootList_t>();
        // A table of one item, with an amount of 1 at 1.0, leaves the roll a single outcome. That
        // is why the tests can expect exactly one gem per participant.
        tables->emplace_back(LootTable::GetLootTable("Gems"), LootTable::Amounts_t{{1, 1.0}});
        definition->loot = tables;
        run->id = kRun;
        // The run's name and the encounter's name form the event the achievements wait for,
        // DefeatEncounter:Crypt:Hall; renaming either one here means renaming it in the XML.
        run->name = "Crypt";
        run->encounters.emplace_back(kRun, definition);
        npc->Flags = npc->VisibleFlags = 2; // hostile to everyone
    }
    void TearDown() override {
        {
            // The record is emptied under the instance's mutex, as everywhere else it is touched,
            // and before the base fixture takes down the NPC and players it refers to.
            LOCK held(TerrainInstance::GetMutex(kRun));
            run->encounters.clear();
            run->players.clear();
        }
        NpcAiTick_f::TearDown();
        Achievement::ClearAll();
        LootTable::ClearAll();
        ItemManager::Reset();
    }
    // Callers hold the instance's mutex for as long as they use the reference, which is valid only
    // until TearDown clears the list.
    TerrainInstance::EncounterData_t& Record() { return run->encounters[0]; }
    // Adding the NPC is what starts the engagement. Count and tickets are read back under the same
    // lock, so they belong to this very fight: with ticketsIssued at 1, the identity carries
    // tickets 0 and 1.
    EncounterEngagement_t Engage() {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().AddNPC({npc->ID, WeakPointer<NPC_t>(npc), true}, 1000);
        return {kRun, Record().engageCount, Record().ticketsIssued - 1, Record().ticketsIssued, 1000, definition};
    }
    // The run gets only a weak pointer, under the character's id. Joining does not make the player
    // a participant yet; the next tick of the engagement does.
    void Join(const SharedPointer<Player_t>& p) {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->players[PlayerAsCharacter(*p).GetID()] = WeakPointer<Player_t>(p);
    }
    // The NPC is the only one Engage adds, so its defeat alone completes the encounter. The id has
    // to be the one given to Engage.
    void Defeat() {
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().NPCDefeated({npc->ID, WeakPointer<NPC_t>(npc), true});
        ASSERT_TRUE(Record().IsCompleted());
    }
    // An entry in the progress is not enough: one whose value is 0 counts as not earned.
    bool Earned(const SharedPointer<Player_t>& p, uint64_t achievement) {
        LOCK held(PlayerMutex(*p));
        auto found = ProgressOf(*p).achievements.find(achievement);
        return found != ProgressOf(*p).achievements.end() && found->second.value != 0;
    }
    // The loot record of the model at `cell`, or null when no model or no loot stands there.
    std::shared_ptr<AdditionalModelDataLoot_t> ChestAt(VECTOR3<int64_t> cell, uint64_t* itemId = nullptr) {
        // The position takes the height third, so cell {14, 70, 14} is looked up as 14, 14, 70.
        // The phase set has every bit on, so that no phase hides the model from the search.
        TerrainRecords::ModelInfo_t found;
        if (!TerrainBlocks::FindModelAt(*terrain, {cell.x, cell.z, int32_t(cell.y), -1}, PhaseSet_t{~uint64_t(0)}, kRun,
                                        found))
            return nullptr;
        // Written as soon as a model is found, even if it turns out to hold no loot; without a
        // model the caller's value stays untouched.
        if (itemId)
            *itemId = found.desc.item ? found.desc.item->id : 0;
        // The first loot record is handed out as a copy. A test may therefore use
        // personalLoot[id], which adds an empty entry for an absent id, without changing the model
        // in the terrain.
        for (const SharedPointer<AdditionalModelData_t>& record : found.desc.additionalModelData)
            if (const auto* loot = dynamic_cast<const AdditionalModelDataLoot_t*>(record.get()))
                return std::make_shared<AdditionalModelDataLoot_t>(*loot);
        return nullptr;
    }
    // Order and duplicates are kept and stack sizes ignored, so a comparison with {kGem} demands
    // exactly one stack.
    static std::vector<uint64_t> Ids(const std::vector<InventoryItem_t>& stacks) {
        std::vector<uint64_t> ids;
        for (const InventoryItem_t& stack : stacks)
            ids.push_back(stack.id);
        return ids;
    }

    // The order of these members matters: each host object stands before the ScopedHost that
    // installs it, and the jobs before the runtime that refers to them, so that the users are
    // destroyed first.
    SharedPointer<TerrainInstance> run{new TerrainInstance()};
    std::shared_ptr<TerrainInstance::Encounter_t> definition;
    EncounterAchievements achievements;
    ScopedHost<EncounterAchievementHost> achievementHost{achievements};
    QuietQuests quests;
    ScopedHost<QuestEncounterHost> questHost{quests};
    ItemTableModelItems modelItems;
    ScopedHost<ModelItemHost> modelItemHost{modelItems};
    EncounterJobs_t jobs;
    // The lookups capture this and read run and terrain when called. The members are built before
    // SetUp runs, so a terrain copied here would be taken too early.
    EncounterRuntime runtime{[this](uint64_t id) { return id == kRun ? run : SharedPointer<TerrainInstance>(); },
                             [this](const TerrainInstance&) { return terrain; }, jobs};
    ScopedHost<EncounterRuntimeHost> runtimeHost{runtime};
};

// Two participants: the one who fought through two updates earns the compound objective, the
// late one only the plain defeat; each gets its own gem in the chest, and a player of the run who
// took no part gets nothing.
TEST_F(EncounterConclusion_f, ACompletionGivesEachParticipantItsAchievementsAndLootInTheChest) {
    definition->lootModels.push_back({kChest, 1, {14, 70, 14}});
    SharedPointer<Player_t> early = Player(95, {11, 0, 10}), late = Player(96, {12, 0, 10}), onlooker = Player(97, {13, 0, 10});
    Join(early);
    const EncounterEngagement_t id = Engage();
    auto engagement = runtime.MakeEngagement(id);
    ASSERT_TRUE(runtime.Tick(*engagement, 1, TIME(0))); // early joins
    // Updates count from the tick after the one that joins a player. Early gets ticks 2, 3 and 4,
    // which meets the count of 2; late joins on tick 3 and gets only tick 4.
    ASSERT_TRUE(runtime.Tick(*engagement, 2, TIME(0)));
    Join(late);
    ASSERT_TRUE(runtime.Tick(*engagement, 3, TIME(0))); // early's second update; late joins
    ASSERT_TRUE(runtime.Tick(*engagement, 4, TIME(0))); // late's first
    Defeat();
    // The onlooker is in the run when the conclusion comes, but no tick follows its joining, so it
    // never becomes a participant.
    Join(onlooker);
    // Called with neither the instance's nor a player's mutex held; the helpers above have
    // released theirs.
    EncounterConclusion::Conclude({id, run, terrain});

    EXPECT_TRUE(Earned(early, 1)) << "two updates gathered";
    EXPECT_FALSE(Earned(late, 1)) << "one update is not two";
    EXPECT_TRUE(Earned(early, 2) && Earned(late, 2));
    EXPECT_FALSE(Earned(onlooker, 2));

    uint64_t chestItem = 0;
    const std::shared_ptr<AdditionalModelDataLoot_t> chest = ChestAt({14, 70, 14}, &chestItem);
    ASSERT_TRUE(chest) << "the chest stands on the spot with the loot";
    EXPECT_EQ(chestItem, kChest);
    EXPECT_EQ(Ids(chest->personalLoot[95]), std::vector<uint64_t>{kGem});
    EXPECT_EQ(Ids(chest->personalLoot[96]), std::vector<uint64_t>{kGem});
    // Asked with contains, since the subscript used for the other two would create the entry it
    // looks for.
    EXPECT_FALSE(chest->personalLoot.contains(97));
    // Comparing the whole map also rules out any further looter.
    EXPECT_EQ(chest->looterGroups, (std::map<uint64_t, uint64_t>{{95, UINT64_MAX}, {96, UINT64_MAX}}));
    EXPECT_TRUE(chest->groupLoot.empty()) << "the lists of no party hold nothing and are dropped";
    EXPECT_TRUE(chest->MayBeLootedBy(95) && !chest->MayBeLootedBy(97));
    // The conclusion leaves no participants or party loot in the record, so a later engagement
    // cannot inherit them.
    LOCK held(TerrainInstance::GetMutex(kRun));
    EXPECT_TRUE(Record().participantParties.empty() && Record().partyLoot.empty());
}

// Where the chest goes: a spot of model item 0 hands the loot to the model standing there, and
// nothing happens where none stands, for an item that is no model item, or after a reset.
TEST_F(EncounterConclusion_f, TheChestSpotDecidesWhatIsPlaced) {
    TerrainRecords::QuestInfo_t none;
    // Again the height comes third: this is the cell {20, 70, 20} of the first case's spot.
    TerrainModelPosition_t standing{20, 20, 70, 256};
    ASSERT_TRUE(TerrainEdits::SetModel(*terrain, standing, OneCellModel(), ItemManager::GetItem(kChest), 0, kChest,
                                       true, {}, kRun, false, none)
                    .first);
    // `completed` says whether the NPC is defeated before the conclusion, `chest` whether loot
    // must then be found at the spot.
    struct Case {
        const char* what;
        TerrainInstance::Encounter_t::LootModel_t spot;
        bool completed;
        bool chest;
    };
    // Each case has a cell of its own, so a chest left by one cannot satisfy another. The reset
    // names a valid chest item, which leaves the missing defeat as the only reason for nothing to
    // appear.
    for (const Case& c : std::initializer_list<Case>{{"the model standing there", {0, 0, {20, 70, 20}}, true, true},
                                                      {"no model standing there", {0, 0, {24, 70, 24}}, true, false},
                                                      {"not a model item", {kStone, 0, {26, 70, 26}}, true, false},
                                                      {"a reset", {kChest, 0, {28, 70, 28}}, false, false}}) {
        SCOPED_TRACE(c.what);
        // Set before Engage, which passes the definition on with the engagement's identity.
        definition->lootModels = {c.spot};
        SharedPointer<Player_t> p = Player(100 + players.size(), {11, 0, 10});
        Join(p);
        const EncounterEngagement_t id = Engage();
        auto engagement = runtime.MakeEngagement(id);
        // One tick is enough here: it makes the player a participant, and loot asks for no
        // updates.
        ASSERT_TRUE(runtime.Tick(*engagement, 1, TIME(0)));
        if (c.completed)
            Defeat();
        EncounterConclusion::Conclude({id, run, terrain});
        const std::shared_ptr<AdditionalModelDataLoot_t> chest = ChestAt(c.spot.corner);
        EXPECT_EQ(bool(chest), c.chest);
        if (chest) {
            EXPECT_EQ(Ids(chest->personalLoot[PlayerAsCharacter(*p).GetID()]), std::vector<uint64_t>{kGem});
        }
        LOCK held(TerrainInstance::GetMutex(kRun));
        Record().completed = false; // the next case fights again
        // Otherwise the player of this case would take part in the next fight as well.
        run->players.clear();
    }
}

// A script a condition names is asked about the participant with no lock held, with the fight's
// characters and its living roster: a yes counts the update, a no or a missing plugin does not.
struct AskedScripts final : EncounterScriptHost {
    // What one ask looked like, kept for checking after the fight. The character is a bare
    // address, meant only for comparing identity.
    struct Ask_t {
        uint64_t plugin;
        std::string function;
        uint64_t seed;
        const void* character;
        size_t characters, roster;
        bool locksHeld;
    };
    std::vector<Ask_t> asks;
    // Null until the test names the participant's mutex; until then only the instance's lock is
    // checked.
    MutexBase* participantLock = nullptr;
    // "5::Brave" gives plugin 5 and "Brave", while "Timid" goes with the default plugin. The part
    // before the colons has to begin with a number, or stoull throws.
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference, uint64_t defaultPlugin) override {
        const size_t colons = reference.find("::");
        if (colons == std::string::npos)
            return {defaultPlugin, reference};
        return {std::stoull(reference.substr(0, colons)), reference.substr(colons + 2)};
    }
    // Plugin 9 is the one that is missing.
    bool HasPlugin(uint64_t id) override { return id != 9; }
    void CallCharacterFunction(uint64_t, const std::string&, uint64_t, TIME, const EncounterInstanceHost::Character_t&,
                               const SharedPointer<TerrainInstance>&, uint64_t,
                               const std::vector<EncounterInstanceHost::Character_t>&, const SharedPointer<Terrain>&,
                               Actions_t&) override {}
    bool CallEncounterFunction(uint64_t, const std::string&, uint64_t, TIME, const SharedPointer<TerrainInstance>&,
                               uint64_t, Actions_t&) override {
        return false;
    }
    bool AskCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME,
                              const EncounterInstanceHost::Character_t& character, const SharedPointer<TerrainInstance>&,
                              uint64_t, const std::vector<EncounterInstanceHost::Character_t>& characters,
                              const std::vector<EncounterInstanceHost::Character_t>& roster,
                              Actions_t& actions) override {
        // The pointer form of any_cast gives null for another type instead of throwing, so an
        // unexpected kind of character is recorded as null and fails the comparison in the test.
        const auto* who = std::any_cast<SharedPointer<CharacterBase>>(&character);
        // The locks have to be looked at during the call itself, and the answer covers only the
        // calling thread.
        asks.push_back({plugin, function, seed, who ? who->get() : nullptr, characters.size(), roster.size(),
                        TerrainInstance::GetMutex(kRun).IsHeldByCurrentThread() ||
                            (participantLock && participantLock->IsHeldByCurrentThread())});
        // Queued, not run: the counter moves only when the caller executes the action, which needs
        // this object still alive by then.
        actions.push_back([this] { ++actionsRun; });
        // The name alone decides, not the plugin. An ask for "9::Brave" would thus get a yes, so
        // achievement 5 can stay unearned only if that ask is never made.
        return function == "Brave";
    }
    int actionsRun = 0;
};

TEST_F(EncounterConclusion_f, AConditionThatNamesAScriptCountsOnlyTheUpdatesTheScriptSaysYesTo) {
    // Drops the achievements loaded by SetUp, so that only the four below gather updates and the
    // number of asks stays predictable.
    Achievement::ClearAll();
    data.Put("achievements.xml", R"(<achievements><category>
        <achievement ID="3"><objective><event Name="DefeatEncounter:Crypt:Hall">
            <condition Name="EncounterUpdate" Count="2" Lua="5::Brave"/></event></objective></achievement>
        <achievement ID="4"><objective><event Name="DefeatEncounter:Crypt:Hall">
            <condition Name="EncounterUpdate" Count="2" Lua="Timid"/></event></objective></achievement>
        <achievement ID="5"><objective><event Name="DefeatEncounter:Crypt:Hall">
            <condition Name="EncounterUpdate" Count="2" Lua="9::Brave"/></event></objective></achievement>
        <achievement ID="6"><objective><event Name="DefeatEncounter:Crypt:Hall">
            <condition Name="EncounterUpdate" Count="2"/></event></objective></achievement>
        </category></achievements>)");
    ASSERT_TRUE(Achievement::Initialize(data.Folder()));
    AskedScripts scripts;
    ScopedHost<EncounterScriptHost> scriptHost{scripts};
    SharedPointer<Player_t> fighter = Player(98, {11, 0, 10});
    // Set before the first tick, so that every ask checks this lock too.
    scripts.participantLock = &PlayerMutex(*fighter);
    Join(fighter);
    const EncounterEngagement_t id = Engage();
    auto engagement = runtime.MakeEngagement(id);
    // Three ticks give the join and two updates. All use the same time, which the comparison of
    // seeds further down relies on.
    ASSERT_TRUE(runtime.Tick(*engagement, 1, TIME(7))); // joins
    ASSERT_TRUE(runtime.Tick(*engagement, 2, TIME(7)));
    ASSERT_TRUE(runtime.Tick(*engagement, 3, TIME(7)));
    Defeat();
    EncounterConclusion::Conclude({id, run, terrain});

    EXPECT_TRUE(Earned(fighter, 3)) << "yes to both updates";
    EXPECT_FALSE(Earned(fighter, 4)) << "the script said no";
    EXPECT_FALSE(Earned(fighter, 5)) << "no such plugin: no";
    EXPECT_TRUE(Earned(fighter, 6)) << "a condition naming no script counts every update";
    // Achievement 5 is turned away by HasPlugin and 6 names no script, which leaves 3 and 4. The
    // asks come in the order 5::Brave, Timid, 5::Brave, Timid.
    ASSERT_EQ(scripts.asks.size(), 4u) << "two conditions with a plugin, asked on each of two updates";
    for (const AskedScripts::Ask_t& ask : scripts.asks) {
        // Both sides are addresses of the CharacterBase part; the address of the whole player need
        // not be the same.
        EXPECT_EQ(ask.character, static_cast<const void*>(&PlayerAsCharacter(*fighter)));
        EXPECT_EQ(ask.characters, 1u) << "the players and NPC members of the run";
        EXPECT_EQ(ask.roster, 1u) << "the living roster";
        EXPECT_FALSE(ask.locksHeld) << "neither the instance's nor the participant's lock";
    }
    EXPECT_EQ(scripts.asks[0].plugin, 5u);
    EXPECT_EQ(scripts.asks[1].plugin, 0u) << "a bare name is the first plugin's";
    EXPECT_EQ(scripts.asks[1].function, "Timid");
    EXPECT_NE(scripts.asks[0].seed, scripts.asks[1].seed) << "each ask takes the next seed";
    // Asks 0 and 2 are the same condition on two successive ticks, both at TIME(7).
    EXPECT_EQ(scripts.asks[0].seed, scripts.asks[2].seed) << "every tick starts from its own time";
    EXPECT_EQ(scripts.actionsRun, 4) << "what the scripts queued runs after each ask";
}

} // namespace encounter_conclusion_test
