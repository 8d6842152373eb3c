#pragma once
// The steps of the quest start-up (Quest::Initialize), named so that tests can run them on
// definitions of their own. Start-up thread only, before any other thread reads quests.
#include <cstdint>
#include <functional>
#include <string>

#include "game/quests/DecisionBranchGraph.h"
#include "game/quests/QuestParts.h"

class Quest;
namespace pugi {
class xml_node;
}

/// Reads one quest element, filing the definition when it is accepted.
using QuestElementParser_t = std::function<bool(const pugi::xml_node& element)>;

/// Quest::Initialize on other paths and another element parser: the store at `storePath`
/// (missing: a new world), the quest file at `questFile`.
bool InitializeQuests(const std::string& storePath, const std::string& questFile, const QuestElementParser_t& parse);

/// Passes A to C: reverse references, quest groups with their requirement order, and the
/// starts taken from earlier quests.
void ResolveQuestReferences();

/// The final check: a generated quest whose definition is missing (or removed without needing
/// generation) gets quest id all ones; the others re-enter their unique reservation, unique-map
/// entry and area records.
void CheckGeneratedQuests();

/// The requirement-edge check of quest `r` against the group of `root`: each distance
/// requirement on another quest of the group becomes the edge (that quest -> r) unless it
/// would close a cycle; an added edge makes r a dependent of that quest.
void AddRequirementEdges(const Quest& r, DecisionBranchGraph<uint64_t>& graph, const Quest& root,
                         const QuestDistanceRequirements_t& requirements);
