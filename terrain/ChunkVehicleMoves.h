#pragma once
// Vehicles entering, leaving and moving between the chunks of a terrain. Each takes the chunk
// stripes (ascending address), then the vehicle's own lock; packets go on queue 1 to the chunk's
// viewers, whatever their phases (vehicles are seen in all).
#include "core/SharedPointer.h"
#include "terrain/TerrainRecords.h"

class ChunkVehicle;
class NetworkPacket;
class Terrain;

namespace ChunkVehicleMoves {

using TerrainRecords::ChunkKey_t;

/// Files the vehicle into the chunk (complete, loaded; nothing otherwise) when it stands on
/// this terrain; when it was not filed there yet, `announcement` (may be empty) goes to the
/// chunk's viewers.
void AddVehicleToChunk(Terrain& terrain, const ChunkKey_t& key, uint64_t instanceId,
                       const SharedPointer<ChunkVehicle>& vehicle,
                       const SharedPointer<NetworkPacket>& announcement);
/// Takes the vehicle out of the chunk (complete, loaded; nothing otherwise) and tells the
/// chunk's viewers it left, also when it was not filed there.
void RemoveVehicleFromChunk(Terrain& terrain, const ChunkKey_t& key, uint64_t instanceId,
                            const SharedPointer<ChunkVehicle>& vehicle);
/// A vehicle moved from (oldKey, oldInstance) to (newKey, newInstance): both chunks are
/// loaded when missing; on a chunk change it leaves the old chunk and joins the new one
/// when it still stands on this terrain. With an `update`: sent to the new chunk's viewers
/// when `sendUpdate`, and on a chunk change the viewers of the old chunk who do not view the
/// new one are told it left. Without an update nothing is sent.
void MoveVehicleToChunk(Terrain& terrain, const ChunkKey_t& oldKey, uint64_t oldInstance,
                        const ChunkKey_t& newKey, uint64_t newInstance,
                        const SharedPointer<ChunkVehicle>& vehicle, const SharedPointer<NetworkPacket>& update,
                        bool sendUpdate);

} // namespace ChunkVehicleMoves
