// The last steps of reading a quest element: filing the objectives, the checks of decision
// branches, ends, rewards and starts, the biome lists, phase numbering and registration.
#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "core/Log.h"
#include "core/MathHelpers.h"
#include "game/quests/DecisionBranchGraph.h"
#include "game/quests/QuestFinalChecks.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestRewards.h"

namespace {

// The cover walk over bit sets: the branches of the quest and of the ends get one bit each; the
// remaining ends are a mask. The branches that remain follow from the ends taken away (each was
// within the branches left when taken, so it took exactly its own), so the mask alone keys a
// state, and each state is answered once.
class EndCover {
public:
    // Gives each branch a dense bit number, builds one bit row per end, puts the quest's branches
    // in row 0 of the stack and marks all states unknown. The end sets are only read here, not
    // kept.
    EndCover(const std::vector<const std::set<uint16_t>*>& ends, const std::set<uint16_t>& branches)
        : count_(ends.size()) {
        std::map<uint16_t, size_t> bits;
        // The size is read before the insertion, so numbers run 0, 1, 2 and so on; a branch
        // already present keeps its bit. Branches {3, 7} with an end {7, 9} give 3→0, 7→1, 9→2.
        for (const uint16_t b : branches)
            bits.emplace(b, bits.size());
        for (const std::set<uint16_t>* end : ends)
            for (const uint16_t b : *end)
                bits.emplace(b, bits.size());
        // At least one word even without any branch, so that the row pointers below always point
        // at an existing element. 65 distinct branches need two words.
        words_ = std::max<size_t>(1, DivideRoundUp(bits.size(), 64));
        ends_.assign(count_ * words_, 0);
        for (size_t e = 0; e < count_; ++e)
            for (const uint16_t b : *ends[e])
                Set(&ends_[e * words_], bits.at(b));
        // One row per recursion depth. Each level takes away one end, so depth never exceeds
        // count_. The vector is never resized afterwards, which keeps the row pointers held by
        // outer calls valid.
        stack_.assign((count_ + 1) * words_, 0);
        for (const uint16_t b : branches)
            Set(&stack_[0], bits.at(b));
        // One byte per subset of ends: 24 ends take 16,777,216 bytes. The limit checked in
        // CanEndsCoverBranches keeps this bounded and lets the masks fit in 32 bits.
        memo_.assign(size_t(1) << count_, kUnknown);
    }

    // Starts with every end remaining; three ends give the mask 0b111. With no ends the mask is 0,
    // and the answer is true only if there are no branches either.
    bool Run() { return CanCover(uint32_t((uint64_t(1) << count_) - 1), 0); }

private:
    static constexpr uint8_t kUnknown = 0, kFalse = 1, kTrue = 2;

    static void Set(uint64_t* words, size_t bit) { words[bit / 64] |= uint64_t(1) << (bit % 64); }

    // The rule: with no branch left, covered; otherwise every end within the remaining branches
    // must lead to a cover of the rest, and one must.
    bool CanCover(uint32_t remaining, size_t depth) {
        // Deeper calls write only to rows below this one in the stack, so this row stays unchanged
        // while the loop tries one end after another.
        const uint64_t* branches = &stack_[depth * words_];
        if (std::all_of(branches, branches + words_, [](uint64_t w) { return w == 0; }))
            return true;
        if (memo_[remaining] != kUnknown)
            return memo_[remaining] == kTrue;
        // Stays false when no remaining end fits, which makes a dead end count as not covered.
        bool result = false;
        for (size_t e = 0; e < count_; ++e) {
            if (!((remaining >> e) & 1))
                continue;
            const uint64_t* set = &ends_[e * words_];
            bool within = true;
            // An end fits when it has no bit outside the remaining branches. One that shares a
            // branch with an end already taken is skipped, not counted as a failure.
            for (size_t w = 0; w < words_ && within; ++w)
                within = (set[w] & ~branches[w]) == 0;
            if (!within)
                continue;
            // All ends tried at this depth share the next row; it can be overwritten because the
            // previous recursive call has already returned.
            uint64_t* rest = &stack_[(depth + 1) * words_];
            for (size_t w = 0; w < words_; ++w)
                rest[w] = branches[w] & ~set[w];
            // A single failing end settles the state, so the remaining ends need not be tried.
            if (!CanCover(remaining & ~(uint32_t(1) << e), depth + 1)) {
                result = false;
                break;
            }
            result = true;
        }
        memo_[remaining] = result ? kTrue : kFalse;
        return result;
    }

    size_t count_;
    size_t words_ = 1;
    std::vector<uint64_t> ends_;  // count_ × words_
    std::vector<uint64_t> stack_; // the remaining branches per depth
    std::vector<uint8_t> memo_;   // by mask of remaining ends
};

} // namespace

EEndCover CanEndsCoverBranches(const std::vector<const std::set<uint16_t>*>& ends, const std::set<uint16_t>& branches) {
    // Must come before EndCover is built, since its constructor allocates a table that doubles
    // with each further end.
    if (ends.size() > kMaxCoveredEnds)
        return EEndCover::TooManyEnds;
    return EndCover(ends, branches).Run() ? EEndCover::Covered : EEndCover::NotCovered;
}

uint64_t PhaseAt(const Quest& quest, uint16_t branch, uint16_t objectiveIndex) {
    return quest.FindObjectiveValue<uint64_t>(0, quest.objectivePhases, branch, objectiveIndex);
}

// Appends to the branch's chain of phases. With empty tables, a first transition on branch 0 at
// objective 2 records 0→1 and phase 0 for that objective; a second at objective 5 records 1→2 and
// phase 1.
void AddPhaseTransition(Quest& quest, uint16_t branch, uint16_t objectiveIndex) {
    const uint64_t base = PhaseAt(quest, branch, objectiveIndex);
    const uint64_t next = quest.nextPhaseId++;
    uint64_t from = base;
    // Follows this branch's transitions to the last phase reached. Each transition made here leads
    // to a newly taken, higher id, so the walk climbs and ends.
    for (;;) {
        const auto transitions = quest.phaseTransitions.find(from);
        if (transitions == quest.phaseTransitions.end())
            break;
        const auto leaving = transitions->second.find(branch);
        if (leaving == transitions->second.end())
            break;
        from = leaving->second;
    }
    // The walk stopped where this branch has no way out yet, so this insertion cannot meet an
    // existing entry.
    quest.phaseTransitions[from].emplace(branch, next);
    // Stores the phase that is left at this objective, not the new one; an entry already there is
    // kept.
    quest.objectivePhases[branch].emplace(objectiveIndex, from);
}

void NumberQuestPhases(Quest& quest) {
    // Phase 0 is where the quest begins, so new ids start at 1.
    quest.nextPhaseId = 1;
    bool anyTransition = false;
    // Positions in quest.objectives are the table keys, so FileObjectives must have filled that
    // list, and its order must not change afterwards.
    for (size_t i = 0; i < quest.objectives.size(); ++i) {
        const QuestObjective& objective = *quest.objectives[i];
        if (!(objective.flags & ObjectivePhaseTransition))
            continue;
        anyTransition = true;
        // An objective without decision branches is numbered on branch 0.
        if (objective.decisionBranches.empty())
            AddPhaseTransition(quest, 0, uint16_t(i));
        for (const uint16_t branch : objective.decisionBranches)
            AddPhaseTransition(quest, branch, uint16_t(i));
    }
    for (const uint16_t branch : quest.allBranches)
        anyTransition |= quest.endPhaseTransitions.contains(branch);
    if (!anyTransition)
        return;
    // Runs after the objectives so that each end transition continues from the last phase its
    // branch reached.
    for (const uint16_t branch : quest.allBranches)
        if (quest.endPhaseTransitions.contains(branch))
            AddPhaseTransition(quest, branch, kQuestEndObjectiveIndex);
}

namespace {

// Always returns false, so a check can log and fail in one statement; callers that report several
// problems ignore the result.
bool Reject(const Quest& quest, const auto&... parts) {
    Log(LOGFILE_INITIALIZATION, LOG_ERROR, parts..., ". Quest ID: ", quest.id);
    return false;
}

// Steps 1 and 2: objectives and entities apart, and every branch the objectives use.
void FileObjectives(Quest& quest) {
    // The lists hold plain pointers while quest.parseOrder keeps ownership, so its parts must
    // outlive them. Both lists keep the parse order.
    for (const auto& part : quest.parseOrder)
        (part->flags & ObjectiveEntity ? quest.entities : quest.objectives).push_back(part.get());
    for (const QuestObjective* objective : quest.objectives)
        quest.allBranches.insert(objective->decisionBranches.begin(), objective->decisionBranches.end());
    // A quest without objectives still gets one branch, 0, which its ends must then name.
    if (quest.objectives.empty())
        quest.allBranches = {0};
}

// Steps 3 to 6: the decision-branch graph, its predecessors, alternatives and roots.
bool BuildBranchGraph(Quest& quest) {
    // Checks only the branches that edges start from. A branch that is merely led to enters the
    // graph below without being added to allBranches.
    for (const auto& [branch, next] : quest.decisionBranchEdges)
        if (!quest.allBranches.contains(branch))
            return Reject(quest, "No decision branch ID ", branch,
                          " is specified as a requirement for another decision branch, but no quest objective uses it");
    DecisionBranchGraph<uint16_t> graph;
    // Branches without edges need a vertex too, otherwise they would be missing from the roots and
    // from branchNodes.
    for (const uint16_t branch : quest.allBranches)
        AddVertex(graph, branch);
    for (const auto& [branch, next] : quest.decisionBranchEdges) {
        AddVertex(graph, branch);
        quest.allBranches.insert(branch);
        for (const uint16_t n : next) {
            AddVertex(graph, n);
            AddEdge(graph, branch, n);
            // Branches opened by the same predecessor exclude one another: an edge list 1→{2, 3}
            // makes 3 an alternative of 2 and 2 an alternative of 3.
            for (const uint16_t other : next)
                if (other != n)
                    quest.branchAlternatives[n].insert(other);
            quest.branchPredecessors[n].insert(branch);
        }
    }
    if (!HasNoDecisionBranchCycle(graph))
        return Reject(quest, "Decision branches must not form a cycle");
    std::vector<uint16_t> roots;
    for (const auto& [branch, node] : graph) {
        quest.branchNodes.insert(branch);
        if (node.PredecessorCount == 0)
            roots.push_back(branch);
    }
    // Branches without a predecessor are alternatives of one another in the same way, as choices
    // open from the start.
    for (const uint16_t a : roots)
        for (const uint16_t b : roots)
            if (a != b)
                quest.branchAlternatives[a].insert(b);
    return true;
}

// Step 8: a reward group with one reward offers no choice; its reward is always given.
void MergeSingleChoiceRewards(Quest& quest) {
    for (const auto& [index, group] : GetRewardGroups(quest)) {
        if (index == QuestRewardItem::kAlwaysGiven || group.size() != 1)
            continue;
        const QuestRewardItem* only = group.front(); // Clang refuses to capture a structured binding
        const auto at = std::find_if(quest.rewards.begin(), quest.rewards.end(),
                                     [only](const auto& reward) { return reward.get() == only; });
        // Ownership is taken out before the erase, which would otherwise destroy the reward. The
        // object keeps its address, so pointers to it stay valid.
        std::unique_ptr<QuestReward> moved = std::move(*at);
        quest.rewards.erase(at);
        static_cast<QuestRewardItem&>(*moved).index = QuestRewardItem::kAlwaysGiven;
        quest.rewards.push_back(std::move(moved));
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Quest reward index ", uint64_t(index),
            " has only one possible choice. Did you intend to add another item to choose from? Quest ID : ", quest.id);
    }
}

// Step 9: every branch has an end, and every end a branch.
bool CheckEndBranches(Quest& quest) {
    for (const auto& end : quest.ends)
        quest.endBranches.insert(end->decisionBranches.begin(), end->decisionBranches.end());
    if (quest.endBranches == quest.allBranches)
        return true;
    // Both loops run to the end so that the log names every mismatched branch, not just the first.
    for (const uint16_t branch : quest.allBranches)
        if (!quest.endBranches.contains(branch))
            Reject(quest, "No quest end specified for decision branch ID ", branch);
    for (const uint16_t branch : quest.endBranches)
        if (!quest.allBranches.contains(branch))
            Reject(quest, "Quest end specified for non-existent decision branch ID ", branch);
    return false;
}

// Step 10: the quest element's end phase transition for every end branch without its own, and
// none for a branch no end closes.
void SettleEndPhaseTransitions(Quest& quest, const QuestParseState_t& state) {
    // emplace leaves a branch's own transition alone: with end branches {1, 2} and an entry for 1,
    // only 2 receives the element's delay.
    if (state.endPhaseTransition)
        for (const uint16_t branch : quest.endBranches)
            quest.endPhaseTransitions.emplace(branch, uint16_t(state.endPhaseTransitionDelay));
    for (auto it = quest.endPhaseTransitions.begin(); it != quest.endPhaseTransitions.end();) {
        if (quest.endBranches.contains(it->first)) {
            ++it;
            continue;
        }
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Quest phase transition for an ending with decision branch ID ",
            it->first, " has been activated, but ", it->first,
            " is not an end decision branch ID. There will be no phase transition for this decision branch when "
            "completing the quest. Quest ID: ",
            quest.id);
        // The log line above reads the entry, so erasing comes last; erase returns the next valid
        // position.
        it = quest.endPhaseTransitions.erase(it);
    }
}

// Step 11.
bool CheckEndCover(const Quest& quest) {
    // Borrows the sets from the quest's ends, which stay untouched during the check.
    std::vector<const std::set<uint16_t>*> sets;
    for (const auto& end : quest.ends)
        sets.push_back(&end->decisionBranches);
    switch (CanEndsCoverBranches(sets, quest.allBranches)) {
    case EEndCover::Covered:
        return true;
    case EEndCover::TooManyEnds:
        return Reject(quest, "A quest may have at most ", kMaxCoveredEnds,
                      " ends for the check that its endings cover all decision branches");
    case EEndCover::NotCovered:
        break;
    }
    return Reject(quest, "At least one ending cannot be combined with other endings to cover all decision branches");
}

// The biome lists quest generation reads, and the starts moved into the quest.
void FileStarts(const SharedPointer<Quest>& quest, QuestParseState_t& state) {
    auto& biomeQuests = QuestRegistry::Tables().biomeQuests;
    for (auto& [biome, starts] : state.starts) {
        // Removed quests and starts without a biome stay out of the generation lists but are still
        // stored in the quest below.
        if (!quest->removed && biome && !starts.empty()) {
            const bool anyEmpty = std::any_of(starts.begin(), starts.end(), [](const auto& s) { return s->IsNpcListEmpty(); });
            const bool anyFilled = std::any_of(starts.begin(), starts.end(), [](const auto& s) { return !s->IsNpcListEmpty(); });
            // A quest with both kinds of start goes into both lists of the biome: second for
            // starts with an empty NPC list, first for the others.
            if (anyEmpty)
                biomeQuests[biome].second.push_back(quest);
            if (anyFilled)
                biomeQuests[biome].first.push_back(quest);
        }
        // Moves the starts away, so it must follow the tests above that read them.
        quest->startsByBiome.try_emplace(biome, std::move(starts));
    }
    state.starts.clear();
}

} // namespace

// The order matters: the graph needs the filed branches, settling the transitions needs the end
// branches gathered by CheckEndBranches, and numbering needs the settled transitions. On false the
// quest has not been filed as a definition.
bool FinishQuest(QuestParseState_t& state) {
    Quest& quest = *state.quest;
    FileObjectives(quest);
    if (!BuildBranchGraph(quest))
        return false;
    if (quest.ends.empty())
        return Reject(quest, "No quest end specified");
    MergeSingleChoiceRewards(quest);
    if (!CheckEndBranches(quest))
        return false;
    SettleEndPhaseTransitions(quest, state);
    if (!CheckEndCover(quest))
        return false;
    // Has to be tested before FileStarts, which empties state.starts.
    if (state.starts.empty())
        return Reject(quest, "No quest start specified");
    if (state.element && !ReadQuestPhasingChanges(quest, *state.element))
        return false;
    // Writes to the shared biome tables, so it waits until every check that can reject the quest
    // has passed.
    FileStarts(state.quest, state);
    NumberQuestPhases(quest);
    QuestRegistry::FileDefinition(state.quest); // a taken id keeps its first definition
    return true;
}
