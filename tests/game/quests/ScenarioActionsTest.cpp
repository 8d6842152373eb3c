// The scenario actions on a run made by hand: the server actions' start, tick and end, the
// player actions' counting, the buff actions with late arrivals, and the objective's events.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "core/Host.h"
#include "core/HostSet.h"
#include "core/JobManager.h"
#include "game/instances/InstanceRegistry.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/ScenarioRuntime.h"
#include "net/NetworkPeer.h"
#include "quests/GeneratedQuest.h"
#include "quests/PlayerQuestState.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TempFolder.h"
#include "game/quests/ScenarioActionSteps.h"
#include "game/quests/ScenarioObjective.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/QuestPackets.h"
#include "net/packets/SocialPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/instances/TerrainInstance.h"
#include "tests/support/Eventually.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/Entity.h"
#include "world/npcs/Npc.h"
#include "world/players/Party.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerSocial.h"

namespace {

using Scenario = QuestObjectiveScenario;
using EStart = Scenario::EStart;
// Drives scenario actions by hand on a TerrainInstance that the fixture fills with named NPCs,
// models and players. Most tests call Start and then Tick, which hold the run's stripe, and read
// the outcome from the action's state bytes, the world's objects and the packets queued for each
// player. The state vector carries everything from one call to the next, so a test passes the same
// one on and clears it before starting another action. The last tests go through ScenarioRuntime
// and TerrainInstance instead, with a quest filed in the registry, so that joins and namings reach
// the actions by the real path.
constexpr uint64_t kScenarioWolf = 3;
// Scenario buffs are filed under this causer, so tests look them up with it, and a buff put on by
// hand needs it for a scenario action to take it off.
const BuffCauserKey_t kCauser{BUFFCAUSER_NPC, kScenarioBuffCauserId};

std::vector<uint8_t> U16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
// Reads a big-endian number and stops at the end of the vector, so a missing number reads as 0
// instead of reaching past the bytes.
uint64_t U64At(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i)
        v = v << 8 | bytes[at + i];
    return v;
}

// The packets of type `P` queued for `player` on `queue`.
template <class P>
std::vector<const P*> Sent(const SharedPointer<Player_t>& player, size_t queue) NO_THREAD_SAFETY_ANALYSIS {
    // The pointers belong to the queue's entries: read them before ClearSendQueues is called for
    // that player.
    std::vector<const P*> found;
    PlayerNetworkData_t* network = PlayerAsPeer(*player).GetNetworkData();
    if (!network)
        return found;
    LOCK held(network->sendLock);
    for (const auto& entry : network->sendQueues[queue])
        if (const P* packet = dynamic_cast<const P*>(entry->packet.get()))
            found.push_back(packet);
    return found;
}

// Owns one run with its NPCs and players. The run keeps only weak pointers to them, so the vectors
// below keep them alive and tell TearDown what to clean up.
class ScenarioActions_f : public NpcWorld_f {
protected:
    void SetUp() override {
        NpcWorld_f::SetUp();
        // Chill lasts 60 seconds, while Fur and Calm have no duration; the tests on late arrivals
        // rest on that difference.
        data.Put("buffs.xml", R"(<buffs><buff ID="601" Name="Fur" Type="Default" DistinctCausers="0"/>
            <buff ID="161" Name="Chill" Type="Default" Duration="60000" DurationPlayer="60000"/>
            <buff ID="162" Name="Calm" Type="Default"/></buffs>)");
        ASSERT_TRUE(Buff::Initialize(data.Folder()));
        data.Put("abilities.xml", R"(<abilities><ability ID="801" Name="Howl" CastTime="120"/></abilities>)");
        ASSERT_TRUE(AbilityLoader::Initialize(data.Folder()));
        // Counts on across tests, so that each run has its own id and name, the first being 40001
        // and "Scenario.740001.1". Scenario info is filed by that name and TearDown here does not
        // remove it, so a repeated name could find the spawn points of an earlier test.
        static uint64_t next = 40000;
        run = SharedPointer<TerrainInstance>(new TerrainInstance);
        run->id = ++next;
        run->scenario = 700000 + run->id;
        run->objectiveIndex = 1;
        run->name = "Scenario." + std::to_string(run->scenario) + ".1";
        // Captures the fixture, which is why TearDown has to replace the lookup before the fixture
        // is gone.
        InstanceRegistry::SetTerrainLookup([this](const SpaceLocationKey& location) {
            return location == TerrainGeometry::LocationOf(*terrain) ? terrain : SharedPointer<Terrain>();
        });
    }
    void TearDown() override {
        // A buff with a scheduled tick holds its carrier: taking the buffs off breaks the cycle.
        auto takeBuffsOff = [](const SharedPointer<Entity>& entity) NO_THREAD_SAFETY_ANALYSIS {
            LOCK lock(entity->GetMutex());
            // The keys are collected first, because RemoveBuff changes the very map this loop
            // walks.
            std::vector<std::pair<BuffCauserKey_t, uint64_t>> held;
            for (const auto& [key, buffs] : entity->GetBuffsConst())
                for (const auto& entry : buffs)
                    held.emplace_back(key, entry.first);
            for (const auto& [key, id] : held)
                Entity::RemoveBuff(entity, key, id);
        };
        for (auto& n : npcs)
            takeBuffsOff(SharedPointer<Entity>(n));
        for (auto& p : players)
            takeBuffsOff(SharedPointer<Entity>(PlayerAsCharacter(p)));
        // The changes' deferred announcements go before the send queues are emptied.
        JobManager::Stop();
        for (auto& n : npcs)
            NPC_t::Unregister(*n);
        for (auto& p : players)
            ClearSendQueues(*PlayerAsPeer(p));
        InstanceRegistry::SetTerrainLookup({});
        // Runs last, as the steps above still use the NPCs, players and terrain of the world.
        NpcWorld_f::TearDown();
    }

    // Registers an NPC and files it in the run under `name`. An empty name leaves it out of the
    // run, for tests that announce it to an action themselves.
    SharedPointer<NPC_t> Npc(uint64_t id, const std::string& name, double health = 1.0, uint64_t flags = 0) {
        NpcInit_t init;
        init.id = id;
        init.terrain = terrain;
        init.speciesId = kScenarioWolf;
        init.position = {0, 0, 5};
        init.flags = flags;
        init.healthFraction = health;
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        EXPECT_TRUE(NPC_t::Register(npc));
        npcs.push_back(npc);
        if (!name.empty())
            run->namedNPCs[name][id] = WeakPointer<NPC_t>(npc);
        return npc;
    }
    // Puts the player straight into the run's list, so no running action is told of the arrival; a
    // test that wants that calls PlayerAdded.
    SharedPointer<Player_t> Joined(uint64_t id, VECTOR3<double> at = {0, 0, 0}) {
        SharedPointer<Player_t> p = MakeWorldPlayer(id, at);
        players.push_back(p);
        run->players.emplace(id, WeakPointer<Player_t>(p));
        return p;
    }
    // Files the run's spawn points: key ("gate", 0, by name) with indexes 0 and 2.
    void FileSpawnpoints(ScenarioSpawnpoint_t box = {}) {
        box.location = TerrainGeometry::LocationOf(*terrain);
        ScenarioInfo_t info;
        // Copied after the location is set, so both points lie in the test's terrain.
        ScenarioSpawnpoint_t other = box;
        box.index = 0;
        // The gap at index 1 gives tests a key that exists with an index that does not.
        other.index = 2;
        info.spawnpoints[{"gate", 0, kScenarioSpawnByName}] = {box, other};
        ScenarioInfoRegistry::Insert(run->name, info);
    }
    static Scenario::SpawnPlace_t Gate(uint64_t index) { return {kSpawnByName, index, 0, "gate"}; }

    // Hands over the lock itself and not just the fact that it is held, because an action may
    // release the stripe and take it back while it works.
    EStart Start(const ScenarioActionBase& action, std::vector<uint8_t>& state) {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        return action.Start(run, stripe, state);
    }
    ScenarioProgress_t Tick(const ScenarioActionBase& action, std::vector<uint8_t>& state, bool* changed = nullptr) {
        // The clock moves before the action is asked, so the first tick after a start at 1000 sees
        // 1050.
        run->scenarioTime += 50;
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        // Works on the caller's bytes: what the action writes through it is in `state` afterwards,
        // and `changed` tells whether it reported a change.
        ScenarioActionState_t s{state};
        const ScenarioProgress_t result = action.DoTick(run, stripe, s);
        if (changed)
            *changed = s.changed;
        return result;
    }

    TerrainStandIns terrainHosts; // chunk loading asks them
    SharedPointer<TerrainInstance> run;
    std::vector<SharedPointer<NPC_t>> npcs;
    std::vector<SharedPointer<Player_t>> players;
};

// --- server actions -------------------------------------------------------------------------------

TEST_F(ScenarioActions_f, WaitsAndCastsFinishOnTheTickTheirTimeIsReached) {
    // The casts need a live entity named "seer"; without one they would answer Retry and not
    // start.
    Npc(0x7001, "seer");
    struct Case {
        std::unique_ptr<ScenarioActionBase> action;
        // A time of 120 is passed on the third tick, at 150 elapsed. A wait of 0 ends on the first
        // tick rather than in Start, and so does a cast whose ability is unknown, as it has no
        // cast time.
        int finishingTick; // the clock advances 50 per tick
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<Scenario::ActionWait>(1, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, 0), 1});
    cases.push_back({std::make_unique<Scenario::ActionWait>(1, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, 120), 3});
    cases.push_back({std::make_unique<Scenario::ActionUseAbility>(1, std::set<uint64_t>{}, std::vector<DialogueLine_t>{},
                                                                  "Howl", "seer"), 3});
    cases.push_back({std::make_unique<Scenario::ActionUseAbility>(1, std::set<uint64_t>{}, std::vector<DialogueLine_t>{},
                                                                  "No such ability", "seer"), 1});
    for (size_t i = 0; i < cases.size(); ++i) {
        // Set back for each case, since the four ticks of the case before moved the clock by 200.
        run->scenarioTime = 1000;
        std::vector<uint8_t> state;
        ASSERT_EQ(Start(*cases[i].action, state), EStart::Started) << i;
        EXPECT_EQ(U64At(state, 0), 1000u) << "the start time is the clock";
        // Goes on past the finishing tick to show that a finished action stays finished and
        // reports no second change.
        for (int tick = 1; tick <= 4; ++tick) {
            bool changed = false;
            const ScenarioProgress_t progress = Tick(*cases[i].action, state, &changed);
            EXPECT_EQ(progress.Finished(), tick >= cases[i].finishingTick) << i << " tick " << tick;
            EXPECT_EQ(changed, tick == cases[i].finishingTick) << "only the finishing tick changes the state";
        }
        EXPECT_EQ(cases[i].action->GetProgress(state), (ScenarioProgress_t{1, 1}));
        EXPECT_EQ(cases[i].action->GetProgress({}), (ScenarioProgress_t{0, 1})) << "a short state reads as 0";
    }
}

TEST_F(ScenarioActions_f, ACastIsShownToEveryPlayerForEveryLiveNpcAndAMissingAbilityShowsNothing) {
    Npc(0x7002, "seer");
    Npc(0x7003, "seer");
    // Two players and two NPCs, so that a cast sent to one player only, or for one NPC only, would
    // show in the counts.
    const SharedPointer<Player_t> a = Joined(81), b = Joined(82);
    Scenario::ActionUseAbility howl(1, {}, {}, "Howl", "seer");
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(howl, state), EStart::Started);
    for (const SharedPointer<Player_t>& p : {a, b}) {
        const auto casts = Sent<NetworkPacketBeginCast>(p, 0);
        ASSERT_EQ(casts.size(), 2u);
        EXPECT_EQ(casts[0]->casterId, 0x7002u);
        // The caster is its own target, as the action names no other.
        EXPECT_EQ(casts[0]->targetId, 0x7002u);
        EXPECT_EQ(casts[1]->casterId, 0x7003u);
        EXPECT_EQ(casts[0]->abilityId, 801u);
        EXPECT_EQ(casts[0]->duration, 120u);
        EXPECT_EQ(casts[0]->castFlags, 0x50);
        EXPECT_EQ(casts[0]->castId, 0xFFFFFFFFu);
        // Empties both queues, so that the check after the unknown ability sees only what that
        // start sent.
        ClearSendQueues(*PlayerAsPeer(p));
    }
    Scenario::ActionUseAbility missing(2, {}, {}, "Whisper", "seer");
    state.clear();
    // An unknown ability is no reason to retry or skip: the action starts, shows nothing and can
    // finish on its first tick.
    EXPECT_EQ(Start(missing, state), EStart::Started);
    EXPECT_TRUE(Sent<NetworkPacketBeginCast>(a, 0).empty());
}

TEST_F(ScenarioActions_f, ActionsOnNamedEntitiesRetryUntilTheNameHasALiveEntity) {
    // One action of each kind that looks up a name; the ids tell them apart in the messages and in
    // the second loop.
    std::vector<std::unique_ptr<ScenarioActionBase>> actions;
    actions.push_back(std::make_unique<Scenario::ActionUseAbility>(1, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "Howl", "guard"));
    actions.push_back(std::make_unique<Scenario::ActionChangeNpc>(2, std::set<uint64_t>{}, std::vector<DialogueLine_t>{},
                                                                  std::vector<NpcModifier>{{ENpcModifier::SetAttitudeHostile}}, "guard"));
    actions.push_back(std::make_unique<Scenario::ActionDespawnNpc>(3, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "guard"));
    actions.push_back(std::make_unique<Scenario::ActionApplyBuffToNpc>(4, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "Calm", "guard"));
    actions.push_back(std::make_unique<Scenario::ActionRemoveBuffFromNpc>(5, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "Calm", "guard"));
    actions.push_back(std::make_unique<Scenario::ActionChangeModel>(6, std::set<uint64_t>{}, std::vector<DialogueLine_t>{},
                                                                    std::vector<ModelFlagModifier>{}, "guard"));
    for (const auto& action : actions) {
        // A fresh state for each action, so nothing is carried over from the one before.
        std::vector<uint8_t> state;
        EXPECT_EQ(Start(*action, state), EStart::Retry) << "no entry, action " << action->id;
    }
    // A name whose only NPC is gone is no better.
    { SharedPointer<NPC_t> gone = Npc(0x7010, "guard"); NPC_t::Unregister(*gone); npcs.clear(); }
    for (const auto& action : actions) {
        // Action 6 looks for models, which an NPC of the same name does not change, so the first
        // loop has covered it.
        if (action->id == 6)
            continue;
        std::vector<uint8_t> state;
        EXPECT_EQ(Start(*action, state), EStart::Retry) << "no live NPC, action " << action->id;
    }
}

TEST_F(ScenarioActions_f, ChangeAndDespawnWorkOnEveryLiveNpcOfTheName) {
    // The first guard starts with 0x8000000 and the second without it, so that the change of
    // attitude is checked with other bits set and with none.
    const SharedPointer<NPC_t> first = Npc(0x7011, "guard", 1.0, 0x8000000);
    const SharedPointer<NPC_t> second = Npc(0x7012, "guard");
    const SharedPointer<NPC_t> other = Npc(0x7013, "priest");
    Scenario::ActionChangeNpc hostile(1, {}, {}, {{ENpcModifier::SetAttitudeHostile}}, "guard");
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(hostile, state), EStart::Started);
    // Only the hostile bit 2 is added: 0x8000000 becomes 0x8000002 here, and 0 becomes 2 for the
    // second guard.
    EXPECT_EQ(first->VisibleFlags, 0x8000002u) << "the attackability bit stays";
    EXPECT_EQ(second->VisibleFlags, 2u);
    EXPECT_EQ(other->VisibleFlags, 0u);

    Scenario::ActionDespawnNpc despawn(2, {}, {}, "guard");
    ASSERT_EQ(Start(despawn, state), EStart::Started);
    for (const auto& [npc, gone] : {std::pair{first, true}, {second, true}, {other, false}}) {
        LOCK held(npc->GetMutex());
        // The NPCs are marked for a permanent despawn and not removed on the spot, so they can
        // still be looked at here. The priest shows that other names are left alone.
        EXPECT_EQ(npc->life.DespawnPermanent != 0, gone) << npc->GetNpcId();
    }
}

TEST_F(ScenarioActions_f, MoveNpcWaitsForEnoughLiveNpcsAndFinishesOnArrivalOrAtOnce) {
    ScenarioSpawnpoint_t box;
    box.x = 20; // centre of the floor: (10 + 1, 0, 0 + 1)
    // Positions and sizes count half units: x 20 is 10 in the world and half of the 4 wide box is
    // 1, which gives 11; z gives 0 + 1.
    box.sizeX = 4;
    box.sizeZ = 4;
    box.rotation = 1;
    FileSpawnpoints(box);
    const SharedPointer<NPC_t> first = Npc(0x7021, "walker");
    // The last two arguments make it wait for the arrival and ask for two live NPCs.
    Scenario::ActionMoveNpc pair(1, {}, {}, Gate(0), "walker", 3.25f, true, 2);
    std::vector<uint8_t> state;
    EXPECT_EQ(Start(pair, state), EStart::Retry) << "two NPCs wanted, one there";
    const SharedPointer<NPC_t> second = Npc(0x7022, "walker");
    state.clear();
    ASSERT_EQ(Start(pair, state), EStart::Started);
    // The start moves the NPC's home to the centre of the box, even though the NPC itself has not
    // walked yet.
    EXPECT_EQ(first->movement.HomePosition, (VECTOR3<double>{11.0, 0.0, 1.0}));
    EXPECT_FALSE(pair.IsFinished(state)) << "a walk not done is not kept by a save";
    EXPECT_EQ(Tick(pair, state), (ScenarioProgress_t{0, 1})) << "nobody arrived";
    // No walking runs in this test, so both NPCs are put at the goal by hand, each under its own
    // lock.
    for (const SharedPointer<NPC_t>& npc : {first, second}) {
        LOCK held(npc->GetMutex());
        npc->Position = {11.0, 0.0, 1.0};
    }
    bool changed = false;
    EXPECT_EQ(Tick(pair, state, &changed), (ScenarioProgress_t{1, 1}));
    EXPECT_TRUE(changed);
    // The answer turns with the arrival. Before it the state is not worth saving, so a run loaded
    // again would start the walk anew.
    EXPECT_TRUE(pair.IsFinished(state));

    Scenario::ActionMoveNpc noWait(2, {}, {}, Gate(0), "walker", 5.75f, false, 1);
    state.clear();
    ASSERT_EQ(Start(noWait, state), EStart::Started);
    EXPECT_EQ(Tick(noWait, state), (ScenarioProgress_t{1, 1})) << "without CompleteOnArrival the walk is not waited for";

    Scenario::ActionMoveNpc nowhere(3, {}, {}, Gate(1), "walker", 5.75f, false, 1);
    state.clear();
    // Skipped, not Retry: the run's info is there and lacks index 1, so waiting would change
    // nothing.
    EXPECT_EQ(Start(nowhere, state), EStart::Skipped) << "the key exists, the index does not";
}

TEST_F(ScenarioActions_f, SpawnActionsRetryWithoutScenarioInfoAndSkipAMissingSpawnPoint) {
    Scenario::ActionSpawnNpc npc(1, {}, {}, Gate(1), "guard", 2, kScenarioWolf, 70);
    Scenario::ActionSpawnModel model(2, {}, {}, Gate(1), "door", 5000);
    Scenario::PlayerActionReachLocation reach(3, {}, {}, Gate(1));
    // Three kinds of action that share the spawn point lookup, run through the same two checks.
    for (const ScenarioActionBase* action : std::initializer_list<const ScenarioActionBase*>{&npc, &model, &reach}) {
        std::vector<uint8_t> state;
        // This loop has to run before FileSpawnpoints, because afterwards the run's name has its
        // info and the answer is no longer Retry.
        EXPECT_EQ(Start(*action, state), EStart::Retry) << "no scenario info yet, action " << action->id;
    }
    FileSpawnpoints();
    for (const ScenarioActionBase* action : std::initializer_list<const ScenarioActionBase*>{&npc, &model, &reach}) {
        std::vector<uint8_t> state;
        // With the info filed the lookup is final: a missing index passes the action over instead
        // of holding up its phase.
        EXPECT_EQ(Start(*action, state), EStart::Skipped) << "index 1 of indexes 0 and 2, action " << action->id;
    }
}

TEST_F(ScenarioActions_f, ChangeModelOnAnUnloadedChunkQueuesOneLoadHoweverOftenItRetries) {
    const int64_t far = 128 * 40; // a valid cell whose chunk nobody loaded
    run->namedModels["door"].push_back({{1, 1, 1}, {far, 2, far}, TerrainGeometry::LocationOf(*terrain)});
    Scenario::ActionChangeModel open(1, {}, {}, {{EModelFlagModifier::SetModelActive}}, "door");
    // Without workers the load stays in its queue, where the number of jobs can be counted.
    // Otherwise it could finish between two retries and a second load would be right.
    JobManager::Stop(); // the queued load waits
    // The queue may hold other jobs already, so the test compares with this count and not with 0.
    const uint64_t before = JobManager::GetQueuedCount(EQueuePriority(3));
    for (int tick = 0; tick < 20; ++tick) {
        std::vector<uint8_t> state;
        // Every one of the 20 attempts answers Retry, since the chunk cannot arrive while the
        // workers are stopped.
        ASSERT_EQ(Start(open, state), EStart::Retry);
    }
    // The cell is remembered while its load is pending, so the 19 later attempts add no job.
    EXPECT_EQ(ScenarioActionSteps::ScenarioPendingModelJobs(), 1u);
    EXPECT_EQ(JobManager::GetQueuedCount(EQueuePriority(3)), before + 1);
    // Starting a worker lets the load run. The pending mark must then go away, or the cell could
    // not be asked for again.
    ASSERT_TRUE(JobManager::Start(1));
    EXPECT_TRUE(Eventually([] { return ScenarioActionSteps::ScenarioPendingModelJobs() == 0; }))
        << "the load ran and the cell may be asked for again";
}

// --- player actions -------------------------------------------------------------------------------

TEST_F(ScenarioActions_f, InteractModelCountsEachModelOnceForItsNameAndInteraction) {
    Scenario::PlayerActionInteractModel stand(1, {}, {}, "plate", Scenario::PlayerActionInteractModel::StandOn, 44, 2);
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(stand, state), EStart::Started);
    // Two bytes of count, then three 8-byte coordinates for each of the two wanted models,
    // reserved from the start.
    ASSERT_EQ(state.size(), 2u + 24 * 2);
    struct Case {
        VECTOR3<int64_t> at;
        uint32_t interaction;
        const char* name;
        bool counts;
        // The action's progress after the attempt, whether or not it counted.
        uint16_t count;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{1, 2, 3}, Scenario::PlayerActionInteractModel::Regular, "plate", false, 0}, // another interaction
             {{1, 2, 3}, Scenario::PlayerActionInteractModel::StandOn, "lever", false, 0}, // another name
             {{1, 2, 3}, Scenario::PlayerActionInteractModel::StandOn, "plate", true, 1},
             {{1, 2, 3}, Scenario::PlayerActionInteractModel::StandOn, "plate", false, 1}, // used already
             {{-4, 2, 3}, Scenario::PlayerActionInteractModel::StandOn, "plate", true, 2},
             {{9, 9, 9}, Scenario::PlayerActionInteractModel::StandOn, "plate", false, 2}}) { // count reached
        // The question comes before the interaction and must give the same answer, since both look
        // at the state as it is before the use.
        uint64_t ability = 0;
        bool used = false;
        const bool may = stand.CanInteractWithModel(state, c.at, c.interaction, ability, c.name, used);
        // The ability is filled in even when the answer is no.
        EXPECT_EQ(ability, 44u);
        ScenarioActionState_t s{state};
        EXPECT_EQ(stand.ModelInteractedWith(s, c.at, c.interaction, c.name), c.counts) << c.at.x << " " << c.name;
        EXPECT_EQ(may, c.counts);
        EXPECT_EQ(s.changed, c.counts);
        EXPECT_EQ(stand.GetProgress(state), (ScenarioProgress_t{c.count, 2}));
    }
    // The first model takes bytes 2 to 25, so the second one's x is at 26. A negative coordinate
    // is stored in two's complement.
    EXPECT_EQ(U64At(state, 2 + 24), uint64_t(-4)) << "the second model's x, in the order of use";
    bool used = false;
    uint64_t ability = 0;
    // Reads the same state but wants 3 models. With 2 counted there is still room, so the refusal
    // can only come from the model having been used.
    Scenario::PlayerActionInteractModel one(2, {}, {}, "plate", Scenario::PlayerActionInteractModel::StandOn, 0, 3);
    EXPECT_FALSE(one.CanInteractWithModel(state, {1, 2, 3}, Scenario::PlayerActionInteractModel::StandOn, ability,
                                          "plate", used));
    EXPECT_TRUE(used) << "the client is told the model was used";
}

TEST_F(ScenarioActions_f, AttackCountsNpcsBelowTheThresholdSmallestIdFirstAndKillsAreClaimedForTheRun) {
    Npc(0x7032, "brute", 0.25);
    // Created after 0x7032 on purpose, so that counting in the order of creation would fail the
    // checks below.
    Npc(0x7031, "brute", 0.25);
    Npc(0x7033, "brute", 0.9);
    // Counts NPCs with less than 0.3 of their health: the two at 0.25 do, the one at 0.9 does not.
    Scenario::PlayerActionAttack wound(1, {}, {}, "brute", 0.3, 2);
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(wound, state), EStart::Started);
    bool changed = false;
    EXPECT_EQ(Tick(wound, state, &changed), (ScenarioProgress_t{2, 2}));
    EXPECT_TRUE(changed);
    // The state is a two-byte count followed by 8-byte NPC ids, so the first id is at 2 and the
    // second at 10.
    EXPECT_EQ(U64At(state, 2), 0x7031u);
    EXPECT_EQ(U64At(state, 10), 0x7032u);
    EXPECT_TRUE(run->pendingTargetNPCs.empty()) << "a wound claims nothing";

    const SharedPointer<NPC_t> dead = Npc(0x7041, "beast", 0.0);
    // A threshold of 0 asks for a kill, and a kill is claimed for the run so that no other action
    // counts the same body.
    Scenario::PlayerActionAttack kill(2, {}, {}, "beast", 0.0, 1);
    state.clear();
    ASSERT_EQ(Start(kill, state), EStart::Started);
    EXPECT_EQ(Tick(kill, state), (ScenarioProgress_t{1, 1}));
    // The claim waits in the pending set during the tick. It takes effect for other actions once
    // it is moved to targetNPCs.
    EXPECT_EQ(run->pendingTargetNPCs, (std::set<uint64_t>{0x7041}));
    run->targetNPCs.insert(run->pendingTargetNPCs.begin(), run->pendingTargetNPCs.end()); // as the tick does
    run->pendingTargetNPCs.clear();
    Scenario::PlayerActionAttack later(3, {}, {}, "beast", 0.0, 1);
    std::vector<uint8_t> laterState;
    ASSERT_EQ(Start(later, laterState), EStart::Started);
    // The dead NPC still fits the name and the threshold; only its id in targetNPCs keeps it from
    // being counted.
    EXPECT_EQ(Tick(later, laterState), (ScenarioProgress_t{0, 1})) << "a claimed kill counts once per run";

    ScenarioBuffUpdates_t updates;
    // The id is in `state` from the kill above, so naming the NPC again restores the claim without
    // raising the count.
    kill.NpcAdded(run, dead, "beast", state, updates);
    EXPECT_EQ(run->pendingTargetNPCs, (std::set<uint64_t>{0x7041})) << "a counted NPC named again is claimed again";
}

TEST_F(ScenarioActions_f, AnNpcThatAnswersWithAFightCountsOnceTheFightBringsItDown) {
    QuestNpcChange_t fight;
    // Probability 1 makes the NPC fight on every attempt, so the test does not depend on chance.
    fight.confrontProbability = 1.0;
    // The fight is over once the NPC's health is below half.
    fight.confrontHealth = 0.5;
    fight.confrontTexts = {"Never"};
    fight.confrontEndTexts = {"Enough"};
    const SharedPointer<NPC_t> npc = Npc(0x7051, "sage", 1.0, 0x8000000);
    const SharedPointer<Player_t> p = Joined(91);
    Scenario::PlayerActionInteractNpc talk(1, {}, {}, "sage", 1, 0, 1.0, {{kScenarioWolf, fight}}, 33);
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(talk, state), EStart::Started);
    uint64_t ability = 0;
    EXPECT_TRUE(talk.CanInteractWithNpc(state, *npc, ability, "sage"));
    EXPECT_EQ(ability, 33u);
    // The name is compared as well as the NPC, which may be known to the run under several names.
    EXPECT_FALSE(talk.CanInteractWithNpc(state, *npc, ability, "other"));

    Scenario::ScenarioContext_t context;
    context.instance = run;
    // Talking again during the fight is taken again: it answers true, sends the line once more and
    // still counts nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LOCK stripe(TerrainInstance::GetMutex(run->id));
        // The NPC's lock is taken after the run's stripe and both are held across the call.
        LOCK held(npc->GetMutex());
        ScenarioActionState_t s{state};
        EXPECT_TRUE(talk.NpcInteractedWith(s, 555, npc, "sage", context));
        EXPECT_FALSE(s.changed) << "a fight counts nothing";
    }
    EXPECT_EQ(npc->VisibleFlags, 0x8000002u) << "hostile, the attackability bit kept";
    const auto lines = Sent<NetworkPacketChatMessage>(p, 2);
    // One line for each of the two attempts.
    ASSERT_EQ(lines.size(), 2u);
    // The text is a key built from the quest id 555, which the call passes in, and the name from
    // confrontTexts.
    EXPECT_EQ(lines[0]->text, "Quest.555.Text.Never");
    EXPECT_EQ(lines[0]->senderId, 0x7051u);
    EXPECT_EQ(lines[0]->channel, 5);

    EXPECT_EQ(Tick(talk, state), (ScenarioProgress_t{0, 1})) << "still at full health";
    {
        LOCK held(npc->GetMutex());
        // 0.4 is below confrontHealth 0.5, so the next tick ends the fight.
        npc->HealthFraction = 0.4;
    }
    bool changed = false;
    // It is the tick that counts a fought NPC, not the interaction that began the fight.
    EXPECT_EQ(Tick(talk, state, &changed), (ScenarioProgress_t{1, 1}));
    EXPECT_TRUE(changed);
    EXPECT_EQ(U64At(state, 2), 0x7051u);
    // Only the hostile bit is taken back, as 0x8000002 becomes 0x8000000.
    EXPECT_EQ(npc->VisibleFlags, 0x8000000u) << "friendly again";
}

TEST_F(ScenarioActions_f, AnNpcWithoutAFightCountsAtOnceAndTurnsFriendlyWhenAsked) {
    const SharedPointer<NPC_t> npc = Npc(0x7061, "scout", 1.0, 2);
    {
        LOCK held(npc->GetMutex());
        // Sets the hostile bit once more after registration, so the test starts from exactly this
        // value.
        npc->VisibleFlags = 2;
    }
    Scenario::PlayerActionInteractNpc talk(1, {}, {}, "scout", 1, 2, 1.0, {}, 0);
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(talk, state), EStart::Started);
    Scenario::ScenarioContext_t context;
    context.instance = run;
    LOCK stripe(TerrainInstance::GetMutex(run->id));
    LOCK held(npc->GetMutex());
    ScenarioActionState_t s{state};
    // No fight is defined for the NPC, so the interaction itself counts it and no tick is needed.
    EXPECT_TRUE(talk.NpcInteractedWith(s, 555, npc, "scout", context));
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(talk.GetProgress(state), (ScenarioProgress_t{1, 1}));
    EXPECT_EQ(npc->VisibleFlags, 0u);
    // A second view of the same bytes with its own `changed`. The count of 1 is reached and the
    // NPC's id is stored, so the call is refused.
    ScenarioActionState_t again{state};
    EXPECT_FALSE(talk.NpcInteractedWith(again, 555, npc, "scout", context)) << "counted already";
}

TEST_F(ScenarioActions_f, ReachLocationIsDoneWhenAnyOnePlayerStandsInTheBox) {
    ScenarioSpawnpoint_t box;
    box.x = 40; // world box x 20..22, y 0..2, z 0..2
    box.sizeX = 4;
    box.sizeY = 4;
    box.sizeZ = 4;
    FileSpawnpoints(box);
    Scenario::PlayerActionReachLocation reach(1, {}, {}, Gate(0));
    // Stands at x 0, outside the box that begins at x 20.
    Joined(101, {0, 0, 0});
    std::vector<uint8_t> state;
    ASSERT_EQ(Start(reach, state), EStart::Started);
    EXPECT_EQ(Tick(reach, state), (ScenarioProgress_t{0, 1})) << "outside";
    // Inside the box on all three axes, with y 0 on its lower edge. The first player is still
    // outside, and one inside is enough.
    Joined(102, {21, 0, 1});
    bool changed = false;
    EXPECT_EQ(Tick(reach, state, &changed), (ScenarioProgress_t{1, 1}));
    EXPECT_TRUE(changed);
    EXPECT_EQ(reach.GetProgress(state), (ScenarioProgress_t{1, 1}));
}

// --- buff actions ---------------------------------------------------------------------------------

TEST_F(ScenarioActions_f, ALatePlayerGetsWhatIsLeftOfAScenarioBuff) {
    const SharedPointer<Player_t> first = Joined(111);
    Scenario::ActionApplyBuffToPlayer chill(1, {}, {}, "Chill");
    Scenario::ActionApplyBuffToPlayer calm(2, {}, {}, "Calm");
    // The start stores this clock in the state, and a later arrival works out from it how much of
    // the buff has passed.
    run->scenarioTime = 5000;
    std::vector<uint8_t> chillState, calmState;
    ASSERT_EQ(Start(chill, chillState), EStart::Started);
    ASSERT_EQ(Start(calm, calmState), EStart::Started);
    EXPECT_TRUE(Entity::GetBuff(PlayerAsCharacter(first), kCauser, 161));
    EXPECT_FALSE(Sent<NetworkPacketBuff>(first, 2).empty());

    struct Case {
        // Chill lasts 60000: after 45000 a joiner gets the remaining 15000, and at exactly 60000
        // nothing is left, so no buff is given.
        uint64_t joinedAfterMs;
        bool getsChill;
        uint32_t remainingMs;
    };
    uint64_t id = 120;
    for (const Case& c : std::initializer_list<Case>{{45000, true, 15000}, {60000, false, 0}, {90000, false, 0}}) {
        run->scenarioTime = 5000 + c.joinedAfterMs;
        // Joined does not tell the actions, so PlayerAdded is called below by hand, under the
        // stripe.
        const SharedPointer<Player_t> late = Joined(++id);
        ScenarioBuffUpdates_t updates;
        {
            LOCK stripe(TerrainInstance::GetMutex(run->id));
            chill.PlayerAdded(run, late, chillState, updates);
            calm.PlayerAdded(run, late, calmState, updates);
        }
        const SharedPointer<CharacterBuff> got = Entity::GetBuff(PlayerAsCharacter(late), kCauser, 161);
        EXPECT_EQ(bool(got), c.getsChill) << c.joinedAfterMs;
        if (got) {
            const TIME now = TIME::Now();
            const int64_t left = int64_t(got->GetDuration(now)) - int64_t(got->GetElapsedTime(now));
            // The buff runs on the real clock, so a second of tolerance covers the time the test
            // itself takes.
            EXPECT_NEAR(double(left), double(c.remainingMs), 1000.0);
        }
        EXPECT_TRUE(Entity::GetBuff(PlayerAsCharacter(late), kCauser, 162)) << "a buff without end reaches every joiner";
        // The updates name the buffs that were really changed, so a Chill that had already run out
        // must not be in them.
        EXPECT_EQ(updates.count({0, kScenarioBuffCauserId, 161}), c.getsChill ? 1u : 0u);
        EXPECT_EQ(updates.count({0, kScenarioBuffCauserId, 162}), 1u);
    }
}

// A player's scenario buff is news to its party: the members outside the run hear of it with the
// players of the run, a player in neither does not.
TEST_F(ScenarioActions_f, APlayersScenarioBuffIsToldToItsPartyOutsideTheRun) {
    // Two players in the run, of whom only `inside` gets a party; the two made below stay out of
    // the run.
    const SharedPointer<Player_t> inside = Joined(131), other = Joined(132);
    const SharedPointer<Player_t> member = MakeWorldPlayer(133, {}), stranger = MakeWorldPlayer(134, {});
    players.push_back(member);
    players.push_back(stranger);
    SharedPointer<Party> party(new Party(9001));
    const auto setParty = [](const SharedPointer<Player_t>& p, const SharedPointer<Party>& to) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(PlayerMutex(*p));
        SocialOf(*p).party = to;
    };
    for (const SharedPointer<Player_t>& p : {inside, member}) {
        setParty(p, party);
        // Membership has two sides, the player's party pointer and the party's member list, and
        // the test sets both.
        party->members[PlayerAsPeer(*p).GetPlayerId()].player = p;
    }
    // The order matters: the second round takes off the buff that the first one put on.
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "applied");
        // Each round counts only its own packets.
        for (const SharedPointer<Player_t>& p : {inside, other, member, stranger})
            ClearSendQueues(*PlayerAsPeer(p));
        Scenario::ActionApplyBuffToPlayer apply(1, {}, {}, "Chill");
        Scenario::ActionRemoveBuffFromPlayer take(2, {}, {}, "Chill");
        std::vector<uint8_t> state;
        // The two actions are of different types, so one side is cast to the common base for the
        // conditional to have a type.
        ASSERT_EQ(Start(remove ? static_cast<const ScenarioActionBase&>(take) : apply, state), EStart::Started);
        EXPECT_EQ(Sent<NetworkPacketBuff>(inside, 2).size(), 2u) << "both players' buffs";
        EXPECT_EQ(Sent<NetworkPacketBuff>(other, 2).size(), 2u);
        // `other` got the buff too but is not in this party, so the member outside the run hears
        // of one player only.
        EXPECT_EQ(Sent<NetworkPacketBuff>(member, 2).size(), 1u) << "the buff of its party's player";
        EXPECT_TRUE(Sent<NetworkPacketBuff>(stranger, 2).empty());
    }
    for (const SharedPointer<Player_t>& p : {inside, member})
        setParty(p, {});
    party->members.clear();
}

// The instance's stripe, as an action takes it back: each retake notes which player and party
// locks the action holds at that moment and lets `onRetake` change the run in between.
class WatchedStripe final : public Lockable {
public:
    // Takes the stripe at once through the LOCK member and marks itself held, so an action
    // receives it in the state it expects.
    explicit WatchedStripe(MutexBase& stripe) : stripe_(stripe) { held_ = true; }
    void Unlock() override NO_THREAD_SAFETY_ANALYSIS {
        stripe_.Unlock();
        held_ = false;
    }
    // Notes the locks before it takes the stripe, so that it records what the action holds while
    // it waits. The callback comes after the retake, when the run's player list may be changed.
    bool Relock(uint32_t timeoutMs) override NO_THREAD_SAFETY_ANALYSIS {
        for (const SharedPointer<Player_t>& p : watchedPlayers)
            playerLocksHeld.push_back(PlayerAsCharacter(*p).GetMutex().IsHeldByCurrentThread());
        for (MutexBase* m : watchedParties)
            partyLocksHeld.push_back(m->IsHeldByCurrentThread());
        const bool taken = stripe_.Relock(timeoutMs);
        held_ = taken;
        // Counted before the callback, which therefore gets 1 for the first retake.
        ++retakes;
        if (onRetake)
            onRetake(retakes);
        return taken;
    }

    std::vector<SharedPointer<Player_t>> watchedPlayers;
    std::vector<MutexBase*> watchedParties;
    std::function<void(int)> onRetake;
    // One entry for every watched lock at every retake, added to the end.
    std::vector<bool> playerLocksHeld, partyLocksHeld;
    int retakes = 0;

private:
    // Releases the stripe when the object goes away, if it is still held then.
    LOCK stripe_;
};

// The players' buff is changed while the action holds every player of the run and the stripes
// of their parties; a player who enters while the locks are being taken makes the action take
// them again over the new list, so the newcomer gets the buff as well.
TEST_F(ScenarioActions_f, APlayerBuffIsChangedUnderThePlayersAndTheirPartiesLocksOverTheRunsPlayersOfThen) {
    const SharedPointer<Player_t> first = Joined(141), second = Joined(142);
    const SharedPointer<Player_t> newcomer = MakeWorldPlayer(143, {});
    players.push_back(newcomer);
    SharedPointer<Party> party(new Party(9002)), otherParty(new Party(9003));
    // Parties may share a mutex. These two must not, or holding the first party's lock would pass
    // for holding the second one's as well.
    ASSERT_NE(&party->GetMutex(), &otherParty->GetMutex());
    const auto setParty = [](const SharedPointer<Player_t>& p, const SharedPointer<Party>& to) NO_THREAD_SAFETY_ANALYSIS {
        LOCK lock(PlayerMutex(*p));
        SocialOf(*p).party = to;
    };
    // `second` gets no party, so an action has to cope with a player who brings no party lock.
    setParty(first, party);
    setParty(newcomer, otherParty);
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "applied");
        {
            LOCK stripe(TerrainInstance::GetMutex(run->id));
            // The first round put the newcomer into the run, so each round takes it out again. The
            // block gives the stripe back before WatchedStripe takes it.
            run->players.erase(PlayerAsPeer(*newcomer).GetPlayerId());
        }
        Scenario::ActionApplyBuffToPlayer apply(1, {}, {}, "Chill");
        Scenario::ActionRemoveBuffFromPlayer take(2, {}, {}, "Chill");
        std::vector<uint8_t> state;
        WatchedStripe stripe(TerrainInstance::GetMutex(run->id));
        stripe.watchedPlayers = {first, second};
        stripe.watchedParties = {&party->GetMutex()};
        stripe.onRetake = [&](int retake) NO_THREAD_SAFETY_ANALYSIS {
            // Enters once only. The list then stays as it is, so the action's second attempt finds
            // it unchanged and can go on.
            if (retake != 1)
                return;
            run->players.emplace(PlayerAsPeer(*newcomer).GetPlayerId(), WeakPointer<Player_t>(newcomer));
            // Watched from now on, so the second retake must show the newcomer's lock and its
            // party's lock as held too.
            stripe.watchedPlayers.push_back(newcomer);
            stripe.watchedParties.push_back(&otherParty->GetMutex());
        };
        const ScenarioActionBase& action = remove ? static_cast<const ScenarioActionBase&>(take) : apply;
        ASSERT_EQ(action.Start(run, stripe, state), EStart::Started);
        EXPECT_EQ(stripe.retakes, 2) << "once more for the newcomer";
        // Two players at the first retake and three at the second make five entries.
        EXPECT_EQ(stripe.playerLocksHeld, std::vector<bool>(5, true));
        // One party lock at the first retake and two at the second make three.
        EXPECT_EQ(stripe.partyLocksHeld, std::vector<bool>(3, true)) << "the stripe of each player's party";
        // After the first round all three players have the buff, the newcomer included, and after
        // the second none has.
        for (const SharedPointer<Player_t>& p : {first, second, newcomer})
            EXPECT_EQ(bool(Entity::GetBuff(PlayerAsCharacter(p), kCauser, 161)), !remove)
                << PlayerAsPeer(*p).GetPlayerId();
    }
    for (const SharedPointer<Player_t>& p : {first, newcomer})
        setParty(p, {});
}

TEST_F(ScenarioActions_f, ANpcBuffRemovalRetriesUntilTheNameHasAnNpcAndRepeatsForLateNpcs) {
    Scenario::ActionRemoveBuffFromNpc remove(1, {}, {}, "Fur", "wolves");
    std::vector<uint8_t> state;
    EXPECT_EQ(Start(remove, state), EStart::Retry);
    const SharedPointer<NPC_t> first = Npc(0x7071, "wolves");
    {
        LOCK held(first->GetMutex());
        // Put on under the scenario's own causer, since that is the key the removal looks for.
        Entity::AddBuff(SharedPointer<Entity>(first), kCauser,
                        ScheduleBuffTick(Buff::GetBuffByName("Fur"), SharedPointer<Entity>(first), {}, TIME::Now(), 0, 0,
                                         0, {UINT64_MAX, UINT64_MAX}, 1));
    }
    ASSERT_EQ(Start(remove, state), EStart::Started);
    // The start itself takes the buff off the NPCs that have the name by then.
    EXPECT_FALSE(Entity::GetBuff(SharedPointer<Entity>(first), kCauser, 601));

    // Left without a name, so that the run does not know it and NpcAdded alone decides what
    // happens.
    const SharedPointer<NPC_t> late = Npc(0x7072, "");
    {
        LOCK held(late->GetMutex());
        Entity::AddBuff(SharedPointer<Entity>(late), kCauser,
                        ScheduleBuffTick(Buff::GetBuffByName("Fur"), SharedPointer<Entity>(late), {}, TIME::Now(), 0, 0,
                                         0, {UINT64_MAX, UINT64_MAX}, 1));
    }
    ScenarioBuffUpdates_t updates;
    // Under a name the action is not meant for, the NPC keeps its buff and no update is noted.
    remove.NpcAdded(run, late, "sheep", state, updates);
    EXPECT_TRUE(Entity::GetBuff(SharedPointer<Entity>(late), kCauser, 601)) << "another name";
    remove.NpcAdded(run, late, "wolves", state, updates);
    EXPECT_FALSE(Entity::GetBuff(SharedPointer<Entity>(late), kCauser, 601));
    // Exactly one entry: the call for "sheep" added none and the one for "wolves" added the
    // removed buff.
    EXPECT_EQ(updates, (ScenarioBuffUpdates_t{{0, kScenarioBuffCauserId, 601}}));

    Scenario::ActionApplyBuffToPlayer unknown(2, {}, {}, "No such buff");
    std::vector<uint8_t> unknownState;
    // A buff name that is not defined will not appear later, so the action is passed over rather
    // than tried again.
    EXPECT_EQ(Start(unknown, unknownState), EStart::Skipped);
}

// --- the objective --------------------------------------------------------------------------------

TEST_F(ScenarioActions_f, TheCompletionByteIsSetOnce) {
    Scenario scenario;
    struct Case {
        std::vector<uint8_t> bytes;
        // True when the call completed the objective or found no byte to mark; false when the byte
        // was set before.
        bool answer;
        std::vector<uint8_t> after;
    };
    // An empty progress has no byte to set: the call still answers true and leaves it empty.
    for (const Case& c : std::initializer_list<Case>{{{0}, true, {1}}, {{1}, false, {1}}, {{}, true, {}}}) {
        std::vector<uint8_t> bytes = c.bytes;
        // Gets a pointer to the bytes and changes them in place, which the next check relies on.
        EXPECT_EQ(scenario.ScenarioCompleted({0, &bytes}), c.answer);
        EXPECT_EQ(bytes, c.after);
    }
}

TEST_F(ScenarioActions_f, AnInteractionGoesToTheFirstStartedActionThatTakesItAndIsReported) {
    Scenario scenario;
    scenario.phases.resize(1);
    // Actions 5 and 6 want the same interaction with the same model, so only their states decide
    // which of them takes it.
    scenario.phases[0].emplace(5, std::make_unique<Scenario::PlayerActionInteractModel>(
                                      5, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "lever",
                                      Scenario::PlayerActionInteractModel::Regular, 0, 1));
    scenario.phases[0].emplace(6, std::make_unique<Scenario::PlayerActionInteractModel>(
                                      6, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "lever",
                                      Scenario::PlayerActionInteractModel::Regular, 0, 1));
    scenario.phases[0].emplace(7, std::make_unique<Scenario::ActionWait>(7, std::set<uint64_t>{},
                                                                         std::vector<DialogueLine_t>{}, 10));
    const SharedPointer<Player_t> p = Joined(131);
    Scenario::ScenarioContext_t context;
    context.instance = run;
    // The context has no stage yet, so there is no started action to forward to.
    EXPECT_FALSE(scenario.ForwardModelInteraction(context, {1, 1, 1}, 0, "lever")) << "no phase reached";
    run->stages.resize(1);
    // The count in the first two bytes is 1, which is all action 5 wants, so it refuses and the
    // next action is asked.
    run->stages[0][5] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}; // used up
    // Two bytes of count and 24 for one model, all zero: started and nothing counted. Action 7
    // gets no entry here and so is not started.
    run->stages[0][6] = std::vector<uint8_t>(26, 0);
    context.stage = &run->stages[0];
    context.stageIndex = 0;
    LOCK stripe(TerrainInstance::GetMutex(run->id));
    EXPECT_TRUE(scenario.ForwardModelInteraction(context, {1, 1, 1}, 0, "lever"));
    // The lowest byte of the big-endian count went from 0 to 1.
    EXPECT_EQ(U16(uint16_t(run->stages[0][6][1])), U16(1)) << "action 6 took it";
    const auto reports = Sent<NetworkPacketScenarioProgress>(p, 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->quest, run->scenario);
    EXPECT_EQ(reports[0]->objective, 1u);
    EXPECT_EQ(reports[0]->started, 0u);
    // The report carries the changed action alone, not the state of the whole stage.
    ASSERT_EQ(reports[0]->progress.size(), 1u);
    EXPECT_EQ(reports[0]->progress.begin()->first, 6u);
    EXPECT_FALSE(scenario.ForwardModelInteraction(context, {1, 1, 1}, 0, "lever")) << "both used up";
}

// --- the runtime the terrain instances call -------------------------------------------------------

class ScenarioRuntime_f : public ScenarioActions_f {
protected:
    void SetUp() override {
        ScenarioActions_f::SetUp();
        QuestRegistry::ResetForTests();
        // The registry works in a temporary folder, so runs created by these tests leave nothing
        // in another test's world.
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        // One scenario objective (index 0) of one phase: a buff on every player, a buff taken off
        // the "wolves", a wait.
        auto scenario = std::make_unique<Scenario>();
        scenario->phases.resize(1);
        scenario->phases[0].emplace(1, std::make_unique<Scenario::ActionApplyBuffToPlayer>(
                                           1, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "Calm"));
        scenario->phases[0].emplace(2, std::make_unique<Scenario::ActionRemoveBuffFromNpc>(
                                           2, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "Fur", "wolves"));
        scenario->phases[0].emplace(3, std::make_unique<Scenario::ActionWait>(3, std::set<uint64_t>{},
                                                                              std::vector<DialogueLine_t>{}, 10));
        SharedPointer<Quest> q = MakeDefinition(9100);
        // Fills in by hand the links between the objective and its quest, through which the
        // runtime gets from one to the other.
        scenario->questId = q->id;
        scenario->index = 0;
        scenario->decisionBranches = {0};
        // Weak, because the quest owns its objective; a strong pointer back would keep both alive
        // for good.
        scenario->quest = WeakPointer<const Quest>(q);
        // The plain pointer has to be taken before the next line moves the ownership into
        // parseOrder.
        q->objectives.push_back(scenario.get());
        q->parseOrder.push_back(std::move(scenario));
        File(q);
        // Open until SetUp returns, so the batch is closed before a test body runs.
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        GeneratedQuest g;
        g.questId = q->id;
        const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
        ASSERT_NE(added, nullptr);
        // The registry gives out the id when the quest is added. Run names and lookups use it, not
        // the definition's id 9100.
        generatedId = added->generatedId;
    }
    // The runs go before the quests whose objectives they refer to, and the world they both stand
    // in goes last.
    void TearDown() override {
        InstanceRegistry::Clear();
        QuestRegistry::ResetForTests();
        ScenarioActions_f::TearDown();
    }
    // The name a run of objective 0 has. Scenario info must be filed under exactly this name for
    // Create to find it.
    std::string Key() const { return "Scenario." + std::to_string(generatedId) + ".0"; }
    SharedPointer<TerrainInstance> Create(uint64_t id) {
        TerrainInstance::Data_t data;
        data.name = Key();
        data.questID = generatedId;
        data.objectiveIndex = 0;
        return TerrainInstance::Create(id, data, 0);
    }

    TempFolder world;
    uint64_t generatedId = 0;
};

TEST_F(ScenarioRuntime_f, ARunFindsItsObjectiveAndKeepsOnlyFinishedStates) {
    ScenarioRuntime runtime;
    // The pointer is checked first, as a later line goes through it.
    ASSERT_NE(runtime.FindScenario(generatedId, 0), nullptr);
    EXPECT_EQ(runtime.FindScenario(generatedId, 1), nullptr) << "no such objective";
    EXPECT_EQ(runtime.FindScenario(generatedId + 1000, 0), nullptr) << "no such quest";
    EXPECT_EQ(runtime.GetStageCount(generatedId, 0), 1u);
    EXPECT_EQ(runtime.FindScenario(generatedId, 0)->GetDefinitionId(), 9100u);
    // Nine zero bytes are a wait without its done mark, and it may be kept all the same. The walk
    // in ActionMoveNpc differs: it answers no until the NPCs arrive.
    EXPECT_TRUE(runtime.IsFinished(generatedId, 0, 0, 3, std::vector<uint8_t>(9, 0)));
    EXPECT_FALSE(runtime.IsFinished(generatedId, 0, 0, 4, {})) << "no action 4";
    // A stage or an action that does not exist answers no instead of reading past the phases.
    EXPECT_FALSE(runtime.IsFinished(generatedId, 0, 1, 3, {})) << "no stage 1";
}

TEST_F(ScenarioRuntime_f, ANewRunTakesTheStandingModelsAndLateArrivalsGetTheScenarioBuffs) {
    ScenarioInfo_t info;
    info.models["door"].push_back({{2, 4, 2}, {10, 20, 30}, TerrainGeometry::LocationOf(*terrain)});
    // Filed before Create, because the new run takes its models over from the info while it is
    // being made.
    ScenarioInfoRegistry::Insert(Key(), info);
    const SharedPointer<TerrainInstance> made = Create(TerrainInstance::NewId());
    ASSERT_TRUE(made);
    {
        LOCK stripe(TerrainInstance::GetMutex(made->id));
        EXPECT_EQ(made->namedModels.at("door"), info.models.at("door"));
        // The buff actions started before anyone arrived.
        made->stages.resize(1);
        // The entry itself marks an action as started. Action 1 keeps its start time in 8 bytes,
        // here 0, while action 2 needs no bytes and has an empty state.
        made->stages[0][1] = {0, 0, 0, 0, 0, 0, 0, 0};
        made->stages[0][2] = {};
    }
    const SharedPointer<Player_t> first = MakeWorldPlayer(141, {0, 0, 0});
    const SharedPointer<Player_t> late = MakeWorldPlayer(142, {0, 0, 0});
    // TearDown takes the buffs off the players in this list and empties their queues, so they are
    // entered here although they did not come through Joined.
    players = {first, late};
    {
        LOCK stripe(TerrainInstance::GetMutex(made->id));
        TerrainInstance::AddPlayer(made, first);
        // Drops the packets of the first player's own arrival, so that the count below covers the
        // second arrival only.
        ClearSendQueues(*PlayerAsPeer(first));
        TerrainInstance::AddPlayer(made, late);
    }
    EXPECT_TRUE(Entity::GetBuff(PlayerAsCharacter(late), kCauser, 162));
    for (const SharedPointer<Player_t>& p : {first, late})
        EXPECT_EQ(Sent<NetworkPacketBuff>(p, 2).size(), 1u) << "every player sees the joiner's buff";

    // Unnamed at first, so that AddNamedNPC is the moment the run learns of it.
    const SharedPointer<NPC_t> wolf = Npc(0x7081, "");
    {
        LOCK held(wolf->GetMutex());
        Entity::AddBuff(SharedPointer<Entity>(wolf), kCauser,
                        ScheduleBuffTick(Buff::GetBuffByName("Fur"), SharedPointer<Entity>(wolf), {}, TIME::Now(), 0, 0,
                                         0, {UINT64_MAX, UINT64_MAX}, 1));
    }
    {
        LOCK stripe(TerrainInstance::GetMutex(made->id));
        TerrainInstance::AddNamedNPC(made, "wolves", wolf);
    }
    EXPECT_FALSE(Entity::GetBuff(SharedPointer<Entity>(wolf), kCauser, 601)) << "the removal is repeated";
    // One packet from the late player's buff and one from the wolf's removal, as the queue was not
    // emptied in between.
    EXPECT_EQ(Sent<NetworkPacketBuff>(first, 2).size(), 2u);
}

TEST_F(ScenarioRuntime_f, CompletionSetsThePlayersObjectiveOnce) {
    const SharedPointer<Player_t> p = MakeWorldPlayer(151, {0, 0, 0});
    players = {p};
    // Held to the end of the test, as both the quest state and the completion calls work on the
    // player's record.
    LOCK held(PlayerMutex(*p));
    AcceptedQuest_t entry;
    entry.key = {generatedId, QuestStateOf(*p).GetQuestSourceId()};
    // One byte, not yet set: the completion mark of the quest's only objective.
    entry.progress = {0};
    QuestStateOf(*p).InsertAcceptedQuest(entry.key, std::move(entry));
    ScenarioRuntime runtime;
    EXPECT_EQ(runtime.CompleteScenario(p, generatedId, 0), EScenarioCompletion::Completed);
    EXPECT_EQ(QuestStateOf(*p).FindAcceptedQuest({generatedId, QuestStateOf(*p).GetQuestSourceId()})->progress,
              (std::vector<uint8_t>{1}));
    // The byte is set already, so the second call changes nothing and says so.
    EXPECT_EQ(runtime.CompleteScenario(p, generatedId, 0), EScenarioCompletion::AlreadyDone);
    // A quest the player does not have gets the same answer, so AlreadyDone also stands for
    // nothing to complete.
    EXPECT_EQ(runtime.CompleteScenario(p, generatedId + 1000, 0), EScenarioCompletion::AlreadyDone);
}

TEST_F(ScenarioRuntime_f, AScriptReadsTheProgressOfAStartedActionOfAReachedStage) {
    // Made directly and never registered, since the function reads only the run it is given.
    TerrainInstance made;
    made.scenario = generatedId;
    made.objectiveIndex = 0;
    made.stages.resize(1);
    made.stages[0][3] = {0, 0, 0, 0, 0, 0, 0, 0, 1}; // the wait, done
    struct Case {
        int64_t stage, action;
        // Empty when there is no progress to report, which is not the same as a progress of 0.
        std::optional<ScenarioProgress_t> want;
    };
    // Stage 1 is stages[0]. An action number is cut to 32 bits, so 2^32 + 3 reads action 3. Action
    // 1 exists in the phase but has no state in the run, so it has no progress either.
    for (const Case& c : std::initializer_list<Case>{{1, 3, ScenarioProgress_t{1, 1}},
                                                     {1, 3 + (int64_t(1) << 32), ScenarioProgress_t{1, 1}}, // 32 bits
                                                     {0, 3, std::nullopt},   // stages count from 1
                                                     {2, 3, std::nullopt},   // not reached
                                                     {1, 1, std::nullopt},   // no state yet
                                                     {1, 9, std::nullopt}}) { // no such action
        EXPECT_EQ(GetScenarioActionProgress(made, c.stage, c.action), c.want) << c.stage << "/" << c.action;
    }
    // The state of action 3 is still there, but without its quest no objective can interpret the
    // bytes.
    made.scenario = generatedId + 1000;
    EXPECT_EQ(GetScenarioActionProgress(made, 1, 3), std::nullopt) << "no objective";
}

} // namespace
