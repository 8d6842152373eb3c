#pragma once
// The viewers of a terrain for code that knows the class by name only: each function forwards to
// the member of the same meaning, so callers that only tell the viewers of a place, drop a
// player from a model's interface or ask whether anyone is on the terrain need not include
// terrain/Terrain.h.
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"

class NetworkPacket;
class Player_t;
class Terrain;

namespace TerrainViewers {

/// As Terrain::SendPacketsToNearbyPlayers: `packet` to the viewers of the chunk that holds
/// `position`, except `excluded` (may be empty); a chunk that is not loaded gets nothing.
void SendToNearbyPlayers(Terrain& terrain, const VECTOR3<double>& position, uint64_t instanceId,
                         const SharedPointer<NetworkPacket>& packet, int queue, const SharedPointer<Player_t>& excluded);
/// As Terrain::RemovePlayerFromPositionMap: takes the player whose object is at `address` off
/// the model's entry. Takes interactionMutex.
void RemoveModelViewer(Terrain& terrain, const TerrainModelPosition_t& position, const Player_t* address,
                       uint64_t instanceId);
/// As Terrain::GetModelViewers: the players recorded with the interface of the model at
/// `position` open (some may be gone). Takes interactionMutex.
std::vector<WeakPointer<Player_t>> ModelViewers(Terrain& terrain, const TerrainModelPosition_t& position,
                                                uint64_t instanceId);
/// As Terrain::HasPlayers: whether the terrain has players on it or holding it.
bool HasPlayers(Terrain& terrain);

} // namespace TerrainViewers
