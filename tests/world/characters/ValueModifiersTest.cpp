/*
 * Checks how the buffs on a character change a named value. Tests put definitions with modifier
 * tables on one carrier and ask for the value at a fixed time, so results depend on the entries,
 * the live stacks, the requesting source and any stored amount. Immediate entries are applied
 * first and deferred ones after them, either in separate calls or together through
 * ModifyValueBuff. The last tests cover the plain formulas for health, level scaling and stat
 * percentages, which need no carrier.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr TIME kModifiersStart = TIME::FromMilliseconds(1000000);

struct ModifierFixture : ::testing::Test {
    // Adds a buff whose definition carries `modifiers` under the shared causer key.
    SharedPointer<CharacterBuff> AddModifierBuff(uint64_t id, BuffModifierTable modifiers, uint32_t stacks = 1,
                                                 uint32_t durationMs = 0) {
        // Callers give buffs that should coexist different ids. The default duration of 0 does not
        // expire the buff: its stacks still count at kModifiersStart.
        auto definition = MakeDefinition(id);
        definition->modifiers = std::move(modifiers);
        auto buff = MakeBuff(definition, carrier, durationMs, kModifiersStart, stacks);
        Entity::AddBuff(carrier, kSharedBuffCauser, buff);
        return buff;
    }
    // An empty source asks on nobody's behalf, which matters for entries limited to their own
    // source.
    double Modify(const std::string& key, double base, const SharedPointer<Entity>& source = {}) {
        return Entity::ModifyValueBuff(carrier, source, key, base, kModifiersStart);
    }

    SharedPointer<TestCharacter> character = MakeCharacter(BUFFCAUSER_NPC, 1);
    // Initialised from `character`, so it must stay declared after it. Both point to the same
    // object: one to set test fields, one for the Entity calls.
    SharedPointer<Entity> carrier{character};
};

TEST_F(ModifierFixture, ArithmeticOfAdditiveAndPercentEntries) {
    struct Case {
        const char* what;
        std::vector<BuffModifier_t> entries; // one buff each, key "Damage"
        double base;
        double want;
    };
    // Percent entries multiply one after another: 10 × 1.1 × 0.7 = 7.7, not 10 - 20 %. With +5
    // then +50 % the result is (10 + 5) × 1.5 = 22.5. A percent factor stops at 0, so -150 %
    // cannot flip the sign, while an additive entry has no such floor: 10 - 15 = -5.
    const Case cases[] = {
        {"no buffs", {}, 10, 10},
        {"+10 % and -30 %", {{modifierPercent, 10}, {modifierPercent, -30}}, 10, 10 * 1.1 * 0.7},
        {"+5 then +50 %", {{0, 5}, {modifierPercent, 50}}, 10, 22.5},
        {"two +10 % multiply", {{modifierPercent, 10}, {modifierPercent, 10}}, 100, 121},
        {"-100 %", {{modifierPercent, -100}}, 10, 0},
        {"-150 % floors at zero", {{modifierPercent, -150}}, 10, 0},
        {"additive below zero stays negative", {{0, -15}}, 10, -5},
    };
    for (const Case& c : cases) {
        // The character is shared by the cases, so the buffs of the previous one must go before
        // the ids start at 1 again.
        character->buffs.clear();
        uint64_t id = 1;
        for (const BuffModifier_t& entry : c.entries)
            AddModifierBuff(id++, {{"Damage", entry}});
        EXPECT_NEAR(Modify("Damage", c.base), c.want, 1e-9) << c.what;
        EXPECT_EQ(Modify("Healing", c.base), c.base) << c.what << ": other keys untouched";
    }
}

TEST_F(ModifierFixture, PerStackEntriesCountLiveStacksOnly) {
    AddModifierBuff(1, {{"Damage", {modifierPerStack, 2}}}, 3);
    // Three stacks of 2 add 6 to the base of 10.
    EXPECT_DOUBLE_EQ(Modify("Damage", 10), 16);
    // A buff whose 100 ms have run out answers 0 stacks: its entry adds nothing.
    character->buffs.clear();
    AddModifierBuff(2, {{"Damage", {modifierPerStack | modifierPercent, 50}}}, 3, 100);
    // Asked exactly 100 ms after the start: the end moment itself already counts as expired.
    EXPECT_DOUBLE_EQ(Entity::ModifyValueBuff(carrier, {}, std::string("Damage"), 10, kModifiersStart + TIME::FromMilliseconds(100)),
                     10);
}

TEST_F(ModifierFixture, OwnSourceOnlyEntries) {
    auto caster = MakeCharacter(BUFFCAUSER_PLAYER, 7);
    auto other = MakeCharacter(BUFFCAUSER_PLAYER, 8);
    auto perCaster = MakeDefinition(1);
    // Distinct causers file the buff under its caster's key instead of the shared one, which gives
    // the entry a source to compare with the request's.
    perCaster->distinctCausers = true;
    perCaster->modifiers = {{"Damage", {modifierOwnSourceOnly, 5}}};
    SharedPointer<Entity> casterEntity(caster);
    Entity::AddBuffFromCaster(carrier, casterEntity, MakeBuff(perCaster, carrier, 0, kModifiersStart, 1, casterEntity));
    EXPECT_DOUBLE_EQ(Modify("Damage", 10, casterEntity), 15);
    // Another player, or no source at all, does not match the caster, so the base comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(Modify("Damage", 10, SharedPointer<Entity>(other)), 10);
    EXPECT_DOUBLE_EQ(Modify("Damage", 10), 10);
    // A shared buff keeps both keys at (0, -1): the entry always applies.
    character->buffs.clear();
    AddModifierBuff(2, {{"Damage", {modifierOwnSourceOnly, 5}}});
    EXPECT_DOUBLE_EQ(Modify("Damage", 10, SharedPointer<Entity>(other)), 15);
    EXPECT_DOUBLE_EQ(Modify("Damage", 10), 15);
}

TEST_F(ModifierFixture, KeyListAppliesAKeyListedTwiceTwice) {
    AddModifierBuff(1, {{"A", {0, 1}}, {"B", {modifierPercent, 100}}});
    std::vector<std::string> keys{"A", "A", "B", "Missing"};
    // A is applied twice and then B doubles the sum: (10 + 1 + 1) × 2 = 24. The key without an
    // entry changes nothing.
    EXPECT_DOUBLE_EQ(Entity::ModifyValueBuff(carrier, {}, keys, 10, kModifiersStart), 24);
}

TEST_F(ModifierFixture, DeferredEntryAbsorbsUpToTheStoredAmount) {
    struct Case {
        uint8_t storedLevel;
        uint8_t carrierLevel;
        double stored;
        double incoming;
        double want;
        double storedAfter;
    };
    // Scaled stored amount = 1.1^(1 / (h - 1)) × stored × 1.1^(g - 1); h ≤ 1 counts as factor 1.
    const Case cases[] = {
        {1, 1, 30, 50, 20, 0},
        {1, 1, 30, 20, 0, 10},
        {0, 1, 30, 50, 20, 0},
        {2, 1, 30, 50, 50 - 33, 30 - 33},
        {1, 3, 10, 50, 50 - 12.1, 10 - 12.1},
    };
    for (const Case& c : cases) {
        character->buffs.clear();
        character->level = c.carrierLevel;
        // At -100 % the entry would take the whole incoming value, so the stored amount is what
        // limits it: 30 stored against 50 leaves 20, and against 20 leaves 0 with 10 still stored.
        // For stored level 2 the limit is 1.1 × 30 = 33, and for carrier level 3 it is 1.21 × 10 =
        // 12.1.
        auto buff = AddModifierBuff(1, {{"DamageIn", {modifierDeferred | modifierPercent, -100}}});
        buff->AddStoredValue(c.stored, c.storedLevel);
        EXPECT_NEAR(Modify("DamageIn", c.incoming), c.want, 1e-9) << int(c.storedLevel);
        EXPECT_NEAR(buff->GetStoredValueAndLevel().first, c.storedAfter, 1e-9) << int(c.storedLevel);
        EXPECT_EQ(buff->GetStoredValueAndLevel().second, c.storedLevel);
    }
}

TEST_F(ModifierFixture, ImmediateAndDeferredFormsSplitTheModifiers) {
    auto buff = AddModifierBuff(1, {{"DamageIn", {modifierDeferred | modifierPercent, -50}}, {"Other", {0, 1}}});
    // Far more than the values asked for below, so the store never limits the -50 %.
    buff->AddStoredValue(1000, 1);
    AddModifierBuff(2, {{"DamageIn", {modifierPercent, 100}}});
    const std::string key = "DamageIn";
    SingleKeySelector selector(key);
    // The immediate form sees just the +100 %, 10 × 2 = 20, and the deferred form just the -50 %,
    // 10 × 0.5 = 5. The combined call applies both: 10 × 2 × 0.5 = 10.
    EXPECT_DOUBLE_EQ(Entity::ApplyImmediateValueModifiers(carrier, {}, selector, 10, kModifiersStart), 20);
    EXPECT_DOUBLE_EQ(Entity::ApplyDeferredValueModifiers(carrier, {}, selector, 10, kModifiersStart), 5);
    EXPECT_DOUBLE_EQ(Entity::ModifyValueBuff(carrier, {}, selector, 10, kModifiersStart), 10);
    // A deferred entry without the percent bit is collected but never applied.
    AddModifierBuff(3, {{"Flat", {modifierDeferred, -5}}});
    EXPECT_DOUBLE_EQ(Modify("Flat", 10), 10);
}

TEST_F(ModifierFixture, ScaleAndImmortality) {
    SharedPointer<CharacterBase> self(character);
    EXPECT_FALSE(CharacterBase::IsImmortal(self, kModifiersStart));
    character->baseScale = 2.0;
    AddModifierBuff(1, {{"Scale", {modifierPercent, 50}}, {"Immortality", {0, 1}}});
    // The test character's extents are 0.5, 1, 0.5. The base scale of 2 and the +50 % make a
    // factor of 3; with the own value of 1 in place of the base scale the factor below is 1.5.
    EXPECT_EQ(CharacterBase::GetScaledExtents(self, kModifiersStart), (VECTOR3<double>{1.5, 3.0, 1.5}));
    EXPECT_TRUE(CharacterBase::IsImmortal(self, kModifiersStart));
    character->ownKey = "Scale";
    character->ownValue = 1.0; // the own value replaces the base scale
    EXPECT_EQ(CharacterBase::GetScaledExtents(self, kModifiersStart), (VECTOR3<double>{0.75, 1.5, 0.75}));
}

TEST(ValueFormulas, BaseHealthByLevel) {
    const std::pair<uint8_t, uint64_t> cases[] = {{1, 250}, {2, 302}, {10, 1120}, {11, 1296}, {50, 53359}};
    // The cast makes a failure print the level as a number, since a uint8_t streams as a
    // character.
    for (auto [level, want] : cases)
        EXPECT_EQ(CharacterBase::GetBaseHealthForLevel(level), want) << int(level);
}

TEST(ValueFormulas, LevelScalingAndStatPercentage) {
    // The first factor is raised to the third argument less 1, and 1.04 to the second argument
    // minus the third, so that exponent turns negative when the third is larger.
    EXPECT_DOUBLE_EQ(CharacterBase::GetLevelScaling(1.1, 10, 5), std::pow(1.1, 4) * std::pow(1.04, 5));
    EXPECT_DOUBLE_EQ(CharacterBase::GetLevelScaling(1.1, 5, 10), std::pow(1.1, 9) * std::pow(1.04, -5));
    // With a rating of 0 the power is 1 and the bonus vanishes, leaving the base of 0.05.
    EXPECT_DOUBLE_EQ(GetStatPercentage(0.05, 0.3, 20, 0), 0.05);
    // d = floor(1.015^119 × 100) = 588 at level 20.
    double d = std::floor(std::pow(1.015, 119) * 100);
    // 300 / 588 × -9 is about -4.59 and 1.2 to that power about 0.433, so the result is about 0.05
    // + 0.567 × 0.3 = 0.22. Higher ratings approach 0.35 without passing it.
    EXPECT_DOUBLE_EQ(GetStatPercentage(0.05, 0.3, 20, 300), 0.05 + (1 - std::pow(1.2, 300 / d * -9)) * 0.3);
}

} // namespace
