/*
 * Checks how a damage entry is worked out for one target: the formula variables, the roll of the
 * amount, the probability roll, the fields of a hit, the movement speeds while casting and the
 * silence test. The tests fill a Scene first, then make a context from it and hand both to the
 * evaluation, so a change of caster needs a new context. Rolls are compared with a second
 * generator of the same seed that replays the draw. Talent ranks and the weapon type come from
 * DamageTestView(), outside the scene.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "tests/damage/DamageTestScene.h"

namespace {

using Eval = AbilityDamageEvaluation;

TEST(DamageFormulaVariables, ReadTheContextsCharactersWithTheirDefaults) {
    Scene scene;
    ASSERT_TRUE(scene.LoadBuffs(R"(<buff ID="4" Name="Ember" Type="Default"/>)"));
    ASSERT_TRUE(scene.LoadTalents(R"(<talent ID="9" Name="Keen" NumRanks="2"><rank Number="2"><value Name="Crit">0.25</value></rank></talent>)"));
    auto target = scene.Add({0, 0, 4});
    auto hit = scene.Add({3, 0, 0});
    scene.caster->position = {0, 0, 0};
    // The centre is set apart from the caster so that the two distances have different origins.
    // The ability target is 4 from the caster at the origin, while the hit target is sqrt(3 * 3 +
    // 4 * 4) = 5 from the centre and would be 3 from the caster.
    scene.centre = {0, 0, 4};
    // Two stacks of Ember that the caster put on itself.
    scene.caster->buffs[Entity::GetCauserKey(scene.caster, *Buff::GetBuff(4))][4] =
        MakeBuff(Buff::GetBuff(4), scene.caster, 60000, TIME(0), 2);
    // Rank 2 is the one that defines Crit, so the value 0.25 depends on this rank being set.
    DamageTestView().talentRanks[9] = 2;
    struct Case {
        const char* formula;
        bool withSubjects; // caster, ability target and hit target given
        double value;
    };
    // Subjects that are not given have defaults: health reads 1 and a distance 0. An unknown buff
    // or talent value name still compiles and evaluates to 0.
    const Case cases[] = {
        {"{AbilityTarget:Health()}", false, 1},
        {"{HitTarget:Health()}", true, 1},
        {"{AbilityTarget:Distance()}", true, 4},
        {"{AbilityTarget:Distance()}", false, 0},
        {"{HitTarget:Distance()}", true, 5},          // from the target position
        {"{HitTarget:Distance()}", false, 0},
        {"{Self:Buff:Ember:GetNumStacks()}", true, 2},
        {"{HitTarget:Buff:Ember:GetNumStacks()}", true, 0},
        {"{Self:Buff:Nobody:GetNumStacks()}", true, 0},
        {R"({Self:TalentRank("Keen")})", true, 2},
        {R"({Self:TalentValue("Keen", "Crit")})", true, 0.25},
        {R"({Self:TalentValue("Keen", "Haste")})", true, 0},
        {"{NumTargetsHit()}", true, 1},
    };
    for (const Case& c : cases) {
        auto formula = AbilityDamage::CompileFormula(c.formula, true);
        ASSERT_TRUE(formula) << c.formula;
        AbilityDamage::Context_t context = scene.MakeContext(c.withSubjects ? SharedPointer<CharacterBase>(target) : nullptr);
        if (c.withSubjects)
            context.hitTarget = hit;
        EXPECT_DOUBLE_EQ(formula->Evaluate(&context), c.value) << c.formula;
    }
    // A known hit distance is answered without reading positions.
    AbilityDamage::Context_t context = scene.MakeContext(target);
    context.hitTarget = hit;
    // The positions would give 5, so a result of 1.5 can come only from the stored distance.
    context.hitDistance = 1.5;
    EXPECT_EQ(AbilityDamage::CompileFormula("{HitTarget:Distance()}", false)->Evaluate(&context), 1.5);
    // Only a player caster has talents.
    scene.caster = MakeCharacter(BUFFCAUSER_NPC, 2);
    // The rank of talent 9 is still set to 2 here, so the 0 is due to the kind of caster and not
    // to a missing talent.
    AbilityDamage::Context_t npcContext = scene.MakeContext(target);
    EXPECT_EQ(AbilityDamage::CompileFormula(R"({Self:TalentRank("Keen")})", false)->Evaluate(&npcContext), 0);
}

TEST(DamageAmountRoll, EqualBoundsTakeNoDrawAndBuffReadsNarrowTheMask) {
    Scene scene;
    ASSERT_TRUE(scene.LoadBuffs(R"(<buff ID="4" Name="Ember" Type="Default"/>)"));
    struct Case {
        const char* attributes;
        bool draws;
        double low, high;
        uint64_t mask;
    };
    // Amount wins over both bounds, a lone MinAmount serves as both, and bounds in the wrong order
    // are swapped. Reading a buff's stored value or remaining damage narrows the mask even when
    // the value read is 0, while reading its stacks does not. With no stored value the fifth
    // formula after the swapped pair's predecessor rows ends at 0 + 9 = 9.
    const Case cases[] = {
        {R"(Type="Single")", false, 0, 0, ~uint64_t(0)},
        {R"(Type="Single" MinAmount="10" MaxAmount="10")", false, 10, 10, ~uint64_t(0)},
        {R"(Type="Single" MinAmount="10")", false, 10, 10, ~uint64_t(0)},
        {R"(Type="Single" Amount="7" MinAmount="1" MaxAmount="100")", false, 7, 7, ~uint64_t(0)},
        {R"(Type="Single" MinAmount="20" MaxAmount="10")", true, 10, 20, ~uint64_t(0)},
        {R"(Type="Single" MinAmount="5" MaxAmount="{Self:Buff:Ember:GetStoredValue()} + 9")", true, 5, 9, 0x1D0},
        {R"(Type="Single" MinAmount="{HitTarget:Buff:Ember:GetRemainingDamage()}")", false, 0, 0, 0x1D0},
        {R"(Type="Single" MinAmount="{Self:Buff:Ember:GetNumStacks()} + 3")", false, 3, 3, ~uint64_t(0)},
    };
    for (const Case& c : cases) {
        ParsedEntry entry(c.attributes);
        AbilityDamage::Context_t context = scene.MakeContext();
        XOrShift_RNG_64 rng(12345), expected(12345);
        const auto [amount, mask] = Eval::RollAmount(*entry, context, rng);
        if (c.draws) {
            // The 64-bit draw is scaled to the range 0 to 1. For the bounds 20 and 10, a draw of
            // 2^63 would give 10 + 0.5 * 10 = 15.
            const double u = double(expected.Next()) * 0x1p-64;
            EXPECT_DOUBLE_EQ(amount, c.low + u * (c.high - c.low)) << c.attributes;
        } else {
            EXPECT_EQ(amount, c.low) << c.attributes;
        }
        // Both generators start from one seed and the expected one moves only in the branch above,
        // so an additional or missing draw shows up as a different state.
        EXPECT_EQ(rng.GetState(), expected.GetState()) << c.attributes << ": one draw only when the bounds differ";
        EXPECT_EQ(mask, c.mask) << c.attributes;
        // The flag has to be clear on return, also in the cases that narrowed the mask, or the
        // next roll with this context would start with it set.
        EXPECT_FALSE(context.buffStateRead) << c.attributes;
    }
}

TEST(DamageSingleTarget, HitsTheTargetOrTheCasterWithTheCopiedFields) {
    Scene scene;
    auto target = scene.Add({0, 0, 2});
    scene.caster->threat[target.get()].threat = 42;
    for (const char* type : {"Single", "Self"}) {
        // The trigger flags are read as hexadecimal without a prefix: "1F" becomes 0x1F, which is
        // 31.
        ParsedEntry entry(std::string("Type=\"") + type +
                              R"(" DamageType="Fire" Amount="12" Taunt="true" BuffDamageFactor="0.5" TriggerFlags="1F")",
                          R"(<terraineffect ID="9" Offset="1,2,3"/>)");
        AbilityDamage::Context_t context = scene.MakeContext(target);
        AbilityDamageUse_t use;
        // A leftover delay would ask the caller for another call, so the evaluation must overwrite
        // it with 0 for a hit that happens once.
        use.repeatDelay = 99;
        XOrShift_RNG_64 rng(7);
        auto [hits, evaluated] = Eval::GetCharacterDamage(*entry, context, rng, scene.caster, target, scene.candidates, use);
        ASSERT_TRUE(evaluated);
        ASSERT_EQ(hits.size(), 1u);
        const AbilityDamage_DamageDesc_t& d = hits[0];
        EXPECT_EQ(d.target.get(), std::string(type) == "Self" ? static_cast<CharacterBase*>(scene.caster.get())
                                                               : static_cast<CharacterBase*>(target.get()))
            << type;
        EXPECT_TRUE(d.directHit) << type;
        EXPECT_EQ(d.threat, 42) << type << ": the threat toward the ability's target";
        EXPECT_EQ(d.amount, 12);
        EXPECT_EQ(d.damageType, "Fire");
        EXPECT_TRUE(d.taunt);
        EXPECT_EQ(d.buffDamageFactor, 0.5);
        EXPECT_EQ(d.triggerFlags, 0x1Fu);
        ASSERT_EQ(d.terrainEffects.size(), 1u);
        EXPECT_EQ(d.terrainEffects[0].id, 9u);
        EXPECT_FALSE(d.doNot);
        EXPECT_FALSE(d.delayed);
        EXPECT_EQ(use.repeatDelay, 0u);
        EXPECT_TRUE(use.hitCharacters.empty()) << "a single target keeps no hit set";
    }
}

TEST(DamageSingleTarget, ProbabilityRollFailsWhenTheDrawLiesAbove) {
    Scene scene;
    auto target = scene.Add({0, 0, 2});
    ParsedEntry chance(R"(Type="Single" Amount="1" Probability="0.3")");
    ParsedEntry sure(R"(Type="Single" Amount="1")");
    int failures = 0;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        // Small neighbouring seeds give an xorshift generator related first draws, so they are
        // spread by an odd factor, which also cannot turn a nonzero seed into 0. The copy is taken
        // before the evaluation so that it can replay the draw.
        XOrShift_RNG_64 rng(seed * 0x9E3779B97F4A7C15ull), copy = rng;
        const bool expected = double(copy.Next()) * 0x1p-64 <= 0.3;
        AbilityDamage::Context_t context = scene.MakeContext(target);
        AbilityDamageUse_t use;
        auto [hits, evaluated] = Eval::GetCharacterDamage(*chance, context, rng, scene.caster, target, {}, use);
        EXPECT_EQ(evaluated, expected) << seed;
        EXPECT_EQ(hits.size(), expected ? 1u : 0u) << seed;
        failures += !evaluated;
        XOrShift_RNG_64 other(seed);
        EXPECT_TRUE(Eval::GetCharacterDamage(*sure, context, other, scene.caster, target, {}, use).second);
    }
    // About 0.7 * 200 = 140 failures are expected. The wide bounds catch a roll that ignores the
    // probability, and the fixed seeds make the count the same in each run.
    EXPECT_GT(failures, 100);
    EXPECT_LT(failures, 180);
}

TEST(DamageMovementAndSilence, ChannelSpeedIsTheLargerOfSpeedAndMinimum) {
    Scene scene;
    ParsedEntry still(R"(Type="Single")");
    ParsedEntry moving(R"(Type="Single" ChannelingMovementSpeed="0.4")");
    LOCK lock(scene.caster->GetMutex());
    EXPECT_EQ(Eval::GetChannelingMovementSpeed(*still, scene.caster, TIME(1000)), 0.0);
    EXPECT_EQ(Eval::GetChannelingMovementSpeed(*moving, scene.caster, TIME(1000)), 0.4);
    // The minimum is a floor and not a bonus: the still entry rises from 0 to 0.3, while the
    // moving one keeps its 0.4.
    scene.GiveBuff(scene.caster, 1, "Abilities:GetCastWhileMovingMinSpeed", 0.3f);
    EXPECT_FLOAT_EQ(Eval::GetChannelingMovementSpeed(*still, scene.caster, TIME(1000)), 0.3);
    EXPECT_FLOAT_EQ(Eval::GetChannelingMovementSpeed(*moving, scene.caster, TIME(1000)), 0.4);
    // The weapon type's keys count only for a caster that has the ability through a weapon.
    scene.GiveBuff(scene.caster, 2, "WeaponType:Axe:Abilities:GetCastWhileMovingSpeed", 0.5f);
    EXPECT_FLOAT_EQ(Eval::GetChannelingMovementSpeed(*moving, scene.caster, TIME(1000)), 0.4);
    // The buff given earlier starts to count once the weapon type matches, without being given
    // again: 0.4 + 0.5 = 0.9.
    DamageTestView().abilityWeaponType = "Axe";
    EXPECT_FLOAT_EQ(Eval::GetChannelingMovementSpeed(*moving, scene.caster, TIME(1000)), 0.9);
    scene.GiveBuff(scene.caster, 3, "Ability:Blast:GetCastWhileMovingSpeed", 0.1f);
    EXPECT_FLOAT_EQ(Eval::GetChannelingMovementSpeed(*moving, scene.caster, TIME(1000)), 1.0);
    moving.ability.castingMovementSpeed = 0.2;
    // The casting speed starts from the ability's own value and takes the same two bonuses: 0.2 +
    // 0.5 + 0.1 = 0.8.
    EXPECT_FLOAT_EQ(Eval::GetCastingMovementSpeed(moving.ability, scene.caster, TIME(1000)), 0.8);
}

TEST(DamageMovementAndSilence, SilenceNeedsAnAmountAboveZero) {
    Scene scene;
    auto target = scene.Add({0, 0, 2});
    struct Case {
        const char* modifiers; // "key:amount" or "key:amount%" entries
        bool silences;
    };
    // A percentage does not count as an amount, whichever of the two silence keys carries it. One
    // flat amount above zero is enough, as the mixed case shows.
    const Case cases[] = {
        {R"(<modifier Name="Silence" Value="1"/>)", true},
        {R"(<modifier Name="Silence" Value="1" IsPercent="true"/>)", false},
        {R"(<modifier Name="Silence" Value="0"/>)", false},
        {R"(<modifier Name="Silence_IgnoreImmunity" Value="2"/>)", true},
        {R"(<modifier Name="Silence_IgnoreImmunity" Value="2" IsPercent="true"/><modifier Name="Silence" Value="1"/>)",
         true},
        {R"(<modifier Name="Stun" Value="1"/>)", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(scene.LoadBuffs(std::string(R"(<buff ID="5" Name="Hush" Type="Default">)") + c.modifiers + "</buff>"))
            << c.modifiers;
        ParsedEntry entry(R"(Type="Single" Buff="Hush")");
        EXPECT_EQ(Eval::SilencesTarget(*entry, target), c.silences) << c.modifiers;
        // Definitions live outside the entry, so clearing them leaves a parsed entry that names a
        // missing buff. It also makes room for the next case, which loads another buff under the
        // same ID and name.
        Buff::ClearAll();
        EXPECT_FALSE(Eval::SilencesTarget(*entry, target)) << "the buff is gone";
    }
    ParsedEntry withoutBuff(R"(Type="Single")");
    EXPECT_FALSE(Eval::SilencesTarget(*withoutBuff, target));
}

} // namespace
