// An NPC's movement out of combat: its path requests (when, how often, for what goal), the
// waypoints it walks, the search results it takes, and the physical move after the tick with
// the position packets its viewers get.
#include <gtest/gtest.h>

#include "net/packets/CombatPackets.h"
#include "net/packets/MovementPackets.h"
#include "rules/Ability.h"
#include "rules/AbilityDamage.h"
#include "tests/world/characters/TestCharacters.h"
#include "items/BlockTables.h"
#include "tests/physics/TestTerrain.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/ai/NpcPathRequests.h"
#include "world/npcs/pathfinding/NpcPathJob.h"
#include "world/players/PlayerHandle.h"

namespace {

using Vec = VECTOR3<double>;
using MoveJob_t = Pathfinding::NpcGetShortestPathJob<Pathfinding::NpcPathKey_t>;

// NPCs that decide nothing themselves (no movement behaviour): the test sets what they want.
class NpcPathRequests_f : public NpcAiTick_f {
protected:
    // Loads two species that differ in how they move, a walker (3) and a flyer (6). The terrain's
    // job hook just stores path jobs in `jobs`, so no search runs: a request stays pending until
    // the test itself delivers a result or resets the mark.
    void SetUp() override {
        NpcAiTick_f::SetUp();
        data.Put("characters.xml", R"(<characters>
            <npc ID="3" Name="Wolf" FileName="wolf.3dmodexp"/>
            <npc ID="6" Name="Crow" FileName="wolf.3dmodexp" Movement="Flying"/></characters>)");
        Species::ClearAll();
        ASSERT_TRUE(Species::Initialize(deferred, data.Folder(), biomes, planets));
        terrain->addJob = [this](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
        npc->AI = {};
        npc->movement.WantsPath = 1;
        npc->movement.PathGoal = {20, 0, 10};
        npc->movement.MoveSpeed = 1.0;
    }
    /// One movement step; returns the path jobs it filed.
    std::vector<SharedPointer<QueueJob>> Step(const SharedPointer<NPC_t>& n) {
        // The entry is dropped without its finish being called, so the physical move is not
        // carried out. Repeated steps therefore start from the same position.
        NpcTickEntry_t entry;
        LOCK lock(n->GetMutex());
        NpcMovement::BehaviourMovementStep(n, entry, lock, TIME(5000), false);
        // The exchange leaves `jobs` empty, so a call returns the jobs of its own step and none
        // from an earlier one.
        return std::exchange(jobs, {});
    }
    static const MoveJob_t::Request_t& RequestOf(const SharedPointer<QueueJob>& job) {
        // A cast to a reference throws std::bad_cast if another kind of job was filed, which fails
        // the test. The returned request belongs to the job, so the caller has to keep the job
        // alive while reading it.
        return dynamic_cast<MoveJob_t&>(*job).GetRequest();
    }
    std::vector<SharedPointer<QueueJob>> jobs;
};

TEST_F(NpcPathRequests_f, ANewNpcAsksAtOnceThenWaitsForItsJobAndItsCredit) {
    std::vector<SharedPointer<QueueJob>> filed = Step(npc);
    ASSERT_EQ(filed.size(), 1u) << "a new NPC's credit allows its first request";
    EXPECT_EQ(npc->movement.PathRequestPending, 1);
    EXPECT_EQ(npc->movement.PathCredit, 50) << "set to 0 by the request, then earned by the step";
    EXPECT_EQ(npc->movement.MoveDecisionCountdown, 200) << "no waypoint yet: it waits for the search";
    EXPECT_TRUE(Step(npc).empty()) << "one request per pending job";

    // The search comes back empty and fast: the next request waits for credit above 500.
    NpcPathWalkerOf(npc).StoreSearchResult({}, 0);
    int steps = 0;
    // The bound of 20 ends the loop if no request ever comes, so the test fails instead of
    // hanging.
    while (Step(npc).empty() && ++steps < 20) {
    }
    // A step earns 50 after it has looked at the credit, also while a request is pending. The two
    // steps above leave 100, and the empty search took no time and cost nothing. The ninth step of
    // the loop finds 500, which is not above the limit; the tenth finds 550 and asks.
    EXPECT_EQ(steps, 9) << "asks again on the step that finds the credit above 500";
}

TEST_F(NpcPathRequests_f, AFlyersGoalIsLiftedAndItHoversAWalkersIsNot) {
    struct Case {
        uint64_t species;
        double goalY;
        int16_t hover;
    } cases[] = {{3, 0.0, -1}, {6, 1.5, 48}};
    uint64_t id = 0x6300;
    for (const Case& c : cases) {
        // The species, which decides the lift, is given when the NPC is placed, so each case needs
        // an NPC of its own. A new NPC also has the credit for its first request, so one step is
        // enough to file it.
        NpcInit_t init;
        init.id = ++id;
        init.speciesId = c.species;
        init.position = {10, 0, 10};
        SharedPointer<NPC_t> n = PlaceNpc(std::move(init), chunk, terrain);
        ASSERT_TRUE(n);
        made.push_back(n);
        n->AI = {};
        n->movement.WantsPath = 1;
        n->movement.PathGoal = {20, 0, 10};
        std::vector<SharedPointer<QueueJob>> filed = Step(n);
        ASSERT_EQ(filed.size(), 1u) << c.species;
        const MoveJob_t::Request_t& request = RequestOf(filed[0]);
        EXPECT_EQ(request.goal, (Vec{20, c.goalY, 10})) << c.species;
        EXPECT_EQ(request.altitude, 0.0) << "the height without the lift";
        EXPECT_EQ(request.hoverHeight, c.hover) << c.species;
        EXPECT_EQ(request.extraNodes, 5u);
        EXPECT_EQ(request.start, (Vec{10, 0, 10}));
    }
}

// How near counts as reached depends on what follows. At 0.01 even the last waypoint is passed; at
// 0.04 a waypoint is passed if another one comes after it, but as the last one it is still walked
// to.
TEST_F(NpcPathRequests_f, WaypointsWithinReachArePassedAndTheNextIsSteeredTo) {
    npc->movement.PathCredit = 0; // no request in between
    struct Case {
        const char* name;
        std::list<Vec> path;
        size_t left;
    } cases[] = {
        {"the last waypoint 0.01 away", {{10.01, 0, 10}}, 0},
        {"0.04 away with another after it", {{10.04, 0, 10}, {12, 0, 10}}, 1},
        {"0.04 away and the last", {{10.04, 0, 10}}, 1},
    };
    for (const Case& c : cases) {
        npc->movement.Path = c.path;
        npc->movement.PathRequestPending = 1;
        // The step is called directly here because Step hides the entry. Its finish has to be set
        // in every case, even when the last waypoint was reached and the NPC has nowhere left to
        // go.
        NpcTickEntry_t entry;
        {
            LOCK lock(npc->GetMutex());
            NpcMovement::BehaviourMovementStep(npc, entry, lock, TIME(5000), false);
        }
        EXPECT_EQ(npc->movement.Path.size(), c.left) << c.name;
        ASSERT_TRUE(entry.finish) << c.name;
        // With no waypoint left the NPC halts, and the countdown is set to 200, the same wait as
        // for an NPC whose first search is still running.
        if (c.left == 0) {
            EXPECT_EQ(npc->movement.MoveDecisionCountdown, 200) << c.name;
            EXPECT_EQ(npc->movement.MoveVector, (Vec{0, 0, 0})) << c.name;
        }
    }
}

// A behaviour that always wants a path to one place.
struct GoalBehaviour final : AI_Movement_Base {
    // The destination differs from the goal {20, 0, 10} that the test stores in the NPC, which
    // makes the step see a changed goal.
    void UpdateMovement(Decision_t& decision, const Input_t&) const override {
        decision.wantsPath = true;
        decision.destination = {25, 0, 10};
        decision.speed = 1.0;
        decision.goalRadius = 1.0;
    }
    VECTOR3<float> GetFacing(const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<float>& current,
                             const VECTOR3<float>&, bool) const override {
        return current;
    }
};

// Both cases ask for the new goal and differ just in the velocity of the last move, which decides
// what happens to the old waypoint. The request is filed either way, so a kept waypoint does not
// delay the search.
TEST_F(NpcPathRequests_f, ANewGoalIsAskedForAMovingNpcKeepsItsWaypointsAStandingOneDropsThem) {
    SharedPointer<AI_Base> ai(new AI_Base());
    ai->movement = std::make_unique<GoalBehaviour>();
    struct Case {
        VECTOR3<float> lastVelocity;
        size_t waypointsAfter;
    } cases[] = {{{1, 0, 0}, 1}, {{0, 0, 0}, 0}};
    for (const Case& c : cases) {
        npc->AI = ai;
        // Undoes what the previous case's request left behind: the pending mark, the spent credit
        // and the stored new goal. With any of these still in place the second case would not file
        // a request for a changed goal.
        npc->movement.PathRequestPending = 0;
        npc->movement.PathCredit = 1000;
        npc->movement.PathGoal = {20, 0, 10};
        npc->movement.Path = {{30, 0, 30}};
        npc->movement.MovementState.velocity = c.lastVelocity;
        std::vector<SharedPointer<QueueJob>> filed = Step(npc);
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(RequestOf(filed[0]).goal, (Vec{25, 0, 10}));
        EXPECT_EQ(npc->movement.PathGoal, (Vec{25, 0, 10}));
        EXPECT_EQ(npc->movement.Path.size(), c.waypointsAfter) << "a moving NPC keeps them until the result arrives";
    }
    npc->AI = {};
}

// A target of {-1, -1, -1} means that no cell is held. The step clears the target itself while no
// request is pending; with one pending it must leave the cell alone. The second half sets the cell
// again because the first step has already cleared it.
TEST_F(NpcPathRequests_f, AnNpcThatNoLongerWantsAPathLetsItsCellGoWithoutASearch) {
    npc->movement.WantsPath = 0;
    npc->movement.PathTarget = {20, 0, 20};
    EXPECT_TRUE(Step(npc).empty());
    EXPECT_EQ(npc->movement.PathTarget, (VECTOR3<int64_t>{-1, -1, -1}));

    npc->movement.PathTarget = {20, 0, 20};
    npc->movement.PathRequestPending = 1; // its job releases it
    Step(npc);
    EXPECT_EQ(npc->movement.PathTarget, (VECTOR3<int64_t>{20, 0, 20}));
}

// An empty result raises the failure count just while the NPC is fighting, here from 3 to 4. An
// empty result out of combat and a found path both set it back to 0.
TEST_F(NpcPathRequests_f, TheSearchResultEndsTheRequestCountsFailuresInCombatAndChargesTheTime) {
    SharedPointer<Player_t> foe = Player(1, {12, 0, 10});
    struct Case {
        bool found;
        bool fighting;
        uint64_t failedAfter;
    } cases[] = {{false, true, 4}, {false, false, 0}, {true, true, 0}};
    for (const Case& c : cases) {
        npc->movement.FailedPathSearches = 3;
        npc->movement.PathRequestPending = 1;
        npc->movement.PathCredit = 600;
        npc->threat.clear();
        // An entry in the threat table is what makes the NPC count as fighting. It is keyed by the
        // address of the foe's character, so `foe` has to outlive the entry; the table is cleared
        // before the test ends.
        if (c.fighting)
            npc->threat[&PlayerAsCharacter(*foe)].threat = 5;
        std::list<Vec> path;
        if (c.found)
            path = {{11, 0, 10}};
        NpcPathWalkerOf(npc).StoreSearchResult(path, 300);
        EXPECT_EQ(npc->movement.FailedPathSearches, c.failedAfter) << c.found << c.fighting;
        EXPECT_EQ(npc->movement.PathRequestPending, 0);
        // A search is charged ten times its time: 300 costs 3000, and 600 falls to -2400. At 50 a
        // step, 58 steps bring that back to exactly 500, which is not enough, so a slow search
        // holds off the next request until 59 steps have been earned.
        EXPECT_EQ(npc->movement.PathCredit, 600 - 3000);
        EXPECT_EQ(npc->movement.Path.size(), c.found ? 1u : 0u);
    }
    npc->threat.clear();
}

TEST_F(NpcPathRequests_f, TheCreditStopsAtItsCap) {
    npc->movement.WantsPath = 0;
    // Ten below the cap, a step's 50 would overshoot it. The credit is cut to the cap, not left
    // where it was, and the second step shows that it stays there. WantsPath is 0 so that no
    // request spends the credit in between.
    npc->movement.PathCredit = 1000000000 - 10;
    Step(npc);
    EXPECT_EQ(npc->movement.PathCredit, 1000000000);
    Step(npc);
    EXPECT_EQ(npc->movement.PathCredit, 1000000000);
}

// --- the physical move and what the viewers see -----------------------------------------------

// An NPC standing on the physics fixture's stone floor (top at height 4) in a loaded chunk with
// one viewer; its moves go through the real chunk hand-over.
class NpcMoves_f : public NpcWorld_f {
protected:
    // Builds the scene in a fixed order: the terrain gets its own shared pointer, the features are
    // laid, the chunk is loaded and looked up, and then the NPC is placed in it. The viewer joins
    // last and has to be added to the chunk, since the position packets go out through it.
    void SetUp() override {
        NpcWorld_f::SetUp();
        ground->SetSelf(SharedPointer<Terrain>(ground));
        Lay(*ground);
        ground->Load(0, 0);
        chunk = ground->GetChunkAtCell(0, 0, {});
        ASSERT_NE(chunk, nullptr);
        NpcInit_t init;
        init.id = 0x6500;
        init.speciesId = 3;
        init.position = {10.25, 4.0, 10.25};
        npc = PlaceNpc(std::move(init), *chunk, ground);
        ASSERT_TRUE(npc);
        npc->Extents = {0.25, 0.5, 0.25};
        viewer = MakeWorldPlayer(90, {12, 4, 12});
        ShareNpcPhases(*viewer, *npc);
        NpcTickTerrain_t::AddViewer(*chunk, viewer);
    }
    // Takes the NPC off its registration, then empties the chunk's lists under the entity mutex,
    // so they no longer refer to the NPC and the viewer. This comes while `ground` is still alive,
    // because `chunk` points into it.
    void TearDown() override {
        NPC_t::Unregister(*npc);
        {
            LOCK guard(chunk->GetEntityMutex());
            chunk->npcs.clear();
            chunk->characterReceivers.clear();
        }
        NpcWorld_f::TearDown();
    }
    /// Lays features over the floor before the chunk is generated.
    virtual void Lay(PhysicsTestTerrain&) {}
    /// One tick's move at `velocity` (units per second) with the NPC's tick count `tick`;
    /// returns the position packets its viewer got.
    std::vector<SharedPointer<NetworkPacket>> Move(Vec velocity, uint32_t tick, bool facingFixed = false) {
        NpcTickEntry_t entry;
        {
            LOCK lock(npc->GetMutex());
            // The tick count decides when a moving NPC's position is due again, and it also
            // becomes the sequence number in the packet, which the tests compare.
            npc->life.AITickCount = tick;
            NpcMovement::MoveRequest_t move;
            move.terrain = ground;
            move.chunkKey = chunk->key;
            // A tick lasts 50 ms, so a velocity of 1 unit per second gives a displacement of 0.05.
            move.displacement = velocity * 0.05;
            move.velocity = velocity;
            move.facingTarget = velocity;
            move.facingFixed = facingFixed;
            NpcMovement::ScheduleMove(npc, entry, std::move(move), TIME(5000));
        }
        // The scheduled move and its packets happen here, after the block above has released the
        // NPC's lock.
        entry.finish();
        std::vector<SharedPointer<NetworkPacket>> sent;
        for (const auto& packet : recorder.packets)
            sent.push_back(packet.kept);
        recorder.packets.clear();
        return sent;
    }

    TerrainStandIns standIns; // chunk loading asks them
    // Declared before the two scoped hosts that refer to it: members are built in this order and
    // destroyed in reverse, so it outlives both.
    WorldNpcs npcHosts;
    ScopedHost<NpcChunkMoveHost> moveHost{npcHosts};
    ScopedHost<ChunkNpcHost> chunkNpcHost{npcHosts};
    SharedPointer<PhysicsTestTerrain> ground{new PhysicsTestTerrain("npc-moves-test-terrain/")};
    // Looked up in `ground` once the chunk is loaded and not owned by the fixture; it is valid
    // just as long as the terrain keeps the chunk.
    Terrain::ChunkContainer_t* chunk = nullptr;
    SharedPointer<NPC_t> npc;
    SharedPointer<Player_t> viewer;
};

// The rows are ticks in the life of one NPC and can't be reordered: "stopping" is sent because the
// rows before it moved, and "still again" is silent because the stop was already told. Tick 10 is
// a multiple of five too, yet nothing is sent, so the fifth-tick packet is for an NPC on the move.
TEST_F(NpcMoves_f, PositionsAreSentOnStartsStopsEveryFifthTickForcedAndTurnedInPlace) {
    struct Case {
        const char* name;
        Vec velocity;
        uint32_t tick;
        std::function<void(NPC_t&)> arrange;
        bool facingFixed;
        bool sent;
    } cases[] = {
        {"standing still", {0, 0, 0}, 1, {}, false, false},
        {"starting", {1, 0, 0}, 2, {}, false, true},
        {"moving on", {1, 0, 0}, 3, {}, false, false},
        {"moving on the fifth tick", {1, 0, 0}, 5, {}, false, true},
        {"stopping", {0, 0, 0}, 6, {}, false, true},
        {"still again", {0, 0, 0}, 7, {}, false, false},
        {"still but moved from outside", {0, 0, 0}, 8, [](NPC_t& n) { n.movement.Moved = 1; }, false, true},
        {"turned in place by a forced facing", {0, 0, 0}, 9, [](NPC_t& n) { n.movement.FacingOverride = {0, 2.0, 0}; }, true, true},
        {"the forced facing kept", {0, 0, 0}, 10, {}, true, false},
    };
    for (const Case& c : cases) {
        if (c.arrange) {
            LOCK lock(npc->GetMutex());
            c.arrange(*npc);
        }
        const std::vector<SharedPointer<NetworkPacket>> sent = Move(c.velocity, c.tick, c.facingFixed);
        EXPECT_EQ(!sent.empty(), c.sent) << c.name;
        if (!sent.empty()) {
            auto* position = dynamic_cast<NetworkPacketCharacterPositionEx*>(sent[0].get());
            ASSERT_NE(position, nullptr) << c.name;
            EXPECT_EQ(position->element.characterId, npc->ID) << c.name;
            EXPECT_EQ(position->element.positionSequence, c.tick) << c.name;
        }
    }
    EXPECT_NEAR(npc->Position.x, 10.25 + 3 * 0.05, 0.02) << "three ticks at one unit per second";
    EXPECT_NEAR(npc->Position.y, 4.0, 0.01) << "stands on the floor";
    EXPECT_EQ(npc->movement.IsMoving, 0);
}

TEST_F(NpcMoves_f, AnEmbeddedNpcIsLiftedAndMovesWithoutGravity) {
    {
        LOCK lock(npc->GetMutex());
        // The feet are 0.1 below the floor's top at 4.0, more than the raise of 0.0625. At 3.9625
        // they are still in the floor after it, so the test checks a lower bound and not a place
        // on the floor. `blocked` is set by hand, as the mark of an NPC that is stuck.
        npc->Position = {10.25, 3.9, 10.25}; // its feet in the floor
        npc->movement.PhysicsState.blocked = true;
    }
    Move({0, 0, 0}, 1);
    EXPECT_GE(npc->Position.y, 3.9 + 0.0625) << "raised by 1/16 before the move, not pulled back down";
}

// Two pools over the floor: one cell (half a unit) deep at x 8 to 12, four cells at x 28 to 32.
class NpcWading_f : public NpcMoves_f {
protected:
    static constexpr uint32_t kLiquid = 0x40000000 | (15u << 5) | 1; // liquid block 1, full
    // Corners are given in cells, two to a unit, and the upper corner is left out: 16 to 24 is x 8
    // to 12, and kFloorCells to kFloorCells + 1 is a single layer. The base SetUp calls this
    // override before it loads the chunk, so the pools are there when the NPC is placed.
    void Lay(PhysicsTestTerrain& terrain) override {
        terrain.Fill({16, PhysicsTestTerrain::kFloorCells, 16}, {24, PhysicsTestTerrain::kFloorCells + 1, 24}, kLiquid);
        terrain.Fill({56, PhysicsTestTerrain::kFloorCells, 16}, {64, PhysicsTestTerrain::kFloorCells + 4, 24}, kLiquid);
    }
};

TEST_F(NpcWading_f, AnNpcSwimsOnlyWhereTheLiquidReachesTheMiddleOfItsBody) {
    struct Case {
        const char* name;
        Vec at;
        bool swims;
    } cases[] = {
        {"wading: a sixth of its height deep", {10.25, 4.0, 10.25}, false},
        {"two thirds of its height deep", {30.25, 4.0, 10.25}, true},
    };
    for (const Case& c : cases) {
        {
            LOCK lock(npc->GetMutex());
            // Extents are half sizes, so this body is 3 units tall and its middle is 1.5 above the
            // feet. The first pool is 0.5 deep and ends below the middle; the second is 2 deep and
            // covers it.
            npc->Extents = {0.25, 1.5, 0.25};
            npc->Position = c.at;
            // Drops the physics state of the previous case, so `inLiquid` comes from this move
            // alone.
            npc->movement.PhysicsState = {};
        }
        Move({0, 0, 0}, 1);
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(npc->movement.PhysicsState.inLiquid, c.swims) << c.name;
    }
}

TEST_F(NpcMoves_f, AResetTellsTheViewersTheDefaultHealthAndWhereTheNpcStands) {
    {
        LOCK lock(npc->GetMutex());
        // A vector and a countdown that the reset has to overwrite, as the checks after the loop
        // show. The tick count of 12 is not reset: it comes back as the sequence number of the
        // position packet.
        npc->movement.MoveVector = {1, 0, 0};
        npc->movement.MoveDecisionCountdown = 400;
        npc->life.AITickCount = 12;
    }
    InventoryTest::TakeSent(*viewer);
    // Read before the loop because a reset uses the current number and then advances it. The first
    // packet carries this value and the second one more.
    const uint64_t sequence = npc->damageSequence;
    for (const bool flag : {true, false}) {
        {
            LOCK lock(npc->GetMutex());
            NpcMovement::AnnounceReset(npc, lock, flag);
        }
        const auto queues = InventoryTest::TakeSent(*viewer);
        ASSERT_EQ(queues[2].size(), 1u) << "the health on queue 2";
        auto* health = dynamic_cast<NetworkPacketDamage*>(queues[2][0].get());
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->element.flags, flag ? 70u | 0x100u : 70u) << "kind 70, the flag in the second byte";
        EXPECT_EQ(health->element.health, 1.0) << "no AI definition";
        EXPECT_EQ(health->element.sourceId, npc->ID);
        EXPECT_EQ(health->element.targetId, npc->ID);
        EXPECT_EQ(health->element.sequence, sequence + (flag ? 0 : 1)) << "taken, then counted on";
        ASSERT_EQ(recorder.packets.size(), 1u) << "the position through the chunk";
        auto* position = dynamic_cast<NetworkPacketCharacterPositionEx*>(recorder.packets[0].kept.get());
        ASSERT_NE(position, nullptr);
        EXPECT_EQ(position->element.positionSequence, 12u);
        EXPECT_EQ(position->element.position, npc->Position);
        // Emptied at the end of a round, otherwise the second reset would find two packets where
        // one is expected.
        recorder.packets.clear();
    }
    EXPECT_EQ(npc->movement.MoveVector, (Vec{0, 0, 0}));
    // The float 0.8f widened to double is not the same value as the double 0.8, so the expected
    // value is widened in the same way to compare equal.
    EXPECT_EQ(npc->movement.MoveSpeed, double(0.8f));
    EXPECT_EQ(npc->movement.MoveDecisionCountdown, 0);
}

TEST_F(NpcMoves_f, TheKeptMovementMediaFollowBuffsAndNewGroundTypes) {
    uint64_t ground = 1;
    // Looks for the first ground type with a name, starting at id 1 and skipping unnamed ones. The
    // loop also ends when the ids run out, which the ASSERT below then reports.
    while (GetGroundType(ground) && GetGroundType(ground)->name.empty())
        ++ground;
    ASSERT_NE(GetGroundType(ground), nullptr) << "the sample data names ground types";
    auto media = [&] {
        LOCK lock(npc->GetMutex());
        return NpcMovement::GetMovementMediaOf(npc, TIME(5000));
    };
    const auto plain = media();
    EXPECT_EQ(media(), plain) << "kept while nothing it was built from changed";

    auto definition = MakeDefinition(77);
    definition->modifiers = {{GetGroundType(ground)->speedFactorKey, {modifierPercent, 50}}};
    {
        LOCK lock(npc->GetMutex());
        Entity::AddBuff(SharedPointer<Entity>(npc), kSharedBuffCauser,
                        MakeBuff(definition, SharedPointer<Entity>(npc), 0, TIME(5000)));
    }
    // Fifty percent on top of the ground's own factor, whatever that is: a factor of 1 becomes
    // 1.5. `plain` must still hold the values from before the buff, so new media must not be
    // written over media already handed out.
    EXPECT_DOUBLE_EQ((*media())[ground].SpeedFactor, 1.5 * (*plain)[ground].SpeedFactor) << "a buff is read at once";
    {
        LOCK lock(npc->GetMutex());
        // The buffs are unregistered while the list still holds them; once it is cleared there is
        // nothing left to unregister.
        Entity::UnregisterAllBuffs(*npc, npc->Buffs);
        npc->Buffs.clear();
    }
    const auto again = media();
    EXPECT_DOUBLE_EQ((*again)[ground].SpeedFactor, (*plain)[ground].SpeedFactor) << "and forgotten once it is gone";

    // The name has to be new to the table. If it were known already, nothing would be added and
    // the count below would not grow.
    GetOrAddGroundType("npc-media-test-ground");
    EXPECT_EQ(media()->size(), again->size() + 1) << "a new ground type gets its record";
}

// Approach ranges: what an ability's reach and the NPC's size make of it.
TEST(NpcApproach, RangeByAbilityKind) {
    auto rule = [](Ability::ETargetType target, double range, std::vector<double> radii) {
        SharedPointer<Ability> ability(new Ability);
        ability->targetType = target;
        ability->range = range;
        for (double r : radii) {
            auto area = std::make_shared<AbilityDamageSurrounding>();
            area->radius = r + 0.05; // the effective radius keeps 0.05 off
            ability->damage.push_back(area);
        }
        NpcAbility_t out;
        out.ability = ability;
        return out;
    };
    // For a self-aimed ability the smaller of its range and its smallest effective radius counts,
    // less the NPC's extent: min(10, 2.0) - 0.5 = 1.5 and min(1.8, 3.0) - 0.5 = 1.3. An aimed
    // ability keeps its range. Both have a lower bound, 0.6 at an extent of 0.4: 0.3 - 0.4 would
    // be negative, and a range of 0.2 is below it. Without damage entries a self-aimed ability
    // sets no limit.
    struct Case {
        const char* name;
        double extent;
        std::optional<NpcAbility_t> rule;
        double want;
    } cases[] = {
        {"no ability", 0.4, std::nullopt, 2.5},
        {"self, radius 0.3", 0.4, rule(Ability::ETargetType::Self, 10, {0.3}), 0.6},
        {"self, the smallest of two areas", 0.5, rule(Ability::ETargetType::Self, 10, {3.0, 2.0}), 1.5},
        {"self, the range below the radius", 0.5, rule(Ability::ETargetType::Self, 1.8, {3.0}), 1.3},
        {"self without damage", 0.5, rule(Ability::ETargetType::Self, 10, {}), std::numeric_limits<double>::infinity()},
        {"aimed, its range", 0.5, rule(Ability::ETargetType::Hostile, 4, {}), 4.0},
        {"aimed, short range", 0.4, rule(Ability::ETargetType::Hostile, 0.2, {}), 0.6},
    };
    for (const Case& c : cases) {
        const double got = NpcMovement::GetApproachRange(c.extent, c.rule ? &*c.rule : nullptr);
        // Equality is tried first for the infinite case: infinity minus infinity is NaN, and the
        // comparison with the tolerance would then be false.
        EXPECT_TRUE(got == c.want || std::abs(got - c.want) < 1e-9) << c.name << ": " << got;
    }
}

// Line of sight between two boxes on the physics fixture's floor, across a wall laid at x = 12.
class NpcSight_f : public NpcWorld_f {
protected:
    // Builds a new terrain on each call, so no wall is left from an earlier case. The wall is one
    // cell thick and must be laid before Load; a top at floor height means no wall at all.
    bool Sees(int64_t wallTopCell) {
        SharedPointer<PhysicsTestTerrain> ground(new PhysicsTestTerrain("npc-sight-test-terrain/"));
        if (wallTopCell > PhysicsTestTerrain::kFloorCells)
            ground->Fill({24, PhysicsTestTerrain::kFloorCells, 0}, {25, wallTopCell, 64}, PhysicsTestTerrain::kStone);
        ground->Load(0, 0);
        const Terrain::PhaseSet_t phases{NPC_t::kAllPhases};
        return NpcMovement::HasLineOfSight(TIME(5000), *ground, {10, 4, 10}, {0.5, 1, 0.5}, {14, 4, 10}, {0.5, 1, 0.5},
                                     phases, Terrain::kOpenWorld);
    }
    TerrainStandIns standIns;
};

TEST_F(NpcSight_f, ThreeRaysFeetMiddleTop) {
    // Cells are half a unit high and the floor's top is cell 8. A top cell of 9 makes a wall up to
    // 4.5, above the feet at 4 but below the boxes' middle at 5. A top cell of 20 reaches height
    // 10, over the boxes' top at 6. One free ray is enough to see.
    struct Case {
        const char* name;
        int64_t wallTopCell;
        bool sees;
    } cases[] = {
        {"open floor", PhysicsTestTerrain::kFloorCells, true},
        {"a low wall stops the feet ray, the middle one passes over", 9, true},
        {"a wall higher than the top ray", 20, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sees(c.wallTopCell), c.sees) << c.name;
    const Terrain::PhaseSet_t phases{NPC_t::kAllPhases};
    SharedPointer<PhysicsTestTerrain> ground(new PhysicsTestTerrain("npc-sight-same-place/"));
    EXPECT_TRUE(NpcMovement::HasLineOfSight(TIME(5000), *ground, {10, 4, 10}, {0.5, 1, 0.5}, {10, 4, 10}, {0.5, 1, 0.5},
                                      phases, Terrain::kOpenWorld))
        << "the same place: no ray needed";
}

// --- the combat branch's movement ---------------------------------------------------------------

std::shared_ptr<AbilityDamage> Entry(AbilityDamage::EType type, AbilityDamage::ETime time, bool needsSight = true) {
    std::shared_ptr<AbilityDamage> entry;
    // The class of the object has to fit the type: Single and Self entries use the single-target
    // class, and the area class serves the rest, which in these tests is Surrounding.
    if (type == AbilityDamage::EType::Single || type == AbilityDamage::EType::Self)
        entry = std::make_shared<AbilityDamageSingle>();
    else
        entry = std::make_shared<AbilityDamageSurrounding>();
    entry->type = type;
    entry->time = time;
    entry->needsToSeeTarget = needsSight;
    return entry;
}

SharedPointer<Ability> MakeAbility(Ability::ETargetType target, std::vector<std::shared_ptr<AbilityDamage>> entries,
                                   bool needsSight = true, double castingMovementSpeed = 0) {
    SharedPointer<Ability> ability(new Ability);
    ability->targetType = target;
    ability->needsToSeeTarget = needsSight;
    ability->castingMovementSpeed = castingMovementSpeed;
    // `entries` is this function's own copy, so moving out of it does not touch the caller's list.
    for (auto& entry : entries)
        ability->damage.push_back(std::move(entry));
    return ability;
}

// An empty pointer is allowed and gives a rule without an ability, which the test below expects to
// count the same as no rule.
NpcAbility_t RuleOf(const SharedPointer<Ability>& ability) {
    NpcAbility_t rule;
    rule.ability = ability;
    return rule;
}

TEST_F(NpcMoves_f, WhatTheNpcDoesDecidesWhetherItMustSeeAndReachItsTarget) {
    using T = Ability::ETargetType;
    using E = AbilityDamage::EType;
    const auto instant = AbilityDamage::ETime::Instant, channelled = AbilityDamage::ETime::Channeled;
    const SharedPointer<Ability> bolt = MakeAbility(T::Hostile, {Entry(E::Single, instant)});
    const SharedPointer<Ability> lob = MakeAbility(T::Hostile, {}, false);
    const SharedPointer<Ability> shout = MakeAbility(T::Self, {Entry(E::Self, instant)});
    const SharedPointer<Ability> nova = MakeAbility(T::Self, {Entry(E::Surrounding, instant)});
    const SharedPointer<Ability> storm = MakeAbility(T::Self, {Entry(E::Surrounding, channelled)});
    const SharedPointer<Ability> calm = MakeAbility(T::Self, {Entry(E::Surrounding, channelled, false)});
    // The chosen ability, the cast and the channels can each demand sight or range, and one demand
    // is enough: casting `shout` alone needs neither, but with `bolt` channelled beside it both
    // are needed. With nothing chosen or running both are demanded as well. `storm` and `calm`
    // differ just in the sight flag of their damage entry, and for such a channelled area the flag
    // decides the range, not the sight.
    struct Case {
        const char* name;
        SharedPointer<Ability> chosen, cast, channel;
        bool sight, range;
    } cases[] = {
        {"nothing to do", {}, {}, {}, true, true},
        {"an aimed ability chosen", bolt, {}, {}, true, true},
        {"an aimed ability that needs no sight", lob, {}, {}, false, true},
        {"a self-aimed ability chosen", shout, {}, {}, false, false},
        {"a self-aimed instant area", nova, {}, {}, true, true},
        {"a self-aimed channelled area", storm, {}, {}, false, true},
        {"casting an aimed ability", {}, bolt, {}, true, true},
        {"casting a self-aimed one", {}, shout, {}, false, false},
        {"channelling an aimed ability", {}, {}, bolt, true, true},
        {"channelling a self-aimed area that needs sight", {}, {}, storm, false, true},
        {"channelling a self-aimed area that does not", {}, {}, calm, false, false},
        {"self-aimed cast, aimed channel", {}, shout, bolt, true, true},
    };
    for (const Case& c : cases) {
        LOCK lock(npc->GetMutex());
        npc->combat.CastAbility = c.cast;
        npc->combat.Channels.clear();
        if (c.channel)
            npc->combat.Channels.push_back({c.channel, 9, 1000, 4, 4, 1000, 0, 1, 1.0, 0, {}, 0, {}, {}, {0, 0, 0}, {}, 0});
        const NpcAbility_t rule = RuleOf(c.chosen);
        EXPECT_EQ(NpcMovement::AbilityNeedsLineOfSight(c.chosen ? &rule : nullptr, *npc), c.sight) << c.name;
        EXPECT_EQ(NpcMovement::AbilityNeedsRange(c.chosen ? &rule : nullptr, *npc), c.range) << c.name;
        if (!c.chosen) {
            EXPECT_EQ(NpcMovement::AbilityNeedsRange(&rule, *npc), c.range) << c.name << ": a rule without ability";
        }
    }
    LOCK lock(npc->GetMutex());
    npc->combat.CastAbility = {};
    npc->combat.Channels.clear();
}

TEST_F(NpcMoves_f, CastsAndChannelsSlowTheChaseToTheirSmallestMovementSpeed) {
    NpcSightRays weaponTypes; // no weapon types: only the abilities' own speeds count
    ScopedHost<DamageCharacterHost> weaponHost{weaponTypes};
    DamageRules rules;
    ScopedHost<DamageRulesHost> rulesHost{rules};
    using T = Ability::ETargetType;
    using E = AbilityDamage::EType;
    const auto instant = AbilityDamage::ETime::Instant, channelled = AbilityDamage::ETime::Channeled;
    const SharedPointer<Ability> walkingCast = MakeAbility(T::Hostile, {}, true, 0.5);
    const SharedPointer<Ability> standingCast = MakeAbility(T::Hostile, {}, true, 0);
    const SharedPointer<Ability> channelledAim = MakeAbility(T::Hostile, {Entry(E::Single, channelled)}, true, 0.25);
    const SharedPointer<Ability> instantAim = MakeAbility(T::Hostile, {Entry(E::Single, instant)}, true, 0.1);
    // The smallest speed that applies wins, starting from 1.0: a cast at 0.5 with channels at 0.8
    // and 0.3 gives 0.3, and a speed of 0 stops the NPC. An ability that is merely chosen counts
    // if its damage is channelled, so 0.25 slows the chase while the instant one's 0.1 does not.
    struct Case {
        const char* name;
        SharedPointer<Ability> cast, chosen;
        std::vector<double> channels;
        double want;
    } cases[] = {
        {"nothing running", {}, {}, {}, 1.0},
        {"a cast that allows walking", walkingCast, {}, {}, 0.5},
        {"a cast that stops the NPC", standingCast, {}, {}, 0.0},
        {"a channelled ability chosen", {}, channelledAim, {}, 0.25},
        {"an instant ability chosen does not slow", {}, instantAim, {}, 1.0},
        {"the slowest of the cast and the channels", walkingCast, {}, {0.8, 0.3}, 0.3},
        {"channels alone", {}, {}, {0.7}, 0.7},
    };
    for (const Case& c : cases) {
        LOCK lock(npc->GetMutex());
        npc->combat.CastAbility = c.cast;
        npc->combat.Channels.clear();
        for (double speed : c.channels) {
            NpcChannel_t channel;
            channel.movementSpeed = speed;
            npc->combat.Channels.push_back(channel);
        }
        const NpcAbility_t rule = RuleOf(c.chosen);
        EXPECT_DOUBLE_EQ(NpcMovement::GetCastMovementFactor(npc, c.chosen ? &rule : nullptr, TIME(5000)), c.want) << c.name;
    }
    LOCK lock(npc->GetMutex());
    npc->combat.CastAbility = {};
    npc->combat.Channels.clear();
}

TEST_F(NpcMoves_f, ACombatPathIsWalkedToItsLastFewHundredthsOnlyWhenRepositioning) {
    struct Case {
        const char* name;
        std::list<Vec> path;
        bool repositioning;
        size_t left;
        double step; // length of the displacement
    } cases[] = {
        {"the last waypoint 0.01 away is reached", {{10.26, 4, 10.25}}, false, 0, 0},
        {"unless the NPC repositions: it walks the 0.01", {{10.26, 4, 10.25}}, true, 1, 0.01},
        {"0.004 away is reached even then", {{10.254, 4, 10.25}}, true, 0, 0},
        {"a waypoint within a step is passed when another follows", {{10.3, 4, 10.25}, {12.25, 4, 10.25}}, false, 1,
         0.15},
        {"a far waypoint is stepped toward", {{12.25, 4, 10.25}}, false, 1, 0.15},
    };
    for (const Case& c : cases) {
        LOCK lock(npc->GetMutex());
        npc->movement.Path = c.path;
        npc->movement.MoveDecisionCountdown = 0;
        // Set to something other than zero so that the check for a cleared vector shows the step's
        // own work.
        npc->movement.MoveVector = {1, 0, 0};
        npc->movement.MediumAcceleration = 0; // no braking
        npc->movement.MovementState.velocity = {0, 0, 0};
        NpcMovement::MoveRequest_t move;
        // No step here yields this value, so a path step that leaves the displacement unwritten
        // fails the length check.
        move.displacement = {9, 9, 9};
        // At 3.0 units per second a 50 ms tick covers 0.15. A far waypoint gives a full step of
        // that length, while a last waypoint 0.01 away gives 0.01, which keeps the NPC from
        // overshooting. Repositioning narrows what counts as reached: 0.01 is then still walked,
        // 0.004 is not.
        NpcMovement::CombatPathStep(*npc, 3.0, false, false, c.repositioning, move);
        EXPECT_EQ(npc->movement.Path.size(), c.left) << c.name;
        EXPECT_NEAR(move.displacement.GetLength(), c.step, 1e-9) << c.name;
        EXPECT_EQ(move.velocity, move.displacement * 20.0) << c.name;
        EXPECT_EQ(move.displacement.y, 0.0) << c.name;
        if (c.left == 0) {
            EXPECT_EQ(npc->movement.MoveDecisionCountdown, 200) << c.name << ": decides again after 200 ms";
            EXPECT_EQ(npc->movement.MoveVector, (Vec{0, 0, 0})) << c.name;
        } else {
            EXPECT_EQ(move.facingTarget, move.velocity) << c.name;
            EXPECT_GT(move.displacement.x, 0) << c.name << ": toward the waypoint";
        }
    }
}

TEST_F(NpcMoves_f, AFearedNpcFleesAlongAHeadingItChangesEveryTwoSeconds) {
    LOCK lock(npc->GetMutex());
    NpcMovement::MoveRequest_t move;
    // An expired timer makes the next step pick a heading. The test checks that the heading is
    // level and of length 1, not where it points.
    npc->combat.FearTimer = 0;
    NpcMovement::FearStep(*npc, false, false, move);
    EXPECT_EQ(npc->combat.FearTimer, 2000) << "a new heading for two seconds";
    const Vec heading = npc->combat.FearDirection;
    EXPECT_NEAR(heading.GetLength(), 1.0, 1e-12);
    EXPECT_EQ(heading.y, 0.0);
    EXPECT_NEAR((move.displacement - heading * 0.15).GetLength(), 0.0, 1e-12);
    EXPECT_NEAR(move.velocity.GetLength(), 3.0, 1e-12) << "three units per second";

    NpcMovement::FearStep(*npc, false, false, move);
    EXPECT_EQ(npc->combat.FearTimer, 1950);
    EXPECT_EQ(npc->combat.FearDirection, heading) << "kept while the timer runs";
    // The step takes 50 off, reaches 0 and picks the next heading in the same call, so the timer
    // reads 2000 afterwards and the NPC does not stand still for a tick.
    npc->combat.FearTimer = 50;
    NpcMovement::FearStep(*npc, false, false, move);
    EXPECT_EQ(npc->combat.FearTimer, 2000) << "the last 50 ms end the heading";

    // The heading set below, {0, 1, 1}, has length √2. A walker loses the y part and the rest is
    // brought back to the full step of 0.15. With the height kept, y and z get 0.15 / √2 each,
    // about 0.106, so the step is just as long.
    struct Case {
        const char* name;
        bool keepsHeight;
        Vec want;
    } cases[] = {
        {"a walker flees level", false, {0, 0, 0.15}},
        {"a flyer or climber keeps the slope", true, Vec{0, 1, 1} * (0.15 / std::sqrt(2.0))},
    };
    for (const Case& c : cases) {
        npc->combat.FearTimer = 1000;
        npc->combat.FearDirection = {0, 1, 1};
        NpcMovement::FearStep(*npc, false, c.keepsHeight, move);
        EXPECT_NEAR((move.displacement - c.want).GetLength(), 0.0, 1e-12) << c.name;
    }

    // The timer is set to 0 and not paused, so the first step after the stun or root picks a new
    // heading, as at the start of this test.
    NpcMovement::FearStep(*npc, true, false, move);
    EXPECT_EQ(npc->combat.FearTimer, 0) << "stunned or rooted";
    EXPECT_EQ(move.displacement, (Vec{0, 0, 0}));
    EXPECT_EQ(move.velocity, (Vec{0, 0, 0}));
}

// The offset {3, 4, 0} is exactly 5 long, which puts the first check right on the limit: a
// distance equal to the reach is within it, and a reach of 4.999 is too short.
TEST(NpcReach, TheReachItselfCounts) {
    EXPECT_TRUE(NpcMovement::IsWithinReach({3, 4, 0}, 5.0));
    EXPECT_FALSE(NpcMovement::IsWithinReach({3, 4, 0}, 4.999));
}

} // namespace
