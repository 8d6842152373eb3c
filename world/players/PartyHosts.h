#pragma once
// What the parties need of the subsystems that own ships and terrain instances, and of the
// store: one host each (core/Host.h), installed by the composition root (server/Wiring.cpp);
// tests install fakes with ScopedHost. Each implementation is safe for concurrent use.
#include <atomic>
#include <cstdint>

#include "core/Host.h"
#include "core/SharedPointer.h"

class Player_t;

namespace Database {
class WorldTables_t;
}

/// The world's tables as the party, friend and marker code writes them.
class SocialStoreHost {
public:
    virtual ~SocialStoreHost() = default;
    /// The open tables, or nullptr before the store is open (nothing is then stored).
    virtual Database::WorldTables_t* Tables() = 0;
};

/// The tables of the installed store, or nullptr.
inline Database::WorldTables_t* SocialTables() { return Host<SocialStoreHost>::Get().Tables(); }

/// The tables start-up attaches once the store is open (none before). Safe for concurrent use.
class AttachedSocialStore final : public SocialStoreHost {
public:
    /// Attaches `tables` (nullptr detaches); they outlive the attachment.
    void Attach(Database::WorldTables_t* tables) { tables_.store(tables, std::memory_order_release); }
    Database::WorldTables_t* Tables() override { return tables_.load(std::memory_order_acquire); }

private:
    std::atomic<Database::WorldTables_t*> tables_{nullptr};
};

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
