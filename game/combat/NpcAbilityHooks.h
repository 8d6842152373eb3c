#pragma once
// What an NPC's ability use needs of the script runtime and the terrain effects, which are not
// reached from here: the phase a rule list is in, a rule's script check, the script hooks of an
// applied ability and the terrain effects it places. The composition root installs one
// implementation (the stand-in below until those subsystems answer); tests install fakes. Safe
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
    /// plugin `defaultPlugin`) lets the rule be used; false when the plugin is not found. Under
    /// the NPC's lock.
    virtual bool PassesRuleScript(const std::string& function, uint64_t defaultPlugin, uint64_t seed, TIME now,
                                  const NPC_t& npc) = 0;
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

/// The hooks while scripts are not reached; the effects go to NpcAbilityEffectsHost.
class NoNpcAbilityHooks final : public NpcAbilityHooksHost {
public:
    // Stand-in (subsystem 27): no script plugin answers an NPC's rules yet, so every list is in
    // phase 0; waits for the script API's NPC functions.
    uint32_t GetRulePhase(const std::string&, uint64_t, TIME, const NPC_t&) override { return 0; }
    // Stand-in (subsystem 27): no plugin is found, so a rule with a script check is never used;
    // waits for the script API's NPC functions.
    bool PassesRuleScript(const std::string&, uint64_t, uint64_t, TIME, const NPC_t&) override { return false; }
    // Stand-in (subsystem 27): an NPC ability's script hooks call nothing; waits for the script
    // API's ability and NPC wrappers.
    void CallAbilityScripts(const SharedPointer<const Ability>&, const SharedPointer<NPC_t>&,
                            const SharedPointer<CharacterBase>&, uint64_t, TIME) override {}
    /// Through NpcAbilityEffectsHost; nothing while none is installed.
    void PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                             TIME now) override {
        if (Host<NpcAbilityEffectsHost>::IsInstalled())
            Host<NpcAbilityEffectsHost>::Get().PlaceTerrainEffects(ability, npc, now);
    }
};
