/*
 * Reads NPC change elements of the quest file into QuestNpcChange_t values and decides whether
 * such a change applies to a player. A Condition text first has its terms put in braces, then the
 * formula engine compiles it and asks ResolveQuestFormulaFunction to bind each quest call to an
 * evaluator and its argument. Later ConditionHolds runs the compiled formula on a context, from
 * whose progress view the evaluators take their answers. The view is held by plain pointer and
 * must stay alive during the evaluation. The compiled formula is const and shared by the copies of
 * a change.
 */
#include "game/quests/QuestNpcChange.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "formulas/FormulaInstances.h"
#include "formulas/FormulaTypes.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestConditionFunctions.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestProgressView.h"
#include "world/npcs/definitions/ModelVariationReader.h"

namespace {

using Formula_t = QuestNpcChange_t::Formula_t;
using Context_t = QuestNpcChange_t::Context_t;
using Arguments_t = Formula_t::ArgumentTuple_t;

// Each name includes its opening parenthesis, so a longer word with the same beginning does not
// match and the text after the prefix starts right at the argument.
constexpr std::string_view kCanBeCompleted = "CanBeCompleted(";
constexpr std::string_view kIsCompleted = "IsCompleted(";
constexpr std::string_view kObjectiveCompleted = "ObjectiveCompleted(";
constexpr std::string_view kObjectiveActive = "ObjectiveActive(";
constexpr std::string_view kObjectiveProgress = "ObjectiveProgress(";
// BraceTerms finds calls through this list and ResolveQuestFormulaFunction through its own table;
// a new call has to be entered in both, or it is either left without braces or not resolved.
constexpr std::array<std::string_view, 5> kQuestCalls{kCanBeCompleted, kIsCompleted, kObjectiveCompleted,
                                                      kObjectiveActive, kObjectiveProgress};

// Null when the context has no view or the view has no quest; the evaluators check for this before
// they touch the view.
const Quest* QuestOf(const Context_t& context) {
    return context.view ? context.view->quest.get() : nullptr;
}

// Every mandatory objective still active is finished (done exactly the amount needed).
bool QuestCanBeCompleted(const Context_t& context) {
    const Quest* quest = QuestOf(context);
    // The size check guards the indexing below: a view with fewer entries than the quest has
    // objectives counts as not completable.
    if (!quest || context.view->objectiveProgress.size() < quest->objectives.size())
        return false;
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective& objective = *quest->objectives[i];
        const auto [done, needed] = context.view->objectiveProgress[i];
        // Optional objectives, parts of a combined one and inactive ones do not hold the quest
        // back. With 2 of 2 on a mandatory objective and 0 of 1 on an optional one the result is
        // true. A quest without objectives also gives true.
        if (done != needed && !(objective.flags & (ObjectiveOptional | ObjectiveCombinedPart)) &&
            objective.IsActive(*context.view, true))
            return false;
    }
    return true;
}

// The branch is the end branch the player has chosen, and the quest can be completed there.
bool QuestCanBeCompletedInBranch(const Context_t& context, uint64_t branch) {
    return context.view && context.view->CanCompleteWithBranch(uint16_t(branch));
}

// The evaluators share one signature so that the resolver can store them in its table; a bool
// result becomes 0 or 1 in the formula.
uint64_t CanBeCompleted(Context_t* context, const Arguments_t&) { return QuestCanBeCompleted(*context); }
uint64_t CanBeCompletedInBranch(Context_t* context, const Arguments_t& arguments) {
    return QuestCanBeCompletedInBranch(*context, std::get<0>(arguments));
}
// Without a branch the answer is the context's flag alone and needs no view; the form with a
// branch below also asks the view about that branch.
uint64_t IsCompleted(Context_t* context, const Arguments_t&) { return context->completed; }
uint64_t IsCompletedInBranch(Context_t* context, const Arguments_t& arguments) {
    return context->completed && QuestCanBeCompletedInBranch(*context, std::get<0>(arguments));
}
uint64_t ObjectiveCompleted(Context_t* context, const Arguments_t& arguments) {
    const uint64_t n = std::get<0>(arguments);
    // The index comes from the quest file, so one past the end gives 0 instead of reading outside
    // the list. It is compared as 64 bits before it is narrowed to size_t.
    if (!context->view || n >= context->view->objectiveProgress.size())
        return 0;
    const auto [done, needed] = context->view->objectiveProgress[size_t(n)];
    // More than needed also counts as completed here, while QuestCanBeCompleted asks for the exact
    // amount.
    return done >= needed;
}
uint64_t ObjectiveProgress(Context_t* context, const Arguments_t& arguments) {
    const uint64_t n = std::get<0>(arguments);
    if (!context->view || n >= context->view->objectiveProgress.size())
        return 0;
    // Gives the amount done, not a yes or no: 3 of 5 yields 3.
    return context->view->objectiveProgress[size_t(n)].first;
}
uint64_t ObjectiveActive(Context_t* context, const Arguments_t& arguments) {
    const Quest* quest = QuestOf(*context);
    // With no quest to ask, objectives count as active; an index the quest does not have counts as
    // inactive.
    if (!quest)
        return 1;
    const uint64_t n = std::get<0>(arguments);
    if (n >= quest->objectives.size())
        return 0;
    return quest->objectives[size_t(n)]->IsActive(*context->view, true);
}

// The quest file writes the calls bare ("CanBeCompleted(2) & !NpcProgress"); the formula
// engine reads variables in braces. Terms already in braces stay as they are.
std::string BraceTerms(std::string_view text) {
    // Copies the text and wraps each known term it meets, so "CanBeCompleted(2) & !NpcProgress"
    // becomes "{CanBeCompleted(2)} & !{NpcProgress}".
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // A term must not begin inside a longer word: the "IsCompleted(" in "XIsCompleted(" is
        // left alone. The cast is needed because isalnum is undefined for negative char values.
        const bool wordStart = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const bool braced = at > 0 && text[at - 1] == '{';
        const std::string_view rest = text.substr(at);
        size_t length = 0;
        if (wordStart && !braced) {
            for (const std::string_view call : kQuestCalls)
                if (rest.starts_with(call)) {
                    // The call ends at the first closing parenthesis. Without one the length stays
                    // 0 and the text is copied unchanged.
                    const size_t close = rest.find(')');
                    length = close == std::string_view::npos ? 0 : close + 1;
                }
            if (rest.starts_with(questNpcProgressInputName))
                length = questNpcProgressInputName.size();
        }
        if (length) {
            out += '{';
            out += rest.substr(0, length);
            out += '}';
            // Jumps past the whole term, so its inside is not scanned again.
            at += length;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// "Health" and "Probability": clamped to [0, 1].
double Fraction(const pugi::xml_attribute& attribute) {
    const double value = attribute.as_double();
    // The comparison is also false for a value that is not a number, which therefore gives 0. 1.5
    // gives 1 and -2 gives 0.
    return value > 0 ? std::min(value, 1.0) : 0.0;
}

} // namespace

bool QuestNpcChange_t::ConditionHolds(const Context_t& context) const {
    if (!condition)
        return true;
    // The evaluators take a mutable context, so they get a copy and the caller's stays const.
    Context_t copy = context;
    // The formula's single input, passed by address as the array of input values.
    const uint64_t npcProgress = context.npcProgress ? 1 : 0;
    return condition->Evaluate(&copy, &npcProgress) != 0;
}

QuestNpcChange_t::Formula_t::VariableBinding_t ResolveQuestFormulaFunction(std::string_view call) {
    struct Call_t {
        std::string_view name;
        Formula_t::Evaluator_t withArgument, withoutArgument; // null: the argument is required
    };
    // Two calls have a form with and one without an argument. "CanBeCompleted(2)" leaves "2)" to
    // parse and binds CanBeCompletedInBranch with 2; when no argument is parsed, CanBeCompleted is
    // bound with an unused 0. The objective calls have no second form and give a null evaluator
    // then.
    for (const Call_t& c : {Call_t{kCanBeCompleted, &CanBeCompletedInBranch, &CanBeCompleted},
                            Call_t{kIsCompleted, &IsCompletedInBranch, &IsCompleted},
                            Call_t{kObjectiveCompleted, &ObjectiveCompleted, nullptr},
                            Call_t{kObjectiveActive, &ObjectiveActive, nullptr},
                            Call_t{kObjectiveProgress, &ObjectiveProgress, nullptr}}) {
        if (!call.starts_with(c.name))
            continue;
        uint64_t argument = 0;
        if (ParseFormulaUIntArgument(call.substr(c.name.size()), argument) == 1)
            return {Arguments_t{argument}, c.withArgument};
        return {Arguments_t{0}, c.withoutArgument};
    }
    // An empty binding tells the engine that the name is not a quest call.
    return {};
}

std::shared_ptr<const QuestNpcChange_t::Formula_t> QuestNpcChange_t::CompileCondition(std::string_view text) {
    const Formula_t::InputNames_t inputs{{std::string(questNpcProgressInputName), questNpcProgressInput}};
    return std::shared_ptr<const Formula_t>(Formula_t::Compile(BraceTerms(text), inputs, &ResolveQuestFormulaFunction));
}

QuestNpcChange_t ReadQuestNpcChange(const pugi::xml_node& element) {
    QuestNpcChange_t out;
    // A condition that fails to compile leaves the pointer null, and ConditionHolds then answers
    // true, so the change applies unconditionally.
    for (const pugi::xml_attribute a : element.attributes())
        if (std::string_view(a.name()) == "Condition")
            out.condition = QuestNpcChange_t::CompileCondition(a.value());
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "despawn") {
            for (const pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "Delay") {
                    out.despawnDelay = a.as_uint();
                    // The flag tells a delay of 0 from no despawn at all. A "despawn" element
                    // without "Delay" sets neither.
                    out.despawnSet = true;
                }
        } else if (name == "replaceNpc") {
            for (const pugi::xml_attribute a : child.attributes()) {
                const std::string_view attribute = a.name(), value = a.value();
                if (attribute == "ID") {
                    out.speciesId = a.as_ullong();
                } else if (attribute == "AI") {
                    out.aiId = a.as_ullong();
                    out.aiSet = true;
                } else if (attribute == "Attitude") {
                    // An unknown word gives -1 and leaves the attitude unset, so the NPC change
                    // says nothing about it.
                    const int known = value == "Friendly" ? 0 : value == "Neutral" ? 1 : value == "Hostile" ? 2 : -1;
                    if (known >= 0) {
                        out.attitude = uint64_t(known);
                        out.attitudeSet = true;
                    }
                } else if (attribute == "Attackable") {
                    out.attackable = a.as_bool();
                    out.attackableSet = true;
                }
            }
            // Has to follow the attribute loop, because the variation is read for the species id
            // and "ID" may stand anywhere among the attributes.
            const auto [value, mask] = ReadModelVariation(child, out.speciesId);
            out.modelVariation = {value.high, value.low};
            out.modelVariationMask = {mask.high, mask.low};
        } else if (name == "text") {
            out.texts.emplace_back(child.text().get());
        } else if (name == "confront") {
            // The mere presence of "confront" makes it certain; a "Probability" attribute then
            // lowers it. An element with only Health="0.3" gives health 0.3 and probability 1,
            // while a change without the element keeps probability 0.
            out.confrontProbability = 1.0;
            for (const pugi::xml_attribute a : child.attributes()) {
                if (std::string_view(a.name()) == "Health")
                    out.confrontHealth = Fraction(a);
                else if (std::string_view(a.name()) == "Probability")
                    out.confrontProbability = Fraction(a);
            }
            for (const pugi::xml_node line : child.children()) {
                if (std::string_view(line.name()) == "text")
                    out.confrontTexts.emplace_back(line.text().get());
                else if (std::string_view(line.name()) == "endText")
                    out.confrontEndTexts.emplace_back(line.text().get());
            }
        } else if (name == "removeBuff" || name == "addBuff") {
            // Both elements are read alike; the reference picks the list. Ids are kept in file
            // order, duplicates included.
            std::vector<std::string>& buffs = name == "addBuff" ? out.addBuffs : out.removeBuffs;
            for (const pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "ID")
                    buffs.emplace_back(a.value());
        }
    }
    return out;
}

bool QuestNpcChange_t::Read(const pugi::xml_node& element, QuestNpcChange_t& out) {
    // Replaces the whole of `out`, so nothing from an earlier read remains.
    out = ReadQuestNpcChange(element);
    return true;
}
