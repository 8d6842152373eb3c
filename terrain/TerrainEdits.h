#pragma once
// Editing a terrain's cells and placed models for code that knows the class by name only (a
// dungeon's conditional terrain, an encounter's end, a quest's object, a combat object): each
// function forwards to the member of the same name, whose contract it keeps, so such callers need
// not include terrain/Terrain.h.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "terrain/TerrainRecords.h"

class Item;
class Player_t;
class Terrain;
struct InventoryItem_t;
struct VoxelModel_t;

namespace TerrainEdits {

using TerrainRecords::BlockDataType;
using TerrainRecords::Cell_t;
using TerrainRecords::FullChunk_t;
using TerrainRecords::ModelDesc_t;
using TerrainRecords::QuestInfo_t;

/// As Terrain::UpdateBlock.
std::pair<bool, BlockDataType> UpdateBlock(Terrain& terrain, const SharedPointer<Player_t>& player, const Cell_t& cell,
                                           const Item* item, uint64_t flags, const BlockDataType* value,
                                           uint64_t copyIndex, uint64_t instanceId, uint8_t& amountUsed,
                                           uint64_t owner);
/// As Terrain::SetModel.
std::pair<bool, uint64_t> SetModel(Terrain& terrain, TerrainModelPosition_t& position,
                                   const SharedPointer<VoxelModel_t>& model, const SharedPointer<const Item>& itemModel,
                                   uint64_t state, uint64_t itemId, bool force, const std::vector<uint8_t>& data,
                                   uint64_t instanceId, bool testCharacters, QuestInfo_t& quests);
/// As Terrain::PlaceGeneratedModels (into a generation buffer).
bool PlaceGeneratedModels(const Terrain& terrain, FullChunk_t& buffer, const TerrainModelPosition_t& anchor,
                          const SharedPointer<VoxelModel_t>& model, const SharedPointer<const Item>& item,
                          uint64_t state, const std::vector<uint8_t>& data,
                          const std::vector<InventoryItem_t>& templateStacks, bool mayCoverProtected, bool protect,
                          bool coverProtected, bool plantsMayOverlap);
/// As Terrain::ChangeModelState.
bool ChangeModelState(Terrain& terrain, const TerrainModelPosition_t& position, const ModelDesc_t& model, bool load,
                      FunctionRef<void(ModelDesc_t&)> change, uint64_t instanceId, bool viewFlag);

} // namespace TerrainEdits
