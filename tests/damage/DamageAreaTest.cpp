/*
 * Checks whom an area or beam entry hits, in which order and at what time. When the delay depends
 * on distance, one use is spread over several calls: RunUse repeats the evaluation with the same
 * AbilityDamageUse_t, moving its start offset on by the reported delay until that is 0. The use
 * also carries the characters already hit from call to call. Tests of selection make a single call
 * or run the filter directly. The terrain tests share one generated terrain and hand the caster's
 * held lock to the use, without which terrain is not tested.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "tests/damage/DamageTestScene.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"

namespace {

using Vec = VECTOR3<double>;
using Eval = AbilityDamageEvaluation;
using Hits = std::vector<const CharacterBase*>;

// Runs one use of `entry` to its end: every call's offset, hits and repeat delay.
struct Call {
    // Milliseconds from the start of the use, taken before the offset is moved on for the next
    // call.
    uint32_t offset;
    Hits hits;
    std::vector<double> amounts;
    // Milliseconds until the next call; 0 marks the last one.
    uint32_t repeatDelay;
};
std::vector<Call> RunUse(Scene& scene, const AbilityDamage& entry, AbilityDamage::Context_t& context,
                         AbilityDamageUse_t& use, const SharedPointer<CharacterBase>& target = {}) {
    std::vector<Call> calls;
    XOrShift_RNG_64 rng(99);
    // The bound ends a use whose delay does not come down to 0, so that such an error fails the
    // test instead of hanging it.
    for (int guard = 0; guard < 1000; ++guard) {
        auto [hits, evaluated] = Eval::GetCharacterDamage(entry, context, rng, scene.caster, target, scene.candidates, use);
        EXPECT_TRUE(evaluated);
        Call call{use.startOffset, scene.Hit(hits), {}, use.repeatDelay};
        for (const auto& d : hits)
            call.amounts.push_back(d.amount);
        calls.push_back(call);
        if (use.repeatDelay == 0)
            break;
        // Moving the offset is the caller's part, since the evaluation reports only how long to
        // wait. Without this step the next call would start at the same offset again.
        use.startOffset += use.repeatDelay;
    }
    return calls;
}

// The calls that hit someone, by offset.
std::map<uint32_t, Hits> HitsByOffset(const std::vector<Call>& calls) {
    // Calls that hit nobody are dropped. Offsets grow with every repeated call of a use, so no
    // entry replaces an earlier one.
    std::map<uint32_t, Hits> out;
    for (const Call& c : calls)
        if (!c.hits.empty())
            out[c.offset] = c.hits;
    return out;
}

TEST(DamageAreaWaves, SpreadingSurroundingHitsEachRingInItsWave) {
    Scene scene;
    // Radius 5, 100 ms per unit of distance from the centre: waves every 50 ms up to 500 ms.
    ParsedEntry entry(R"(Type="Surrounding" Attitude="Hostile" Radius="5" DelayMs="100 * {HitTarget:Distance()}" )"
                      R"(Amount="{NumTargetsHit()}")");
    auto a = scene.Add({0.3, 0, 0});
    auto b = scene.Add({0, 0, 2.0});
    auto c = scene.Add({-4.6, 0, 0});
    auto d = scene.Add({0, 5.0, 0}); // exactly at the radius: inside
    scene.Add({5.5, 0, 0});          // outside
    scene.Add({1.0, 0, 0}, false);   // a friend
    AbilityDamage::Context_t context = scene.MakeContext();
    AbilityDamageUse_t use;
    const std::vector<Call> calls = RunUse(scene, *entry, context, use);
    // Offsets 0, 50 and so on up to 500 make 11 calls. The last is needed for a character exactly
    // at the radius, who is due at 5 * 100 = 500 ms.
    ASSERT_EQ(calls.size(), 11u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].offset, 50 * i);
        EXPECT_EQ(calls[i].repeatDelay, i + 1 < calls.size() ? 50u : 0u) << calls[i].offset;
    }
    // A window includes its start and excludes its end. Distance 0.3 is due at 30 ms and falls
    // into the call at 0, 4.6 is due at 460 and falls into the call at 450, and 2.0 is due at
    // exactly 200 and waits for the call at 200.
    const std::map<uint32_t, Hits> expected{{0, {a.get()}}, {200, {b.get()}}, {450, {c.get()}}, {500, {d.get()}}};
    EXPECT_EQ(HitsByOffset(calls), expected);
    // "NumTargetsHit()" counts every character the use has hit so far.
    std::vector<double> amounts;
    // Each of the four waves hits one character, so the count grows by one per wave, the character
    // being hit included. It would stay at 1 if the use did not remember earlier calls.
    for (const Call& call : calls)
        amounts.insert(amounts.end(), call.amounts.begin(), call.amounts.end());
    EXPECT_EQ(amounts, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(use.hitCharacters.size(), 4u);
    // After four hits the context is back at one target and an unknown distance, so nothing from
    // this use leaks into a later evaluation with the same context.
    EXPECT_EQ(context.targetsHit, 1u);
    EXPECT_TRUE(std::isnan(context.hitDistance));
}

TEST(DamageAreaWaves, OneCallCases) {
    struct Case {
        const char* what;
        const char* attributes;
        // With a delay of 200 + 100 * distance nobody is due before 200 ms, so the first call
        // returns no hits and asks to be repeated after 200.
        uint32_t repeatDelay;
        std::vector<int> hit; // indexes into the scene's characters below
    };
    // 0: a foe at 1; 1: a foe at 3; 2: a friend at 2; 3: a dead foe at 2; 4: a foe at 6 (outside).
    const Case cases[] = {
        {"no delay: everything in range at once", R"(Attitude="Hostile")", 0, {0, 1}},
        {"minimum delay first", R"(Attitude="Hostile" DelayMs="200 + 100 * {HitTarget:Distance()}")", 200, {}},
        {"friendly entries hit friends", R"(Attitude="Friendly")", 0, {2}},
        {"no attitude hits nobody", "", 0, {}},
        {"reviving entries hit the dead", R"(Attitude="Hostile" ReviveHealthPercent="50")", 0, {3}},
        {"min radius", R"(Attitude="Hostile" MinRadius="2")", 0, {1}},
        {"the direct target only when allowed", R"(Attitude="Hostile" AllowDirectTargetHit="false")", 0, {1}},
    };
    for (const Case& c : cases) {
        Scene scene;
        std::vector<SharedPointer<TestCharacter>> people{scene.Add({1, 0, 0}), scene.Add({0, 0, 3}),
                                                         scene.Add({2, 0, 0}, false), scene.Add({-2, 0, 0}),
                                                         scene.Add({6, 0, 0})};
        // This foe is within the radius and is left out only for being dead. A reviving entry
        // turns the choice round: it hits this one and passes over the living foes at 1 and 3.
        people[3]->dead = true;
        ParsedEntry entry(std::string(R"(Type="Surrounding" Radius="5" )") + c.attributes);
        // The nearest foe is also the ability's target, so it alone may be marked as a direct hit,
        // and forbidding direct target hits leaves just the foe at 3.
        AbilityDamage::Context_t context = scene.MakeContext(people[0]);
        AbilityDamageUse_t use;
        XOrShift_RNG_64 rng(5);
        auto [hits, evaluated] = Eval::GetCharacterDamage(*entry, context, rng, scene.caster, people[0], scene.candidates, use);
        EXPECT_TRUE(evaluated) << c.what;
        EXPECT_EQ(use.repeatDelay, c.repeatDelay) << c.what;
        Hits expected;
        for (int i : c.hit)
            expected.push_back(people[size_t(i)].get());
        Hits got = scene.Hit(hits);
        // The order of hits is not under test here, so both lists are sorted by address before
        // they are compared.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.what;
        for (const auto& d : hits)
            EXPECT_EQ(d.directHit, d.target.get() == people[0].get()) << c.what;
    }
}

TEST(DamageAreaWaves, ConeWindowsReachFiftyMillisecondsFurther) {
    // A candidate 0.8 from the centre is due at 80 ms: the cone's first window runs to 100 ms,
    // the surrounding area's to 50 ms.
    for (const char* type : {"Cone", "Surrounding"}) {
        Scene scene;
        auto near = scene.Add({0, 0, 0.8});
        ParsedEntry entry(std::string("Type=\"") + type +
                          R"(" Attitude="Hostile" Radius="10" Angle="90" DelayMs="100 * {HitTarget:Distance()}")");
        AbilityDamage::Context_t context = scene.MakeContext();
        AbilityDamageUse_t use;
        const std::vector<Call> calls = RunUse(scene, *entry, context, use);
        const std::map<uint32_t, Hits> byOffset = HitsByOffset(calls);
        // One entry means one hit over the whole use, however many calls follow the one that
        // landed it.
        ASSERT_EQ(byOffset.size(), 1u) << type;
        EXPECT_EQ(byOffset.begin()->first, std::string(type) == "Cone" ? 0u : 50u) << type;
    }
}

TEST(DamageAreaSelection, ClosestFirstCappedAndDoNotBuffsLast) {
    for (bool sortByMark : {false, true}) {
        Scene scene;
        auto first = scene.Add({0, 0, 1});
        auto second = scene.Add({0, 0, -2});
        auto third = scene.Add({3, 0, 0});
        scene.Add({0, 0, 4});
        scene.GiveBuff(first, 50, "", 0);
        // The mark goes on the definition added last, which is the buff just given to the nearest
        // character, so this line must directly follow that call.
        scene.definitions.back()->doNotAttack = true;
        ParsedEntry entry(R"(Type="Surrounding" Attitude="Hostile" Radius="5" MaxTargets="2")",
                          sortByMark ? "<sortByDoNotAttack/>" : "");
        AbilityDamage::Context_t context = scene.MakeContext();
        AbilityDamageUse_t use;
        XOrShift_RNG_64 rng(5);
        auto [hits, evaluated] = Eval::GetCharacterDamage(*entry, context, rng, scene.caster, {}, scene.candidates, use);
        // The order matters here, so the hits are not sorted. By distance the cap of 2 keeps the
        // characters at 1 and 2. Sorting by the mark moves the one at 1 behind the others before
        // the cap is applied, which leaves those at 2 and 3.
        EXPECT_EQ(scene.Hit(hits), sortByMark ? (Hits{second.get(), third.get()}) : (Hits{first.get(), second.get()}));
        // The mark alone does not spare a character: without the sorting option the nearest one is
        // still hit and its descriptor carries the flag.
        EXPECT_EQ(hits[0].doNot, !sortByMark);
    }
}

TEST(DamageAreaSelection, TheCapCountsTheCharactersAlreadyHit) {
    struct Case {
        const char* maxTargets;
        float modifier; // the caster's "GetMaxNumTargets" bonus for the entry
        // Earlier hits use up the cap: 3 with 1 already hit leaves room for 2. The count may also
        // exceed the cap, and since 3 - 4 would wrap to a huge number in unsigned arithmetic, that
        // case checks that none are kept.
        uint64_t alreadyHit;
        size_t kept;
        bool capReached;
    };
    // A cap of 0 means no limit, but a bonus is added to it first, so 0 with a bonus of 2 keeps
    // two characters. A cap of 7 is not reached by five.
    const Case cases[] = {
        {"3", 0, 0, 3, true}, {"3", 0, 1, 2, true},  {"3", 0, 4, 0, false},
        {"0", 0, 0, 5, false}, {"0", 2, 0, 2, true}, {"7", 0, 0, 5, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        std::vector<AbilityDamage_DamageDesc_t> descriptors;
        for (int i = 0; i < 5; ++i) {
            AbilityDamage_DamageDesc_t d;
            d.target = scene.Add({double(i), 0, 0});
            descriptors.push_back(d);
        }
        if (c.modifier != 0)
            scene.GiveBuff(scene.caster, 60, "Ability:Blast:Damage[0]:GetMaxNumTargets", c.modifier);
        ParsedEntry entry(std::string(R"(Type="Surrounding" Attitude="Hostile" Radius="9" MaxTargets=")") + c.maxTargets +
                          "\"");
        AbilityDamage::Context_t context = scene.MakeContext();
        AbilityDamageUse_t use;
        // Starting from the opposite of the expected value shows that the filter writes the result
        // in both cases.
        bool capReached = !c.capReached;
        LOCK lock(scene.caster->GetMutex());
        Eval::FilterDamage(entry.Area(), context, scene.centre, descriptors, c.alreadyHit, use, capReached, nullptr);
        EXPECT_EQ(descriptors.size(), c.kept) << c.maxTargets << " after " << c.alreadyHit;
        EXPECT_EQ(capReached, c.capReached) << c.maxTargets << " after " << c.alreadyHit;
        for (size_t i = 0; i < descriptors.size(); ++i)
            EXPECT_EQ(descriptors[i].target.get(), scene.characters[i].get()) << "closest first";
    }
}

TEST(DamageAreaSelection, TargetsFacingAwayFromTheCentreAreSpared) {
    // Every test character faces +z.
    Scene scene;
    // Looking along +z from z = 2 turns the back to the centre at the origin, while the same look
    // from z = -2 points straight at it.
    auto facingAway = scene.Add({0, 0, 2});
    auto facingCentre = scene.Add({0, 0, -2});
    auto beside = scene.Add({2, 0, 0}); // 90 degrees: still too close to facing away
    for (const char* flag : {"true", "false"}) {
        ParsedEntry entry(std::string(R"(Type="Surrounding" Attitude="Hostile" Radius="5" HitWhenTargetFacesAway=")") +
                          flag + "\"");
        AbilityDamage::Context_t context = scene.MakeContext();
        AbilityDamageUse_t use;
        XOrShift_RNG_64 rng(5);
        auto [hits, evaluated] = Eval::GetCharacterDamage(*entry, context, rng, scene.caster, {}, scene.candidates, use);
        Hits got = scene.Hit(hits);
        std::sort(got.begin(), got.end());
        Hits expected = std::string(flag) == "true" ? Hits{facingAway.get(), facingCentre.get(), beside.get()}
                                                    : Hits{facingCentre.get()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << flag;
    }
}

// A floor whose top lies at height 4, a low wall (up to height 5) across x = 5 to 6 and a high
// wall (up to height 12) across x = 12 to 13, both spanning z = 0 to 8. Generated once for the
// suite: the tests only read it.
class SightTerrain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestGround ground("damage-sight-terrain/");
        // Fill counts in half units: 10 to 12 is x = 5 to 6, 8 to 10 is height 4 to 5, and 16 is z
        // = 8.
        ground.Fill({10, 8, 0}, {12, 10, 16}, TestGround::kStone);
        ground.Fill({24, 8, 0}, {26, 24, 16}, TestGround::kStone);
        ground.Load(0, 0);
        shared = ground.Handle();
    }
    // The static handle keeps the terrain alive after the local ground is gone, so it is released
    // here, once the last test of the suite has run.
    static void TearDownTestSuite() { shared = nullptr; }
    static inline SharedPointer<Terrain> shared;
    SharedPointer<Terrain> terrain = shared;
};

TEST_F(SightTerrain, FifteenRaysFindAnOpenHeightOrAllAreBlocked) {
    Scene scene;
    AbilityDamage::Context_t context = scene.MakeContext({}, terrain);
    const Vec extents{0.5, 1.0, 0.5};
    struct Case {
        const char* what;
        Vec target;
        bool seen;
        // The search stops at the first open ray. A free line takes 1, the low wall blocks six
        // before the seventh gets through, and the high wall uses up all 15.
        int rays;
    };
    const Case cases[] = {
        {"nothing between", {4.5, 4, 4}, true, 1},
        {"the low wall hides the feet, not the head", {8, 4, 4}, true, 7},
        {"the high wall hides everything", {16, 4, 4}, false, 15},
    };
    for (const Case& c : cases) {
        // The counter is shared by all calls, so without the reset the cases would read 1, 8 and
        // 23.
        DamageTestView().rays = 0;
        EXPECT_EQ(Eval::HasLineOfSight(terrain, context, c.target, extents, {2, 4, 4}, extents, TIME(0), {},
                                       TerrainRecords::kOpenWorld, true),
                  c.seen)
            << c.what;
        EXPECT_EQ(DamageTestView().rays, c.rays) << c.what;
    }
}

TEST_F(SightTerrain, HiddenCharactersAreHitOnlyWhenTheSightTestIsSkipped) {
    Scene scene;
    scene.centre = {2, 4, 4};
    // This character stands behind the low wall, which covers it only in part; the next one also
    // has the high wall in front of it.
    auto seen = scene.Add({8, 4, 4});
    auto hidden = scene.Add({16, 4, 4});
    ParsedEntry entry(R"(Type="Surrounding" Attitude="Hostile" Radius="20")");
    for (bool withLock : {true, false}) {
        AbilityDamage::Context_t context = scene.MakeContext({}, terrain);
        AbilityDamageUse_t use;
        LOCK lock(scene.caster->GetMutex());
        // The lock is held in both passes and only handing it over differs. The sight tests need
        // to release it for a while, so a use without it skips them, reports that, and hits the
        // hidden character too.
        if (withLock)
            use.lock = &lock;
        XOrShift_RNG_64 rng(5);
        auto [hits, evaluated] = Eval::GetCharacterDamage(*entry, context, rng, scene.caster, {}, scene.candidates, use);
        Hits got = scene.Hit(hits);
        std::sort(got.begin(), got.end());
        Hits expected = withLock ? Hits{seen.get()} : Hits{seen.get(), hidden.get()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << withLock;
        EXPECT_EQ(use.collisionSkipped, !withLock);
        EXPECT_TRUE(lock.IsHeld()) << "the lock is taken again after the sight tests";
    }
}

TEST_F(SightTerrain, ABeamStopsWhereTheTerrainStopsIt) {
    // A beam 20 long from (2, 5, 4) along +x meets the high wall at x = 12: 10 units.
    Scene scene;
    scene.centre = {2, 5, 4};
    auto before = scene.Add({6.5, 4.5, 4}); // behind the low wall's top: the beam passes above it
    auto behind = scene.Add({14, 4.5, 4});
    ParsedEntry entry(R"(Type="Beam" Attitude="Hostile" BeamLength="20" DelayMs="100 * {HitTarget:Distance()}")");
    for (bool withLock : {true, false}) {
        AbilityDamage::Context_t context = scene.MakeContext({}, terrain);
        // The beam follows the context's facing direction, so it must be set before the first
        // call.
        context.facingDirection = {1, 0, 0};
        AbilityDamageUse_t use;
        LOCK lock(scene.caster->GetMutex());
        if (withLock)
            use.lock = &lock;
        // The same lock pointer stays in the use for all calls of the run, so it has to outlive
        // them.
        const std::vector<Call> calls = RunUse(scene, *entry, context, use);
        Hits got;
        // The characters are 4.5 and 12 along the beam and due at 450 and 1200 ms, so they are
        // collected in that order. A beam stopped after 10 units ends at 1000 ms, before the
        // second is due.
        for (const Call& call : calls)
            got.insert(got.end(), call.hits.begin(), call.hits.end());
        EXPECT_EQ(got, withLock ? Hits{before.get()} : (Hits{before.get(), behind.get()})) << withLock;
        // The waves end at the delay of the stopping point (1000 ms) or of the full length.
        EXPECT_EQ(calls.back().offset, withLock ? 1000u : 2000u) << withLock;
        EXPECT_EQ(use.beamEndDelay, withLock ? 1000u : 2000u) << "no hit in the last call: the delay at the end";
        EXPECT_EQ(use.collisionSkipped, !withLock);
    }
}

} // namespace
