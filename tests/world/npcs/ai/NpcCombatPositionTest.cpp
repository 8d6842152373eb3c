// Where the combat position search sends a fighting NPC on a small terrain: a free cell in range
// and in sight of its target (also behind a wall), never inside an avoided area, apart from its
// allies, and far from and out of sight of its attackers when it flees; and what the step costs
// say about avoided and wanted areas.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>

#include "game/combat/NpcCombatPosition.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/pathfinding/NpcPathJob.h"

namespace {

using Vec = VECTOR3<double>;
using Job_t = Pathfinding::NpcGetShortestPathJob<NpcCombatKey_t>;
constexpr double kGroundTop = PhysicsTestTerrain::kFloorTop;
const Vec kWalkerExtents{0.25, 0.5, 0.25};

// The walker the job reports to: no reservation, the route kept.
struct RecordingWalker final : Pathfinding::NpcPathWalker {
    explicit RecordingWalker(std::list<Vec>& out) : out(out) {}
    std::optional<Reservation_t> TakeReservedCell() override { return std::nullopt; }
    void StoreSearchResult(std::list<Vec> path, int64_t) override { out = std::move(path); }
    std::list<Vec>& out;
};

// An area around `centre` of `radius` (on x and z) as an area effect of that kind.
NpcCombatContact_t Circle(ECombatAreaKind kind, Vec centre, double radius, bool crossable = false) {
    NpcCombatContact_t c;
    c.kind = kind;
    c.centre = centre;
    c.allowMovingThrough = crossable;
    c.contains = [centre, radius](const Terrain*, const Vec& at, const Vec&, double margin, bool) {
        return std::hypot(at.x - centre.x, at.z - centre.z) <= radius + margin;
    };
    return c;
}

double Flat(const Vec& a, const Vec& b) { return std::hypot(a.x - b.x, a.z - b.z); }

class NpcCombatPosition_f : public NpcWorld_f {
protected:
    /// Lays the wall and loads the chunks around the origin.
    void Build(bool wall) {
        if (wall) // a tall wall across x = 10 .. 11 for z = 0 .. 8
            ground->Fill({20, PhysicsTestTerrain::kFloorCells, 0}, {21, 40, 16}, PhysicsTestTerrain::kStone);
        for (int64_t x : {-64, 0, 64})
            for (int64_t z : {-64, 0, 64})
                ground->Load(x, z);
    }
    /// The route the combat position search finds for an NPC at `from` towards `goal`.
    std::list<Vec> Search(Vec from, Vec goal, std::shared_ptr<NpcCombatSearch_t> s, bool reposition = false,
                          uint64_t stopCount = 64) {
        s->extents = s->ownExtents = kWalkerExtents;
        s->targetExtents = {0.4, 0.9, 0.4};
        s->origin = from;
        Job_t::Request_t request;
        request.start = from;
        request.goal = goal;
        request.altitude = s->fleeing ? std::numeric_limits<double>::quiet_NaN() : goal.y;
        request.extents = kWalkerExtents;
        request.phases = {NPC_t::kAllPhases};
        request.noResult = {0, 0.0};
        request.extraNodes = stopCount;
        std::shared_ptr<const NpcCombatSearch_t> shared = s;
        request.stepCost = s->keepAway > 0 ? NpcCombatPosition::CombatStepCostKeepAway(shared)
                                           : NpcCombatPosition::CombatStepCost(shared);
        request.goalTest = reposition ? NpcCombatPosition::RepositionGoal(shared)
                                      : NpcCombatPosition::AttackPositionGoal(shared);
        std::list<Vec> route;
        Job_t job(std::make_unique<RecordingWalker>(route), ground, std::move(request));
        job.DoJob();
        return route;
    }
    bool Sees(const Vec& a, const Vec& b) {
        return NpcMovement::HasLineOfSight(TIME(5000), *ground, a, kWalkerExtents, b, {0.4, 0.9, 0.4}, {NPC_t::kAllPhases},
                                           Terrain::kOpenWorld);
    }

    TerrainStandIns standIns;
    SharedPointer<PhysicsTestTerrain> ground{new PhysicsTestTerrain("npc-combat-position-terrain/")};
};

TEST_F(NpcCombatPosition_f, AnAttackerStopsInRangeAndInSightOfItsTarget) {
    struct Case {
        const char* name;
        bool wall;
        Vec from, target;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"open floor", false, {4, kGroundTop, 4}, {12, kGroundTop, 4}},
             {"target behind a wall", true, {4, kGroundTop, 3}, {12, kGroundTop, 3}},
         }) {
        ground = SharedPointer<PhysicsTestTerrain>(new PhysicsTestTerrain(std::string("npc-combat-position-") +
                                                                          (c.wall ? "wall/" : "open/")));
        Build(c.wall);
        auto s = std::make_shared<NpcCombatSearch_t>();
        s->stopDistance = 2.7;
        s->targetPosition = c.target;
        const std::list<Vec> route = Search(c.from, c.target, s);
        ASSERT_FALSE(route.empty()) << c.name;
        EXPECT_LE(Flat(route.back(), c.target), 2.7 + 0.01) << c.name;
        EXPECT_TRUE(Sees(route.back(), c.target)) << c.name << ": the goal cell sees the target";
        if (c.wall) {
            EXPECT_TRUE(route.back().x > 10.5 || route.back().z > 8.0) << "not on the near side of the wall";
        }
    }
}

TEST_F(NpcCombatPosition_f, AnAttackerNeverStandsInAnAvoidedAreaNorNextToAnAlly) {
    Build(false);
    const Vec from{4, kGroundTop, 4}, target{12, kGroundTop, 4};
    {
        auto s = std::make_shared<NpcCombatSearch_t>();
        s->stopDistance = 2.7;
        s->contacts.push_back(Circle(ECombatAreaKind::MoveOut, {10, kGroundTop, 4}, 1.5));
        const std::list<Vec> route = Search(from, target, s);
        ASSERT_FALSE(route.empty());
        for (const Vec& p : route)
            EXPECT_GT(Flat(p, {10, kGroundTop, 4}), 1.5) << "no waypoint inside the area it may not cross";
        EXPECT_LE(Flat(route.back(), target), 2.7 + 0.01);
    }
    {
        auto s = std::make_shared<NpcCombatSearch_t>();
        s->stopDistance = 2.7;
        s->keepAway = 2.0;
        s->allies = {{10, kGroundTop, 4}};
        const std::list<Vec> route = Search(from, target, s);
        ASSERT_FALSE(route.empty());
        EXPECT_GE(Flat(route.back(), {10, kGroundTop, 4}), 2.05) << "kept apart from the ally";
        EXPECT_LE(Flat(route.back(), target), 2.7 + 0.01);
    }
}

TEST_F(NpcCombatPosition_f, AFleeingNpcEndsFarFromItsAttacker) {
    Build(false);
    const Vec from{20, kGroundTop, 16}, attacker{23, kGroundTop, 16};
    auto s = std::make_shared<NpcCombatSearch_t>();
    s->fleeing = true;
    s->stopDistance = 2.7;
    s->targetPosition = attacker;
    s->threats = {{attacker, 0.9}};
    const Vec goal{from.x - 30, kGroundTop, from.z}; // 30 units away from the attacker
    const std::list<Vec> route = Search(from, goal, s, true, 0);
    ASSERT_FALSE(route.empty());
    EXPECT_GE(Flat(route.back(), attacker), 15.0) << "never within 15 units of an attacker";
}

TEST_F(NpcCombatPosition_f, StepCostsOfAvoidedAndWantedAreas) {
    Build(false);
    const TerrainRecords::ChunkKey_t first{0, 0}, last{0, 0};
    const Terrain::PhaseSet_t phases{NPC_t::kAllPhases};
    const SharedPointer<Player_t> nobody;
    const TIME now(5000);
    const Pathfinding::RegionRayCast rays(*ground, first, last, phases, Terrain::kOpenWorld, nobody, now);
    auto costAt = [&](std::shared_ptr<NpcCombatSearch_t> s, TerrainRecords::Cell_t cell) {
        Vec goal{0, 0, 0};
        Pathfinding::NpcPathSearchData_t current, next;
        return NpcCombatPosition::CombatStepCost(s)(ground.get(), goal, cell, {2, 4}, rays, nullptr, current, next);
    };
    struct Case {
        const char* name;
        NpcCombatContact_t contact;
        uint32_t wantedState;
        TerrainRecords::Cell_t cell; // cell (x, z) 20 is 10 units, inside the areas; 40 is outside
        double want;
    };
    auto inside = [](NpcCombatContact_t c) {
        c.inside = true;
        return c;
    };
    const Vec centre{10.5, kGroundTop, 10.5};
    for (const Case& c : std::initializer_list<Case>{
             {"into an avoided area that may be crossed", Circle(ECombatAreaKind::MoveOut, centre, 2, true), 0,
              {20, 8, 20}, 128.0},
             {"into an avoided area that may not", Circle(ECombatAreaKind::MoveOut, centre, 2), 0, {20, 8, 20}, 0.0},
             {"beside an avoided area", Circle(ECombatAreaKind::MoveOut, centre, 2), 0, {40, 8, 40}, 1.0},
             {"out of the wanted area it stands in", inside(Circle(ECombatAreaKind::MoveIn, centre, 2)), 1,
              {40, 8, 40}, 0.0},
             {"within the wanted area it stands in", inside(Circle(ECombatAreaKind::MoveIn, centre, 2)), 1,
              {20, 8, 20}, 1.0},
         }) {
        auto s = std::make_shared<NpcCombatSearch_t>();
        s->extents = kWalkerExtents;
        s->wantedState = c.wantedState;
        s->contacts = {c.contact};
        EXPECT_EQ(costAt(s, c.cell), c.want) << c.name;
    }
}

} // namespace
