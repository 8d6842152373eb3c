/*
 * Checks what a damage entry produces beside its hits: a terrain effect for its area, and buff
 * changes that run later. The effect cases compare attributes with the resulting geometry. The
 * buff cases first run actions directly through ToFunction, then obtain one by evaluating a value
 * whose key fires a buff. Such an action waits in the use's deferredActions, and the caster's
 * stacks change only when it is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "rules/Talent.h"
#include "terrain/TerrainEffect.h"
#include "tests/damage/DamageTestScene.h"

namespace {

using Vec = VECTOR3<double>;
using Eval = AbilityDamageEvaluation;

TEST(DamageTerrainEffect, SurroundingAndConeAreasWithTheirSizes) {
    struct Case {
        const char* attributes;
        Vec orientation;
        double size, inner;
        Vec direction;
        double angle, minRadius;
        bool lineOfSight, cylindrical;
    };
    const double pi = std::numbers::pi;
    // Either channeling attribute pushes the outer size past twice the radius and pulls the inner
    // one below it: radius 10 gives 20 + 2 = 22 and 20 - 2 = 18. The other rows keep both at twice
    // the radius, as 2 * 3 = 6 for the cones. A cone's 90 degrees come out as pi / 2 radians, and
    // its minRadius is -1 when the attribute is absent, where a surrounding area gives 0.
    const Case cases[] = {
        {R"(Type="Surrounding" Radius="10" ChannelingMovementSpeed="0.5")", {}, 22, 18, {0, 0, 0}, 0, 0, true, false},
        {R"(Type="Surrounding" Radius="4" AllowChannelingWhileMoving="true" MinRadius="1" Cylindrical="true")", {}, 10, 7,
         {0, 0, 0}, 0, 1, true, true},
        {R"(Type="Surrounding" Radius="4" Collision="false")", {}, 8, 8, {0, 0, 0}, 0, 0, false, false},
        {R"(Type="Cone" Radius="3" Angle="90")", {0, 0, 0}, 6, 6, {0, 0, 1}, pi / 2, -1, true, false},
        {R"(Type="Cone" Radius="3" Angle="90")", {0, pi / 2, 0}, 6, 6, {1, 0, 0}, pi / 2, -1, true, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        ParsedEntry entry(c.attributes, R"(<ai><moveOut Attitude="Hostile"/></ai>)");
        auto effect = Eval::CreateTerrainEffect(*entry, 5, scene.caster, {1, 2, 3}, c.orientation, TIME(10), TIME(20));
        ASSERT_TRUE(effect) << c.attributes;
        EXPECT_EQ(effect->id, 5 + TerrainEffectAttack::kIdTag);
        EXPECT_EQ(effect->position, (Vec{1, 2, 3}));
        EXPECT_EQ(effect->size, (Vec{c.size, c.size, c.size})) << c.attributes;
        EXPECT_EQ(effect->innerExtents, (Vec{c.inner, c.inner, c.inner})) << c.attributes;
        // A cone points along +z turned by the orientation, so pi / 2 about y ends on +x. The
        // rotation can leave rounding residue, hence a tolerance instead of exact equality.
        EXPECT_NEAR(effect->direction.x, c.direction.x, 1e-12) << c.attributes;
        EXPECT_NEAR(effect->direction.y, c.direction.y, 1e-12) << c.attributes;
        EXPECT_NEAR(effect->direction.z, c.direction.z, 1e-12) << c.attributes;
        EXPECT_DOUBLE_EQ(effect->angle, c.angle) << c.attributes;
        EXPECT_EQ(effect->minRadius, c.minRadius) << c.attributes;
        EXPECT_EQ(effect->lineOfSight, c.lineOfSight) << c.attributes;
        EXPECT_EQ(effect->cylindrical, c.cylindrical) << c.attributes;
        EXPECT_EQ(effect->start, TIME(10));
        EXPECT_EQ(effect->owner.Lock().get(), scene.caster.get());
        EXPECT_TRUE(effect->hints.moveOut.given);
    }
    // Single and Beam entries yield a null effect, so a caller has to test the result before using
    // it.
    Scene scene;
    for (const char* type : {"Single", "Beam"}) {
        ParsedEntry entry(std::string("Type=\"") + type + "\"");
        EXPECT_FALSE(Eval::CreateTerrainEffect(*entry, 5, scene.caster, {}, {}, TIME(10), TIME(20))) << type;
    }
}

TEST(DamageDeferredBuffActions, ApplyAStackOrTakeStacksOff) {
    Scene scene;
    ASSERT_TRUE(scene.LoadBuffs(R"(<buff ID="8" Name="Rally" Type="Stackable" MaxStacks="5" Duration="60000"/>)"));
    const SharedPointer<const Buff> rally = Buff::GetBuff(8);
    ASSERT_TRUE(rally);
    auto stacks = [&] { return scene.CasterStacks(rally); };
    // A count of 0 adds one stack; another count takes that many off, so 3 stacks less 2 leave 1.
    // ToFunction only builds the action, and the trailing call runs it.
    auto run = [&](uint32_t count) { Eval::ToFunction({rally, count}, scene.caster)(); };
    run(0);
    EXPECT_EQ(stacks(), 1u) << "a new buff with one stack";
    run(0);
    run(0);
    EXPECT_EQ(stacks(), 3u);
    run(2);
    EXPECT_EQ(stacks(), 1u);
    run(0);
    // The buff has 2 stacks here, so the count exceeds what is left and the result must stop at 0.
    run(~uint32_t(0));
    EXPECT_EQ(stacks(), 0u) << "all ones takes the whole buff";
    Eval::ToFunction({nullptr, 0}, scene.caster)(); // nothing to apply
    EXPECT_EQ(stacks(), 0u);
}

TEST(DamageValueKeys, FiredTalentBuffsBecomeDeferredActionsOfTheUse) {
    Scene scene;
    ASSERT_TRUE(scene.LoadBuffs(R"(<buff ID="8" Name="Rally" Type="Stackable" MaxStacks="5" Duration="60000"/>)"));
    const SharedPointer<const Buff> rally = Buff::GetBuff(8);
    ASSERT_TRUE(rally);
    // This must equal the key built from the entry's owner name and index, which ParsedEntry fixes
    // as Blast and 0.
    const std::string key = "Ability:Blast:Damage[0]:GetRadius";
    scene.caster->firingKey = key;
    scene.caster->firing = rally;
    scene.GiveBuff(scene.caster, 9, key, 2.0f);
    ParsedEntry entry(R"(Type="Surrounding" Radius="6")");
    AbilityDamage::Context_t context = scene.MakeContext();
    AbilityDamageUse_t use;
    LockedEntities_t locked;
    use.lockedEntities = &locked;
    auto rallyStacks = [&] { return scene.CasterStacks(rally); };

    EXPECT_DOUBLE_EQ(Eval::GetRadius(*entry, context, use), 8.0) << "the buff stage still applies";
    ASSERT_EQ(use.deferredActions.size(), 1u);
    EXPECT_EQ(rallyStacks(), 0u) << "deferred until the caller runs it";
    use.deferredActions.front()();
    EXPECT_EQ(rallyStacks(), 1u) << "the action applies the fired buff to the caster";

    // Actions accumulate in the use across calls, so a size still at 1 shows that this key added
    // none.
    EXPECT_DOUBLE_EQ(Eval::ModifyDamageValue(*entry, context, "GetMaxNumTargets", 3.0, use), 3.0);
    EXPECT_EQ(use.deferredActions.size(), 1u) << "another key fires nothing";

    // With the caster cleared, the same key that gave 6 + 2 = 8 above returns 6 and queues no
    // second action.
    context.caster = {};
    EXPECT_DOUBLE_EQ(Eval::ModifyDamageValue(*entry, context, "GetRadius", 6.0, use), 6.0)
        << "without a caster the value is untouched";
    EXPECT_EQ(use.deferredActions.size(), 1u);
}

} // namespace
