/*
 * Tests whether a quest hub suits a quest by handing the hub's objects to the roles a hub
 * description asks for. Quest::AssignObjectsToCounter drops descriptions whose keys or content
 * requirements do not fit, has MakeAssignmentCounters build counters and a type index for the
 * rest, and runs a random backtracking search over them. All recursion levels of a search share
 * one SearchState_t, while each level owns its copy of the candidates. For a description with
 * roles, the answer is yes only if an assigned object carries a required name in the role it was
 * given.
 */
#include "game/quests/ObjectAssignment.h"

#include <set>

#include "core/Log.h"
#include "core/Mutex.h"
#include "game/quests/Quest.h"
#include "terrain/NpcSpawning.h"

namespace {

struct SearchState_t {
    std::vector<AssignmentCounter_t>& counters;
    const AssignmentRoleIndex_t& roles;
    AssignmentRandom_t& random;
    AssignmentResult_t& out;
    bool allowUnassigned;
    // Counts calls over the whole search tree, not depth, because every level lowers this same
    // value.
    uint64_t budget;
    // Once set, every level returns false, so Run can tell giving up from a proven dead end.
    bool exceeded = false;
};

using Single_t = std::vector<AssignmentCandidate_t>;
using Pair_t = std::pair<Single_t, Single_t>;

// IsEmpty and Pick are all that Search asks of a candidate set, so these overloads let one
// template serve a single list and a pair.
bool IsEmpty(const Single_t& c) { return c.empty(); }
bool IsEmpty(const Pair_t& c) { return c.first.empty() && c.second.empty(); }
AssignmentCandidate_t Pick(Single_t& c, AssignmentRandom_t& random) {
    return NpcSpawning::GetRandomElementFromVector(c, random);
}
AssignmentCandidate_t Pick(Pair_t& c, AssignmentRandom_t& random) {
    return NpcSpawning::GetRandomElementFromVector(c.first.empty() ? c.second : c.first, random);
}

// Takes the candidates by value, so a failed branch cannot disturb the list of the level that
// called it. With one candidate and one counter (needed 1, allowed 1), the first call reserves the
// place, the second finds no candidates and no open need, and success returns through both: two
// steps of the budget.
template <class Candidates>
bool Search(Candidates candidates, SearchState_t& s) {
    if (s.budget == 0) {
        s.exceeded = true;
        return false;
    }
    --s.budget;
    std::vector<AssignmentCounter_t>& k = s.counters;
    while (!IsEmpty(candidates)) {
        const AssignmentCandidate_t c = Pick(candidates, s.random);
        const auto accepted = s.roles.find(c.typeKey);
        // A type no role accepts cannot change a counter, so the loop drops the candidate without
        // recursing or spending a step.
        if (accepted == s.roles.end()) {
            if (s.allowUnassigned)
                s.out.emplace_back(c.object, kNoCounter);
            continue;
        }
        const std::vector<uint64_t>& list = accepted->second;
        bool full = true;
        for (const uint64_t i : list) {
            if (i >= k.size())
                return false;
            if (k[i].needed == 0)
                continue;
            full = false;
            // A needed object also uses up an allowed place: (needed 1, allowed 3) becomes (0, 2),
            // which leaves two optional places for later candidates.
            --k[i].needed;
            --k[i].allowed;
            if (Search(candidates, s)) {
                s.out.emplace_back(c.object, i);
                return true;
            }
            // Giving up skips the restore below, so the counters are left as the search stood and
            // hold no usable state afterwards.
            if (s.exceeded)
                return false;
            ++k[i].needed;
            ++k[i].allowed;
        }
        // Some counter needed this candidate, yet every such placement failed; this level does not
        // go on to draw another candidate instead.
        if (!full)
            return false;
        // No counter needs this candidate: the rest first, then a random counter with room.
        if (!Search(candidates, s))
            return false;
        // A copy, because the loop uses the list up while the role index must stay intact for
        // other candidates.
        std::vector<uint64_t> open = list;
        while (!open.empty()) {
            const size_t j = size_t(UniformIntInRange(s.random, 0, open.size() - 1));
            const uint64_t counter = open[j];
            // Overwriting with the last entry removes the pick without shifting: {0, 2, 5} with j
            // = 0 becomes {5, 2}. The order is free to change since each pick is random.
            open[j] = open.back();
            open.pop_back();
            if (k[counter].allowed != 0) {
                --k[counter].allowed;
                s.out.emplace_back(c.object, counter);
                break;
            }
            k[counter].allowed = 1;
        }
        return true;
    }
    // Reached once the candidates have run out: the assignment stands only if no role still lacks
    // a needed object.
    for (const AssignmentCounter_t& counter : k)
        if (counter.needed != 0)
            return false;
    return true;
}

template <class Candidates>
EAssignment Run(Candidates candidates, std::vector<AssignmentCounter_t>& counters, const AssignmentRoleIndex_t& roles,
                AssignmentRandom_t& random, AssignmentResult_t& out, bool allowUnassigned, uint64_t budget) {
    SearchState_t s{counters, roles, random, out, allowUnassigned, budget};
    if (Search(std::move(candidates), s))
        return EAssignment::Found;
    return s.exceeded ? EAssignment::BudgetExceeded : EAssignment::Impossible;
}

} // namespace

EAssignment AssignObjectsSearch(std::vector<AssignmentCandidate_t> candidates, std::vector<AssignmentCounter_t>& counters,
                                const AssignmentRoleIndex_t& roles, AssignmentRandom_t& random, AssignmentResult_t& out,
                                bool allowUnassigned, uint64_t budget) {
    return Run(std::move(candidates), counters, roles, random, out, allowUnassigned, budget);
}

EAssignment AssignObjectsSearch(std::pair<std::vector<AssignmentCandidate_t>, std::vector<AssignmentCandidate_t>> candidates,
                                std::vector<AssignmentCounter_t>& counters, const AssignmentRoleIndex_t& roles,
                                AssignmentRandom_t& random, AssignmentResult_t& out, bool allowUnassigned, uint64_t budget) {
    return Run(std::move(candidates), counters, roles, random, out, allowUnassigned, budget);
}

void MakeAssignmentCounters(const std::vector<HubObjectRole_t>& roles, const std::map<uint64_t, uint64_t>& allTypes,
                            std::vector<AssignmentCounter_t>& counters, AssignmentRoleIndex_t& index) {
    counters.clear();
    index.clear();
    for (uint64_t i = 0; i < roles.size(); ++i) {
        const HubObjectRole_t& role = roles[i];
        // Counter i always belongs to role i, which lets a result's counter index be used directly
        // on the role list.
        counters.push_back({role.needed, role.maximum});
        // With types 7 and 9 in the hub, role 0 accepting 7 and role 1 without keys, the index
        // becomes 7 -> {0, 1} and 9 -> {1}.
        if (role.typeKeys.empty())
            for (const auto& [type, count] : allTypes)
                index[type].push_back(i);
        else
            for (const uint64_t type : role.typeKeys)
                index[type].push_back(i);
    }
}

void LogAssignmentBudgetExceeded(uint64_t questId, const std::string& description) {
    static MUTEX lock;
    static std::set<uint64_t> logged GUARDED_BY(lock);
    {
        // The lock covers only the set and is released before the message is written. The quest id
        // alone is the key, so a second description of the same quest is not logged.
        LOCK held(lock);
        if (!logged.insert(questId).second)
            return;
    }
    Log(LOGFILE_ERROR, LOG_WARNING, "Quest ", questId, ": the object assignment of hub description \"", description,
        "\" gave up after ", kAssignmentNodeBudget, " steps; the description is not used.");
}

// --- the hub test and the assignment of a start --------------------------------------------------

std::map<uint64_t, uint64_t> QuestHubObjects_t::CountByType() const {
    std::map<uint64_t, uint64_t> counts;
    for (const auto& [object, type] : objects)
        ++counts[type];
    return counts;
}

bool PossibleQuestHubDesc_t::MatchesHub(const QuestHubObjects_t& hub) const {
    if (hubKeys.empty())
        return true;
    // Zero in a listed pair fits any value on its side: a hub with keys (5, 9) matches (5, 9), (0,
    // 9), (5, 0) or (0, 0).
    const uint64_t a = hub.firstKey, b = hub.secondKey;
    return hubKeys.contains({a, b}) || hubKeys.contains({0, b}) || hubKeys.contains({a, 0}) || hubKeys.contains({0, 0});
}

bool PossibleQuestHubDesc_t::CheckRequirements(const QuestHubObjects_t& hub) const {
    if (requirements.empty())
        return true;
    const auto countIn = [](const std::map<HubObjectKey_t, uint64_t>& objects, uint64_t type) {
        uint64_t n = 0;
        for (const auto& [object, key] : objects)
            n += type == 0 || key == type;
        return n;
    };
    for (const HubContentRequirement_t& requirement : requirements) {
        // Entries add up, and one object may count in several: with hub objects of types 7, 7 and
        // 9, an entry for type 7 and one for type 0 (any type) give 2 + 3 = 5.
        uint64_t sum = 0;
        if (requirement.entries.empty())
            sum = hub.objects.size();
        for (const HubContentRequirement_t::Count_t& entry : requirement.entries) {
            if (entry.kind == 0) {
                sum += countIn(hub.objects, entry.typeKey);
            } else if (entry.kind == 1) {
                // Only the first sub-object with the key is counted; if there is none, the entry
                // adds nothing and the bounds below decide.
                for (const QuestHubObjects_t::SubObject_t& sub : hub.subObjects)
                    if (sub.key == entry.subObjectKey) {
                        sum += countIn(sub.objects, entry.typeKey);
                        break;
                    }
            } else if (entry.kind == 2) {
                for (const QuestHubObjects_t::SubObject_t& sub : hub.subObjects)
                    sum += countIn(sub.objects, entry.typeKey);
            }
        }
        // Both bounds are inclusive, and one unmet requirement rejects the hub.
        if (sum < requirement.minimum || sum > requirement.maximum)
            return false;
    }
    return true;
}

namespace {

// Whether the names of `names` list an object that carries one of `required`.
bool CarriesRequiredName(const HubEntityNames_t& names, const HubRoleNames_t& role, const HubObjectKey_t* object,
                         const std::set<std::string>& required) {
    const auto entry = names.find(role);
    if (entry == names.end())
        return false;
    const auto holds = [&](const std::set<std::string>& carried) {
        for (const std::string& name : carried)
            if (required.contains(name))
                return true;
        return false;
    };
    // Given an object, only its own names count; without one, any object listed under the role
    // will do.
    if (object) {
        const auto at = entry->second.find(*object);
        return at != entry->second.end() && holds(at->second);
    }
    for (const auto& [key, carried] : entry->second)
        if (holds(carried))
            return true;
    return false;
}

} // namespace

bool Quest::AssignObjectsToCounter(const PossibleQuestHubs_t& hubs, const QuestHubObjects_t& hub,
                                   const HubEntityNames_t& names, const std::set<std::string>& required,
                                   uint64_t questId) {
    static const HubRoleNames_t kNoRole;
    // Without descriptions every hub fits, so only the required names can still refuse it.
    if (hubs.empty())
        return required.empty() || CarriesRequiredName(names, kNoRole, nullptr, required);
    for (const PossibleQuestHubDesc_t& d : hubs) {
        if (!d.MatchesHub(hub) || !d.CheckRequirements(hub))
            continue;
        if (d.roles.empty()) {
            if (required.empty() || CarriesRequiredName(names, kNoRole, nullptr, required))
                return true;
            continue;
        }
        std::vector<AssignmentCandidate_t> candidates;
        candidates.reserve(hub.objects.size());
        for (const auto& [object, type] : hub.objects)
            candidates.push_back({object, type});
        std::vector<AssignmentCounter_t> counters;
        AssignmentRoleIndex_t index;
        MakeAssignmentCounters(d.roles, hub.CountByType(), counters, index);
        // Seeded anew for each description, so the draws for one do not depend on which
        // descriptions were tried before it.
        AssignmentRandom_t random(0);
        AssignmentResult_t result;
        const EAssignment found = AssignObjectsSearch(std::move(candidates), counters, index, random, result, true);
        if (found == EAssignment::BudgetExceeded)
            LogAssignmentBudgetExceeded(questId, d.name);
        // A search that gave up is treated like an impossible one: the next description still gets
        // its turn.
        if (found != EAssignment::Found)
            continue;
        for (const auto& [object, counter] : result) {
            // kNoCounter is larger than any role index, so an object without a role is looked up
            // under the empty role names.
            const HubRoleNames_t& role = counter < d.roles.size() ? d.roles[size_t(counter)].names : kNoRole;
            if (CarriesRequiredName(names, role, &object, required))
                return true;
        }
    }
    return false;
}
