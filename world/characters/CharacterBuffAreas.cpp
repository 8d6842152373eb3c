// The areas a character's buffs spread around it, which friendly NPCs leave or seek.
#include <cmath>

#include "rules/Buff.h"
#include "terrain/TerrainEffect.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"

namespace {
// A buff that keeps allies away spreads its area only once it has settled on its carrier.
constexpr uint32_t kKeepAwaySettleMs = 2000;
// The id bits below a buff area's instance number.
constexpr unsigned kAreaIdShift = 9;
} // namespace

std::vector<SharedPointer<TerrainEffectAttack>>
CharacterBase::CreateBuffTerrainEffects(const SharedPointer<CharacterBase>& self, TIME now) const {
    std::vector<SharedPointer<TerrainEffectAttack>> areas;
    for (const auto& [key, ofCauser] : GetBuffsConst()) {
        for (const auto& [buffId, buff] : ofCauser) {
            if (!buff || !buff->definition || buff->GetStacks(now) == 0)
                continue;
            const double r = buff->definition->aiHints.allyDistance;
            if (r == 0.0 || !std::isfinite(r) || (r > 0.0 && buff->GetElapsedTime(now) <= kKeepAwaySettleMs))
                continue;
            const double size = std::fabs(r);
            AbilityDamageAmount_t hints;
            AbilityDamageAmount_t::Hint_t& rule = r > 0.0 ? hints.moveOut : hints.moveIn;
            rule.given = true;
            rule.attitude = AbilityDamageAmount_t::EAttitude::Friendly;
            areas.push_back(SharedPointer<TerrainEffectAttack>(new TerrainEffectAttack(
                buff->instanceId << kAreaIdShift, GetPosition(), {2 * size, 2 * size, 2 * size},
                {1.5 * size, 1.5 * size, 1.5 * size}, {0, 0, 0}, GetPhases(), WeakPointer<CharacterBase>(self), now,
                GetTerrainInstanceID(), 0.0, 0.0, false, false, hints)));
        }
    }
    return areas;
}
