#pragma once
// A script runtime whose plugins name no function an NPC's rule or ability asks for: every rule
// list stays in phase 0, a rule with a script check is never used, and hooks call nothing.
#include "game/combat/NpcAbilityHooks.h"

class NoRuleScripts final : public NpcAbilityScriptHost {
public:
    uint32_t GetRulePhase(const std::string&, uint64_t, TIME, const NPC_t&) override { return 0; }
    bool PassesRuleScript(const std::string&, uint64_t, uint64_t, TIME, const NPC_t&,
                          const SharedPointer<const Ability>&) override {
        return false;
    }
    void CallAbilityScripts(const SharedPointer<const Ability>&, const SharedPointer<NPC_t>&,
                            const SharedPointer<CharacterBase>&, uint64_t, TIME) override {}
};
