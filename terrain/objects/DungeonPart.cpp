/*
 * Turns the XML of a dungeon part into an InternalObjectDungeon through two callbacks packed in a
 * CombinedPartReader_t. The make callback builds the part with its Encounter, and readExtra then
 * adds one child element at a time to that part's lists. Fill elements also go through the item
 * lookup to turn a material name or item id into a block value. Child elements with other names
 * are ignored.
 */
#include "terrain/objects/DungeonPart.h"

#include <pugixml.hpp>

#include "items/Item.h"
#include "terrain/objects/TerrainObjectValues.h"

namespace {

// Returns `previous` when the lookup is empty, finds nothing or finds an item that is not a block,
// so a bad value never overwrites a material already resolved. The type check must stay ahead of
// the static_cast to ItemBlock.
uint32_t DungeonFillMaterial(std::string_view text, uint32_t previous,
                             const std::function<SharedPointer<const Item>(uint64_t)>& itemLookup) {
    if (text == "Air") return 0;
    if (text == "Barrier") return InternalObjectDungeon::kBarrierMaterial;
    const SharedPointer<const Item> item = itemLookup ? itemLookup(ObjectValues::ToU64(text)) : nullptr;
    if (!item || item->GetType() != Item::TypeBlock) return previous;
    const auto& block = static_cast<const ItemBlock&>(*item);
    return uint32_t(block.blockId) | block.blockKind;
}

void ReadDungeonPartChild(InternalObjectDungeon& part, const pugi::xml_node& child,
                          const std::function<SharedPointer<const Item>(uint64_t)>& itemLookup) {
    using ObjectValues::Last;
    using ObjectValues::String;
    const std::string_view name = child.name();
    if (name == "playerSpawnInside") {
        part.insideSpawns.push_back({String(Last(child, "Name")), String(Last(child, "Condition"))});
    } else if (name == "playerSpawnOutside") {
        InternalObjectDungeon::OutsideSpawn_t spawn{String(Last(child, "Name"))};
        // Walks the attributes in order, so with several Type attributes the last recognised one
        // wins; an unknown value leaves the type as it was.
        for (pugi::xml_attribute a : child.attributes()) {
            if (std::string_view(a.name()) != "Type") continue;
            if (std::string_view(a.value()) == "Vehicle") spawn.Type = InternalObjectDungeon::OutsideVehicle;
            else if (std::string_view(a.value()) == "Player") spawn.Type = InternalObjectDungeon::OutsidePlayer;
        }
        part.outsideSpawns.push_back(std::move(spawn));
    } else if (name == "portal" || name == "followerMovementThreshold") {
        auto& list = name == "portal" ? part.portals : part.followerMovementThresholds;
        // Unlike the Last lookups, this adds one entry for each Name attribute, so a single
        // element can name several.
        for (pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "Name") list.emplace_back(a.value());
    } else if (name == "fill") {
        // Material starts at 0, the same value as Air, so a fill whose material never resolves is
        // still stored, as 0.
        InternalObjectDungeon::Fill_t fill{0, String(Last(child, "Condition")), String(Last(child, "Name"))};
        for (pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "Material") fill.Material = DungeonFillMaterial(a.value(), fill.Material, itemLookup);
        // Liquids carry their full level in these bits.
        if ((fill.Material & 0xE0000000) == 0x40000000) fill.Material |= 0x17E0;
        part.fills.push_back(std::move(fill));
    } else if (name == "lootModel") {
        part.lootModels.push_back({ObjectValues::U64(Last(child, "ItemID"), 0), String(Last(child, "Name"))});
    } else if (name == "effect") {
        part.effects.push_back({ObjectValues::U64(Last(child, "ID"), ~uint64_t(0)), String(Last(child, "Condition")),
                                String(Last(child, "Name"))});
    } else if (name == "activate") {
        part.activations.push_back({String(Last(child, "Condition")), String(Last(child, "Name"))});
    } else if (name == "encounterSpawn") {
        // Elements sharing a Name collect their Types under one key, in reading order and with
        // duplicates kept.
        part.encounterSpawns[String(Last(child, "Name"))].push_back(String(Last(child, "Type")));
    }
}

} // namespace

CombinedPartReader_t MakeDungeonPartReader(std::function<SharedPointer<const Item>(uint64_t)> itemLookup) {
    CombinedPartReader_t reader;
    reader.make = [](uint64_t id, bool checkBiome, const pugi::xml_node& object) -> std::shared_ptr<InternalObject_t> {
        return std::make_shared<InternalObjectDungeon>(id, checkBiome,
                                                       ObjectValues::String(ObjectValues::Last(object, "Encounter")));
    };
    reader.readExtra = [lookup = std::move(itemLookup)](InternalObject_t& part, const pugi::xml_node& child) {
        // The cast is unchecked: `part` must come from this reader's make callback.
        ReadDungeonPartChild(static_cast<InternalObjectDungeon&>(part), child, lookup);
    };
    return reader;
}
