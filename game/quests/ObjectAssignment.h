#pragma once
// The seeded search that gives the objects of a quest hub their roles ("counters"), and the
// generator it draws from. Everything works on the caller's thread, on copies and on the
// caller's own data.
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "game/quests/QuestHub.h"

/// The 64-bit linear congruential generator of the assignment: x' = 1103515245 x + 12345
/// (mod 2^64); each draw is the new state. A uniform random bit generator.
class AssignmentRandom_t {
public:
    using result_type = uint64_t;
    explicit constexpr AssignmentRandom_t(uint64_t seed = 0) : state_(seed) {}
    constexpr uint64_t operator()() { return state_ = 1103515245u * state_ + 12345u; }
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return std::numeric_limits<uint64_t>::max(); }

private:
    uint64_t state_;
};

/// One hub object to assign.
struct AssignmentCandidate_t {
    HubObjectKey_t object;
    uint64_t typeKey = 0;
};
/// One role: (still needed, still allowed).
struct AssignmentCounter_t {
    uint64_t needed = 0;
    uint64_t allowed = 0;
};
/// Type key -> the counters that accept it, in role order.
using AssignmentRoleIndex_t = std::map<uint64_t, std::vector<uint64_t>>;
/// (object, counter index); all ones for an object that fills no counter.
using AssignmentResult_t = std::vector<std::pair<HubObjectKey_t, uint64_t>>;
inline constexpr uint64_t kNoCounter = ~uint64_t(0);

/// What a search answers: found, not possible, or given up at the node budget.
enum class EAssignment { Found, Impossible, BudgetExceeded };

/// Steps one search may take before it gives up: the search is exponential in the contested
/// candidates, and hubs that need more than this are given up rather than searched for long.
inline constexpr uint64_t kAssignmentNodeBudget = 200000;

/// The depth-first search over one candidate list: candidates in random order, a needed one
/// tried in its counters' order, one no counter needs placed after the rest succeeded. Changes
/// `counters`; appends to `out` (deeper draws first). With `allowUnassigned`, a candidate no
/// counter accepts is listed with kNoCounter.
EAssignment AssignObjectsSearch(std::vector<AssignmentCandidate_t> candidates, std::vector<AssignmentCounter_t>& counters,
                                const AssignmentRoleIndex_t& roles, AssignmentRandom_t& random, AssignmentResult_t& out,
                                bool allowUnassigned, uint64_t budget = kAssignmentNodeBudget);
/// The same over two lists: the first is drawn from until it is empty, then the second.
EAssignment AssignObjectsSearch(std::pair<std::vector<AssignmentCandidate_t>, std::vector<AssignmentCandidate_t>> candidates,
                                std::vector<AssignmentCounter_t>& counters, const AssignmentRoleIndex_t& roles,
                                AssignmentRandom_t& random, AssignmentResult_t& out, bool allowUnassigned,
                                uint64_t budget = kAssignmentNodeBudget);

/// The counters of `roles`, in order, and the index of the type keys each accepts (a role
/// without type keys accepts every key of `allTypes`).
void MakeAssignmentCounters(const std::vector<HubObjectRole_t>& roles, const std::map<uint64_t, uint64_t>& allTypes,
                            std::vector<AssignmentCounter_t>& counters, AssignmentRoleIndex_t& index);

/// Logs, once per quest, that the assignment search of `questId` gave up at its budget.
void LogAssignmentBudgetExceeded(uint64_t questId, const std::string& description);
