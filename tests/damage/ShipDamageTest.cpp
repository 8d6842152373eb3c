/*
 * Checks which ships a damage entry hits, in what order and after what delay, against a fake host
 * that answers position, health and hostility from a table. Each test adds ships to a ShipScene
 * and evaluates an entry through Call, which hands every added ship over as a candidate and
 * returns the hits with the updated use. Tests step through a delayed beam by passing a larger
 * start offset, not by sleeping. Beam reactions come back separately through EvadeBeam, so the
 * list of them is guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/ServerState.h"
#include "core/TickEvent.h"
#include "tests/damage/DamageTestScene.h"
#include "tests/support/Eventually.h"

namespace {

using Vec = VECTOR3<double>;
using Eval = AbilityDamageEvaluation;
using Ships = std::vector<const Entity*>;

// Ships at positions around the origin with a health and an owner group (ships of one group
// are friends); records the beams they react to.
struct FakeShips final : ShipQueryHost {
    // Health is a fraction, with 0 meaning destroyed. The default group 2 makes a ship a foe of
    // the caster's ship, which is in group 1.
    struct Ship_t {
        Vec position;
        double health = 1.0;
        int group = 2;
    };
    // The lookup throws for a ship that was not registered through Add, so a stray entity fails
    // the test instead of getting a made-up position.
    UniversePositionHighPrecision_t GetPosition(const Entity& ship, uint64_t) override {
        return UniversePositionHighPrecision_t::FromVECTOR3(ships.at(&ship).position);
    }
    double GetHealthFraction(const Entity& ship) override { return ships.at(&ship).health; }
    uint32_t GetHostility(const Entity& ship, const Entity& other) override {
        return ships.at(&ship).group == ships.at(&other).group ? 0 : 3;
    }
    void EvadeBeam(const SharedPointer<Entity>& ship, const UniversePositionHighPrecision_t&, const VECTOR3<double>&,
                   const SpaceLocationKey&, TIME) override {
        // The reaction can arrive while the test is polling the list, so both sides take the
        // mutex.
        std::lock_guard<std::mutex> guard(mutex);
        evaded.push_back(ship.get());
    }

    SharedPointer<Entity> Add(const Vec& position, int group = 2, double health = 1.0) {
        SharedPointer<Entity> ship(new TestSpaceObject(ships.size() + 1));
        // The table is keyed by raw pointer; the shared pointer stored in the list below keeps
        // that key valid for as long as the fake lives.
        ships[ship.get()] = {position, health, group};
        all.push_back(ship);
        return ship;
    }

    std::map<const Entity*, Ship_t> ships;
    std::vector<SharedPointer<Entity>> all;
    std::mutex mutex;
    Ships evaded;
};

struct ShipScene : Scene {
    // The caster's ship is the first candidate and stands where the caster does. Sharing its own
    // group, it is no hostile target of its own areas.
    ShipScene() { casterShip = fakes.Add({0, 0, -3}, 1); }
    std::pair<Ships, AbilityDamageUse_t> Call(const AbilityDamage& entry, const SharedPointer<Entity>& targetShip = {},
                                              uint32_t offset = 0, TIME time = TIME(1000)) {
        AbilityDamage::Context_t context = MakeContext();
        context.casterShip = casterShip;
        context.targetShip = targetShip;
        context.time = time;
        AbilityDamageUse_t use;
        use.startOffset = offset;
        // A fixed seed makes each call repeatable.
        XOrShift_RNG_64 rng(3);
        auto [hits, evaluated] = Eval::GetSpaceShipDamage(entry, context, rng, casterShip, targetShip, fakes.all, use);
        EXPECT_TRUE(evaluated);
        Ships out;
        for (const auto& d : hits) {
            out.push_back(d.target.get());
            // A single target is always a direct hit; an area's only on the target ship.
            const bool single = !dynamic_cast<const AbilityDamageMultiTarget*>(&entry);
            // Without a target ship the comparison is with null, so no area hit may be marked
            // direct.
            EXPECT_EQ(d.directHit, single || d.target == targetShip);
        }
        return {out, use};
    }
    FakeShips fakes;
    // The host refers to the fakes, so it is declared after them: members are destroyed in reverse
    // order, and the fakes outlive their installation.
    ScopedHost<ShipQueryHost> host{fakes};
    SharedPointer<Entity> casterShip;
};

TEST(ShipDamage, SurroundingNeverAndConeAtOnceWhateverTheDelay) {
    ShipScene scene;
    auto ahead = scene.fakes.Add({0, 0, 5});
    auto aside = scene.fakes.Add({5, 0, 0.1});  // about 89 degrees off: inside a 90-degree cone
    auto behind = scene.fakes.Add({0, 0, -4});  // outside the cone unless it is the target
    scene.fakes.Add({0, 1, 4}, 1);              // a friend
    scene.fakes.Add({0, 0, 6}, 2, 0.0);         // destroyed
    scene.fakes.Add({0, 0, 30});                // out of range

    // Self ignores the target ship passed in and hits the caster's own, while Single hits the
    // target even behind the caster.
    ParsedEntry self(R"(Type="Self" Amount="4")");
    EXPECT_EQ(scene.Call(*self, ahead).first, Ships{scene.casterShip.get()});
    ParsedEntry single(R"(Type="Single" Amount="4")");
    EXPECT_EQ(scene.Call(*single, behind).first, Ships{behind.get()});

    // A radius of 50 covers every ship added above, so the empty result comes from the area type
    // and not from range.
    ParsedEntry surrounding(R"(Type="Surrounding" Attitude="Hostile" Radius="50")");
    auto [none, afterSurrounding] = scene.Call(*surrounding);
    EXPECT_TRUE(none.empty());

    // The formula would give the ship ahead 1000 + 100 * 5 = 1500 ms, yet the cone hits at offset
    // 0 and asks for no repeat. The ship aside is about 5.001 away, just farther than 5, and so
    // comes second.
    ParsedEntry cone(R"(Type="Cone" Attitude="Hostile" Radius="10" Angle="90" DelayMs="1000 + 100 * {HitTarget:Distance()}")");
    auto [hit, use] = scene.Call(*cone);
    EXPECT_EQ(hit, (Ships{ahead.get(), aside.get()})) << "ordered closest first";
    EXPECT_EQ(use.repeatDelay, 0u);
    EXPECT_EQ(use.hitShips.size(), 2u);
    EXPECT_EQ(scene.Call(*cone, behind).first, (Ships{behind.get(), ahead.get(), aside.get()}))
        << "the target ship is hit whatever its direction";
    // Barring the direct hit removes the target ship altogether, even though it stands inside the
    // cone.
    ParsedEntry noDirect(R"(Type="Cone" Attitude="Hostile" Radius="10" Angle="90" AllowDirectTargetHit="false")");
    EXPECT_EQ(scene.Call(*noDirect, ahead).first, (Ships{aside.get()}));
}

TEST(ShipDamage, OrderAndCapByModeRandomAndThreatKeepTheList) {
    struct Case {
        const char* selectBy;
        std::vector<int> order; // indexes of the ships added below
    };
    // The ships lie at distances 8, 2 and 5 with health 0.2, 0.9 and 0.5. MinHealth therefore
    // takes index 0, then 2, and stops at the cap of two. Random and Threat return all three in
    // the order added, so neither the sorting nor the cap applies to them.
    const Case cases[] = {
        {"ClosestDistance", {1, 2}}, {"FarthestDistance", {0, 2}}, {"MinHealth", {0, 2}},
        {"MaxHealth", {1, 2}},       {"Random", {0, 1, 2}},        {"Threat", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        ShipScene scene;
        std::vector<SharedPointer<Entity>> ships{scene.fakes.Add({0, 0, 8}, 2, 0.2), scene.fakes.Add({0, 0, 2}, 2, 0.9),
                                                 scene.fakes.Add({0, 0, 5}, 2, 0.5)};
        ParsedEntry cone(std::string(R"(Type="Cone" Attitude="Hostile" Radius="10" Angle="30" MaxTargets="2" )") +
                         "SelectTargetsBy=\"" + c.selectBy + "\"");
        Ships expected;
        for (int i : c.order)
            expected.push_back(ships[size_t(i)].get());
        EXPECT_EQ(scene.Call(*cone).first, expected) << c.selectBy;
    }
}

TEST(ShipDamage, BeamWavesAndOneEvasionPerShipItsRayMeets) {
    // The stop flag is cleared before the schedulers are created, and the inner block ends the
    // scene before they are destroyed.
    ServerState::stopFlag.store(0);
    TickEventScheduler::CreateSchedulers([] {});
    {
        ShipScene scene;
        auto near = scene.fakes.Add({0, 0, 3});
        auto beside = scene.fakes.Add({0, 21, 3}); // in range, but beyond the ray's 20-unit reach
        // The target ship only anchors the hit ships' distances; it lies beyond the beam.
        auto target = scene.fakes.Add({0, 0, 40});
        // The delay grows with distance along the beam: 100 ms at 0 and 100 + 100 * 25 = 2600 ms
        // at its end. The near ship, 3 away, is due at 100 + 300 = 400 ms.
        ParsedEntry beam(R"(Type="Beam" Attitude="Hostile" BeamLength="25" DelayMs="100 + 100 * {HitTarget:Distance()}")");
        // The beam spans 100 to 2600 ms: the first call only waits.
        auto [first, waiting] = scene.Call(*beam, target, 0, TIME::Now());
        EXPECT_TRUE(first.empty());
        EXPECT_EQ(waiting.repeatDelay, 100u);
        auto [atStart, start] = scene.Call(*beam, target, 100, TIME::Now());
        EXPECT_TRUE(atStart.empty()) << "due at 400 ms";
        // Once the beam has started, it asks to be called again after 50 ms, even when the call
        // hit no ship.
        EXPECT_EQ(start.repeatDelay, 50u);
        auto [inWave, wave] = scene.Call(*beam, target, 400, TIME::Now());
        EXPECT_EQ(inWave, Ships{near.get()});
        // Only the call at the beam's first delay makes the ships its ray meets react.
        EXPECT_TRUE(Eventually([&] {
            // The lock is taken afresh for each poll, so a reaction can be recorded between two
            // polls.
            std::lock_guard<std::mutex> guard(scene.fakes.mutex);
            return !scene.fakes.evaded.empty();
        }));
        std::lock_guard<std::mutex> guard(scene.fakes.mutex);
        // Each reaction appends an entry, so equality also rules out a repeat for the near ship
        // and an entry for the ship beside the ray or the target beyond its end.
        EXPECT_EQ(scene.fakes.evaded, Ships{near.get()});
    }
    TickEventScheduler::DestroySchedulers();
}

} // namespace
