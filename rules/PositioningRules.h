#pragma once
// What NPCs do near an area effect: walk into it, leave it, keep away from it by minimising a
// formula of the distance, or ignore it; separately for NPCs hostile (or neutral) to the effect's
// owner, friendly ones and followers, with overrides per NPC role. Read from the "ai" elements of
// the terrain-effect types and of the abilities' damage entries; read-only once read, so any
// thread may select from them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formulas/FormulaInstances.h"
#include "rules/AbilityDamageAmount.h"

namespace pugi {
class xml_node;
} // namespace pugi

/// One rule: the mode and, for moveAway, the formula to minimise (input "Distance").
struct PositioningRule_t {
    enum EMode : int32_t { MoveIn = 0, MoveOut = 1, MoveAway = 2, None = 3 };
    using Formula_t = std::shared_ptr<const PositioningFormula>;
    using Choice_t = std::pair<int32_t, Formula_t>;

    int32_t mode = None;
    Formula_t formula;
    /// Role name -> the rule an NPC of that role follows instead.
    std::map<std::string, Choice_t> roles;
};

struct PositioningRules_t {
    bool allowMovingThrough = false;
    PositioningRule_t hostile;
    PositioningRule_t friendly;
    PositioningRule_t followers;
};

/// Reads one "ai" element into `rules`: each child in order sets defaults (without "role"
/// children) or role overrides (with them) of the attitudes its "Attitude" names (absent:
/// hostile; an unknown word: none), and of the followers with "IncludeFollowers"; later children
/// win. A "moveAway" without a formula that compiles minimises 1-({Distance}/`defaultDistance`)^2.
void ReadPositioningRules(PositioningRules_t& rules, const pugi::xml_node& ai, double defaultDistance);

/// The rule of one NPC: friendly NPCs (attitude 0 between the owner and the NPC) take the
/// friendly rule, others the followers rule when they have a controlling character, else the
/// hostile one; then the NPC's role picks an override when the rule has one. `attitude` is
/// empty when the effect has no owner (which counts as not friendly).
PositioningRule_t::Choice_t SelectPositioningRule(const PositioningRules_t& rules, std::optional<int32_t> attitude,
                                                  bool controlled, const std::string& role);

/// The rules an area of an ability or a buff carries, made from its movement hints: each given
/// hint, in the order moveIn, moveOut, moveAway, sets the rule of the attitudes it names ("All"
/// both, no word the hostile one) and of the followers when it includes them, or only the
/// overrides of its roles; a moveAway without a formula minimises 1-({Distance}/`size`)^2.
/// Formulas of one text are compiled once per process. Safe for concurrent calls.
std::shared_ptr<const PositioningRules_t> MakePositioningRules(const AbilityDamageAmount_t& hints, double size);
