/*
 * Checks terrain effects from their registration to their expiry: finding them by id or by chunk,
 * deciding whether a character stands in their area, moving their damage zones and releasing their
 * spawn objects. The registry is static and shared between tests, so the registry test removes
 * what it files. The area tests build effects around the origin and compare positions with
 * hand-computed limits. The zone and run-time tests install a recording host for their scope,
 * through which the effects ask for positions and report what they do. Times are passed in as
 * arguments, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "rules/PositioningRules.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainEffect.h"

namespace {

const SpaceLocationKey kOwner{{1, 2, 3}, 4};

// The registry answers two questions, which effect has an id and which effects belong to a place.
// A place is the owner, the owner's id, the chunk key and the instance together.
TEST(TerrainEffectRegistry, RegisterTakeEndAndUnregister) {
    auto effect = SharedPointer<TerrainEffect>(new TerrainEffect(501));
    TerrainEffect::Register(effect, kOwner, 77, {0, 64}, 9);
    TerrainEffect::Register(effect, kOwner, 77, {0, 64}, 9);
    // An effect with the unregistered id must be ignored, or the chunk would give back two effects
    // further down instead of one.
    TerrainEffect::Register(SharedPointer<TerrainEffect>(new TerrainEffect(TerrainEffect::kUnregisteredId)), kOwner, 77,
                            {0, 64}, 9);
    EXPECT_EQ(TerrainEffect::Find(501), effect);
    // Only the chunk key differs from the registered place, which is enough to make it a different
    // one.
    EXPECT_TRUE(Terrain::TakeChunkEffects(kOwner, 77, {0, 128}, 9).empty()) << "another place has none";

    // An ended effect is no longer found by id, but still comes back with its chunk.
    TerrainEffect::MarkEnded(*effect);
    EXPECT_TRUE(effect->ended.load());
    EXPECT_FALSE(TerrainEffect::Find(501));
    auto taken = Terrain::TakeChunkEffects(kOwner, 77, {0, 64}, 9);
    ASSERT_EQ(taken.size(), 1u) << "one entry however often it was registered";
    EXPECT_EQ(taken.at(501), effect);
    EXPECT_TRUE(Terrain::TakeChunkEffects(kOwner, 77, {0, 64}, 9).empty()) << "taking empties the place";

    TerrainEffect::Register(effect, kOwner, 77, {0, 64}, 9);
    auto other = SharedPointer<TerrainEffect>(new TerrainEffect(502));
    // With two effects in one place, removing the first must leave the place to the second. Only
    // the second removal leaves it empty.
    TerrainEffect::Register(other, kOwner, 77, {0, 64}, 9);
    Terrain::UnregisterEffect(501, kOwner, 77, {0, 64}, 9);
    EXPECT_FALSE(TerrainEffect::Find(501));
    Terrain::UnregisterEffect(502, kOwner, 77, {0, 64}, 9);
    EXPECT_TRUE(Terrain::TakeChunkEffects(kOwner, 77, {0, 64}, 9).empty()) << "the last one removes the place";
}

} // namespace

// --- areas, zones, spawn objects and expiry of typed effects ---------------------------------------

#include <cmath>
#include <numbers>

#include "core/Host.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

constexpr int64_t kEffectMs = 10000; // ticks per millisecond

// Takes the angle in degrees and stores radians. An angle of 0 means no sector, so the whole box
// or circle counts. The size is the full extent, half of it on either side of the centre, and the
// duration stays at its default.
SharedPointer<const TerrainEffectType> MakeType(VECTOR3<double> size, bool round = false, double angleDegrees = 0) {
    auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    type->id = 9;
    type->size = size;
    type->round = round;
    type->angle = angleDegrees * std::numbers::pi / 180.0;
    return type;
}

// Puts an effect at the origin, started at 1000 ms in the open world. Its size is the type's own
// size.
SharedPointer<TerrainEffect> Place(SharedPointer<const TerrainEffectType> type, VECTOR3<double> direction = {0, 1, 0},
                                   std::vector<TerrainEffect::ZoneSeed_t> zones = {}, uint64_t id = 600) {
    // Copied out first, because the type is moved away in the call below and the order in which
    // arguments are evaluated is not fixed.
    const VECTOR3<double> size = type->size;
    return SharedPointer<TerrainEffect>(new TerrainEffect(id, std::move(type), {0, 0, 0}, size, direction, {}, {},
                                                          TIME(1000 * kEffectMs), Terrain::kOpenWorld, zones, {}));
}

// A character's position is the bottom of its body: with a half height of 0.5 it spans from y to y
// + 1. On x and z its half extent adds to the box, so a half size of 1 gives a limit of 1.5, and
// merely touching does not count.
TEST(TerrainEffectArea, BoxRoundAndSectorAgainstACharacterOfHalfExtentsOneHalf) {
    FlatTerrain terrain(false);
    const VECTOR3<double> e{0.5, 0.5, 0.5};
    auto box = Place(MakeType({2, 2, 2}));
    // The longer side of 8 gives the round limit of 4. The point (2, 3.5) is about 4.03 from the
    // centre and falls outside, while the same box without rounding still holds it.
    auto round = Place(MakeType({4, 2, 8}, true));
    auto squareOfRound = Place(MakeType({4, 2, 8}));
    // The angle is measured from the axis to each edge, so 45 degrees opens the sector by 90 in
    // all. The point (0, 0, 1) lies about 0.707 from the nearer edge, which is why a margin of
    // 0.71 reaches it and 0.70 does not.
    auto sector = Place(MakeType({2, 2, 2}, false, 45), {1, 0, 0});
    auto turned = Place(MakeType({2, 2, 2}, false, 45), {0, 0, 1});
    struct Case {
        const char* what;
        const TerrainEffect& effect;
        VECTOR3<double> at;
        double margin;
        bool inside;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"span -1.5..-0.5 meets -1..1", *box, {0, -1.5, 0}, 0, true},
             {"standing on top: strict", *box, {0, 1, 0}, 0, false},
             {"touching below: strict", *box, {0, -2, 0}, 0, false},
             {"just inside x", *box, {1.49, 0, 0}, 0, true},
             {"on the x edge: strict", *box, {1.5, 0, 0}, 0, false},
             {"a margin widens the box", *box, {1.5, 0, 0}, 0.1, true},
             {"round limit 4 admits equality", *round, {0, 0, 4}, 0, true},
             {"round cuts the box's corner", *round, {2, 0, 3.5}, 0, false},
             {"the box alone admits the corner", *squareOfRound, {2, 0, 3.5}, 0, true},
             {"along the sector's axis", *sector, {1, 0, 0}, 0, true},
             {"beside the sector, no margin", *sector, {0, 0, 1}, 0, false},
             {"beside the sector, margin to the edge", *sector, {0, 0, 1}, 0.71, true},
             {"beside the sector, margin short of the edge", *sector, {0, 0, 1}, 0.70, false},
             {"turned sector along z", *turned, {0, 0, 1}, 0, true},
             {"turned sector beside it", *turned, {1, 0, 0}, 0, false},
         })
        EXPECT_EQ(c.effect.ContainsPosition(terrain, c.at, e, c.margin), c.inside) << c.what;
    // An effect built from an id alone has no type and no size, and the question must still be
    // answered without failing.
    EXPECT_FALSE(TerrainEffect(5).ContainsPosition(terrain, {0, 0, 0}, e, 0)) << "a bare effect holds nothing";
    // The first four numbers are the ends of the segment and the last two the point. Both cases
    // beyond an end are 3-4-5 triangles measured from that end.
    EXPECT_NEAR(DistanceToSegment2D(0, 0, 2, 0, 1, 1), 1.0, 1e-12);
    EXPECT_NEAR(DistanceToSegment2D(0, 0, 2, 0, -3, 4), 5.0, 1e-12) << "before the start: to the start";
    EXPECT_NEAR(DistanceToSegment2D(0, 0, 2, 0, 5, 4), 5.0, 1e-12) << "past the end: to the end";
    // Start and end coincide, so the projection onto the segment would divide by a length of zero.
    // The distance to the single point, again 3-4-5, has to come out instead.
    EXPECT_NEAR(DistanceToSegment2D(1, 1, 1, 1, 4, 5), 5.0, 1e-12) << "a point segment";
}

// An attack's area: its box (or inner box), its reach from the centre in space or on the ground,
// the ring inside it, its cone; and the rules NPCs follow near it, made from its hints.
TEST(TerrainEffectArea, AnAttacksAreaIsItsBoxWithinReachOutsideItsRingInsideItsCone) {
    FlatTerrain terrain(false);
    const VECTOR3<double> e{0.5, 0.5, 0.5};
    const TerrainEffect::LockChunksAlways_t always;
    // Each attack has an outer box of half size 4, an inner one of half size 3, and points along
    // x. A negative minimum radius means no ring, and an angle of 0 no cone.
    auto attack = [](double minRadius, bool cylindrical, double angle) {
        return TerrainEffectAttack(1, {0, 0, 0}, {8, 8, 8}, {6, 6, 6}, {1, 0, 0}, {}, {}, TIME(0), 0, angle,
                                   minRadius, true, cylindrical, {});
    };
    // The reach is 4, so the corner (3.5, 3.5) at about 4.95 is out although the box holds it. A
    // cylindrical attack ignores height for reach and cone: a point 3.5 along x and 2 up is in on
    // the ground but beyond 4 in space.
    const TerrainEffectAttack plain = attack(-1, false, 0), ring = attack(2, false, 0),
                              ground = attack(-1, true, 0), cone = attack(-1, false, std::numbers::pi / 4),
                              flatCone = attack(-1, true, std::numbers::pi / 4);
    struct Case {
        const char* what;
        const TerrainEffectAttack& attack;
        VECTOR3<double> at;
        bool inner;
        bool inside;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"within reach", plain, {3, 0, 0}, false, true},
             {"in the box's corner beyond reach", plain, {3.5, 0, 3.5}, false, false},
             {"the inner box is smaller", plain, {3.5, 0, 0}, true, false},
             {"the same spot in the outer box", plain, {3.5, 0, 0}, false, true},
             {"inside the ring's hole", ring, {1, 0, 0}, false, false},
             {"on the ring", ring, {2.5, 0, 0}, false, true},
             {"above: beyond reach in space", plain, {3.5, 2, 0}, false, false},
             {"above: within reach on the ground", ground, {3.5, 2, 0}, false, true},
             {"along the cone", cone, {2, 0, 0}, false, true},
             {"beside the cone", cone, {0, 0, 2}, false, false},
             {"just inside the cone's edge", cone, {2, 0, 1.9}, false, true},
             {"above the flat cone's axis", flatCone, {2, 1, 0}, false, true},
             {"above the cone's axis: out of the cone in space", cone, {1, 1.5, 0}, false, false},
         })
        EXPECT_EQ(c.attack.ContainsPosition(terrain, c.at, e, always, 0, c.inner), c.inside) << c.what;
    EXPECT_TRUE(plain.ContainsPosition(terrain, {3, 0, 0}, e, 0))
        << "the effects' own test reaches the attack's; an attack of no one needs no line of sight";

    // Three hints that must end up in different places: one for friends, one for enemies and their
    // followers, and one that names a role but no attitude.
    AbilityDamageAmount_t hints;
    hints.moveOut.given = true;
    hints.moveOut.attitude = AbilityDamageAmount_t::EAttitude::Friendly;
    hints.moveAway.given = true;
    hints.moveAway.attitude = AbilityDamageAmount_t::EAttitude::Hostile;
    hints.moveAway.includeFollowers = true;
    hints.moveIn.given = true;
    hints.moveIn.roles = {"healer"};
    const TerrainEffectAttack hinted(2, {0, 0, 0}, {8, 8, 8}, {6, 6, 6}, {}, {}, {}, TIME(0), 0, 0, -1, false, false,
                                     hints);
    const PositioningRules_t* rules = hinted.GetPositioningRules();
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->friendly.mode, PositioningRule_t::MoveOut);
    EXPECT_EQ(rules->hostile.mode, PositioningRule_t::MoveAway);
    EXPECT_EQ(rules->followers.mode, PositioningRule_t::MoveAway);
    ASSERT_TRUE(rules->hostile.formula);
    // The area is 8 wide, so its radius is 4. At distance 2 the formula gives 1 - (2/4)^2 = 0.75.
    double distance = 2;
    EXPECT_DOUBLE_EQ(rules->hostile.formula->Evaluate(nullptr, &distance), 0.75) << "1-(d/4)^2 by the area's radius";
    EXPECT_EQ(rules->hostile.roles.at("healer").first, PositioningRule_t::MoveIn) << "a hint of roles overrides them";
    EXPECT_EQ(rules->friendly.roles.at("healer").first, PositioningRule_t::MoveIn) << "for every attitude";
    EXPECT_FALSE(rules->allowMovingThrough);
    // Without hints there is still a rules object to read, with its mode set to none.
    EXPECT_EQ(plain.GetPositioningRules()->friendly.mode, PositioningRule_t::None) << "no hints, no movement";
}

// Follows one character standing still, and records the packets the zones send.
struct ZoneHost final : TerrainEffectRunHost {
    // Where the followed character stands. Left empty, it plays a character that is gone.
    std::optional<VECTOR3<double>> target;
    struct Sent_t {
        uint64_t zone, firstMs;
        std::vector<VECTOR3<double>> positions;
    };
    std::vector<Sent_t> sent;
    std::vector<size_t> spawned;
    // Answers with the same position whoever is asked for, so a zone's seed can carry an empty
    // character handle.
    std::optional<VECTOR3<double>> GetCharacterPosition(const WeakPointer<CharacterBase>&) override { return target; }
    void SendMovingDamage(Terrain&, const TerrainEffect&, uint64_t zone, uint64_t firstMs,
                          std::span<const VECTOR3<double>> positions) override {
        // The positions are copied, because a span is only a view and need not be valid after the
        // call.
        sent.push_back({zone, firstMs, {positions.begin(), positions.end()}});
    }
    void SendInfo(const TerrainEffect&, std::span<const WeakPointer<Player_t>>, TIME, int) override {}
    void ApplyToPlayer(TerrainEffect&, const SharedPointer<Terrain>&, const SharedPointer<Player_t>&, TIME, TIME,
                       Lockable&) override {}
    void PlaceSpawnObject(Terrain&, TerrainEffect&, size_t index, TIME) override { spawned.push_back(index); }
};

// Times here count from the beginning of the effect, not from the clock: 100 ms means two steps,
// although Place starts the effect at 1000 ms. A step falls due each 50 ms.
TEST(TerrainEffectZones, AZoneStepsTowardItsCharacterFillsItsRingAndBoundsALongPause) {
    FlatTerrain terrain(false);
    ZoneHost host;
    ScopedHost<TerrainEffectRunHost> installed(host);
    auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    type->size = {100, 10, 100};
    // The zone has radius 1 and speed 2 units per second, so it moves 0.1 in each step of 50 ms.
    type->movingDamageZones.push_back({TerrainEffectType::kFollowCharacter, 1.0, 2.0});
    auto effect = Place(type, {0, 1, 0}, {{{}, {0, 0, 0}}});
    host.target = VECTOR3<double>{10, 0, 0};

    effect->UpdateMovingDamageZones(terrain, TIME(100 * kEffectMs)); // two steps of 0.1
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].firstMs, 50u) << "the older of the two sent positions";
    ASSERT_EQ(host.sent[0].positions.size(), 2u);
    EXPECT_NEAR(host.sent[0].positions[0].x, 0.1, 1e-12);
    EXPECT_NEAR(host.sent[0].positions[1].x, 0.2, 1e-12);

    // The area test reads the steps of the character's window only.
    const VECTOR3<double> e{0.5, 0.5, 0.5};
    EXPECT_TRUE(effect->IsInArea(terrain, {1.1, 0, 0}, e, TIME(100 * kEffectMs), TIME(100 * kEffectMs), 0)) << "0.9 from 0.2";
    // The window holds only the step at 50 ms, where the zone was at 0.1. The step at 100 ms put
    // it at 0.2, just 0.95 away, so a test that ignored the window would wrongly report a hit.
    EXPECT_FALSE(effect->IsInArea(terrain, {1.15, 0, 0}, e, TIME(50 * kEffectMs), TIME(50 * kEffectMs), 0)) << "1.05 from 0.1";
    EXPECT_FALSE(effect->IsInArea(terrain, {3, 0, 0}, e, TIME(0), TIME(100 * kEffectMs), 0)) << "far from every step";

    // 63 steps fill the ring (seed and 63 positions); later steps overwrite the oldest.
    effect->UpdateMovingDamageZones(terrain, TIME(3150 * kEffectMs));
    {
        SHAREDLOCK guard(effect->GetMutex());
        EXPECT_EQ(effect->zones[0].count, 64u);
        EXPECT_EQ(effect->zones[0].first, 0u);
    }
    // The 64th step finds the ring full and overwrites the seed. The count stays at 64, the oldest
    // entry moves to index 1, and the newest position is 64 x 0.1 = 6.4.
    effect->UpdateMovingDamageZones(terrain, TIME(3200 * kEffectMs));
    {
        SHAREDLOCK guard(effect->GetMutex());
        EXPECT_EQ(effect->zones[0].count, 64u);
        EXPECT_EQ(effect->zones[0].first, 1u);
        EXPECT_NEAR(effect->zones[0].Newest().x, 6.4, 1e-9);
    }
    // An hour without ticks costs no more than one ring of steps.
    host.target = VECTOR3<double>{500, 0, 0};
    host.sent.clear();
    // Nearly 72000 steps are overdue by now. Only 64 of them are made, from 6.4 to 12.8, and the
    // packet carries 63 positions.
    effect->UpdateMovingDamageZones(terrain, TIME(3600LL * 1000 * kEffectMs));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].positions.size(), 63u);
    EXPECT_NEAR(effect->GetZonePositions().at(0).x, 12.8, 1e-9) << "64 steps of 0.1";

    // A character that is gone leaves the zone where it is.
    host.target.reset();
    host.sent.clear();
    // One more second makes twenty steps due, but without a target none of them moves the zone.
    effect->UpdateMovingDamageZones(terrain, TIME(3601LL * 1000 * kEffectMs));
    EXPECT_NEAR(effect->GetZonePositions().at(0).x, 12.8, 1e-9);

    // A zone never leaves its effect's box.
    auto narrow = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    narrow->size = {1, 10, 1};
    // At speed 20 a step is a whole unit, while the box reaches only 0.5 from the centre. The
    // first step would already leave it.
    narrow->movingDamageZones.push_back({TerrainEffectType::kFollowCharacter, 1.0, 20.0});
    auto small = Place(narrow, {0, 1, 0}, {{{}, {0, 0, 0}}}, 602);
    host.target = VECTOR3<double>{10, 0, 0};
    small->UpdateMovingDamageZones(terrain, TIME(500 * kEffectMs));
    EXPECT_EQ(small->GetZonePositions().at(0).x, 0.5) << "clamped to the box's edge";
}

// Spawn objects depend on the time since the start and must each be placed once, however many
// ticks follow. Expiry depends on the duration, on the last tick, and on whether a finished effect
// has been removed.
TEST(TerrainEffectRunTime, SpawnObjectsFallDueOncePerDelayAndExpiryFollowsTheDuration) {
    FlatTerrain terrain(false);
    ZoneHost host;
    ScopedHost<TerrainEffectRunHost> installed(host);
    auto type = SharedPointer<TerrainEffectType>(new TerrainEffectType);
    type->duration = 3250;
    // The first object keeps the default delay of 0. The other two share a delay, so a single tick
    // has to place both.
    type->spawnObjects.resize(3);
    type->spawnObjects[1].delay = 100;
    type->spawnObjects[2].delay = 100;
    auto effect = Place(type);
    const TIME start = effect->start;

    effect->DoTick(terrain, start); // the first tick reaches delay 0
    // One millisecond short of the delay, nothing may be placed. The tick at 100 ms places both
    // objects, and the one at 150 ms must not repeat them.
    effect->DoTick(terrain, TIME(start.ticks + 99 * kEffectMs));
    effect->DoTick(terrain, TIME(start.ticks + 100 * kEffectMs));
    effect->DoTick(terrain, TIME(start.ticks + 150 * kEffectMs));
    EXPECT_EQ(host.spawned, (std::vector<size_t>{0, 1, 2}));

    // Held to the end of the test, because the effect's last tick and removed flag are written
    // directly from here on.
    LOCK guard(effect->GetMutex());
    struct Case {
        int64_t lastTickMs, nowMs;
        bool expired;
    };
    // There are two ways to expire. Either the last tick itself lies past the duration of 3250 ms,
    // or the present lies more than 1000 ms past it, which also ends an effect that has stopped
    // ticking: 4250 is still in time, 4251 is not.
    for (const Case& c : std::initializer_list<Case>{
             {3250, 3250, false}, {3251, 3251, true}, {100, 4250, false}, {100, 4251, true}})
    {
        effect->lastTick = TIME(start.ticks + c.lastTickMs * kEffectMs);
        EXPECT_EQ(effect->IsExpired(TIME(start.ticks + c.nowMs * kEffectMs)), c.expired) << c.lastTickMs << " " << c.nowMs;
    }
    // Set back to the start so that neither time limit applies, and only the finished and removed
    // states decide the next two checks.
    effect->lastTick = start;
    effect->Finish();
    EXPECT_FALSE(effect->IsExpired(start)) << "finished but not yet announced";
    effect->removed = true;
    EXPECT_TRUE(effect->IsExpired(start));

    // The type keeps its default duration of -1, which stands for no limit, so even 1000000 ms
    // after the start it has not expired.
    auto endless = Place(MakeType({1, 1, 1}), {0, 1, 0}, {}, 601);
    EXPECT_FALSE(endless->IsExpired(TIME(start.ticks + 1000000 * kEffectMs))) << "duration -1";
}

} // namespace
