#pragma once
// What the ships' tick, damage and upkeep send to the players around a ship.
#include <cstdint>

#include "core/SharedPointer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"

namespace ShipNearby {

/// The character events of ship combat.
inline constexpr uint8_t kEnteredCombat = 16;
inline constexpr uint8_t kLeftCombat = 17;

/// Where the cells hold the ship, as its packets are addressed; read under its stripe lock.
inline SpaceShip::CellPlace_t PlaceOf(const SpaceShip& ship) { return ship.GetCellPlace(); }

/// Sends `packet` (nothing when empty) to the players near `place`, on send queue 0. Called
/// without ship locks.
inline void Send(const SharedPointer<NetworkPacket>& packet, const SpaceShip::CellPlace_t& place) {
    if (packet)
        Universe::SendPacketToNearbyPlayers(packet, 0, place.key, place.position, 0);
}

/// A combat event (entered or left) about one ship.
inline SharedPointer<NetworkPacket> CombatEvent(uint8_t code, uint64_t shipId) {
    return SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(code, shipId));
}

} // namespace ShipNearby
