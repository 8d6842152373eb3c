// Evaluating a player's progress on a quest: the progress bytes of its objectives, the view of
// what is done, chosen and counted, and the quest-level answers read from that view.
#include <algorithm>
#include <set>

#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestProgressView.h"
#include "world/players/PlayerHandle.h"

// True when at least one objective carries the phase transition flag or at least one end branch
// has an entry in endPhaseTransitions. Transitions stored for a branch that is not an end branch
// do not count.
bool Quest::CheckGenerationFlags() const {
    for (const QuestObjective* objective : objectives)
        if (objective->flags & ObjectivePhaseTransition)
            return true;
    for (const uint16_t branch : endBranches)
        if (endPhaseTransitions.contains(branch))
            return true;
    return false;
}

// The flag tells whether the branch has a transition at all. The number means something only when
// the flag is true, since 0 is also returned for a missing entry.
std::pair<bool, uint16_t> Quest::GetEndPhaseTransition(uint16_t branch) const {
    const auto at = endPhaseTransitions.find(branch);
    return at == endPhaseTransitions.end() ? std::pair<bool, uint16_t>{false, 0} : std::pair{true, at->second};
}

// With several end branches chosen, the first in the order of endBranches wins. A result of 0 also
// stands for no chosen end branch, so callers cannot tell that from branch 0.
uint16_t Quest::GetChosenEndBranch(const QuestProgressView_t& view) const {
    for (const uint16_t branch : endBranches)
        if (view.chosenBranches.contains(branch))
            return branch;
    return 0;
}

// Gives one start offset per objective, in objective order. Sizes can depend on the stored bytes,
// so each offset is found by walking the objectives before it; sizes 2 and 4 give offsets 0 and 2.
// An objective whose bytes do not fit leaves the offset where it is, which keeps the offsets
// within the buffer's length.
std::vector<uint64_t> Quest::ProgressOffsets(const std::vector<uint8_t>& progress) const {
    std::vector<uint64_t> offsets;
    offsets.reserve(objectives.size());
    uint64_t offset = 0;
    for (const QuestObjective* objective : objectives) {
        offsets.push_back(offset);
        const uint64_t remaining = offset < progress.size() ? progress.size() - offset : 0;
        const Network::CBuffer_t span = remaining ? Network::CBuffer_t(progress.data() + offset, remaining)
                                                  : Network::CBuffer_t();
        const uint64_t size = objective->GetProgressSize(&span);
        if (size <= remaining)
            offset += size;
    }
    return offsets;
}

// Makes the length of the bytes match the objectives and tells whether anything was changed. Bytes
// already present are kept as they are; the method appends at the end or cuts the end off.
bool Quest::FitProgress(std::vector<uint8_t>& progress) const {
    bool changed = false;
    uint64_t offset = 0;
    for (const QuestObjective* objective : objectives) {
        uint64_t remaining = offset < progress.size() ? progress.size() - offset : 0;
        Network::CBuffer_t span = remaining ? Network::CBuffer_t(progress.data() + offset, remaining) : Network::CBuffer_t();
        uint64_t size = objective->GetProgressSize(&span);
        if (size > remaining) {
            // Bytes missing at the end (an older, shorter definition): the objective's part is
            // completed from its initial bytes, so that reads and writes find their place.
            const uint64_t initialSize = objective->GetProgressSize(nullptr);
            std::vector<uint8_t> initial(initialSize);
            Network::Buffer_t out(initial);
            objective->InitializeProgress(out);
            // Copying starts at `remaining` so that stored bytes survive. With 3 stored bytes and
            // objectives of 2 and 4 bytes, the second keeps its single byte and gets its initial
            // bytes 1 to 3, making 6 in total. Bytes beyond the initial ones become 0.
            for (uint64_t i = remaining; i < size; ++i)
                progress.push_back(i < initial.size() ? initial[i] : 0);
            changed = true;
        }
        offset += size;
    }
    // Bytes left over after the last objective belong to none of them and are dropped.
    if (offset < progress.size()) {
        progress.resize(offset);
        changed = true;
    }
    return changed;
}

std::vector<uint8_t> Quest::InitialProgress() const {
    std::vector<uint8_t> progress;
    for (const QuestObjective* objective : objectives) {
        const size_t at = progress.size();
        progress.resize(at + objective->GetProgressSize(nullptr));
        // The buffer is made after the resize, because growing the vector may move its storage. It
        // covers just this objective's part.
        Network::Buffer_t out(progress.data() + at, progress.size() - at);
        objective->InitializeProgress(out);
    }
    return progress;
}

// Objectives are evaluated in list order, since each is handed the results of those before it and
// the same reservation record. `limit` cuts short the branch counts alone; progress and chosen
// branches cover the whole quest. Without a quest the view holds just the key.
QuestProgressView_t Quest::EvaluateProgress(const Player_t& player, const SharedPointer<const Quest>& quest,
                                            const QuestID_t& key, const std::vector<uint8_t>& progress,
                                            uint64_t limit) {
    QuestProgressView_t view;
    view.quest = quest;
    view.questKey = key;
    if (!quest)
        return view;
    QuestItemReservations_t reserved;
    const std::vector<uint64_t> offsets = quest->ProgressOffsets(progress);
    view.objectiveProgress.reserve(quest->objectives.size());
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective& objective = *quest->objectives[i];
        const uint64_t offset = offsets[i];
        const Network::CBuffer_t span = offset < progress.size()
                                            ? Network::CBuffer_t(progress.data() + offset, progress.size() - offset)
                                            : Network::CBuffer_t();
        const QuestObjectiveProgress_t result = objective.GetProgress(player, key, span, view.objectiveProgress, reserved);
        view.objectiveProgress.push_back(result);
        // Progress on an objective of named branches commits the player to them, unless one of
        // them is chosen already.
        if (result.first > 0 && !(objective.flags & (ObjectiveOptional | ObjectiveAllBranches)) &&
            std::none_of(objective.decisionBranches.begin(), objective.decisionBranches.end(),
                         [&](uint16_t b) { return view.chosenBranches.contains(b); }))
            view.chosenBranches.insert(objective.decisionBranches.begin(), objective.decisionBranches.end());
    }
    // The counts read the branches chosen over the whole quest: a later choice decides which of
    // an earlier objective's branches it counts for.
    const size_t counted = std::min<uint64_t>(limit, quest->objectives.size());
    view.branchCounts.reserve(counted);
    for (size_t i = 0; i < counted; ++i) {
        const QuestObjective& objective = *quest->objectives[i];
        // The counts are cumulative: entry i starts as a copy of entry i - 1, so it tells how many
        // objectives up to and including i are done per branch.
        std::map<uint16_t, uint64_t> counts = i == 0 ? std::map<uint16_t, uint64_t>{} : view.branchCounts.back();
        const auto [done, needed] = view.objectiveProgress[i];
        if (done >= needed && !(objective.flags & (ObjectiveOptional | ObjectiveCombinedPart)) &&
            !objective.decisionBranches.empty()) {
            // Take a finished all-branches objective on {1, 2}, followed by one on branch 2. Once
            // the second has progress, branch 2 is chosen and the first counts for 2 alone. Before
            // that, nothing is chosen and it counts for both 1 and 2.
            const auto chosen = std::find_if(objective.decisionBranches.begin(), objective.decisionBranches.end(),
                                             [&](uint16_t b) { return view.chosenBranches.contains(b); });
            if (chosen != objective.decisionBranches.end())
                ++counts[*chosen];
            else
                for (const uint16_t b : objective.decisionBranches)
                    ++counts[b];
        }
        view.branchCounts.push_back(std::move(counts));
    }
    return view;
}

uint16_t Quest::GetActiveDecisionBranch(const QuestProgressView_t& view) const {
    for (const uint16_t branch : allBranches)
        if (view.chosenBranches.contains(branch))
            return branch;
    return 0;
}

// An objective's own chosen branch decides its phase, with branch 0 when none of its branches is
// chosen. An index past the last objective has no branches to ask, so the player's active branch
// is used.
uint64_t Quest::GetPhase(const QuestProgressView_t& view, uint16_t objectiveIndex) {
    if (!view.quest)
        return 0;
    const Quest& quest = *view.quest;
    if (objectiveIndex >= quest.objectives.size())
        return quest.GetPhaseForObjective(quest.GetActiveDecisionBranch(view), objectiveIndex);
    for (const uint16_t branch : quest.objectives[objectiveIndex]->decisionBranches)
        if (view.chosenBranches.contains(branch))
            return quest.GetPhaseForObjective(branch, objectiveIndex);
    return quest.GetPhaseForObjective(0, objectiveIndex);
}

uint64_t Quest::GetPhaseForObjective(uint16_t branch, uint16_t objectiveIndex) const {
    std::set<uint16_t> seen; // a branch that leads back to itself ends the walk at phase 0
    auto entry = objectivePhases.find(branch);
    while (entry == objectivePhases.end()) {
        const auto predecessors = branchPredecessors.find(branch);
        if (predecessors == branchPredecessors.end() || predecessors->second.empty() || !seen.insert(branch).second)
            return 0;
        // A branch without phases of its own takes them from its first predecessor. `branch` is
        // moved along, so the transition lookup below uses the branch where the phases were found.
        branch = *predecessors->second.begin();
        entry = objectivePhases.find(branch);
    }
    // Phases are keyed by the last objective they cover. With keys 2 and 6, objective 3 gets the
    // phase stored at 6, and objective 7 has none and gives 0.
    const auto at = entry->second.lower_bound(objectiveIndex);
    if (at == entry->second.end())
        return 0;
    // One transition is applied at most; the phase it leads to is not looked up again.
    uint64_t phase = at->second;
    if (const auto transitions = phaseTransitions.find(phase); transitions != phaseTransitions.end())
        if (const auto leaving = transitions->second.find(branch); leaving != transitions->second.end())
            phase = leaving->second;
    return phase;
}

// The view must hold progress for all objectives, and `branch` must be the chosen end branch,
// which is 0 when none is chosen. After that, an unfinished objective blocks completion just when
// it is active in the strict sense and neither optional nor a combined part.
bool QuestProgressView_t::CanCompleteWithBranch(uint16_t branch) const {
    if (!quest || objectiveProgress.size() < quest->objectives.size())
        return false;
    if (branch != quest->GetChosenEndBranch(*this))
        return false;
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective& objective = *quest->objectives[i];
        const auto [done, needed] = objectiveProgress[i];
        if (done == needed || (objective.flags & (ObjectiveOptional | ObjectiveCombinedPart)))
            continue;
        if (objective.IsActive(*this, true))
            return false;
    }
    return true;
}
