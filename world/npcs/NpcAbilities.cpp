// What the NPC's abilities leave in the terrain and which of its ability rules reach the
// character at the top of its threat list.
#include "core/Host.h"
#include "rules/Ability.h"
#include "rules/AbilityDamage.h"
#include "world/characters/DamageRulesHost.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/Species.h"

namespace {

// The ability kinds the rules tell apart are the target types of the ability definitions: one
// aimed at a hostile character, and one aimed at the caster itself, whose areas surround it.
bool AimsAtHostile(const Ability& ability) { return ability.targetType == Ability::ETargetType::Hostile; }
bool AimsAtSelf(const Ability& ability) { return ability.targetType == Ability::ETargetType::Self; }

// Only an ability aimed at a foe reaches the threat target: a self-aimed ability's areas are
// surrounding ones, and those never take a direction.
bool ReachesThreatTarget(const std::vector<NpcAbility_t>& rules) {
    for (const NpcAbility_t& rule : rules)
        if (rule.target.selectBy == NpcAbility_t::ESelectBy::Threat && rule.ability && AimsAtHostile(*rule.ability))
            return true;
    return false;
}

} // namespace

bool NPC_t::HasTargetedAbility() const {
    const bool speciesRules = !AI || !AI->disableSpeciesAbilities;
    if (speciesRules)
        if (SharedPointer<const Species> species = GetSpecies(); species && ReachesThreatTarget(species->npcAbilities))
            return true;
    return AI && ReachesThreatTarget(AI->npcAbilities);
}

std::vector<SharedPointer<TerrainEffectAttack>> NPC_t::CreateBuffTerrainEffects(const SharedPointer<CharacterBase>& self,
                                                                                TIME now) const {
    std::vector<SharedPointer<TerrainEffectAttack>> effects;
    const VECTOR3<double> facing = GetVelocity();
    const VECTOR3<double> position = Position;
    auto add = [&](const AbilityDamage& entry, uint64_t key) {
        if (SharedPointer<TerrainEffectAttack> effect =
                Host<DamageRulesHost>::Get().CreateTerrainEffect(entry, key, self, position, facing, now, now))
            effects.push_back(std::move(effect));
    };
    if (combat.CastAbility && AimsAtSelf(*combat.CastAbility))
        for (const auto& entry : combat.CastAbility->damage)
            if (entry)
                add(*entry, (entry->index & 0xFF) | (combat.CastSequence << 9));
    for (const std::vector<NpcChannel_t>* channels : {&combat.Channels, &combat.Channels2})
        for (const NpcChannel_t& channel : *channels)
            if (channel.ability && AimsAtSelf(*channel.ability) && channel.damageIndex < channel.ability->damage.size() &&
                channel.ability->damage[channel.damageIndex])
                add(*channel.ability->damage[channel.damageIndex], channel.damageIndex | (channel.sequence << 9) | 0x100);
    std::vector<SharedPointer<TerrainEffectAttack>> buffs = Character_t::CreateBuffTerrainEffects(self, now);
    effects.insert(effects.end(), buffs.begin(), buffs.end());
    return effects;
}
