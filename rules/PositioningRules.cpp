/*
 * Fills rule sets for hostile NPCs, friendly NPCs and followers, and picks one rule out of them
 * for a single NPC. Two builders share Merge: one walks the children of an XML element, the other
 * walks the three movement hints of a damage entry. Both apply their sources in order, so a later
 * one overwrites what an earlier one set. Formulas are compiled while a rule set is built, and
 * selection then only hands out the shared result. Only the hint builder goes through the
 * process-wide formula cache.
 */
#include "rules/PositioningRules.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/Mutex.h"
#include "rules/DataValues.h"

namespace {

// The result may be empty, which both builders test for before they fall back to the default
// formula.
PositioningRule_t::Formula_t CompileDistanceFormula(const std::string& text) {
    static const PositioningFormula::InputNames_t kInputs{
        {std::string(positioningDistanceInputName), positioningDistanceInput}};
    return PositioningRule_t::Formula_t(PositioningFormula::Compile(text, kInputs, {}));
}

// "%f" writes six decimals, so a distance of 5 gives "1-({Distance}/5.000000)^2".
std::string DefaultFormulaText(double distance) {
    char number[64];
    std::snprintf(number, sizeof number, "%f", distance);
    return "1-({Distance}/" + std::string(number) + ")^2";
}

// Without roles the default is replaced and role overrides set earlier stay. With roles only those
// overrides are written and the default stays untouched.
void Merge(PositioningRule_t& target, int32_t mode, const PositioningRule_t::Formula_t& formula,
           const std::vector<std::string>& roles) {
    if (roles.empty()) {
        target.mode = mode;
        target.formula = formula;
        return;
    }
    for (const std::string& role : roles)
        target.roles[role] = {mode, formula};
}

} // namespace

void ReadPositioningRules(PositioningRules_t& rules, const pugi::xml_node& ai, double defaultDistance) {
    for (pugi::xml_node child : ai.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string_view name = child.name();
        if (name == "allowMovingThrough") {
            rules.allowMovingThrough = true;
            continue;
        }
        // An element with any other name keeps None and is still merged, so it can switch off a
        // rule that an earlier sibling set.
        int32_t mode = PositioningRule_t::None;
        if (name == "moveIn")
            mode = PositioningRule_t::MoveIn;
        else if (name == "moveOut")
            mode = PositioningRule_t::MoveOut;
        else if (name == "moveAway")
            mode = PositioningRule_t::MoveAway;
        PositioningRule_t::Formula_t formula;
        if (mode == PositioningRule_t::MoveAway) {
            for (pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "MinimizeFunction")
                    formula = CompileDistanceFormula(a.value());
            if (!formula)
                formula = CompileDistanceFormula(DefaultFormulaText(defaultDistance));
        }
        std::vector<std::string> roles;
        for (pugi::xml_node role : child.children("role"))
            roles.emplace_back(role.text().get());

        // These defaults hold only while "Attitude" is absent. Once it is present both flags come
        // from its word, and an unknown word clears both; followers are decided separately below.
        bool hostile = true, friendly = false;
        if (pugi::xml_attribute attitude = child.attribute("Attitude")) {
            const std::string_view word = attitude.value();
            hostile = word == "All" || word == "Hostile";
            friendly = word == "All" || word == "Friendly";
        }
        if (hostile)
            Merge(rules.hostile, mode, formula, roles);
        if (friendly)
            Merge(rules.friendly, mode, formula, roles);
        if (RulesData::Bool(child.attribute("IncludeFollowers"), false))
            Merge(rules.followers, mode, formula, roles);
    }
}

PositioningRule_t::Choice_t SelectPositioningRule(const PositioningRules_t& rules, std::optional<int32_t> attitude,
                                                  bool controlled, const std::string& role) {
    // An empty attitude compares unequal to 0, so an effect without an owner never reaches the
    // friendly rule. Friendly is tested first and therefore wins over being controlled.
    const PositioningRule_t& picked = attitude == 0 ? rules.friendly : controlled ? rules.followers : rules.hostile;
    if (!role.empty())
        if (auto found = picked.roles.find(role); found != picked.roles.end())
            return found->second;
    return {picked.mode, picked.formula};
}

namespace {
// Areas are made on every tick of a fight; their few formula texts are compiled once.
MUTEX g_formulasMutex;
std::map<std::string, PositioningRule_t::Formula_t> g_formulas GUARDED_BY(g_formulasMutex);

PositioningRule_t::Formula_t CachedDistanceFormula(const std::string& text) {
    // The lock is held during compilation too, so two threads asking for the same new text cannot
    // both compile it. A text that yields no formula is remembered as well and is not tried again.
    LOCK lock(g_formulasMutex);
    auto [entry, made] = g_formulas.try_emplace(text);
    if (made)
        entry->second = CompileDistanceFormula(text);
    return entry->second;
}
} // namespace

std::shared_ptr<const PositioningRules_t> MakePositioningRules(const AbilityDamageAmount_t& hints, double size) {
    auto rules = std::make_shared<PositioningRules_t>();
    rules->allowMovingThrough = hints.allowMovingThrough.given;
    using EAttitude = AbilityDamageAmount_t::EAttitude;
    // The order decides conflicts: with moveIn and moveAway both given for hostile NPCs and no
    // roles, MoveAway remains.
    const std::pair<const AbilityDamageAmount_t::Hint_t*, int32_t> kinds[] = {
        {&hints.moveIn, PositioningRule_t::MoveIn},
        {&hints.moveOut, PositioningRule_t::MoveOut},
        {&hints.moveAway, PositioningRule_t::MoveAway}};
    for (const auto& [hint, mode] : kinds) {
        if (!hint->given)
            continue;
        PositioningRule_t::Formula_t formula;
        if (mode == PositioningRule_t::MoveAway) {
            if (!hint->minimizeFunction.empty())
                formula = CachedDistanceFormula(hint->minimizeFunction);
            if (!formula)
                formula = CachedDistanceFormula(DefaultFormulaText(size));
        }
        // Testing for the opposite attitude lets "All" pass both this check and the friendly one.
        if (hint->attitude != EAttitude::Friendly)
            Merge(rules->hostile, mode, formula, hint->roles);
        if (hint->attitude != EAttitude::Hostile)
            Merge(rules->friendly, mode, formula, hint->roles);
        if (hint->includeFollowers)
            Merge(rules->followers, mode, formula, hint->roles);
    }
    return rules;
}
