#pragma once
// The value keys of one hit: the critical-chance, outgoing, threat and incoming lists through
// which abilities, weapons, buffs, talents and equipment change a hit, and the three selectors
// that match buff modifiers to them. A key list object is reused from hit to hit (its strings
// keep their capacity), so building the lists of a hit of the same shape allocates nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "world/characters/Entity.h"

/// What the keys of one hit are made of. The views must outlive the building.
struct DamageKeySource_t {
    /// The kind of source (the low four bits of the call's source word): 4 an ability, 5 a
    /// buff's own damage, 0xa an ability that belongs to a buff; other kinds name nothing.
    uint8_t kind = 0;
    std::string_view abilityName; // kind 4, when the ability is known
    bool abilityKnown = false;
    std::string_view buffName;    // kinds 5 and 0xa, when the buff is known
    bool buffKnown = false;
    bool playerAttacker = false;  // a player's ability hit names its weapon type
    std::string_view weaponType;  // empty when the player has the ability through no weapon
    std::string_view damageType;
    uint16_t damageIndex = 0;
};

/// The four key lists of one hit. Not shared between threads.
class DamageKeyLists_t {
public:
    /// The critical-chance keys.
    void BuildCritical(const DamageKeySource_t& source);
    /// The outgoing (hit) and threat keys of an amount `amount` after the critical roll
    /// (below 0: healing).
    void BuildHitAndThreat(const DamageKeySource_t& source, bool critical, double amount);
    /// The incoming keys of the modified amount `value` (0 or below: healing).
    void BuildIncoming(const DamageKeySource_t& source, bool critical, double value);
    /// Empties every list (a resolved hit has no keys).
    void Clear();

    std::vector<std::string> critical;
    std::vector<std::string> hit;
    std::vector<std::string> threat;
    std::vector<std::string> incoming;
};

/// Matches a buff's modifiers to one hit: first the entries that change only the ability that
/// applied the buff (when the buff's source word is the hit's ability id, not 0), then the
/// entry of each key of its list, in list order (a key listed twice counts twice). Allocates
/// nothing. The list must outlive the selector.
class DamageModifierSelector final : public ValueSelector {
public:
    enum class EFamily : uint8_t { Outgoing, Incoming, Threat };
    DamageModifierSelector(EFamily family, const std::vector<std::string>& keys, uint64_t abilityId)
        : keys_(keys), abilityId_(abilityId), family_(family) {}
    void Select(const Buff& definition, uint64_t dataWord, double base, Sink sink, void* state) const override;

private:
    const std::vector<std::string>& keys_;
    uint64_t abilityId_;
    EFamily family_;
};

/// The outgoing selector over the hit keys: adds "DamageOut.BuffAbility" at values of 0 and
/// above, "HealingOut.BuffAbility" at 0 and below.
DamageModifierSelector SelectOutgoingModifiers(const std::vector<std::string>& hitKeys, uint64_t abilityId);
/// The incoming selector: "DamageIn.BuffAbility" / "HealingIn.BuffAbility" likewise.
DamageModifierSelector SelectIncomingModifiers(const std::vector<std::string>& incomingKeys, uint64_t abilityId);
/// The threat selector: "Threat.BuffAbility" at any value.
DamageModifierSelector SelectThreatModifiers(const std::vector<std::string>& threatKeys, uint64_t abilityId);
