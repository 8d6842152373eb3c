#pragma once
// A dungeon's terrain that follows its encounters: per encounter, block boxes filled while their
// condition holds, area effects that exist while theirs holds and models whose active flag
// follows theirs; the passes that bring a run's terrain in line and the jobs that run them.
#include <cstdint>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/instances/TerrainInstance.h"

class Terrain;
class TerrainEffect;

namespace ConditionalTerrain {

/// The order of the three passes: a run shown in a fight raises its walls first, one shown out
/// of it drops its effects first.
enum class EOrder { EffectsFirst, BlocksFirst };

/// The flags word of a conditional block edit.
inline constexpr uint64_t kBlockEditFlags = uint64_t(1) << 36;

/// The condition context over `instance`'s encounters (by name, the first of a name wins, with
/// its completed flag) with `active` and `completed` for the encounter that owns the entries.
/// The caller holds the run's stripe.
EncounterConditionContext_t MakeContext(const TerrainInstance& instance, bool active, bool completed);

/// Brings `record`'s part of `terrain` in line with `context`: an effect entry whose condition
/// holds gets its effect (when its type exists) and loses it when it does not; a model entry's
/// model (when one stands there) is set active or not on every pass; a block box is filled with
/// its block when its condition starts to hold and given back its earlier cells when it stops.
/// Runs without the run's stripe: the caller holds the record's turn (its ticket), which keeps
/// other passes off the record. Takes the terrain's own locks.
void Apply(Terrain& terrain, uint64_t instanceId, const TerrainInstance::Encounter_t& definition,
           const EncounterConditionContext_t& context, TerrainInstance::EncounterData_t& record, EOrder order);

/// Whether `effect` has run out at `now` (its own lock taken shared).
bool IsOver(const TerrainEffect& effect, TIME now);

/// An effect whose condition still holds lives only as long as its type lets it: every record
/// of `instance` that no job holds and whose slots name an effect that ran out is refreshed, so
/// that the effect comes back. `stripe` holds the run's stripe; it is let go while the effects
/// are looked at and held again on return.
void RefreshRunOutEffects(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Terrain>& terrain,
                          LOCK& stripe);

/// Queues the refresh of encounter `index` of `instance` behind its earlier jobs: the context of
/// its current state (active while engaged), effects first. The caller holds the run's stripe.
void QueueRefresh(const SharedPointer<TerrainInstance>& instance, uint64_t index, const SharedPointer<Terrain>& terrain);

} // namespace ConditionalTerrain
