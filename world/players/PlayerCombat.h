#pragma once
// A player's casting and combat state: its cooldowns, the casts and channels it runs and its
// combat target. Held by the player as one record (`Player_t::combat`) and guarded by the
// player's lock. The cooldowns travel in the character state blob.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "world/players/PlayerHandle.h"

class NetworkPacket;
class TickEvent;

/// The combat record of a player.
struct PlayerCombat_t {
    /// One charge of a cooldown: when it is ready again and its full duration.
    struct CooldownCharge_t {
        TIME readyAt;
        uint32_t durationMs = 0;
    };
    /// The charges of one cooldown, earliest ready first; never empty.
    struct Cooldown_t {
        std::vector<CooldownCharge_t> charges;
    };
    /// One cooldown entry: when its current cooldown started, and its charges.
    struct Cast_t {
        TIME start;
        Cooldown_t cooldown;
    };

    /// Cooldowns by (kind: 0 global-cooldown group, 1 ability, 2 item; id).
    std::map<std::pair<uint32_t, uint64_t>, Cast_t> cooldowns;
    uint64_t combatTarget = 0; // key (object identity) of the target in `threat`; 0: none
    uint8_t abilityQueued = 0; // an ability use waits to be repeated
    // The channelled item use (while set, the hunger tick leaves food and health alone), the
    // running cast, the last cast started and the tick events of a running channel (finished
    // and cleared when a new cast starts).
    SharedPointer<TickEvent> itemChannel;
    SharedPointer<TickEvent> currentCast;
    WeakPointer<TickEvent> lastCast;
    std::vector<SharedPointer<TickEvent>> channelledTicks;
};

/// Aborts the running cast when its interval is above 1 ms: finishes it, makes an ability cast's
/// ability ready again, clears the queued flag, restarts every cooldown entry now and returns the
/// notice to send (character event 7). Otherwise, with `stopChannels`, ends the running channels;
/// empty then. The caller holds the player's lock (checked when it runs: the class is only
/// declared here) (world/players/PlayerCooldowns.cpp).
SharedPointer<NetworkPacket> AbortCast(const SharedPointer<Player_t>& player, bool stopChannels);
