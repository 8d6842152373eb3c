#include "rules/NpcAbilityTarget.h"

#include <pugixml.hpp>

#include "rules/Buff.h"
#include "rules/DataValues.h"

void NpcAbility_t::ParseTarget(Target_t& target, pugi::xml_node element, const char* selectAttribute) {
    static const std::pair<const char*, ESelectBy> kWords[] = {
        {"MinHealth", ESelectBy::MinHealth},         {"MaxHealth", ESelectBy::MaxHealth},
        {"ClosestDistance", ESelectBy::ClosestDistance}, {"FarthestDistance", ESelectBy::FarthestDistance},
        {"Random", ESelectBy::Random},               {"Threat", ESelectBy::Threat},
    };
    for (pugi::xml_attribute a : element.attributes()) {
        if (std::string_view(a.name()) != selectAttribute)
            continue;
        for (const auto& [word, value] : kWords)
            if (std::string_view(a.value()) == word)
                target.selectBy = value;
    }
    auto names = [](pugi::xml_node child, std::set<std::string>& into) {
        for (pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "Name")
                into.insert(a.value());
    };
    for (pugi::xml_node child : element.children()) {
        std::string_view kind = child.name();
        if (kind == "filterConflictingBuff") {
            for (pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "Name")
                    if (uint64_t id = Buff::GetBuffIdByName(a.value()))
                        target.conflictingBuffs.insert(id);
        } else if (kind == "requireBuff") {
            if (uint64_t id = Buff::GetBuffIdByName(child.attribute("Name").value()))
                target.requiredBuffs.try_emplace(id, RulesData::U32(child.attribute("Stacks"), 1));
        } else if (kind == "filterAllowedRole") {
            names(child, target.allowedRoles);
        } else if (kind == "preferRole") {
            names(child, target.preferredRoles);
        } else if (kind == "excludeRole") {
            names(child, target.excludedRoles);
        } else if (kind == "excludeFollowers") {
            target.followers = EFollowers::ExcludeFollowers;
        } else if (kind == "onlyFollowers") {
            target.followers = EFollowers::OnlyFollowers;
        } else if (kind == "excludeMelee") {
            target.allowMelee = false;
        } else if (kind == "excludeRanged") {
            target.allowRanged = false;
        } else if (kind == "preferMelee") {
            target.preferMelee = true;
        } else if (kind == "preferRanged") {
            target.preferRanged = true;
        } else if (kind == "sortByDoNotAttack" || kind == "sortByDoNotHeal") {
            target.sortByMarked = true;
        } else if (kind == "filterDoNotAttack" || kind == "filterDoNotHeal") {
            target.filterMarked = true;
        } else if (kind == "filterMaster") {
            target.filterMaster = true;
        }
    }
}

bool NpcAbility_t::IsValidTarget(const Target_t& target, const CandidateFacts_t& candidate, bool marked) {
    using EKind = CandidateFacts_t::EKind;
    if (target.filterMarked && marked)
        return false;
    if (target.filterMaster)
        return candidate.isCastersMaster;
    bool roleTests = false;
    switch (candidate.kind) {
    case EKind::Player:
        if (target.followers == EFollowers::OnlyFollowers)
            return false;
        roleTests = true;
        break;
    case EKind::Npc:
        if (!candidate.follower && target.followers == EFollowers::OnlyFollowers)
            return false;
        if (candidate.follower && target.followers == EFollowers::ExcludeFollowers)
            return false;
        roleTests = true;
        break;
    case EKind::Vehicle:
        if (target.followers == EFollowers::OnlyFollowers)
            return false;
        break;
    case EKind::Other:
        break;
    }
    if (roleTests) {
        if (candidate.hasRole) {
            if (target.excludedRoles.count(candidate.role))
                return false;
            if (!target.allowedRoles.empty() && !target.allowedRoles.count(candidate.role))
                return false;
            if (!(candidate.ranged ? target.allowRanged : target.allowMelee))
                return false;
        } else if (!target.allowedRoles.empty() || !target.excludedRoles.empty() || !target.allowMelee ||
                   !target.allowRanged) {
            return false;
        }
    }
    if (target.conflictingBuffs.empty() && target.requiredBuffs.empty())
        return true;
    std::map<uint64_t, uint32_t> missing = target.requiredBuffs;
    for (const auto& [buffId, stacks] : candidate.buffStacks) {
        if (target.conflictingBuffs.count(buffId))
            return false;
        auto needed = missing.find(buffId);
        if (needed == missing.end())
            continue;
        if (stacks < needed->second)
            needed->second -= stacks;
        else
            missing.erase(needed);
    }
    return missing.empty();
}

int64_t NpcAbility_t::GetTargetPreference(const Target_t& target, const CandidateFacts_t& candidate) {
    using EKind = CandidateFacts_t::EKind;
    if ((candidate.kind != EKind::Player && candidate.kind != EKind::Npc) || !candidate.hasRole)
        return 0;
    return (target.preferredRoles.count(candidate.role) ? 1 : 0) +
           ((candidate.ranged ? target.preferRanged : target.preferMelee) ? 1 : 0);
}
