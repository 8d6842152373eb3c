#include "game/quests/QuestNpcChange.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "formulas/FormulaInstances.h"
#include "formulas/FormulaTypes.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestProgressView.h"
#include "rules/DataValues.h"
#include "world/npcs/definitions/Species.h"

namespace {

using Formula_t = QuestNpcChange_t::Formula_t;
using Context_t = QuestNpcChange_t::Context_t;
using Arguments_t = Formula_t::ArgumentTuple_t;

constexpr std::string_view kCanBeCompleted = "CanBeCompleted(";
constexpr std::string_view kIsCompleted = "IsCompleted(";
constexpr uint64_t kAnyBranch = ~uint64_t(0);

bool CanComplete(const Context_t& context, uint64_t branch) {
    if (!context.view || !context.view->quest)
        return false;
    const uint16_t at = branch == kAnyBranch ? context.view->quest->GetChosenEndBranch(*context.view) : uint16_t(branch);
    return context.view->CanCompleteWithBranch(at);
}

uint64_t CanBeCompleted(Context_t* context, const Arguments_t& arguments) {
    return CanComplete(*context, std::get<0>(arguments)) ? 1 : 0;
}

uint64_t IsCompleted(Context_t* context, const Arguments_t& arguments) {
    if (!context->completed)
        return 0;
    // Without a branch the completed state alone answers.
    return std::get<0>(arguments) == kAnyBranch || CanComplete(*context, std::get<0>(arguments)) ? 1 : 0;
}

Formula_t::VariableBinding_t Resolve(std::string_view name) {
    for (const auto& [prefix, evaluator] : {std::pair{kCanBeCompleted, &CanBeCompleted}, std::pair{kIsCompleted, &IsCompleted}}) {
        if (!name.starts_with(prefix))
            continue;
        uint64_t branch = kAnyBranch;
        const std::string_view rest = name.substr(prefix.size() - 1); // keep the "("
        if (rest != "()" && ParseFormulaUIntArgument(rest, branch) != 1)
            return {};
        return {Arguments_t{branch}, evaluator};
    }
    return {};
}

// The quest file writes the terms bare ("CanBeCompleted(2) & !NpcProgress"); the formula
// engine reads variables in braces. Terms already in braces stay as they are.
std::string BraceTerms(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const bool braced = at > 0 && text[at - 1] == '{';
        const std::string_view rest = text.substr(at);
        size_t length = 0;
        if (!braced && (rest.starts_with(kCanBeCompleted) || rest.starts_with(kIsCompleted))) {
            const size_t close = rest.find(')');
            length = close == std::string_view::npos ? 0 : close + 1;
        } else if (!braced && rest.starts_with(questNpcProgressInputName) &&
                   (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1])))) {
            length = questNpcProgressInputName.size();
        }
        if (length) {
            out += '{';
            out += rest.substr(0, length);
            out += '}';
            at += length;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// "Health" and "Probability": min(value, 1) above 0, else 0.
double Fraction(const pugi::xml_attribute& attribute) {
    const double value = RulesData::ToDouble(attribute.value());
    return value > 0 ? std::min(value, 1.0) : 0.0;
}

// Lays the named variation values onto the species' slots, from bit 0 in slot order.
void VariationBits(uint64_t speciesId, const std::vector<std::pair<std::string, uint64_t>>& named,
                   std::array<uint64_t, 2>& value, std::array<uint64_t, 2>& mask) {
    value = {};
    mask = {};
    const SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    if (!species)
        return;
    ModelVariationValue bits, fixed;
    uint64_t offset = 0;
    for (const ModelVariationSlot& slot : species->modelVariations) {
        if (slot.Bits >= 1 && slot.Bits <= 64)
            for (const auto& [slotName, v] : named)
                if (slotName == slot.SlotName) {
                    slot.SetBits(bits, offset, v);
                    slot.SetBits(fixed, offset, ~uint64_t(0));
                }
        offset += slot.Bits;
    }
    value = {bits.high, bits.low};
    mask = {fixed.high, fixed.low};
}

} // namespace

bool QuestNpcChange_t::ConditionHolds(const Context_t& context) const {
    if (!condition)
        return true;
    Context_t copy = context;
    const uint64_t npcProgress = context.npcProgress ? 1 : 0;
    return condition->Evaluate(&copy, &npcProgress) != 0;
}

std::shared_ptr<const QuestNpcChange_t::Formula_t> QuestNpcChange_t::CompileCondition(std::string_view text) {
    const Formula_t::InputNames_t inputs{{std::string(questNpcProgressInputName), questNpcProgressInput}};
    return std::shared_ptr<const Formula_t>(Formula_t::Compile(BraceTerms(text), inputs, &Resolve));
}

bool QuestNpcChange_t::Read(const pugi::xml_node& element, QuestNpcChange_t& out) {
    out = QuestNpcChange_t{};
    if (const pugi::xml_attribute condition = element.attribute("Condition")) {
        out.condition = CompileCondition(condition.value());
        if (!out.condition)
            return false;
    }
    std::vector<std::pair<std::string, uint64_t>> variations;
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "despawn") {
            out.despawnSet = true;
            out.despawnDelay = RulesData::ToU32(child.attribute("Delay").value());
        } else if (name == "replaceNpc") {
            out.speciesId = RulesData::ToU64(child.attribute("ID").value());
            if (const pugi::xml_attribute ai = child.attribute("AI")) {
                out.aiSet = true;
                out.aiId = RulesData::ToU64(ai.value());
            }
            if (const pugi::xml_attribute attitude = child.attribute("Attitude")) {
                const std::string_view text = attitude.value();
                const int known = text == "Friendly" ? 0 : text == "Neutral" ? 1 : text == "Hostile" ? 2 : -1;
                out.attitudeSet = known >= 0;
                out.attitude = known >= 0 ? uint64_t(known) : 0;
            }
            if (const pugi::xml_attribute attackable = child.attribute("Attackable")) {
                out.attackableSet = true;
                out.attackable = RulesData::ToBool(attackable.value());
            }
            variations.clear();
            for (const pugi::xml_node variation : child.children("variation"))
                variations.emplace_back(variation.attribute("Name").value(),
                                        RulesData::ToU64(variation.attribute("Value").value()));
        } else if (name == "text") {
            out.texts.emplace_back(child.text().get());
        } else if (name == "confront") {
            out.confrontHealth = child.attribute("Health") ? Fraction(child.attribute("Health")) : 0.5;
            out.confrontProbability = child.attribute("Probability") ? Fraction(child.attribute("Probability")) : 1.0;
            for (const pugi::xml_node text : child.children()) {
                if (std::string_view(text.name()) == "text")
                    out.confrontTexts.emplace_back(text.text().get());
                else if (std::string_view(text.name()) == "endText")
                    out.confrontEndTexts.emplace_back(text.text().get());
            }
        } else if (name == "addBuff") {
            out.addBuffs.emplace_back(child.attribute("ID").value());
        } else if (name == "removeBuff") {
            out.removeBuffs.emplace_back(child.attribute("ID").value());
        }
    }
    VariationBits(out.speciesId, variations, out.modelVariation, out.modelVariationMask);
    return true;
}
