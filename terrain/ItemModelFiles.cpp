/*
 * Goes through all item definitions, tries to load the file of each model item that names one, and
 * logs and collects a warning for each failure.
 */
#include "terrain/ItemModelFiles.h"

#include "core/Log.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/VoxelModel.h"

std::vector<std::string> WarnOfUnloadableItemModels() {
    std::vector<std::string> warnings;
    for (const SharedPointer<const Item>& item : ItemManager::GetAllItems()) {
        // The type test comes first because the static_cast below is only valid for a model item.
        if (item->GetType() != Item::TypeModel)
            continue;
        const auto& model = static_cast<const ItemModel&>(*item);
        // An unresolvable name was reported by the item loader already.
        if (model.fileName.empty() || VoxelModel_t::Load(model.fileName))
            continue;
        std::string text = "Item " + std::to_string(model.id) + " (\"" + model.name + "\") names the model file \"" +
                           model.fileName + "\" in items.xml, which cannot be loaded; the item cannot be placed.";
        Log(LOGFILE_STARTUP, LOG_WARNING, text);
        warnings.push_back(std::move(text));
    }
    return warnings;
}
