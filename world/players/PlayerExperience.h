#pragma once
// A player's experience, levels, weapon experience and currencies: what kills, quests, scripts
// and the administrators' /addxp grant. The operations run on any worker thread; each states the
// lock it expects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/characters/AtomicPlayerActionPart.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerHosts.h"

class Lockable;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;

/// The level no experience rises above.
inline constexpr uint8_t kMaxPlayerLevel = 50;

/// Experience needed to leave `level`: floor(1.1^(level - 1) × 10000).
uint32_t ExperienceToLeaveLevel(uint32_t level);
/// Weapon experience needed to leave weapon level `level`: floor(1.1^(level - 1) × 1000).
uint32_t WeaponExperienceToLeaveLevel(uint32_t level);
/// Maximum mana at `level`: floor(1500 × 1.1f^(level - 1)).
uint32_t ManaAtLevel(uint32_t level);

/// Where a gain of experience comes from, as the client is told.
struct ExperienceSource_t {
    uint64_t sourceId = 0;   // a killed character's id, a quest id, 0
    std::string text;        // shown by the client; may be empty
    uint8_t kind = 0;
    bool withoutRestBonus = false;
};

/// Adds `amount` experience (and the rest bonus unless the source forbids it) to the player's
/// current level record, with its level-ups, weapon experience and level-up effects. `held` holds
/// the player's lock; it is released before the experience packet (type 42, send queue 4) and the
/// character information go out, so the caller must not rely on holding it afterwards. `parts`
/// is the caller's batch: it is sent to the home server (with a part for this gain) when the
/// player is stored elsewhere. With `undo`, stores into it what puts the level state back.
/// False when nothing was granted (amount 0, a character of another account, out of the world);
/// the sum never wraps: a bonus that would pass 2^32 - 1 is cut.
bool AddExperience(const SharedPointer<Player_t>& player, uint32_t amount, const ExperienceSource_t& source,
                   Lockable& held, AtomicPlayerActionParts& parts, AtomicPlayerActionPart::PlayerAction* undo);

/// Trains the main-hand weapon type by `amount` (its level never above the player's; a level-up
/// fills the current ability bar, told to the player with `notify`) and lets every weapon type
/// not recently used lose as much. Under the player's lock.
void AddWeaponExperience(const SharedPointer<Player_t>& player, uint32_t amount, bool notify);

/// Raises currency `name` (created at 0) by `amount`, tells the player the new total (type 75,
/// send queue 2) and, for a player stored elsewhere, appends the new total to `parts`. Takes the
/// player's lock. False, changing nothing, when the total would pass 2^64 - 1; true otherwise
/// (an amount of 0 does nothing).
bool AddCurrency(const SharedPointer<Player_t>& player, const std::string& name, uint64_t amount,
                 AtomicPlayerActionParts& parts);

/// The experience host start-up installs: grants reach AddExperience with no source.
class PlayerExperience final : public PlayerExperienceHost {
public:
    bool CanGrantExperience() const override { return true; }
    bool AddExperience(const SharedPointer<Player_t>& player, uint32_t amount, Lockable& lock,
                       AtomicPlayerActionPart::PlayerAction& undo) override;
    void AddKillExperience(const SharedPointer<Player_t>& player, uint64_t killedId, uint32_t amount,
                           Lockable& lock) override;
};
