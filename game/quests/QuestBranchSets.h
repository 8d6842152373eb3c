#pragma once
// The two small readers of quest parts in "data/quests.xml": the decision branches a part
// belongs to, and the quest hubs it names. Start-up thread (the quest parser).
#include <cstdint>
#include <set>
#include <string>

namespace pugi {
class xml_node;
}

/// The decision branches `element` names ("DecisionBranchID" attributes, then the "ID"
/// attributes of its "decisionBranch" children), each kept in 16 bits. Without `named` (plain
/// form): {0} when none is named. With `named` false (restricted form): only known branches,
/// all known branches when none of those is named. With `named` true (fallback form): the
/// named ids as they are; none named sets `named` false and gives all known branches. The
/// last two give {0} when there are no known branches either.
std::set<uint16_t> ReadDecisionBranchSet(const pugi::xml_node& element, const std::set<uint16_t>& known,
                                         bool* named = nullptr);

/// Adds the hubs `element` names to `hubs`: the empty name for "startHub", each "Name"
/// attribute of a "hub"; any other element adds nothing.
void ReadHubNames(const pugi::xml_node& element, std::set<std::string>& hubs);
