#pragma once
// The players of a terrain: coming onto it, leaving it, the chunks they hold and view, and the
// model interactions they end. Each takes a handle of the terrain, so it may run for a player
// whose current terrain is another one. The player is reached through the TerrainPlayerHost
// (terrain/TerrainPlayerHost.h). Lock order: the player's lock before playersMutex; a chunk answer
// takes the chunk's load stripe first, the player's lock only after the chunk map lock and the
// block stripe.
#include <cstdint>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class Item;
class NetworkPacket;
class Player_t;
class Terrain;
class TerrainEffect;

namespace TerrainPresence {

using TerrainRecords::ChunkKey_t;
using TerrainRecords::PhaseSet_t;

/// The player comes onto the terrain: the markers are told, and a player in the world (or
/// entering it) joins `players` and leaves `leavingPlayers`, then gets the saved globals.
void AddPlayer(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player);
/// The player holds the terrain without being on it (its current terrain is another one):
/// it moves to `leavingPlayers` and its chunks here are released.
void MarkPlayerLeaving(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player);
/// The player no longer holds the terrain (unless it stands on it); an empty terrain does nothing.
void RemovePlayer(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player);
/// Ends the player's interaction with the model at `position` (a finished teleport, or the
/// player's own request): frees the spot `interactionType` the player holds there and, with
/// `notify`, tells the viewers of the model's chunk later. The model item the player used, or
/// empty when the player held no such spot (or there is no terrain). Takes interactionMutex
/// alone, so the caller may hold the player's lock.
SharedPointer<const Item> StopInteractingWithModel(const SharedPointer<Terrain>& terrain,
                                                   const TerrainModelPosition_t& position,
                                                   const SharedPointer<Player_t>& player,
                                                   uint32_t interactionType, bool notify,
                                                   uint64_t instanceId);
/// The player takes the first free of `spotCount` spots of the model at `position`: its index,
/// or -1 when it holds one of the model's spots already, none is free or the count is 0.
/// Takes interactionMutex alone, so the caller may hold the player's lock.
int64_t ClaimInteractionSpot(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position,
                             const SharedPointer<Player_t>& player, uint64_t spotCount,
                             const SharedPointer<const Item>& item, uint64_t instanceId);
/// When the player still holds `spot` of the model, tells the viewers of the model's chunk that
/// it uses it (type 72). The caller holds no lock of the player's.
void BeginModelInteraction(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position,
                           const SharedPointer<Player_t>& player, uint64_t spot, uint64_t instanceId);
/// Appends the live players of `players` to `out`, in ascending player id. (Out-parameter:
/// the player's class is not known here, so the terrain cannot drop a list of its handles.)
void GetPlayers(const SharedPointer<Terrain>& terrain, std::vector<SharedPointer<Player_t>>& out);
/// The answer to a chunk request: the chunk is loaded as far as the answer needs, the player
/// joins its terrainReceivers and is sent the chunk's edits (type 28), the terrain kind's
/// generated data and the closing echo (type 8), on send queue kChunkAnswerQueue. A
/// misaligned key is not answered. False, with nothing sent, when the player would hold
/// more than `maxHeldChunks` chunks of the terrain.
bool SendChunkToPlayer(const SharedPointer<Terrain>& terrain, const ChunkKey_t& key,
                       const SharedPointer<Player_t>& player, uint32_t maxHeldChunks = UINT32_MAX);
/// The client's release of a chunk: the player leaves its terrainReceivers, and a chunk left
/// without receivers of either kind gets its removal event.
void ReleaseChunkForPlayer(const SharedPointer<Terrain>& terrain, const ChunkKey_t& key, uint64_t instanceId,
                           const SharedPointer<Player_t>& player);
/// The player's chunk changed (the old key (-1, -1) when it had none): it views the 3 x 3
/// chunks around its new chunk (those not loaded through a job) and none it left; `packet`
/// (may be empty) goes to the viewers around; the effects of its new area it stands in
/// are appended to `effects`; a new instance drops its holds on the old instance's chunks.
void ChangePlayerChunk(const SharedPointer<Terrain>& terrain, const ChunkKey_t& oldKey, uint64_t oldInstance,
                       const ChunkKey_t& newKey, uint64_t newInstance, const SharedPointer<Player_t>& player,
                       const SharedPointer<NetworkPacket>& packet, bool sendToNewViewers,
                       const VECTOR3<double>& position, const VECTOR3<double>& extents,
                       const PhaseSet_t& oldPhases, const PhaseSet_t& newPhases,
                       std::vector<SharedPointer<TerrainEffect>>& effects);
/// The player's phase set changed (`removed` replaced by `added`): the NPCs of the loaded
/// chunks around it that become visible are shown to it, those that become hidden are named
/// as gone, at once or `delayMs` later (then without those visible again by that time).
void ChangePlayerPhase(const SharedPointer<Player_t>& player, uint64_t removed, uint64_t added,
                       uint32_t delayMs);
/// Calls `visit` with each player on the terrain (`players`) that still exists, without any
/// terrain lock; players that come onto the terrain meanwhile are not visited.
void ForEachPlayer(const SharedPointer<Terrain>& terrain, FunctionRef<void(const SharedPointer<Player_t>&)> visit);
/// Takes the player off the receivers of every loaded chunk; a chunk left without receivers
/// gets a removal. Stops as soon as the player is found active on the terrain.
void ReleasePlayerChunks(const WeakPointer<Terrain>& terrain, uint64_t playerId,
                         const WeakPointer<Player_t>& player);

} // namespace TerrainPresence
