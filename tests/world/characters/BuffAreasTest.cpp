// The areas a character's buffs spread: a keep-away area once the buff has run for more than two
// seconds, a stay-near area at once, none without a distance or without stacks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Mutex.h"
#include "terrain/TerrainEffect.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr TIME kAreasStart = TIME::FromMilliseconds(7000000);

TEST(BuffAreas, KeepAwayAreasWaitTwoSecondsStayNearAreasStartAtOnce) {
    struct Case {
        const char* what;
        double allyDistance;
        int64_t elapsedMs;
        bool area;
    };
    const std::vector<Case> cases{
        {"keep away, just applied", 4.0, 0, false},
        {"keep away at exactly 2000 ms", 4.0, 2000, false},
        {"keep away after 2001 ms", 4.0, 2001, true},
        {"stay near from its first moment", -3.0, 0, true},
        {"no distance never", 0.0, 50000, false},
    };
    for (const Case& c : cases) {
        SharedPointer<TestCharacter> character = MakeCharacter(BUFFCAUSER_NPC, 3);
        character->position = {5, 6, 7};
        character->instanceId = 12;
        const SharedPointer<CharacterBase> self(character);
        const SharedPointer<Entity> carrier(character);
        SharedPointer<Buff> definition = MakeDefinition(40);
        definition->aiHints.allyDistance = c.allyDistance;
        const SharedPointer<CharacterBuff> buff = MakeBuff(definition, carrier, 60000, kAreasStart);
        LOCK lock(carrier->GetMutex());
        Entity::AddBuff(carrier, kSharedBuffCauser, buff);
        const auto areas = character->CreateBuffTerrainEffects(self, kAreasStart + TIME::FromMilliseconds(c.elapsedMs));
        ASSERT_EQ(areas.size(), c.area ? 1u : 0u) << c.what;
        if (c.area) {
            const TerrainEffectAttack& a = *areas[0];
            const double r = std::abs(c.allyDistance);
            EXPECT_EQ(a.id, (buff->instanceId << 9) + TerrainEffectAttack::kIdTag) << c.what;
            EXPECT_EQ(a.position, (VECTOR3<double>{5, 6, 7})) << c.what;
            EXPECT_EQ(a.size, (VECTOR3<double>{2 * r, 2 * r, 2 * r})) << c.what;
            EXPECT_EQ(a.innerExtents, (VECTOR3<double>{1.5 * r, 1.5 * r, 1.5 * r})) << c.what;
            EXPECT_EQ(a.instanceId, 12u) << c.what;
            EXPECT_EQ(a.owner.Lock().get(), self.get()) << c.what;
            const AbilityDamageAmount_t::Hint_t& friendly = c.allyDistance > 0 ? a.hints.moveOut : a.hints.moveIn;
            const AbilityDamageAmount_t::Hint_t& other = c.allyDistance > 0 ? a.hints.moveIn : a.hints.moveOut;
            EXPECT_TRUE(friendly.given) << c.what;
            EXPECT_EQ(friendly.attitude, AbilityDamageAmount_t::EAttitude::Friendly) << c.what;
            EXPECT_FALSE(other.given || a.hints.moveAway.given || a.hints.allowMovingThrough.given) << c.what;
        }
        character->buffs.clear();
    }
}

TEST(BuffAreas, ABuffThatRanOutSpreadsNothing) {
    SharedPointer<TestCharacter> character = MakeCharacter(BUFFCAUSER_NPC, 3);
    const SharedPointer<Entity> carrier(character);
    SharedPointer<Buff> definition = MakeDefinition(41);
    definition->aiHints.allyDistance = -3.0;
    LOCK lock(carrier->GetMutex());
    Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(definition, carrier, 1000, kAreasStart));
    EXPECT_EQ(character->CreateBuffTerrainEffects(SharedPointer<CharacterBase>(character), kAreasStart).size(), 1u);
    EXPECT_TRUE(
        character->CreateBuffTerrainEffects(SharedPointer<CharacterBase>(character), kAreasStart + TIME::FromMilliseconds(5000))
            .empty());
    character->buffs.clear();
}

} // namespace
