#include <atomic>
#include <charconv>
#include <string>

#include <pugixml.hpp>

#include "core/Log.h"
#include "rules/Ability.h"
#include "rules/DataValues.h"
#include "rules/NpcAbilityTarget.h"

namespace {

// Sequences of every owner share one numbering for the life of the process, so that an NPC that
// combines the rules of its AI and of its species never confuses two sequences.
std::atomic<int64_t> g_npcAbilitySequenceCounter{0};

void WarnUnknownNpcAbility(std::string_view context, std::string_view name) {
    Log(LOGFILE_INITIALIZATION, LOG_WARNING, context, ": Cannot find ability \"", name, "\".");
}

// One piece of a "Phase" list: a decimal number after optional blanks; 0 without digits.
uint32_t ReadNpcAbilityPhase(std::string_view piece) {
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
        piece.remove_prefix(1);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range || value > UINT32_MAX)
        return UINT32_MAX;
    return error == std::errc() ? uint32_t(value) : 0;
}

void ReadNpcAbilityPhases(std::string_view text, std::set<uint32_t>& phases) {
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            // A comma at the very end ends the list without a further piece.
            if (start < text.size() || start == 0)
                phases.insert(ReadNpcAbilityPhase(text.substr(start)));
            return;
        }
        phases.insert(ReadNpcAbilityPhase(text.substr(start, comma - start)));
        start = comma + 1;
    }
}

} // namespace

NpcAbility_t::NpcAbility_t() = default;
NpcAbility_t::~NpcAbility_t() = default;
NpcAbility_t::NpcAbility_t(const NpcAbility_t&) = default;
NpcAbility_t::NpcAbility_t(NpcAbility_t&&) noexcept = default;
NpcAbility_t& NpcAbility_t::operator=(const NpcAbility_t&) = default;
NpcAbility_t& NpcAbility_t::operator=(NpcAbility_t&&) noexcept = default;

NpcAbility_t NpcAbility_t::Parse(pugi::xml_node element, std::string_view context) {
    NpcAbility_t rule;
    std::string name;
    for (pugi::xml_attribute a : element.attributes()) {
        const std::string_view key = a.name();
        if (key == "Name")
            name = a.value();
        else if (key == "Priority")
            rule.priority = a.as_uint();
        else if (key == "MinHealth")
            rule.minHealth = RulesData::ToDouble(a.value());
        else if (key == "MaxHealth")
            rule.maxHealth = RulesData::ToDouble(a.value());
        else if (key == "TargetMinHealth")
            rule.targetMinHealth = RulesData::ToDouble(a.value());
        else if (key == "TargetMaxHealth")
            rule.targetMaxHealth = RulesData::ToDouble(a.value());
        else if (key == "MinTargets")
            rule.minTargets = a.as_uint();
        else if (key == "InitialCooldown")
            rule.initialCooldown = a.as_uint();
        else if (key == "CheckFollowerLimits")
            rule.checkFollowerLimits = a.as_bool();
        else if (key == "MoveToTargetAlways")
            rule.moveToTargetAlways = a.as_bool();
        else if (key == "InterruptOnly")
            rule.interruptOnly = a.as_bool();
        else if (key == "Phase")
            ReadNpcAbilityPhases(a.value(), rule.phases);
        else if (key == "ShareCooldown") {
            if (SharedPointer<const Ability> shared = AbilityLoader::GetAbilityByName(a.value()))
                rule.cooldownID = shared->id;
            else
                WarnUnknownNpcAbility(context, a.value());
        } else if (key == "Lua")
            rule.lua = a.value();
    }
    rule.ability = AbilityLoader::GetAbilityByName(name);
    if (!rule.ability)
        WarnUnknownNpcAbility(context, name);
    else if (rule.cooldownID == 0)
        rule.cooldownID = rule.ability->id;
    for (pugi::xml_node child : element.children("target"))
        ParseTarget(rule.target, child, "SelectBy");
    return rule;
}

std::vector<NpcAbility_t> NpcAbility_t::ParseSequence(pugi::xml_node element, std::string_view context) {
    std::vector<NpcAbility_t> rules;
    for (pugi::xml_node child : element.children("ability")) {
        NpcAbility_t rule = Parse(child, context);
        if (rule.ability)
            rules.push_back(std::move(rule));
    }
    if (rules.empty())
        return rules;
    const int64_t id = g_npcAbilitySequenceCounter.fetch_add(1);
    for (size_t i = 0; i < rules.size(); ++i) {
        rules[i].sequenceID = id;
        rules[i].sequenceIndex = i;
        rules[i].sequenceLength = rules.size();
    }
    return rules;
}

void ParseImmunity(pugi::xml_node element, uint32_t& flags) {
    if (std::string_view(element.name()) != "immunity")
        return;
    static constexpr std::pair<const char*, uint32_t> kBits[] = {
        {"Stun", 1}, {"Silence", 2}, {"Fear", 4}, {"Movement", 8}, {"All", 0xFFFFFFFFu}};
    for (pugi::xml_attribute a : element.attributes())
        for (const auto& [word, bits] : kBits)
            if (std::string_view(a.name()) == word && a.as_bool())
                flags |= bits;
}
