#pragma once
// The end of an engagement: the run's players are told, a completed encounter rewards its
// participants (quest progress, experience), the definition's end hook runs, the encounter's
// conditional terrain is shown out of the fight, the record forgets the engagement and, after a
// completion, every other encounter of the run re-applies its conditional terrain.
#include <cstdint>

#include "game/instances/EncounterRuntime.h"

namespace EncounterConclusion {

/// The engagement's end to every player of the run.
inline constexpr uint32_t kEngagementEnded = 2101;

/// The experience of a completion for a player of `level`: trunc(1000 × 1.05^(level − 1)).
uint32_t CompletionExperience(uint8_t level);

/// The conclusion job (EncounterJobs_t::conclusion); runs in the engagement's turn with no lock
/// held. Each participant is rewarded under its own lock alone; the record is read and reset
/// under the run's stripe.
void Conclude(const EncounterTurn_t& turn);

/// The engagement's terrain job (EncounterJobs_t::terrain): the encounter's conditional terrain
/// as in a fight, walls first.
void ApplyEngagementTerrain(const EncounterTurn_t& turn);

} // namespace EncounterConclusion
