#pragma once
// What an NPC's ability use needs of the script runtime and the terrain effects, which are not
// reached from here: the phase a rule list is in, a rule's script check, the script hooks of an
// applied ability and the terrain effects it places. The composition root installs one
// implementation (NpcAbilityHooks below); tests install fakes. Safe
// for concurrent calls.
#include <cstdint>
#include <string>

#include "core/Host.h"
#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class CharacterBase;
class NPC_t;

class NpcAbilityHooksHost {
public:
    virtual ~NpcAbilityHooksHost() = default;
    /// The phase the script handler `handler` (never empty) tells for the NPC, with the random
    /// number `seed`; 0 when the handler is not found. Under the NPC's lock.
    virtual uint32_t GetRulePhase(const std::string& handler, uint64_t seed, TIME now, const NPC_t& npc) = 0;
    /// Whether the rule's script check `function` ("plugin::function", or a function of the
    /// plugin `defaultPlugin`), asked with the rule's ability, lets the rule be used; false when the plugin is not found. Under
    /// the NPC's lock.
    virtual bool PassesRuleScript(const std::string& function, uint64_t defaultPlugin, uint64_t seed, TIME now,
                                  const NPC_t& npc, const SharedPointer<const Ability>& ability) = 0;
    /// Runs the ability's script hooks for the NPC aimed at `aim`. Called from a job, no lock held.
    virtual void CallAbilityScripts(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                    const SharedPointer<CharacterBase>& aim, uint64_t seed, TIME now) = 0;
    /// Places the ability's terrain effects at the NPC (or its encounter's spawn points) and
    /// records them with the NPC. Called from a job, no lock held.
    virtual void PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                     TIME now) = 0;
};

/// The terrain effects an NPC's ability places (the instances install it: an encounter's spawn
/// points are theirs). Safe for concurrent calls; called from a job, no lock held.
class NpcAbilityEffectsHost {
public:
    virtual ~NpcAbilityEffectsHost() = default;
    /// Places the ability's terrain effects at the NPC (or its encounter's spawn points) and
    /// records them with the NPC.
    virtual void PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                     TIME now) = 0;
};

/// What the hooks ask of the script runtime, which lies above the combat rules: the script API
/// implements it (game/scriptapi/), installed by start-up. Same calls, same locks as above.
class NpcAbilityScriptHost {
public:
    virtual ~NpcAbilityScriptHost() = default;
    virtual uint32_t GetRulePhase(const std::string& handler, uint64_t seed, TIME now, const NPC_t& npc) = 0;
    virtual bool PassesRuleScript(const std::string& function, uint64_t defaultPlugin, uint64_t seed, TIME now,
                                  const NPC_t& npc, const SharedPointer<const Ability>& ability) = 0;
    virtual void CallAbilityScripts(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                                    const SharedPointer<CharacterBase>& aim, uint64_t seed, TIME now) = 0;
};

/// The hooks of the running server: the scripts through NpcAbilityScriptHost, the effects through
/// NpcAbilityEffectsHost.
class NpcAbilityHooks final : public NpcAbilityHooksHost {
public:
    uint32_t GetRulePhase(const std::string& handler, uint64_t seed, TIME now, const NPC_t& npc) override {
        return Host<NpcAbilityScriptHost>::Get().GetRulePhase(handler, seed, now, npc);
    }
    bool PassesRuleScript(const std::string& function, uint64_t defaultPlugin, uint64_t seed, TIME now,
                          const NPC_t& npc, const SharedPointer<const Ability>& ability) override {
        return Host<NpcAbilityScriptHost>::Get().PassesRuleScript(function, defaultPlugin, seed, now, npc, ability);
    }
    void CallAbilityScripts(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                            const SharedPointer<CharacterBase>& aim, uint64_t seed, TIME now) override {
        Host<NpcAbilityScriptHost>::Get().CallAbilityScripts(ability, npc, aim, seed, now);
    }
    void PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                             TIME now) override {
        Host<NpcAbilityEffectsHost>::Get().PlaceTerrainEffects(ability, npc, now);
    }
};
