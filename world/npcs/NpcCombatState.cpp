/*
 * Steps an NPC's combat timers down and clears its ability state; entries that reach 0 stay in
 * their containers, so CountDown itself neither lands hits nor ends channels.
 */
#include "world/npcs/NpcCombatState.h"

#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/CharacterBase.h"

namespace {

// One step off a countdown in milliseconds, stopping at 0.
template <class Ms>
void CountDownBy(Ms& left, int32_t stepMs) {
    // With steps of 50, 120 goes to 70, 20, then 0.
    left = left > Ms(stepMs) ? Ms(left - stepMs) : Ms(0);
}

} // namespace

void NpcCombatState_t::CountDown(int32_t stepMs) {
    for (auto& [ability, left] : AbilityCooldowns)
        CountDownBy(left, stepMs);
    for (std::vector<NpcChannel_t>* channels : {&Channels, &Channels2})
        for (NpcChannel_t& channel : *channels)
            CountDownBy(channel.tickTimeLeftMs, stepMs);
    for (NpcPendingHit_t& hit : PendingHits)
        CountDownBy(hit.delayMs, stepMs);
    CountDownBy(CastRemaining, stepMs);
    // Not clamped like the others: 30 less a step of 50 leaves -20, and the next call makes it 0.
    GlobalCooldown = GlobalCooldown > 0 ? GlobalCooldown - stepMs : 0;
}

// IsCasting() is false afterwards; GlobalCooldown and ChosenAbility keep their values.
void NpcCombatState_t::DropAbilities() {
    PendingHits.clear();
    AbilityCooldowns.clear();
    CastAbility = {};
    Channels.clear();
    Channels2.clear();
}

bool MayHitLand(const CharacterBase& caster, const CharacterBase* aim) {
    const SharedPointer<Terrain> terrain = caster.GetTerrain();
    if (!terrain || !caster.IsInWorld())
        return false;
    // Without an aim the caster's placement alone decides; with one, the terrain instance must
    // match too.
    return !aim || (aim->IsInWorld() && aim->GetTerrain() == terrain &&
                    aim->GetTerrainInstanceID() == caster.GetTerrainInstanceID());
}
