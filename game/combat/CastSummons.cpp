/*
 * Turns a completed cast into summoned NPCs in two steps: a snapshot of the caster is filled in
 * first, then handed with the ability to AbilitySummons, whose result is returned.
 */
#include "game/combat/CastSummons.h"

#include "core/Mutex.h"
#include "game/combat/AbilitySummons.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"

size_t CastSummons::SpawnAbilityNpcs(const SharedPointer<Character_t>& caster,
                                     const SharedPointer<const Ability>& ability, TIME time,
                                     XOrShift_RNG_64& random) {
    if (!caster || !ability || ability->spawns.empty())
        return 0;
    SummonCaster_t from;
    from.caster = caster;
    {
        // One lock span covers all these reads, so terrain, position, phases and instance belong
        // to the same moment.
        LOCK lock(caster->GetMutex());
        from.terrain = caster->GetTerrain();
        from.position = caster->GetPosition();
        from.phases = caster->GetPhases();
        from.instanceId = caster->GetTerrainInstanceID();
        from.speciesId = caster->GetSpeciesID();
        // A caster that is not a player skips this and keeps the default variation of
        // SummonCaster_t.
        if (const SharedPointer<Player_t> player = CharacterAsPlayer(caster)) {
            const std::array<uint64_t, 2> look = SpeciesOf(*player).modelVariation;
            from.variation = {look[0], look[1]};
        }
    }
    return AbilitySummons::SpawnAbilitySummons(ability, from, random, time);
}
