#pragma once
// The universe's side of the check of a player's movement in space: the vehicle it flies or the
// ship it pilots is found, steered one step with the flight model (world/players/
// PlayerSpaceMovement.h), kept off other ships' hulls and out of the zones it may not enter at
// speed, compared with the client's report, stored, broadcast and moved between the sectors'
// cells.
#include "world/players/PlayerSpaceMovementHost.h"

/// Installed once by the server (server/Wiring.cpp); stateless, any worker thread.
/// Lock order: the player's lock (held on entry), a vehicle's stripe, a ship's stripe; other
/// ships near the move are read one at a time before the mover's own ship stripe is taken.
class SpaceMovementCheck final : public PlayerSpaceMovementHost {
public:
    void MoveInSpace(const SharedPointer<Player_t>& player, Lockable& playerLock,
                     const NetworkPacketPlayerUniversePositionReceive& report) override;
    /// The send queue of corrections.
    static constexpr int kCorrectionQueue = 0;
    /// The kinds of moving object in a type-81 broadcast.
    static constexpr uint16_t kVehicleKind = 4;
    static constexpr uint16_t kShipKind = 6;
};
