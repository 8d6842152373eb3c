/*
 * Answers the generators' questions about species and model items from the game's registries,
 * turning each model's extents into a whole-number box. The default lookup holds no data of its
 * own, so one shared instance serves every caller.
 */
#include "game/quests/generation/QuestEntityLookup.h"

#include <cmath>

#include "core/Random.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/VoxelModel.h"
#include "world/npcs/definitions/Species.h"

// Rounding up keeps the box from being smaller than the model: an extent of 0.3 gives 1.2 and so
// 2, while exactly 0.5 stays 2.
VECTOR3<int64_t> QuestModelBox(const VECTOR3<double>& extents) {
    return {int64_t(std::ceil(extents.x * 4.0)), int64_t(std::ceil(extents.y * 4.0)),
            int64_t(std::ceil(extents.z * 4.0))};
}

namespace {

class RegistryEntityLookup final : public QuestEntityLookup_t {
public:
    QuestEntityModel_t Species(uint64_t id) const override {
        QuestEntityModel_t result;
        const SharedPointer<const ::Species> species = ::Species::GetSpecies(id);
        if (!species)
            return result;
        const SharedPointer<VoxelModel_t> model = species->GetModel();
        // The result starts as NoEntity, so a species without a model needs its own answer; its
        // box stays zero.
        if (!model) {
            result.found = EQuestEntityFound::NoModel;
            return result;
        }
        result.found = EQuestEntityFound::Found;
        result.box = QuestModelBox(model->Extents);
        result.hasVariationSlots = !species->modelVariations.empty();
        return result;
    }
    QuestEntityModel_t ModelItem(uint64_t id) const override {
        QuestEntityModel_t result;
        const SharedPointer<const Item> item = ItemManager::GetItem(id);
        // The type has to be tested before the static_cast below, which checks nothing itself. An
        // item of another type counts as NoEntity, just like a missing one.
        if (!item || item->GetType() != Item::TypeModel)
            return result;
        const auto& modelItem = static_cast<const ItemModel&>(*item);
        // The item loader has resolved the file name under the data folder already.
        const SharedPointer<VoxelModel_t> model =
            modelItem.fileName.empty() ? SharedPointer<VoxelModel_t>() : VoxelModel_t::Load(modelItem.fileName);
        if (!model) {
            result.found = EQuestEntityFound::NoModel;
            return result;
        }
        result.found = EQuestEntityFound::Found;
        result.box = QuestModelBox(model->Extents);
        return result;
    }
    bool ItemExists(uint64_t id) const override { return bool(ItemManager::GetItem(id)); }
    std::array<uint64_t, 2> RandomVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const override {
        const SharedPointer<const ::Species> species = ::Species::GetSpecies(speciesId);
        // An unknown species returns before the generator is passed on, so it uses up no random
        // draw.
        if (!species)
            return {0, 0};
        const ModelVariationValue value = GetRandomModelVariation(*species, rng);
        return {value.high, value.low};
    }
};

} // namespace

const QuestEntityLookup_t& DefaultQuestEntityLookup() {
    static const RegistryEntityLookup lookup;
    return lookup;
}
