#pragma once
// What the parties need of the subsystems that own ships and terrain instances: one host each
// (core/Host.h), installed by the composition root (server/Wiring.cpp); tests install fakes with
// ScopedHost. Each implementation is safe for concurrent use.
#include <cstdint>

#include "core/Host.h"
#include "core/SharedPointer.h"

class Player_t;

/// The spaceships of party members, as a member who joins or arrives sees them.
class PartyShipsHost {
public:
    virtual ~PartyShipsHost() = default;
    /// Sends `to` every loaded spaceship owned by character `ownerId` (send queue 2), each read
    /// under its ship stripe lock. Called under a party's stripe lock.
    virtual void SendShipsOf(uint64_t ownerId, const SharedPointer<Player_t>& to) = 0;
};

/// The terrain instances a party shares.
class PartyInstanceHost {
public:
    virtual ~PartyInstanceHost() = default;
    /// Under the instance's stripe lock: the party of instance `instanceId` becomes `partyId`
    /// when it has none. Nothing for an instance that does not exist.
    virtual void AdoptParty(uint64_t instanceId, uint64_t partyId) = 0;
    /// Under the instance's stripe lock: the instance's party becomes none when it is `partyId`.
    virtual void ReleaseParty(uint64_t instanceId, uint64_t partyId) = 0;
    /// Takes `player` (whose lock the caller holds) out of the terrain instance it is in.
    virtual void ExitTerrainInstance(const SharedPointer<Player_t>& player) = 0;
};
