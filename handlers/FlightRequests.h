#pragma once
// The client's request to fly the ship it stands in to a space object or to another ship
// (type 38).
#include "core/SharedPointer.h"

class NetworkPacketFlyToSpaceObject;
class Player_t;

/// The flight request of `player`: a living player aboard its own ship, which flies no course
/// that ends half a second from now or later and is not destroyed, sends it to the object the
/// packet names (arriving above the places of the player's open quests there, or of the quest
/// the packet names alone), to the object another loaded ship is at, or to a point 1000 units
/// from a ship in free space, facing it. The ship's packet goes to the player and its party
/// (queue 1); the terrain of a target object is loaded ahead and kept in the player's terrain
/// cache. Every refusal is silent. The caller holds no lock; the relay check comes first.
void FlyToSpaceObject(const SharedPointer<Player_t>& player, NetworkPacketFlyToSpaceObject& packet);

/// Installs the handler of type 38.
void RegisterFlightRequestHandlers();
