#pragma once
// What one evaluation of a player's progress on a quest found: the per-objective (done,
// needed), the decision branches chosen and the per-branch counts of completed mandatory
// objectives. Built by Quest::EvaluateProgress under the player's lock; a plain value after.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "quests/PlayerQuestState.h"

class Quest;

struct QuestProgressView_t {
    /// Element i: per decision branch, the completed mandatory objectives among 0 to i.
    std::vector<std::map<uint16_t, uint64_t>> branchCounts;
    /// The branches the player committed to by progressing on one of their objectives.
    std::set<uint16_t> chosenBranches;
    /// (done, needed) of each objective, in list order.
    std::vector<std::pair<uint16_t, uint16_t>> objectiveProgress;
    SharedPointer<const Quest> quest;
    QuestID_t questKey;

    /// Whether the quest may be completed at end branch `branch`: it is the chosen end branch
    /// and every mandatory objective still active is complete. False without a quest or with
    /// fewer progress entries than objectives.
    bool CanCompleteWithBranch(uint16_t branch) const;
};
