/*
 * Forwards each call to the Terrain member behind it and adds no lock, check or state of its own,
 * so whatever that member locks is locked in the caller's context.
 */
#include "terrain/TerrainViewers.h"

#include "terrain/Terrain.h"

namespace TerrainViewers {

void SendToNearbyPlayers(Terrain& terrain, const VECTOR3<double>& position, uint64_t instanceId,
                         const SharedPointer<NetworkPacket>& packet, int queue, const SharedPointer<Player_t>& excluded) {
    terrain.SendPacketsToNearbyPlayers(position, instanceId, packet, queue, excluded);
}
void RemoveModelViewer(Terrain& terrain, const TerrainModelPosition_t& position, const Player_t* address,
                       uint64_t instanceId) {
    // The address is passed on as it stands and is not followed here.
    terrain.RemovePlayerFromPositionMap(position, address, instanceId);
}
std::vector<WeakPointer<Player_t>> ModelViewers(Terrain& terrain, const TerrainModelPosition_t& position,
                                                uint64_t instanceId) {
    return terrain.GetModelViewers(position, instanceId);
}
bool HasPlayers(Terrain& terrain) { return terrain.HasPlayers(); }

} // namespace TerrainViewers
