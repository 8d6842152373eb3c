/*
 * Hands each call on unchanged to the Terrain member of the same name and returns that member's
 * result. The terrain comes in as the first parameter and nothing is kept between calls. No lock
 * is taken and no argument is tested on the way, so what a member requires of its caller is
 * required here too. A change to a member's parameters has to be carried through these functions
 * and the header.
 */
#include "terrain/TerrainEdits.h"

#include "terrain/Terrain.h"

namespace TerrainEdits {

// amountUsed goes on by reference and gets no starting value here.
std::pair<bool, BlockDataType> UpdateBlock(Terrain& terrain, const SharedPointer<Player_t>& player, const Cell_t& cell,
                                           const Item* item, uint64_t flags, const BlockDataType* value,
                                           uint64_t copyIndex, uint64_t instanceId, uint8_t& amountUsed,
                                           uint64_t owner) {
    return terrain.UpdateBlock(player, cell, item, flags, value, copyIndex, instanceId, amountUsed, owner);
}
// position and quests are passed as non-const references, so whatever the member writes to them
// reaches the caller.
std::pair<bool, uint64_t> SetModel(Terrain& terrain, TerrainModelPosition_t& position,
                                   const SharedPointer<VoxelModel_t>& model, const SharedPointer<const Item>& itemModel,
                                   uint64_t state, uint64_t itemId, bool force, const std::vector<uint8_t>& data,
                                   uint64_t instanceId, bool testCharacters, QuestInfo_t& quests) {
    return terrain.SetModel(position, model, itemModel, state, itemId, force, data, instanceId, testCharacters, quests);
}
bool PlaceGeneratedModels(const Terrain& terrain, FullChunk_t& buffer, const TerrainModelPosition_t& anchor,
                          const SharedPointer<VoxelModel_t>& model, const SharedPointer<const Item>& item,
                          uint64_t state, const std::vector<uint8_t>& data,
                          const std::vector<InventoryItem_t>& templateStacks, bool mayCoverProtected, bool protect,
                          bool coverProtected, bool plantsMayOverlap) {
    return terrain.PlaceGeneratedModels(buffer, anchor, model, item, state, data, templateStacks, mayCoverProtected,
                                        protect, coverProtected, plantsMayOverlap);
}
bool ChangeModelState(Terrain& terrain, const TerrainModelPosition_t& position, const ModelDesc_t& model, bool load,
                      FunctionRef<void(ModelDesc_t&)> change, uint64_t instanceId, bool viewFlag) {
    return terrain.ChangeModelState(position, model, load, change, instanceId, viewFlag);
}

} // namespace TerrainEdits
