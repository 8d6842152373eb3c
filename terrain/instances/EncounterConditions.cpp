// The condition language of dungeon encounters: small formulas over the state of the instance's
// encounters, with four shorthand words for the condition's own encounter.
#include <algorithm>

#include "formulas/FormulaInstances.h"
#include "formulas/FormulaTypes.h"
#include "terrain/instances/TerrainInstance.h"

namespace {

using Context_t = EncounterConditionContext_t;
using Arguments_t = std::tuple<uint64_t, std::string>;
using Formula_t = TerrainInstance::Encounter_t::ConditionFormula_t;
// Stops the build if the formula type named in the encounter definition drifts from the one these
// evaluators are written for, since their pointers are bound into it.
static_assert(std::is_same_v<Formula_t, EncounterConditionFormula<const Context_t>>);

constexpr std::string_view kExistsPrefix = "EncounterExists(";
constexpr std::string_view kCompletedPrefix = "EncounterCompleted(";

uint64_t Exists(const Context_t* c, const Arguments_t& a) { return c->encounters.count(std::get<1>(a)) != 0; }
uint64_t Active(const Context_t* c, const Arguments_t&) { return c->active; }
// A name that is not in the map gives 0, the same as an encounter that is not completed; only
// Exists tells the two apart.
uint64_t CompletedNamed(const Context_t* c, const Arguments_t& a) {
    const auto found = c->encounters.find(std::get<1>(a));
    return found != c->encounters.end() && found->second;
}
uint64_t CompletedOwn(const Context_t* c, const Arguments_t&) { return c->completed; }
uint64_t Count(const Context_t* c, const Arguments_t&) { return c->encounters.size(); }
uint64_t CountCompleted(const Context_t* c, const Arguments_t&) {
    return uint64_t(std::count_if(c->encounters.begin(), c->encounters.end(), [](const auto& e) { return e.second; }));
}

/// The shorthand words name the condition's own encounter.
std::string ExpandShorthand(const std::string& text) {
    if (text == "EncounterActive")
        return "{EncounterActive()}";
    if (text == "EncounterNotActive")
        return "!{EncounterActive()}";
    if (text == "EncounterCompleted")
        return "{EncounterCompleted()}";
    if (text == "EncounterNotCompleted")
        return "!{EncounterCompleted()}";
    return text;
}

} // namespace

// Pairs a variable's name with the function that computes it and the argument that function will
// receive. A null function marks a name that could not be resolved.
std::pair<Arguments_t, uint64_t (*)(const Context_t*, const Arguments_t&)>
ResolveEncounterConditionVariable(std::string_view text) {
    Arguments_t arguments{0, std::string()};
    if (text == "EncounterActive()")
        return {arguments, &Active};
    if (text == "NumEncounters()")
        return {arguments, &Count};
    if (text == "NumCompletedEncounters()")
        return {arguments, &CountCompleted};
    if (text.starts_with(kExistsPrefix)) {
        if (ParseFormulaStringArgument(text.substr(kExistsPrefix.size()), std::get<1>(arguments)) != 1)
            return {arguments, nullptr};
        return {arguments, &Exists};
    }
    // The same prefix serves two variables. "EncounterCompleted()" does not yield exactly one
    // string, so it falls back to the condition's own encounter with fresh arguments, while one
    // name selects the map lookup. EncounterExists has no such fallback and stays unresolved.
    if (text.starts_with(kCompletedPrefix)) {
        if (ParseFormulaStringArgument(text.substr(kCompletedPrefix.size()), std::get<1>(arguments)) != 1)
            return {Arguments_t{0, std::string()}, &CompletedOwn};
        return {arguments, &CompletedNamed};
    }
    return {arguments, nullptr};
}

EncounterCondition_t CompileEncounterCondition(const std::string& text) {
    const Formula_t::VariableResolver_t resolver = [](std::string_view name) {
        auto [arguments, evaluator] = ResolveEncounterConditionVariable(name);
        return Formula_t::VariableBinding_t{std::move(arguments), evaluator};
    };
    // Expansion has to come before compiling, because the resolver knows only the forms with
    // parentheses and would return null for a bare "EncounterCompleted".
    return EncounterCondition_t(Formula_t::Compile(ExpandShorthand(text), {}, resolver));
}

// A null condition gives 0, just like a formula that is false, so a caller that treats no
// condition differently must test for it first.
uint64_t EvaluateEncounterCondition(const EncounterCondition_t& condition, const EncounterConditionContext_t& context) {
    return condition ? condition->Evaluate(&context) : 0;
}
