#pragma once
// A profession ability used on an item slot (the move request's mode 'o'): its script handlers
// decide, then its cooldowns start and its cast runs as the player's current cast, ending in
// the cast event (kind 2), which runs the handlers again and ends the client's cast bar.
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"
#include "core/Time.h"

class Ability;
class Player_t;

/// The scripts of profession abilities: one handler reference called with the player and the
/// item slot the ability is used on. Installed by the composition root; called with no lock held.
class ProfessionAbilityScriptHost {
public:
    virtual ~ProfessionAbilityScriptHost() = default;
    /// Calls `reference` (a plugin name, "::" and a function; without "::" the plugin of
    /// `defaultPluginId`) through the calling thread's plugin manager; its answer, false when it
    /// cannot be called.
    virtual bool CallHandler(uint64_t defaultPluginId, const std::string& reference, uint64_t seed, TIME time,
                             const SharedPointer<const Ability>& ability, const SharedPointer<Player_t>& player,
                             uint8_t bag, uint16_t slot) = 0;
};

namespace PlayerProfessionAbility {

/// Error codes of a use.
constexpr uint32_t kDead = 800;
constexpr uint32_t kInCombat = 1200;
constexpr uint32_t kNotKnown = 704;
constexpr uint32_t kInVehicle = 703;
/// Profession abilities share one global cooldown of this length.
constexpr uint32_t kGlobalCooldownMs = 1000;

/// Uses ability `abilityId` on the stack at (bag, slot): nothing for an unknown ability or when a
/// handler refuses; 800 dead, 1200 in combat (unless the ability allows it), 704 not known to the
/// player, 703 in a vehicle (unless allowed); silent while a cast other than an ability's runs.
/// Otherwise starts the cooldowns and the cast. Takes the player's lock and lets it go around
/// the handlers; the caller holds none.
void UseOnItem(const SharedPointer<Player_t>& player, uint64_t abilityId, uint8_t bag, uint16_t slot);

} // namespace PlayerProfessionAbility
