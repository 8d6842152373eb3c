// The roles hub objects play for the quests generated into their hub.
#include "game/quests/ObjectAssignment.h"
#include "game/quests/QuestHub.h"

namespace {

// The same value as QuestHubPhaseTexts_t::kEveryPhase, since the phases recorded here are quest
// ids.
constexpr uint64_t kEveryQuest = ~uint64_t(0);

} // namespace

// An entry under a real quest id makes the object taken, even when it is the only one and its
// texts are empty.
bool QuestHubPhaseTexts_t::IsFree() const {
    if (IsFixed())
        return false;
    return roles.empty() || (roles.size() == 1 && roles.begin()->first == kEveryPhase);
}

// Existing phases keep their texts. Example: with A under 5, binding B to 5 and 7 leaves A under 5
// and puts B under 7. An empty set only removes the every-phase entry.
void AssignPhaseTexts(std::map<uint64_t, HubRoleNames_t>& map, const HubRoleNames_t& texts, std::set<uint64_t> phases) {
    map.erase(QuestHubPhaseTexts_t::kEveryPhase);
    for (const uint64_t phase : phases)
        map.try_emplace(phase, texts);
}

bool PossibleQuestHubDesc_t::ModifyHubState(const QuestHubObjects_t& hub, uint64_t questId, QuestHubState_t& state,
                                            const std::map<uint64_t, uint64_t>& hubCounts) const {
    if (roles.empty())
        return true;
    std::pair<std::vector<AssignmentCandidate_t>, std::vector<AssignmentCandidate_t>> candidates; // (free, taken)
    // Indexing creates a default record, which is free, for each hub object the state did not know
    // yet.
    for (const auto& [object, type] : hub.objects)
        (state[object].IsFree() ? candidates.first : candidates.second).push_back({object, type});

    std::vector<AssignmentCounter_t> counters;
    AssignmentRoleIndex_t index;
    MakeAssignmentCounters(roles, hubCounts, counters, index);
    AssignmentRandom_t random(0);
    AssignmentResult_t result;
    const EAssignment found = AssignObjectsSearch(std::move(candidates), counters, index, random, result, false);
    if (found == EAssignment::BudgetExceeded)
        LogAssignmentBudgetExceeded(questId, name);
    if (found != EAssignment::Found)
        return false;

    // A named role may not move an object that is fixed or plays another quest's role.
    for (const auto& [object, counter] : result) {
        // A counter past the last role stands for no role of this description.
        if (counter >= roles.size() || !roles[size_t(counter)].named)
            continue;
        const HubObjectState_t& held = state[object];
        const auto own = held.roles.find(questId);
        if (own != held.roles.end() && own->second == roles[size_t(counter)].names)
            continue;
        // This also refuses an object that already plays a different role for this same quest.
        if (held.IsFixed() || held.roles.size() > 1 || (held.roles.size() == 1 && held.roles.begin()->first != kEveryQuest))
            return false;
    }

    static const HubRoleNames_t kNoRole;
    std::vector<uint64_t> filled(roles.size(), 0);
    for (const auto& [object, counter] : result) {
        const HubRoleNames_t& names = counter < roles.size() ? roles[size_t(counter)].names : kNoRole;
        HubObjectState_t& held = state[object];
        const auto own = held.roles.find(questId);
        // Unnamed roles may have been given taken objects. These are skipped and not counted, so a
        // role needing 2 with one free and one taken object ends at 1 and fails below.
        if (!((own != held.roles.end() && own->second == names) || held.IsFree()))
            continue;
        // An object without a role gets the empty texts under this quest and is no longer free
        // afterwards.
        AssignPhaseTexts(held.roles, names, {questId});
        if (counter < roles.size())
            ++filled[size_t(counter)];
    }
    for (size_t i = 0; i < roles.size(); ++i)
        if (filled[i] < roles[i].needed)
            return false;
    return true;
}

bool ModifyHubStateForStart(const PossibleQuestHubs_t& hubs, const QuestHubObjects_t& hub, uint64_t questId,
                            QuestHubState_t& state) {
    // The first fitting description is final: if its roles cannot be filled, later ones are not
    // tried.
    for (const PossibleQuestHubDesc_t& d : hubs)
        if (d.MatchesHub(hub) && d.CheckRequirements(hub))
            return d.ModifyHubState(hub, questId, state, hub.CountByType());
    return true;
}

bool ModifyHubStateIfPossible(const PossibleQuestHubs_t& hubs, const QuestHubObjects_t& hub, uint64_t questId,
                              QuestHubState_t& state) {
    QuestHubState_t copy = state;
    if (!ModifyHubStateForStart(hubs, hub, questId, copy))
        return false;
    state = std::move(copy);
    return true;
}
