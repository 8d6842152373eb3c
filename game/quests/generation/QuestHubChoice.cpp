/*
 * Draws one quest hub for each description in turn. Every hub of the state runs through a chain of
 * filters, from the taken and hosting tests to the object counts and a trial change of the hub's
 * state, and the survivors are ordered by their distance from the reference position. One of the
 * nearest is drawn and filed in the assignments, which makes it count as taken for the
 * descriptions that follow. The reference position in the state must therefore be set before the
 * call, and the order of the descriptions matters.
 */
#include "game/quests/generation/QuestHubChoice.h"

#include <vector>

#include "core/Log.h"
#include "core/Random.h"
#include "core/RandomChoice.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "platform/Clock.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"

namespace {

// An object without a usage entry is not free. With an unlocked entry, the slot lists {} and {-1}
// are free, while {7} and {-1, -1} are not.
bool IsFreeForQuests(const QuestGenerationHub_t& hub, const HubObjectKey_t& object) {
    const auto it = hub.usage.find(object);
    if (it == hub.usage.end() || it->second.locked)
        return false;
    const std::vector<int64_t>& slots = it->second.userSlots;
    return slots.empty() || (slots.size() == 1 && slots[0] == -1);
}

// Type key 0 stands for all types: with counts {5: 2, 9: 3}, key 0 gives 5, key 9 gives 3 and a
// key that is not listed gives 0.
uint64_t Sum(const std::map<uint64_t, uint64_t>& counts, uint64_t typeKey) {
    uint64_t n = 0;
    for (const auto& [key, count] : counts)
        if (typeKey == 0 || key == typeKey)
            n += count;
    return n;
}

struct Candidate_t {
    size_t hub = 0;
    QuestHubState_t state;
};

} // namespace

QuestHubObjectCounts_t CountQuestHubObjects(const QuestGenerationState_t& state, size_t index) {
    const QuestGenerationHub_t& hub = state.hubs[index];
    QuestHubObjectCounts_t counts;
    for (const auto& [object, typeKey] : hub.objects.objects)
        if (state.terrainObjects.contains(typeKey) && IsFreeForQuests(hub, object))
            ++counts.own[typeKey];
    for (const QuestHubObjects_t::SubObject_t& sub : hub.objects.subObjects)
        for (const auto& [object, typeKey] : sub.objects)
            ++counts.subParts[sub.key][typeKey];
    return counts;
}

bool MeetsHubRequirements(const PossibleQuestHubDesc_t& description, const QuestHubObjectCounts_t& counts) {
    for (const HubContentRequirement_t& r : description.requirements) {
        uint64_t sum = 0;
        if (r.entries.empty())
            sum = Sum(counts.own, 0);
        for (const HubContentRequirement_t::Count_t& term : r.entries) {
            if (term.kind == 0) {
                sum += Sum(counts.own, term.typeKey);
            } else if (term.kind == 1) {
                if (const auto it = counts.subParts.find(term.subObjectKey); it != counts.subParts.end())
                    sum += Sum(it->second, term.typeKey);
            } else if (term.kind == 2) {
                for (const auto& [key, sub] : counts.subParts)
                    sum += Sum(sub, term.typeKey);
            }
        }
        if (sum < r.minimum || sum > r.maximum)
            return false;
    }
    return true;
}

void ChooseQuestHubs(QuestGenerationState_t& state, const PossibleQuestHubs_t& descriptions,
                     QuestHubAssignments_t& assignments, std::optional<size_t> currentHub,
                     std::optional<uint64_t> seed) {
    XOrShift_RNG_64 random(seed ? *seed : uint64_t(platform::QueryPerformanceCounter()));
    const VECTOR2<int64_t> reference{state.reference.position.x, state.reference.position.z};
    for (const PossibleQuestHubDesc_t& d : descriptions) {
        std::multimap<double, Candidate_t> candidates;
        for (size_t h = 0; h < state.hubs.size(); ++h) {
            const QuestGenerationHub_t& hub = state.hubs[h];
            const bool taken = assignments.contains(h) || currentHub == h;
            if (taken && !d.anyHub)
                continue;
            if (!taken && hub.hostedQuests.contains(state.questId))
                continue;
            if (!d.MatchesHub(hub.objects))
                continue;
            const QuestHubObjectCounts_t counts = CountQuestHubObjects(state, h);
            if (!MeetsHubRequirements(d, counts))
                continue;
            // The change is tried on a copy, so a refusal leaves the hub as it was. A taken hub
            // skips the trial and goes on with its state unchanged.
            QuestHubState_t hubState = hub.state;
            if (!taken && !d.ModifyHubState(hub.objects, state.questId, hubState, counts.own))
                continue;
            const VECTOR2<int64_t> offset =
                TerrainGeometry::CellDifference2D(*state.terrain, reference, {hub.position.x, hub.position.z});
            const double squared = double(offset.x) * double(offset.x) + double(offset.y) * double(offset.y);
            candidates.emplace(squared, Candidate_t{h, std::move(hubState)});
        }
        if (candidates.empty())
            continue;
        const double nearest = candidates.begin()->first;
        std::vector<Candidate_t> near;
        // The keys are squared distances, so the factor is 1.25 * 1.25 = 1.5625. With the nearest
        // hub 100 units away (10000), hubs up to 125 units (15625) stay in the draw.
        for (auto& [squared, candidate] : candidates)
            if (squared <= nearest * 1.5625)
                near.push_back(std::move(candidate));
        Candidate_t chosen = GetRandomElementFromVector(near, random);
        if (state.debug)
            Log(LOGFILE_ERROR, LOG_DEBUG, "Generating quest ", state.questId, ": Found suitable quest hub \"", d.name, "\".");
        assignments[chosen.hub][d.name] = std::move(chosen.state);
    }
}
