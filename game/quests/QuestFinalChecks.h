#pragma once
// The pieces of a quest's last reading steps that are worth calling alone: whether the ends
// can be combined to cover every decision branch, and the numbering of the phases that
// phase-transition objectives and end transitions lead through. Start-up thread.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

class Quest;

/// The objective index that stands for the quest's end in the phase tables.
inline constexpr uint16_t kQuestEndObjectiveIndex = 0xFFFF;
/// The most ends whose combinations the cover check walks.
inline constexpr size_t kMaxCoveredEnds = 24;

enum class EEndCover { Covered, NotCovered, TooManyEnds };

/// Whether the ends' branch sets cover `branches`: with no branch left, yes; otherwise every end
/// whose set lies within the remaining branches must lead, taken away with its branches, to a
/// cover of the rest, and at least one must. Each (remaining ends, remaining branches) state is
/// answered once. TooManyEnds beyond kMaxCoveredEnds.
EEndCover CanEndsCoverBranches(const std::vector<const std::set<uint16_t>*>& ends, const std::set<uint16_t>& branches);

/// The phase of `branch` at `objectiveIndex` in the objective-phase table (the branch's smallest
/// predecessor stands in for a branch without entries; a revisited branch gives phase 0).
uint64_t PhaseAt(const Quest& quest, uint16_t branch, uint16_t objectiveIndex);
/// Adds a new phase that leaving the phase of `branch` at `objectiveIndex` leads to, after the
/// transitions already made on that branch.
void AddPhaseTransition(Quest& quest, uint16_t branch, uint16_t objectiveIndex);
/// Numbers the phases of the phase-transition objectives in list order, then, when the quest has
/// any transition at all, of the end transitions by ascending branch.
void NumberQuestPhases(Quest& quest);
