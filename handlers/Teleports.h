#pragma once
// The client's request to beam to one of its teleporter markers (type 39).
#include <cstdint>

#include "core/SharedPointer.h"

class NetworkPacketBeamTo;
class Player_t;

/// Error codes the beam request answers (on send queue 3).
enum EBeamToError : uint32_t {
    kBeamInteracting = 703,
    kBeamInCombat = 1200,
    kBeamInInstance = 1202,
    kBeamBelowGround = 1203,
};

/// The beam request of `player`: a player in combat is refused (1200); outside the creative and
/// admin modes the target must be one of its teleporter markers (kind 1) or its party's (kind
/// 2), whose place and facing replace the packet's (no answer otherwise); then the teleport
/// starts (1202 when the player's instance holds it, 703 while it interacts with an object; the
/// other refusals are not answered). Runs on the player's job queue; the caller holds no lock.
void BeamTo(const SharedPointer<Player_t>& player, const NetworkPacketBeamTo& packet);

/// Installs the handler of type 39.
void RegisterTeleportHandlers();
