// The readers of "road", "field", "cave" and "connection" definitions.
#include <pugixml.hpp>

#include "core/Modify.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectReaders.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/objects/TerrainObjectValues.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/VoxelModel.h"

namespace {

// Returning the fallback for an absent attribute lets callers pass the current value, so an
// element that leaves an attribute out keeps what an earlier element or the default set.
VECTOR3<int64_t> SmallObjectTriple(const pugi::xml_attribute& a, const VECTOR3<int64_t>& fallback) {
    return a ? ParseInt64Triple(a.value()) : fallback;
}

// Works on each axis alone, so the result can mix both inputs: {0, -3, 2} and {1, 0, -4} give {0,
// -3, -4}.
VECTOR3<int64_t> SmallObjectMin(const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
VECTOR3<int64_t> SmallObjectMax(const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

} // namespace

// Turns an item into a block value, with 0 as the answer for no item, an item that is no block,
// and a block that is not solid. The readers below test for that 0 to reject a definition or skip
// a material.
uint32_t SolidBlockValueOf(const SharedPointer<const Item>& item) {
    if (!item || item->GetType() != Item::TypeBlock) return 0;
    const auto& block = static_cast<const ItemBlock&>(*item);
    return block.blockKind == ItemBlock::kKindSolid ? uint32_t(block.blockId) + ItemBlock::kKindSolid : 0;
}

namespace {

/// The biome keys a column of the biome can have: the address of each version of a planet
/// biome, or of an object's own biome.
std::vector<uint64_t> BiomeKeysOf(const BiomeIdentifier& identifier) {
    // The keys are addresses, so they hold only while the biome objects stay where they are. An
    // identifier of neither derived type yields an empty list.
    std::vector<uint64_t> keys;
    const auto key = [](const void* biome) { return uint64_t(reinterpret_cast<uintptr_t>(biome)); };
    if (const auto* planet = dynamic_cast<const BiomeIdentifierWithVersions*>(&identifier))
        for (const auto& [version, biome] : planet->versions) keys.push_back(key(&biome));
    else if (const auto* own = dynamic_cast<const BiomeIdentifierWithBiome*>(&identifier))
        keys.push_back(key(const_cast<BiomeIdentifierWithBiome*>(own)->GetBiome()));
    return keys;
}

} // namespace

// Needs a non-zero width and a solid default block, otherwise there is no road. The road is
// returned before its biome materials are known: the deferred actions queued here fill its two
// maps later, so nothing may rely on them until those actions have run.
SharedPointer<const TerrainObject> ReadRoadTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                         TerrainObjectReadContext_t& context) {
    // The width has a usable default but the block has none, so a definition without a solid
    // DefaultMaterial is rejected.
    uint32_t width = 2, defaultBlock = 0;
    for (pugi::xml_node properties : element.children("properties")) {
        // The width read so far is the fallback, so a second properties element without Width does
        // not reset it to 2.
        width = ObjectValues::U32(ObjectValues::Last(properties, "Width"), width);
        if (auto a = ObjectValues::Last(properties, "DefaultMaterial"))
            defaultBlock = SolidBlockValueOf(context.item(ObjectValues::ToU64(a.value())));
    }
    if (width == 0 || defaultBlock == 0) return nullptr;
    // This pointer is to a non-const road because the deferred actions still have to write to it
    // after the caller has received it as const.
    SharedPointer<TerrainObjectRoad> road(new TerrainObjectRoad(id, uint8_t(width), defaultBlock));
    for (pugi::xml_node material : element.children("materialInBiome")) {
        const uint32_t block =
            SolidBlockValueOf(context.item(ObjectValues::U64(ObjectValues::Last(material, "ItemID"), 0)));
        // A material that does not resolve to a solid block is skipped alone; the road and its
        // other materials stay.
        if (block == 0) continue;
        // Biomes that objects further on in the file provide are registered only once the whole
        // file is read.
        context.generator.AddDeferredAction([road, block, biome = ObjectValues::String(ObjectValues::Last(material, "Biome"))] {
            // The lookup can fail, and a name without a biome then adds nothing. On success the
            // same block is filed twice, by the address of each biome and by the identifier, which
            // is moved and so has to be used last.
            if (std::shared_ptr<const BiomeIdentifier> found = FindBiomeByName(biome)) {
                for (uint64_t key : BiomeKeysOf(*found)) road->materialsByBiomeKey.emplace(key, block);
                road->materialsByBiome.emplace(std::move(found), block);
            }
        });
    }
    return road;
}

// Gathers ground, size ranges and plants from child elements in any order, and validates the whole
// only after the loop. A plant that fails its own checks is left out without rejecting the field,
// unless no plant remains.
SharedPointer<const TerrainObject> ReadFieldTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                          TerrainObjectReadContext_t& context) {
    using ObjectValues::Last;
    // These defaults pass the range checks below, so the width and depth elements are optional.
    uint16_t widthMin = 16, widthMax = 32, depthMin = 16, depthMax = 32;
    uint32_t ground = 0;
    std::vector<TerrainObjectField::FieldPlant_t> plants;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "ground") {
            // A later ground element with a Material replaces the earlier value even when it
            // resolves to 0, which then rejects the field.
            if (auto a = Last(child, "Material")) ground = SolidBlockValueOf(context.item(ObjectValues::ToU64(a.value())));
        } else if (name == "width" || name == "depth") {
            // The references pick the pair to change, so one branch serves both elements. A bound
            // that is not given keeps its value: a width element with only Max="40" leaves the
            // range at 16 to 40.
            uint16_t& min = name == "width" ? widthMin : depthMin;
            uint16_t& max = name == "width" ? widthMax : depthMax;
            min = uint16_t(ObjectValues::U32(Last(child, "Min"), min));
            max = uint16_t(ObjectValues::U32(Last(child, "Max"), max));
        } else if (name == "plant") {
            TerrainObjectField::FieldPlant_t plant;
            plant.item = ObjectValues::U64(Last(child, "ItemID"), 0);
            // This is a relative weight at first; the division after the loop turns it into a
            // share of all accepted plants.
            plant.probability = ObjectValues::Double(Last(child, "Probability"), 1.0);
            // Row and column widths must be non-zero to pass the test below, hence the default of
            // 1. Path widths may stay 0.
            plant.RowWidth = uint16_t(ObjectValues::U32(Last(child, "RowWidth"), 1));
            plant.ColumnWidth = uint16_t(ObjectValues::U32(Last(child, "ColumnWidth"), 1));
            plant.PathRowWidth = uint16_t(ObjectValues::U32(Last(child, "PathRowWidth"), 0));
            plant.PathColumnWidth = uint16_t(ObjectValues::U32(Last(child, "PathColumnWidth"), 0));
            if (auto a = Last(child, "SpawnName")) plant.SpawnName = a.value();
            const SharedPointer<const Item> item = context.item(plant.item);
            const bool model = item && item->GetType() == Item::TypeModel;
            // The type test has to come before the cast to ItemModel. Both probability comparisons
            // are false for NaN, so only real weights above 0 and up to 1 get through, and that
            // keeps the later sum positive.
            if (model && plant.probability > 0 && plant.probability <= 1 && plant.RowWidth != 0 && plant.ColumnWidth != 0) {
                // A model that does not load keeps the plant: a placement that draws it places nothing.
                const auto& itemModel = static_cast<const ItemModel&>(*item);
                // The item loader keeps the model's file name resolved in the game data already.
                if (!itemModel.fileName.empty())
                    plant.model = VoxelModel_t::Load(itemModel.fileName);
                plant.definition = item;
                plants.push_back(std::move(plant));
            }
        }
    }
    // Both ranges must be strictly increasing: 20 to 20 is refused, 20 to 21 is accepted. With the
    // maximum below 256, every accepted size fits in 8 bits.
    if (plants.empty() || widthMin == 0 || depthMin == 0 || widthMax >= 256 || depthMax >= 256 ||
        widthMin >= widthMax || depthMin >= depthMax || ground == 0)
        return nullptr;
    // Scales the weights to add up to 1: weights 1, 1 and 0.5 sum to 2.5 and become 0.4, 0.4 and
    // 0.2. The list is not empty here and each weight is positive, so the divisor cannot be 0.
    double sum = 0;
    for (const auto& plant : plants) sum += plant.probability;
    for (auto& plant : plants) plant.probability /= sum;
    return SharedPointer<const TerrainObject>(
        new TerrainObjectField(id, widthMin, widthMax, depthMin, depthMax, ground, std::move(plants)));
}

// Starts from a complete default cave, so a definition without a size element is valid. Limits are
// checked once all size elements are read, since a later one may still change them.
SharedPointer<const TerrainObject> ReadCaveTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                         TerrainObjectReadContext_t&) {
    VECTOR3<int64_t> min{90, 90, 90}, max{150, 150, 150};
    VECTOR3<double> frequency{1.0, 1.0, 1.0};
    for (pugi::xml_node size : element.children("size")) {
        // Each bound falls back to its current value, so Min and Max may come from different size
        // elements.
        min = SmallObjectTriple(ObjectValues::Last(size, "Min"), min);
        max = SmallObjectTriple(ObjectValues::Last(size, "Max"), max);
        if (auto a = ObjectValues::Last(size, "Frequency")) {
            // The three factors are parsed as floats and then widened; without the attribute each
            // axis keeps its current factor.
            const VECTOR3<float> f = ParseVector3f(a.value());
            frequency = {double(f.x), double(f.y), double(f.z)};
        }
    }
    // Equal bounds are allowed, which fixes the size on that axis.
    if (min.x > max.x || min.y > max.y || min.z > max.z) return nullptr;
    // With min not above max on each axis, testing the smallest minimum and the largest maximum
    // bounds all six numbers to 10 to 1024. The narrowing to int32_t below therefore loses
    // nothing.
    if (std::min({min.x, min.y, min.z}) < 10 || std::max({max.x, max.y, max.z}) > 1024) return nullptr;
    return SharedPointer<const TerrainObject>(new TerrainObjectCave(
        id, {int32_t(min.x), int32_t(min.y), int32_t(min.z)}, {int32_t(max.x), int32_t(max.y), int32_t(max.z)},
        frequency));
}

// Collects the slice, its connections and its terrain effects in one pass over the children. At
// least one sliceConnection with an Offset is required, as the offsets list may not be empty.
SharedPointer<const TerrainObject> ReadConnectionTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                               TerrainObjectReadContext_t&) {
    using ObjectValues::Last;
    // Both effect bounds start at 0 and only move outwards: effectMin never has a positive
    // component and effectMax never a negative one. Effect positions with y of -5 and 3 leave
    // effectMin.y at -5.
    VECTOR3<int64_t> size{0, 0, 0}, effectMin{0, 0, 0}, effectMax{0, 0, 0};
    // One direction serves all offsets, so the last sliceConnection that gives a Direction decides
    // it.
    uint32_t direction = DirNegY;
    std::vector<VECTOR3<int64_t>> offsets;
    bool connectToGround = false;
    // Indexed by the SliceStart, SliceEnd and SliceAny constants, so these have to stay within 0
    // to 2.
    std::array<std::vector<TerrainObjectConnection::Connection_t>, 3> connections;
    std::vector<TerrainObjectConnection::Effect_t> effects;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "slice") {
            size = SmallObjectTriple(Last(child, "Size"), size);
        } else if (name == "sliceConnection") {
            if (auto a = Last(child, "Offset")) offsets.push_back(ParseInt64Triple(a.value()));
            if (auto a = Last(child, "Direction")) direction = ParseDirection(a.value());
        } else if (name == "connection") {
            TerrainObjectConnection::Connection_t c;
            c.Offset = SmallObjectTriple(Last(child, "Offset"), c.Offset);
            c.Size = SmallObjectTriple(Last(child, "Size"), c.Size);
            if (auto a = Last(child, "Direction")) c.Direction = ParseDirection(a.value());
            c.Name = ObjectValues::String(Last(child, "Name"));
            const std::string_view slice = Last(child, "Slice").value();
            // A missing attribute reads as empty text in pugixml, so it lands in SliceAny together
            // with every word other than Start and End.
            const uint32_t list = slice == "Start" ? TerrainObjectConnection::SliceStart
                                  : slice == "End" ? TerrainObjectConnection::SliceEnd
                                                   : TerrainObjectConnection::SliceAny;
            connections[list].push_back(std::move(c));
        } else if (name == "connectToGround") {
            connectToGround = true;
        } else if (name == "terrainEffect") {
            TerrainObjectConnection::Effect_t effect;
            effect.ID = ObjectValues::U64(Last(child, "ID"), effect.ID);
            if (auto a = Last(child, "Position")) {
                effect.Position = ParseInt64Triple(a.value());
                effectMin = SmallObjectMin(effectMin, effect.Position);
            }
            if (auto a = Last(child, "SizeOffset")) {
                effect.SizeOffset = ParseInt64Triple(a.value());
                effectMax = SmallObjectMax(effectMax, effect.SizeOffset);
            }
            // All ones marks an effect without an ID, and such an effect is not stored.
            if (effect.ID != ~uint64_t(0)) effects.push_back(effect);
        }
    }
    // Reaching for the ground only goes with the downward direction. As that is the default,
    // connectToGround works without any Direction attribute.
    if (offsets.empty() || (connectToGround && direction != DirNegY)) return nullptr;
    return SharedPointer<const TerrainObject>(new TerrainObjectConnection(id, size, effectMin, effectMax, direction,
                                                                          std::move(offsets), connectToGround,
                                                                          std::move(connections), std::move(effects)));
}
