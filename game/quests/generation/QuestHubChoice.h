#pragma once
// The choice of a quest hub for each possible hub description of a quest before its start is
// placed: every hub of the big chunk that suits a description (kind, free objects, object
// counts, the roles the description gives them) becomes a candidate by its distance from the
// attempt's reference position, and one of the nearest (at most 1.25 times as far as the
// nearest) is drawn. Works on the attempt's generation state on the attempt's thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "game/quests/QuestHub.h"

struct QuestGenerationState_t;

/// Hub index in the state's hub list -> description name -> the hub state assigned with it.
using QuestHubAssignments_t = std::map<size_t, std::map<std::string, QuestHubState_t>>;

/// The counts of a hub's usable objects by type key: its own, and per sub-part key.
struct QuestHubObjectCounts_t {
    std::map<uint64_t, uint64_t> own;
    std::map<uint64_t, std::map<uint64_t, uint64_t>> subParts;
};

/// Counts a hub's objects: its own ones only when their terrain object is known to the state and
/// the hub's usage lists them free (an entry, not locked, no slot or one unassigned slot); every
/// object of each sub-part.
QuestHubObjectCounts_t CountQuestHubObjects(const QuestGenerationState_t& state, size_t hub);
/// Whether the counts meet every object-count requirement of the description.
bool MeetsHubRequirements(const PossibleQuestHubDesc_t& description, const QuestHubObjectCounts_t& counts);

/// Gives each description of `descriptions`, in order, a hub into `assignments` (none when no hub
/// suits it; not a failure). `currentHub` counts as taken. The pick among the nearest suitable
/// hubs is drawn from an xorshift generator seeded with `seed`, or from the performance counter
/// when no seed is given (production).
void ChooseQuestHubs(QuestGenerationState_t& state, const PossibleQuestHubs_t& descriptions,
                     QuestHubAssignments_t& assignments, std::optional<size_t> currentHub,
                     std::optional<uint64_t> seed = std::nullopt);
