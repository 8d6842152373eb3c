#pragma once
// The quest calls the Condition formula of a quest NPC change may make about the player's
// progress in the quest that owns the change. Resolved while the quest file is read (start-up
// thread); the evaluators read only the context they are given, from any thread.
#include <string_view>

#include "formulas/CompiledFormula.h"
#include "game/quests/QuestNpcChange.h"

/// The evaluator of the call whose text begins at `call`: "CanBeCompleted(" and "IsCompleted("
/// with an optional decision branch, "ObjectiveCompleted(", "ObjectiveActive(" and
/// "ObjectiveProgress(" with a required objective index (a decimal number). A call it does not
/// accept gives (0, no evaluator), and the Condition then does not compile.
QuestNpcChange_t::Formula_t::VariableBinding_t ResolveQuestFormulaFunction(std::string_view call);
