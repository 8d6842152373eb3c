#pragma once
// What one terrain cell contributes to a collision query: its solid boxes, tagged shape records
// for moving boxes, liquid volumes, damaging cells and breathable air. The callbacks read the
// block tables of the item loader (immutable after start-up) and the model record they are given;
// they run on the thread of the query and append to the caller's list.
//
// Meaning of a block value to collision (kind = top three bits, level = bits 5-8 + 1):
//   kinds 1, 3, 4 and kind 6 with low five bits 0: a solid full cell;
//   kind 6 with low five bits 1: a damaging cell (only CollectDamagingBlockBoxes sees it);
//   kind 5: a solid partial cell level/32 units high, resting on the cell's floor;
//   kind 2: liquid level/32 high; with both bits of 0x1200 it collides like kind 5;
//   kind 0: empty; with bit 0x400 it holds breathable air.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "physics/Collision.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class Player_t;

/// A shape a cell contributes to the movement of a box.
struct CollisionEntry {
    CollisionAABB box;
    uint64_t medium = 0;    ///< ground-type index of the movement medium; 0 for none
    double distance = 0.0;  ///< the mover's sort key; the callbacks write 0
    std::string name;       ///< empty for a solid shape; "Ladder", "BreathableAir" or a model box's name
    TerrainModelPosition_t modelPosition{}; ///< the model's position, or the cell's with index -1
    TerrainRecords::BlockDataType block = 0;
};

/// The player form: also carries the quest map of the model the shape belongs to.
struct PlayerCollisionEntry : CollisionEntry {
    TerrainRecords::QuestInfo_t questInfo;
};

/// A liquid a cell holds: its volume, its movement medium and the block value.
struct LiquidVolume_t {
    CollisionAABB box;
    uint64_t medium = 0;
    TerrainRecords::BlockDataType block = 0;
};

namespace Physics {

/// Quest id -> model cell (wrapped) -> the objectives of the quest model touched there.
using QuestContacts_t =
    std::map<uint64_t, std::map<TerrainRecords::Cell_t, std::map<uint16_t, TerrainQuestSpawnInfo::NpcQuestInfo_t>>>;

/// Whether a cell of value `block` holding no model gives nothing to any rule here: no shape,
/// no liquid, no damage and no breathable air (kind 0 without the breathable-air bit).
inline bool IsEmptySpace(TerrainRecords::BlockDataType block) { return (block >> 29) == 0 && (block & 0x400) == 0; }

/// The box of a whole cell.
inline CollisionAABB CellBox(const TerrainRecords::Cell_t& cell) {
    return {{double(cell.x) * 0.5 + 0.25, double(cell.y) * 0.5 + 0.25, double(cell.z) * 0.5 + 0.25},
             {0.25, 0.25, 0.25}};
}

/// The position of a plain cell in a shape record: its column, its height, model index -1.
inline TerrainModelPosition_t CellPosition(const TerrainRecords::Cell_t& cell) {
    TerrainModelPosition_t p;
    p.x = cell.x;
    p.z = cell.z;
    p.y = int32_t(cell.y);
    p.index = -1;
    return p;
}

/// Whether a player sees a model in its quest view (then the model shows its state 2). The
/// players install it (server/Wiring.cpp); asked from any thread that collides a player's box.
class QuestModelViewHost {
public:
    virtual ~QuestModelViewHost() = default;
    /// (player, terrain, model record, the model's quest map, time, false).
    virtual bool SeesQuestView(const Player_t& player, const Terrain& terrain, const TerrainRecords::ModelInfo_t& model,
                               const TerrainRecords::QuestInfo_t& quests, TIME time, bool flag) const = 0;
};
/// The model state (0 or 2) `player` sees of `model` (QuestModelViewHost); 0 without a player.
uint32_t GetModelStateSeenBy(const SharedPointer<Player_t>& player, const Terrain& terrain,
                             const TerrainRecords::ModelInfo_t& model, TIME time);

// The cell callbacks. All take (terrain, cell, block value, model record or null, player or
// empty, time, output list) and append to the list. Cells are unwrapped (in the frame of the
// query); a model's origin is placed through the terrain's wrapped column difference.

/// Bare boxes of everything solid, for rays, lines of sight and beams. Models show the state
/// the player sees; their named boxes are not solid here.
void CollectBlockBoxes(const Terrain* terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType& block,
                       const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& player, TIME time,
                       std::vector<CollisionAABB>& out);
/// Shape records for the movement of dropped items, NPCs and vehicles; models in state 0.
void CollectBlockShapes(const Terrain* terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType& block,
                        const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& player, TIME time,
                        std::vector<CollisionEntry>& out);
/// Shape records for player movement: models in the state the player sees, with their quest maps.
void CollectPlayerBlockShapes(const Terrain* terrain, const TerrainRecords::Cell_t& cell,
                              const TerrainRecords::BlockDataType& block, const TerrainRecords::ModelInfo_t* model,
                              const SharedPointer<Player_t>& player, TIME time,
                              std::vector<PlayerCollisionEntry>& out);
/// The liquid volume of a kind-2 cell that does not collide as a partial cell.
void CollectLiquidVolumes(const Terrain* terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType& block,
                          const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>& player, TIME time,
                          std::vector<LiquidVolume_t>& out);
/// The full-cell box of a damaging cell (kind 6, low five bits 1).
void CollectDamagingBlockBoxes(const Terrain* terrain, const TerrainRecords::Cell_t& cell,
                               const TerrainRecords::BlockDataType& block, const TerrainRecords::ModelInfo_t* model,
                               const SharedPointer<Player_t>& player, TIME time, std::vector<CollisionAABB>& out);

/// Adds the quest map of `entry` to `contacts` under the entry's model cell wrapped by the
/// terrain; a cell already present under a quest keeps the objectives first recorded.
void AddQuestModelContact(const Terrain& terrain, const PlayerCollisionEntry& entry, QuestContacts_t& contacts);

} // namespace Physics
