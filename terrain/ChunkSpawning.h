#pragma once
// Spawning NPCs and vehicles into the chunks of a terrain.
// Each spawn loads (or generates) the chunk of the position, creates the character through
// its owner's host (terrain/TerrainHosts.h) under the chunk's entity stripe, held
// exclusively, registers it in the chunk and shows it to the chunk's viewers (one position
// element on send queue 1, flags 0x0403 for NPCs, 0x0405 for vehicles). A failed creation
// leaves the chunk unchanged and gives an empty handle. The caller holds no stripe of this
// terrain and no character's lock.
#include <cstdint>
#include <span>
#include <string>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class Ability;
class Character_t;
class ChunkNpc;
class ChunkVehicle;
struct NpcCreation_t;
class Terrain;
struct VehicleCreation_t;

namespace ChunkSpawning {

/// A temporary (never saved) NPC made from `npc` (its faction id is set to 0, its instance id
/// to `instanceId`), owned by `owner` (may be empty). With a `hook` reference, an ability
/// and a casting character, the hook runs on the new NPC through the SpawnScriptHost (when
/// one is installed) before the chunk's stripe is released. Then, per name of
/// `summonGroups`, the new NPC joins the owner's summons of that name and, when they
/// exceed the owner's limit, the oldest one (smallest id) leaves the world.
SharedPointer<ChunkNpc> SpawnTemporaryNPC(const SharedPointer<Terrain>& terrain, NpcCreation_t npc,
                                          const SharedPointer<Character_t>& owner, uint64_t instanceId,
                                          std::span<const std::string> summonGroups, TIME callTime,
                                          const std::string& hook, const SharedPointer<const Ability>& ability,
                                          const SharedPointer<Character_t>& caster);
/// A saved NPC made from `npc`, for a scenario action: its level range is the terrain's at
/// the position (GetLevelRangeBytes), and the spawn fixes its faction id (0), parameter
/// (1000), instance id and instance value (all ones).
SharedPointer<ChunkNpc> SpawnNPC(const SharedPointer<Terrain>& terrain, NpcCreation_t npc,
                                 uint64_t instanceId);
/// A vehicle put onto the terrain at `position` from `vehicle`.
SharedPointer<ChunkVehicle> SpawnVehicle(const SharedPointer<Terrain>& terrain,
                                         const VECTOR3<double>& position, const VehicleCreation_t& vehicle,
                                         uint64_t instanceId);

} // namespace ChunkSpawning
