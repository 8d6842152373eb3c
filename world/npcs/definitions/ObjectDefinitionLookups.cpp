/*
 * Answers the lookups of the terrain readers by passing them on to the static item, species and
 * loot registries. The class keeps no state, so its answers depend on those registries being
 * filled first.
 */
#include "world/npcs/definitions/ObjectDefinitionLookups.h"

#include <pugixml.hpp>

#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/VoxelModel.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"

SharedPointer<const Item> ObjectDefinitionLookups::GetItem(uint64_t id) { return ItemManager::GetItem(id); }

std::optional<int32_t> ObjectDefinitionLookups::FindSpawnableSpecies(uint64_t id) {
    const SharedPointer<const Species> species = Species::GetSpecies(id);
    // An unknown id and a species whose model cannot be had give the same nullopt.
    if (!species || !species->GetModel()) return std::nullopt;
    return species->GetAttitude();
}

bool ObjectDefinitionLookups::IsLoadableModelItem(uint64_t id) {
    const SharedPointer<const Item> item = ItemManager::GetItem(id);
    // This type test must come before the static_cast below, which checks nothing at run time.
    if (!item || item->GetType() != Item::TypeModel) return false;
    const auto& model = static_cast<const ItemModel&>(*item);
    return !model.fileName.empty() && VoxelModel_t::Load(model.fileName);
}

std::shared_ptr<const LootList_t> ObjectDefinitionLookups::ParseLootList(const pugi::xml_node& element) {
    return std::make_shared<const LootList_t>(LootTable::ParseLootList(element));
}
