// The area effects a fighting NPC is told about: each effect of its chunks with the rule its
// positioning rules pick for the NPC, whether the NPC stands inside, and what a minimised
// formula scores.
#include <gtest/gtest.h>

#include "game/combat/NpcCombatAreas.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "terrain/TerrainEffect.h"
#include "tests/world/npcs/ai/NpcAiTestSupport.h"

namespace npc_combat_areas_test {

// Builds area effects from XML, files them in the NPC's own chunk and asks which of them the NPC
// is told about.
class NpcCombatAreas_f : public NpcAiTick_f {
protected:
    // `element` must describe exactly one effect type. A failed count is only noted, and `at(0)`
    // then throws if the list is empty. Size and direction come from the type that was read.
    SharedPointer<TerrainEffect> Place(const std::string& element, VECTOR3<double> at, uint64_t id) {
        auto types = TerrainEffectTypeLoader::ReadText("<terrainEffects>" + element + "</terrainEffects>");
        EXPECT_EQ(types.size(), 1u) << element;
        SharedPointer<const TerrainEffectType> type(types.at(0));
        return SharedPointer<TerrainEffect>(
            new TerrainEffect(id, type, at, type->size, type->direction, {~uint64_t(0)}, {}, TIME(0), kOpen, {}, {}));
    }
    // Each call starts from a fresh snapshot holding just the given effects, so results carry over
    // between calls only through the NPC itself.
    std::vector<NpcCombatContact_t> Contacts(const std::vector<SharedPointer<TerrainEffect>>& effects) {
        NpcTickSnapshot_t snapshot;
        snapshot.terrain = terrain.get();
        snapshot.chunks[{chunk.key, kOpen}].effects = effects;
        return EffectCombatAreas().GetContacts(npc, snapshot, TIME(5000));
    }
};

TEST_F(NpcCombatAreas_f, EachEffectWithItsRuleAndWhetherTheNpcStandsInside) {
    VECTOR3<double> own;
    {
        // The position is read under the NPC's lock, which the block releases before Contacts
        // runs.
        LOCK held(npc->GetMutex());
        own = npc->GetPosition();
    }
    const auto burning = Place(R"(<effect ID="11" Size="4,4,4"><ai><moveOut Attitude="All"/></ai></effect>)", own, 101);
    const auto plain = Place(R"(<effect ID="12" Size="4,4,4"/>)", own, 102);
    const auto circle = Place(R"(<effect ID="13" Size="4,4,4"><ai><moveAway/><allowMovingThrough/></ai></effect>)",
                              {own.x + 20, own.y, own.z}, 103);
    // Four entries give two contacts: `burning` is listed twice but told once, and `plain` has no
    // rule.
    std::vector<NpcCombatContact_t> contacts = Contacts({burning, plain, circle, burning});
    ASSERT_EQ(contacts.size(), 2u) << "a rule of no movement counts only for sought types; an effect once";
    EXPECT_EQ(contacts[0].kind, ECombatAreaKind::MoveOut);
    EXPECT_TRUE(contacts[0].inside);
    EXPECT_EQ(contacts[0].typeId, 11u);
    EXPECT_EQ(contacts[0].effectId, 101u);
    ASSERT_TRUE(contacts[0].contains);
    // The second place is 10 units off, well beyond an effect of size 4 even with the body's
    // extent added.
    const VECTOR3<double> body{0.5, 1, 0.5}, away{own.x + 10, own.y, own.z};
    EXPECT_TRUE(contacts[0].contains(terrain.get(), own, body, 0, false));
    EXPECT_FALSE(contacts[0].contains(terrain.get(), away, body, 0, false));
    EXPECT_FALSE(contacts[0].minimize);
    // Without owner the hostile rule holds: keep away, minimising 1 - (d / 128)^2.
    EXPECT_EQ(contacts[1].kind, ECombatAreaKind::MoveAway);
    // The circle's centre is 20 units from the NPC and its size is 4.
    EXPECT_FALSE(contacts[1].inside);
    EXPECT_TRUE(contacts[1].allowMovingThrough);
    ASSERT_TRUE(contacts[1].minimize);
    // At distance 64 the score is 1 - (64 / 128)^2 = 1 - 0.25 = 0.75.
    EXPECT_DOUBLE_EQ(contacts[1].minimize(64), 0.75);

    {
        LOCK held(npc->GetMutex());
        // The set holds type ids: 12 is the type of `plain`, whose effect id is 102.
        npc->combat.IdSetA.insert(12);
    }
    contacts = Contacts({plain});
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].kind, ECombatAreaKind::None) << "a sought type is told with no movement of its own";
    EXPECT_TRUE(contacts[0].inside);
    {
        LOCK held(npc->GetMutex());
        npc->combat.IdSetA.clear();
    }
}

} // namespace npc_combat_areas_test
