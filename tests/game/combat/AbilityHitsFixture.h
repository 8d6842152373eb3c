#pragma once
// The ability-hit tests' world: the combat fixture's player and NPC on its terrain, a few NPCs
// around them, the abilities the tests use, and recorded surroundings (FakeSurroundings.h).
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "damage/CharacterDamageVariables.h"
#include "game/combat/AbilityHits.h"
#include "game/combat/CombatSurroundings.h"
#include "tests/game/combat/CombatFixture.h"
#include "tests/game/combat/FakeSurroundings.h"

/// The player (id 1) at the origin and the hostile NPC (id 2) five units ahead, both on the test
/// terrain, and the abilities of `kAbilities`.
struct AbilityHits_f : Combat_f {
    AbilityHits_f() {
        for (const SharedPointer<TestCharacter>& c : {player, npc})
            c->terrain = testTerrain;
        npc->position = {0, 0, 5};
        surroundings.around = {player, npc};
        EXPECT_TRUE(LoadBuffs(R"(<buff ID="1" Name="Hush" Type="Default" Duration="5000"><modifier Name="Silence" Value="1"/></buff>
                                 <buff ID="2" Name="Guarded" Type="Default" Duration="5000"><ai><doNotAttack/></ai></buff>)"));
        EXPECT_TRUE(LoadAbilities(kAbilities));
    }
    ~AbilityHits_f() override {
        for (const SharedPointer<TestCharacter>& c : others) {
            c->threat.clear();
            c->combatPartners.clear();
        }
    }
    static constexpr const char* kAbilities = R"(
        <ability ID="1" Name="Strike"><target Type="Hostile"/>
          <damage><damage Type="Single" Attitude="Hostile" DamageType="Physical" Time="Instant" Amount="10"/></damage></ability>
        <ability ID="2" Name="Last Rites"><target Type="Hostile" Dead="1"/>
          <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="10"/></damage></ability>
        <ability ID="3" Name="Slow Fuse"><target Type="Hostile"/>
          <damage><damage Type="Single" Attitude="Hostile" Time="Instant" Amount="10" DelayMs="500"/></damage></ability>
        <ability ID="4" Name="Orb"><target Type="Hostile"/>
          <damage><damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="2" Collision="false" Amount="10"
                          DelayMs="{AbilityTarget:Distance()} * 60"/></damage></ability>
        <ability ID="5" Name="Nova"><target Type="Hostile"/>
          <damage><damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="8" Collision="false" Amount="5"/></damage></ability>
        <ability ID="6" Name="Ripple"><target Type="Hostile"/>
          <damage><damage Type="Surrounding" Attitude="Hostile" Time="Instant" Radius="6" Collision="false" Amount="5"
                          SelectTargetsBy="ClosestDistance" DelayMs="{HitTarget:Distance()} * 20 + 100"/></damage></ability>
        <ability ID="7" Name="Mend"><target Type="Friendly"/>
          <damage><damage Type="Single" Attitude="Friendly" Time="Instant" Amount="-10"/></damage></ability>)";

    /// An NPC of level 10 on the test terrain at `position`, hostile to players unless told.
    SharedPointer<TestCharacter> Npc(uint64_t id, const VECTOR3<double>& position,
                                     uint32_t attitude = ATTITUDE_HOSTILE) {
        SharedPointer<TestCharacter> c = MakeCharacter(BUFFCAUSER_NPC, id);
        c->level = 10;
        c->context = Context(kContextNpc, 0, c.get());
        c->context.defaultAttitude = attitude;
        c->terrain = testTerrain;
        c->position = position;
        others.push_back(c);
        return c;
    }
    /// Back to the state of a fresh fixture: both alive, on the terrain, foes, without buffs,
    /// nothing seen or gathered.
    void Reset() {
        for (const SharedPointer<TestCharacter>& c : {player, npc}) {
            c->dead = false;
            c->healthFraction = 1.0;
            c->terrain = testTerrain;
            c->threat.clear();
            c->combatPartners.clear();
            Entity::UnregisterAllBuffs(*c, c->buffs);
            c->buffs.clear();
        }
        npc->context = Context(kContextNpc, 0, npc.get());
        npc->context.defaultAttitude = ATTITUDE_HOSTILE;
        characters.vitals[player.get()] = {1000, 1000, 50, 80, 100};
        viewers.delivered.clear();
        surroundings.gatherings = 0;
    }
    /// Puts buff `id` on `carrier`, from `carrier` itself.
    void GiveBuff(const SharedPointer<TestCharacter>& carrier, uint64_t id) {
        const SharedPointer<Entity> entity(carrier);
        LOCK lock(carrier->GetMutex());
        Entity::AddBuffFromCaster(entity, entity, MakeBuff(Buff::GetBuff(id), entity, 5000, kNow, 1, entity));
    }
    bool Use(uint64_t abilityId, const SharedPointer<CharacterBase>& target, AbilityHitOptions_t options = {},
             uint16_t index = 0, const std::vector<AbilityDamage_DamageDesc_t>& given = {}) {
        return AbilityHits::ApplyAbilityDamage(target, player, AbilityLoader::GetAbility(abilityId), index, given, kNow,
                                               options);
    }
    /// The ids of the characters `viewers` saw hit, in order: the records of hits that landed
    /// now (no summaries of an aim, no empty records of hits that land later).
    std::vector<uint64_t> Hit() const {
        std::vector<uint64_t> ids;
        for (const auto& [about, packet] : viewers.delivered)
            if (auto* damage = dynamic_cast<NetworkPacketDamage*>(packet.get());
                damage && (damage->element.flags & NetworkPacketDamage::kRegularHit))
                ids.push_back(damage->element.targetId);
        return ids;
    }

    FakeSurroundings surroundings{characters};
    ScopedHost<CombatSurroundings> surroundingsHost{surroundings};
    CharacterDamageVariables variables;
    ScopedHost<AbilityDamageVariableHost> variablesHost{variables};
    BareCharacters bare;
    ScopedHost<DamageCharacterHost> bareHost{bare};
    std::vector<SharedPointer<TestCharacter>> others;
};
