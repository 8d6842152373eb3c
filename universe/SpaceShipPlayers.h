#pragma once
// What the players and character creation ask of the spaceships: a character's ships for a
// hand-over or for its party, the spawn point inside a ship type, sending ships away with their owner, a loaded
// ship for atomic player actions, and the starter ship of a new character.
#include "records/Characters.h"
#include "world/players/PartyHosts.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerTalents.h"

/// Installed by the composition root for PlayerShipsHost and Database::StarterShipHost. Safe for
/// concurrent use: it keeps no state; the ships are read under their stripe locks.
class SpaceShipPlayers final : public PlayerShipsHost, public Database::StarterShipHost {
public:
    std::vector<HandOverShip_t> ShipsOf(Player_t& player) override;
    /// The first kind-0 record of the type's terrain file by name; (0, 0, 0) for a type without
    /// one; empty for an unknown type.
    std::optional<VECTOR3<double>> SpawnPointOf(uint64_t shipType) override;
    void SendShipsAway(Player_t& player) override;
    SharedPointer<AtomicSpaceShip> FindLoadedSpaceShip(uint64_t shipId) override;
    SharedPointer<Entity> FindLoadedSpaceShipEntity(uint64_t shipId) override;
    SharedPointer<PlayerShip> LoadSpaceShip(uint64_t shipId) override;
    void SaveSpaceShipsOf(uint64_t characterId, uint64_t groupId) override;
    /// Each ship (but `except`) advanced under its stripe lock (SpaceShip::AdvanceCourse) and
    /// moved between the sector cells; for the ship the player stands in, the player leaves the
    /// universe when the ship goes under way, and when it arrives at an object the arrival is
    /// queued (priority 3, ShipArrivalHost) and the player is placed there again once the ship
    /// locks are released.
    void UpdatePlayerShips(const SharedPointer<Player_t>& player, double universeTime,
                           const SharedPointer<PlayerShip>& except) override;
    /// A new ship of `shipType` parked at the start place (a clock-seeded orbit place), every
    /// module slot holding its default item at full health. Empty for an unknown type or a
    /// place that is no planet or station.
    std::optional<Database::StarterShip_t> CreateStarterShip(DatabaseWriteTransaction& transaction, uint64_t shipType,
                                                             const Database::StartPlace_t& place) override;
};

/// Installed by the composition root for OwnShipPresenceHost. Keeps no state.
class SpaceShipPresence final : public OwnShipPresenceHost {
public:
    /// The ship the player's location record names is the one whose interior the player's
    /// terrain is, and the player owns it.
    bool IsAboardOwnShip(const Player_t& player) override;
};

/// Installed by the composition root for PartyShipsHost. Keeps no state.
class SpaceShipParties final : public PartyShipsHost {
public:
    /// Each loaded ship of owner (Player, `ownerId`), in ascending id order, as its packet built
    /// and sent under the ship's stripe lock.
    void SendShipsOf(uint64_t ownerId, const SharedPointer<Player_t>& to) override;
};
