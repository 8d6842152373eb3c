// The scenario start on a player in the world and the real instance registry, with a scenario
// quest filed in code and the store's choice given by the test: the refusals and the silent ends,
// the admission by group (full, another party, played alone), the record a refused entry takes
// back, the progress snapshot and the entry message, the entry place, the rate of starts, and the
// played character given and taken back.
#include "game/quests/ScenarioStart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/HostSet.h"
#include "game/instances/InstanceInstall.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/ScenarioActions.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/ScenarioObjective.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "quests/GeneratedQuest.h"
#include "quests/ScenarioInfo.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/ScenarioInstanceStore.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "world/players/Party.h"
#include "world/players/Player.h"

namespace {

constexpr uint64_t kDefinition = 115;
constexpr uint64_t kGenerated = 700;
constexpr uint16_t kObjective = 1;
constexpr uint64_t kLocal = 3;
constexpr uint64_t kRun = 9001;
constexpr int64_t kNowMs = 1'800'000'000'000;

int64_t g_clockMs = kNowMs;
int64_t TestClock() { return g_clockMs; }

// Objectives that neither read nor resolve: no actions, no completion.
struct NoScenarios final : ScenarioActionsHost {
    const ScenarioObjectiveBase* FindScenario(uint64_t, uint16_t) override { return nullptr; }
    std::optional<uint64_t> GetStageCount(uint64_t, uint16_t) override { return std::nullopt; }
    bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return false; }
    void Restore(const SharedPointer<TerrainInstance>&, LOCK&) override {}
    void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&, ScenarioBuffUpdates_t&) override {}
    void NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&,
                  ScenarioBuffUpdates_t&) override {}
    EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>&, uint64_t, uint16_t) override {
        return EScenarioCompletion::AlreadyDone;
    }
};

// The store's choice is the test's; what the start asked and took back is recorded.
struct Records final : ScenarioInstanceStore {
    std::optional<Choice_t> choice = Choice_t{kRun, kNowMs / 1000 + 3600, true};
    std::vector<std::vector<Member_t>> asked;
    std::vector<std::pair<uint64_t, uint64_t>> erased;
    std::optional<Choice_t> ChooseRun(uint64_t, std::span<const Member_t> members, const ScenarioPlace_t& place,
                                      int64_t now, FunctionRef<uint64_t()>) override {
        EXPECT_EQ(place.name, "Scenario.700.1");
        EXPECT_EQ(now, g_clockMs / 1000);
        asked.emplace_back(members.begin(), members.end());
        return choice;
    }
    void EraseRecords(uint64_t instanceId, uint64_t characterId) override { erased.emplace_back(instanceId, characterId); }
    std::vector<uint64_t> ExpireRecords(uint64_t, const ScenarioPlace_t&) override { return {}; }
};

struct NoExpiry final : InstanceExpiryStore {
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

AcceptedQuest_t& Held(Player_t& p) NO_THREAD_SAFETY_ANALYSIS {
    return *p.questState->FindAcceptedQuest({kGenerated, kLocal});
}

// What the player was sent by kind.
struct Answers_t {
    std::vector<uint32_t> errors;
    std::vector<const NetworkPacketScenarioProgress*> snapshots;
    std::vector<std::string> lines;
    std::vector<SharedPointer<NetworkPacket>> kept;
};

class ScenarioStart_f : public NpcWorld_f {
protected:
    void SetUp() override {
        NpcWorld_f::SetUp();
        QuestRegistry::ResetForTests();
        InstallInstances(hosts);
        scenarioHost.emplace(scenarios);
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        g_clockMs = kNowMs;

        definition = &File(MakeDefinition(kDefinition));
        AddObjective(*definition); // done from the start
        auto scenario = std::make_unique<QuestObjectiveScenario>();
        scenario->index = kObjective;
        scenario->decisionBranches = {0};
        scenario->playerSpawns.push_back({kSpawnByName, 0, "Entrance", 0});
        objective = scenario.get();
        definition->objectives.push_back(scenario.get());
        definition->parseOrder.push_back(std::move(scenario));
        {
            QuestRegistry::Tables_t& t = QuestRegistry::Tables();
            LOCK lock(t.generatedLock);
            GeneratedQuest& quest = t.generated[kGenerated];
            quest.generatedId = kGenerated;
            quest.questId = kDefinition;
        }
        player = Player(31);
    }
    void TearDown() override {
        for (const SharedPointer<Player_t>& p : made) {
            LOCK own(p->GetMutex());
            p->social.party = {};
            ClearSendQueues(*p);
        }
        scenarioHost.reset();
        InstanceRegistry::Clear();
        QuestRegistry::ResetForTests();
        NpcWorld_f::TearDown();
    }

    SharedPointer<Player_t> Player(uint64_t id) {
        SharedPointer<Player_t> p = MakeWorldPlayer(id, {12, 0, 12});
        LOCK own(p->GetMutex());
        p->questState->questSourceId = kLocal;
        p->questState->InsertAcceptedQuest(kKey, AcceptedQuest_t{kKey, 4, {0}, {}, {}});
        made.push_back(p);
        return p;
    }
    void Start(const SharedPointer<Player_t>& who, uint16_t objectiveIndex = kObjective) {
        start.StartScenario(who, kGenerated, objectiveIndex);
        g_clockMs += ScenarioStart::kMinStartIntervalMs;
    }
    static Answers_t Answers(const SharedPointer<Player_t>& who) {
        Answers_t a;
        for (const auto& queue : InventoryTest::TakeSent(*who))
            for (const SharedPointer<NetworkPacket>& p : queue) {
                a.kept.push_back(p);
                if (const auto* e = dynamic_cast<const NetworkPacketErrorCode*>(p.get()))
                    a.errors.push_back(e->errorCode);
                else if (const auto* s = dynamic_cast<const NetworkPacketScenarioProgress*>(p.get()))
                    a.snapshots.push_back(s);
                else if (const auto* c = dynamic_cast<const NetworkPacketChatMessage*>(p.get()))
                    a.lines.push_back(c->text);
            }
        return a;
    }
    uint64_t InstanceOf(const SharedPointer<Player_t>& who) {
        LOCK own(who->GetMutex());
        return who->GetTerrainInstanceID();
    }
    // A run of the scenario with `others` players inside and bound to `party`.
    SharedPointer<TerrainInstance> Occupied(uint64_t others, uint64_t party, uint64_t maxPlayers = 5) {
        TerrainInstance::Data_t data;
        data.location = TerrainGeometry::LocationOf(*terrain);
        data.name = "Scenario.700.1";
        data.questID = kGenerated;
        data.objectiveIndex = kObjective;
        data.maxPlayers = maxPlayers;
        SharedPointer<TerrainInstance> run = TerrainInstance::Create(kRun, data, kNowMs / 1000 + 3600);
        LOCK stripe(TerrainInstance::GetMutex(kRun));
        for (uint64_t i = 0; i < others; ++i)
            run->players[500 + i];
        run->partyID = party;
        return run;
    }
    void JoinParty(const SharedPointer<Player_t>& who, const SharedPointer<Party>& party, Party::ERank rank) {
        {
            LOCK hold(party->GetMutex());
            party->members[who->characterId].rank = rank;
        }
        LOCK own(who->GetMutex());
        who->social.party = party;
    }

    static constexpr QuestID_t kKey{kGenerated, kLocal};
    TempFolder world;
    TerrainStandIns standIns; // a player's move asks them
    HostSet hosts;
    NoScenarios scenarios;
    std::optional<ScopedHost<ScenarioActionsHost>> scenarioHost;
    Records records;
    ScopedHost<ScenarioInstanceStore> recordsHost{records};
    NoExpiry noExpiry;
    ScopedHost<InstanceExpiryStore> expiryHost{noExpiry};
    ScenarioStart start{&TestClock};
    Quest* definition = nullptr;
    QuestObjectiveScenario* objective = nullptr;
    SharedPointer<Player_t> player;
    std::vector<SharedPointer<Player_t>> made;
};

} // namespace

// Each refusal of the request against its answer: 2000 for the quest and objective checks,
// nothing for the player's own state; no run is chosen for any of them.
TEST_F(ScenarioStart_f, RefusalsAnswerOrEndSilently) {
    struct Case {
        const char* what;
        void (*prepare)(Player_t&);
        uint16_t objectiveIndex;
        std::optional<uint32_t> answer;
    };
    using P = Player_t&;
    for (const Case& c : std::initializer_list<Case>{
             {"no accepted quest", [](P p) { p.questState->acceptedQuests.clear(); }, kObjective, 2000},
             {"closed state", [](P p) { Held(p).state = 1; }, kObjective, 2000},
             {"index out of range", [](P) {}, 2, 2000},
             {"objective complete", [](P p) { Held(p).progress = {1}; }, kObjective, 2000},
             {"not a scenario", [](P) {}, 0, 2000},
             {"pending inventory operation", [](P p) { p.inventory->pendingUse = InventoryPosition_t{0, 1}; }, kObjective,
              std::nullopt},
             {"interaction object", [](P p) { p.positionRecord->interactionObjectId = 5; }, kObjective, std::nullopt},
             {"already inside an instance", [](P p) { p.positionRecord->terrainInstanceId = 77; }, kObjective,
              std::nullopt},
         }) {
        const SharedPointer<Player_t> p = Player(40 + made.size());
        {
            LOCK own(p->GetMutex());
            c.prepare(*p);
        }
        Start(p, c.objectiveIndex);
        const Answers_t a = Answers(p);
        EXPECT_EQ(a.errors, c.answer ? std::vector<uint32_t>{*c.answer} : std::vector<uint32_t>{}) << c.what;
        EXPECT_TRUE(a.snapshots.empty()) << c.what;
        LOCK own(p->GetMutex());
        p->positionRecord->interactionObjectId = Player_t::kNone;
        p->inventory->pendingUse.reset();
    }
    EXPECT_TRUE(records.asked.empty());
    EXPECT_FALSE(TerrainInstance::GetInstance(kRun));
}

// An admitted player gets the snapshot of the run's current stage (flag 1) on queue 0, enters the
// run at its entry place and hears the entry message with the time the run has left.
TEST_F(ScenarioStart_f, AdmittedPlayerEntersWithSnapshotAndMessage) {
    ScenarioInfo_t info;
    info.spawnpoints[{"Entrance", 0, kScenarioSpawnByName}] = {ScenarioSpawnpoint_t{TerrainGeometry::LocationOf(*terrain), 20, 2, 40, 4, 2, 6, 0, 1}};
    ScenarioInfoRegistry::Insert("Scenario.700.1", info);
    const SharedPointer<TerrainInstance> run = Occupied(0, TerrainInstance::kNoParty);
    {
        LOCK stripe(TerrainInstance::GetMutex(kRun));
        run->stages = {{{1, {9}}}, {{4, {1, 2}}}};
    }
    Start(player);
    const Answers_t a = Answers(player);
    EXPECT_TRUE(a.errors.empty());
    ASSERT_EQ(a.snapshots.size(), 1u);
    EXPECT_EQ(a.snapshots[0]->quest, kGenerated);
    EXPECT_EQ(a.snapshots[0]->phase, 1u);
    EXPECT_EQ(a.snapshots[0]->objective, kObjective);
    EXPECT_EQ(a.snapshots[0]->started, 1);
    EXPECT_EQ(a.snapshots[0]->progress, (TerrainInstance::StageStates_t{{4, {1, 2}}}));
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(a.lines[0], "Chat.ScenarioEntered|time=<time>3600&name=<lang>Quest.115.Objective[1].Scenario.Name");
    EXPECT_EQ(InstanceOf(player), kRun);
    EXPECT_TRUE(run->players.contains(31));
    LOCK own(player->GetMutex());
    EXPECT_EQ(player->positionRecord->position, (VECTOR3<double>{11, 1, 21.5}));
}

// Admission by group: a full run answers 1800, a run bound to another party 1801, and a scenario
// played alone admits one player; a record the refused start made goes again, one it found stays.
TEST_F(ScenarioStart_f, AdmissionByGroupAndTheRefusedRecord) {
    struct Case {
        const char* what;
        uint64_t others;
        uint64_t boundParty;
        bool inParty;
        bool alone;
        bool inserted;
        std::optional<uint32_t> answer;
    };
    const SharedPointer<Party> party(new Party(77));
    for (const Case& c : std::initializer_list<Case>{
             {"a sixth player", 5, TerrainInstance::kNoParty, false, false, true, 1800},
             {"another party", 1, 66, true, false, true, 1801},
             {"no party at a bound run", 1, 77, false, false, false, 1801},
             {"its own party", 1, 77, true, false, true, std::nullopt},
             {"alone, a second player", 1, TerrainInstance::kNoParty, false, true, true, 1800},
         }) {
        InstanceRegistry::Clear();
        Occupied(c.others, c.boundParty);
        objective->singlePlayer = c.alone;
        records.choice->inserted = c.inserted;
        records.erased.clear();
        const SharedPointer<Player_t> p = Player(60 + made.size());
        if (c.inParty)
            JoinParty(p, party, Party::ERank::Member);
        Start(p);
        const Answers_t a = Answers(p);
        EXPECT_EQ(a.errors, c.answer ? std::vector<uint32_t>{*c.answer} : std::vector<uint32_t>{}) << c.what;
        const bool erased = c.answer && c.inserted;
        EXPECT_EQ(records.erased.size(), erased ? 1u : 0u) << c.what;
        EXPECT_EQ(InstanceOf(p), c.answer ? Player_t::kNone : kRun) << c.what;
        if (!c.answer) {
            EXPECT_EQ(TerrainInstance::GetInstance(kRun)->partyID, 77u) << c.what;
        }
        // A party's members are offered to the choice, unless the scenario is played alone.
        EXPECT_EQ(records.asked.back().empty(), !c.inParty || c.alone) << c.what;
    }
}

// A player's starts closer together than the minimum interval end silently.
TEST_F(ScenarioStart_f, StartsAreRateLimitedPerPlayer) {
    start.StartScenario(player, kGenerated, kObjective);
    start.StartScenario(player, kGenerated, kObjective); // at once: nothing happens
    EXPECT_EQ(records.asked.size(), 1u);
    {
        LOCK own(player->GetMutex());
        player->positionRecord->terrainInstanceId = Player_t::kNone;
    }
    g_clockMs += ScenarioStart::kMinStartIntervalMs;
    start.StartScenario(player, kGenerated, kObjective);
    EXPECT_EQ(records.asked.size(), 2u);
}

// The played character's look, name, level and stats replace the player's own for the run; the
// own records stay and come back when the player returns to the open terrain.
TEST_F(ScenarioStart_f, PlayedCharacterIsGivenAndTakenBack) {
    ScenarioPlayAsCharacter_t hero;
    hero.speciesId = 3;
    hero.name = "Warden";
    objective->playAsCharacter = hero;
    {
        LOCK own(player->GetMutex());
        player->nameRecord->name = "Mira";
        player->speciesRecord->speciesId = 1;
    }
    Start(player);
    EXPECT_EQ(InstanceOf(player), kRun);
    {
        LOCK own(player->GetMutex());
        EXPECT_EQ(player->nameRecord->name, "Warden");
        EXPECT_EQ(player->speciesRecord->speciesId, 3u);
        EXPECT_EQ(player->experienceRecord->level, 50); // the generated quest's level 0 plays as 50
        EXPECT_EQ(player->vitals->maxHealth, uint32_t(1000 * std::pow(double(1.1f), 49.0)));
        EXPECT_EQ(player->vitals->maxFood, 4000u);
        EXPECT_EQ(player->nameRecord.GetPrimary().name, "Mira");
        EXPECT_EQ(player->movement.substituteMode, 1u);
    }
    Player_t::CorrectPosition(player, {12, 0, 12}, {0, 0, 0}, Player_t::kNone, false, false);
    LOCK own(player->GetMutex());
    EXPECT_EQ(player->nameRecord->name, "Mira");
    EXPECT_EQ(player->speciesRecord->speciesId, 1u);
    EXPECT_EQ(player->movement.substituteMode, 0u);
}
