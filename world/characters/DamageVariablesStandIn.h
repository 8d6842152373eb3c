#pragma once
// What start-up installs for the variables of damage formulas until the damage evaluation reads
// them from characters.
#include "rules/AbilityDamage.h"

// Stand-in (subsystem 6): the damage evaluation that reads characters, ships, buffs and talents for the damage formulas is not built; every health reads 1 and every other variable 0, until the combat code answers them from its damage context.
class NoDamageSubjects final : public AbilityDamageVariableHost {
public:
    double GetHealth(AbilityDamage::Context_t&, ESubject) override { return 1.0; }
    double GetDistance(AbilityDamage::Context_t&, ESubject) override { return 0.0; }
    double GetBuffValue(AbilityDamage::Context_t&, ESubject, uint64_t, EBuffValue) override { return 0.0; }
    double GetTalentValue(AbilityDamage::Context_t&, uint64_t, const std::string&) override { return 0.0; }
    double GetTargetsHit(AbilityDamage::Context_t&) override { return 1.0; }
};
