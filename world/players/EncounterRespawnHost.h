#pragma once
// What a player's respawn asks of the encounters of terrain instances.
#include <cstdint>

class Player_t;

/// Installed by the composition root; safe for concurrent use. The caller holds the player's
/// lock; the answer takes the instance's lock stripe.
class EncounterRespawnHost {
public:
    virtual ~EncounterRespawnHost() = default;
    /// Whether an engaged encounter of instance `instanceId` counts `player` among its
    /// participants; false when the instance does not exist.
    virtual bool HoldsParticipant(uint64_t instanceId, const Player_t& player) = 0;
};
