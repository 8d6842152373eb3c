#pragma once
// What the variables of damage formulas read from a context: the characters and ships it names,
// their buffs, and the caster's talents. Installed by start-up; safe for concurrent use (each
// call reads only its own context and the characters under the locks the evaluation's caller
// holds).
#include "rules/AbilityDamage.h"

class CharacterDamageVariables final : public AbilityDamageVariableHost {
public:
    double GetHealth(AbilityDamage::Context_t& context, ESubject subject) override;
    double GetDistance(AbilityDamage::Context_t& context, ESubject subject) override;
    double GetBuffValue(AbilityDamage::Context_t& context, ESubject subject, uint64_t buffId,
                        EBuffValue value) override;
    double GetTalentValue(AbilityDamage::Context_t& context, uint64_t talentId, const std::string& valueName) override;
    double GetTargetsHit(AbilityDamage::Context_t& context) override;
};
