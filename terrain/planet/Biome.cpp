/*
 * Reads a biome from its XML element and answers which block its ground has at a given cell.
 * ReadFromXml resolves item ids to block values and keeps only usable entries. For a column,
 * ComputeLayerThicknesses turns offset, gradient and drop-off into one thickness per layer, and
 * PickBlockMaterial then walks these down from the surface, going on to the deep lists and the
 * default materials. Random draws affect only the thicknesses; the choice within a material list
 * comes from a noise table indexed by position, so the same cell gives the same block whatever
 * order cells are visited in.
 */
#include "terrain/planet/Biome.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/Log.h"
#include "core/NumberText.h"
#include "items/Item.h"
#include "terrain/planet/NoiseCaches.h"

namespace {

// The height field at its top value: 15 << 5 is 0x1E0, the same bits a cover material of Height 16
// gets in ReadFromXml.
constexpr uint32_t kFullCoverHeightBits = 0x1E0;

// The fallback serves only a missing attribute; one that is present goes to ReadLeadingDouble,
// whatever its text.
double BiomeXmlDouble(pugi::xml_node element, const char* name, double fallback) {
    const pugi::xml_attribute attribute = element.attribute(name);
    return attribute ? ReadLeadingDouble(attribute.value()) : fallback;
}

// The block value a default or layer material places, or 0 when the item may not be one:
// a block item of the solid, transparent, semi-transparent or cover kind (covers at full height).
uint32_t GroundMaterialBlock(BiomeItemLookup items, uint64_t id) {
    const SharedPointer<const Item> item = items(id);
    if (!item || item->GetType() != Item::TypeBlock) return 0;
    const auto& block = static_cast<const ItemBlock&>(*item);
    switch (block.blockKind) {
    case ItemBlock::kKindSolid:
    case ItemBlock::kKindTransparent:
    case ItemBlock::kKindSemiTransparent:
        return block.blockKind | block.blockId;
    case ItemBlock::kKindCover:
        return block.blockKind | block.blockId | kFullCoverHeightBits;
    default:
        return 0;
    }
}

// Accepts a single `material` attribute, weighted 1, as well as `material` child elements with
// their own weights; when both are given they share one list, the attribute's entry first.
void ReadBiomeLayer(pugi::xml_node element, BiomeItemLookup items, std::vector<BiomeLayer>& layers) {
    std::vector<BiomeBase_t::WeightedMaterial_t> materials;
    if (const pugi::xml_attribute material = element.attribute("material"))
        if (const uint32_t block = GroundMaterialBlock(items, material.as_ullong())) materials.push_back({block, 1.0});
    for (pugi::xml_node child : element.children("material"))
        if (const uint32_t block = GroundMaterialBlock(items, child.attribute("ID").as_ullong()))
            materials.push_back({block, BiomeXmlDouble(child, "Probability", 1.0)});
    // A layer without a usable material is left out altogether, so it takes up no thickness and
    // does not count towards kMaxLayers.
    if (materials.empty()) return;
    // The fallbacks for offset, gradient and drop-off span the full range of their types, so a
    // condition the file leaves out excludes no column.
    layers.emplace_back(std::move(materials), static_cast<uint16_t>(element.attribute("MinThickness").as_int(1)),
                        static_cast<int16_t>(element.attribute("MinThicknessAtOffset").as_int(0)),
                        static_cast<uint16_t>(element.attribute("MaxThickness").as_int(1)),
                        static_cast<int16_t>(element.attribute("MaxThicknessAtOffset").as_int(0)),
                        static_cast<uint16_t>(element.attribute("MaxThicknessVariation").as_int(0)),
                        static_cast<int16_t>(element.attribute("OffsetMin").as_int(-32768)),
                        static_cast<int16_t>(element.attribute("OffsetMax").as_int(32767)),
                        element.attribute("GradientMin").as_uint(0), element.attribute("GradientMax").as_uint(4294967295u),
                        element.attribute("DropOffMin").as_uint(0), element.attribute("DropOffMax").as_uint(4294967295u),
                        element.attribute("EnableFading").as_bool(false),
                        static_cast<uint16_t>(element.attribute("Priority").as_int(0)));
}

} // namespace

BiomeBase_t::Layer_t::Layer_t(std::vector<WeightedMaterial_t>&& materials_, uint16_t minThickness_,
                              int16_t minThicknessAtOffset_, uint16_t maxThickness_, int16_t maxThicknessAtOffset_,
                              uint16_t maxThicknessVariation_, int16_t offsetMin_, int16_t offsetMax_,
                              uint32_t gradientMin_, uint32_t gradientMax_, uint32_t dropOffMin_,
                              uint32_t dropOffMax_, bool enableFading_, uint16_t priority_)
    : materials(std::move(materials_)), minThickness(minThickness_), minThicknessAtOffset(minThicknessAtOffset_),
      maxThickness(maxThickness_), maxThicknessAtOffset(maxThicknessAtOffset_), offsetMin(offsetMin_),
      offsetMax(offsetMax_), gradientMin(gradientMin_), gradientMax(gradientMax_), dropOffMin(dropOffMin_),
      dropOffMax(dropOffMax_), maxThicknessVariation(maxThicknessVariation_), enableFading(enableFading_),
      priority(priority_) {
    // A moved-from vector is only promised to be valid, not empty; clearing it gives the caller a
    // definite state.
    materials_.clear();
    if (materials.empty())
        return;
    // The generation code picks a material by subtracting shares from a value in [0, 1], so
    // the shares must add up to 1 whatever the data file wrote.
    double sum = 0.0;
    for (WeightedMaterial_t& material : materials) {
        // Negative weights count by their size: 3 and -1 become 3 and 1, then 0.75 and 0.25.
        material.probability = std::fabs(material.probability);
        sum += material.probability;
    }
    // Dividing by such a sum would give NaN or zero shares, so all materials get equal ones
    // instead, 0.25 each for four.
    if (sum == 0.0 || std::isnan(sum) || sum == HUGE_VAL) {
        for (WeightedMaterial_t& material : materials)
            material.probability = 1.0 / double(materials.size());
    } else {
        for (WeightedMaterial_t& material : materials)
            material.probability /= sum;
    }
}

uint32_t BiomeBase_t::Layer_t::GetThickness(XOrShift_RNG_64& rng, int16_t offset, uint32_t gradient,
                                            uint32_t dropOff) const {
    if (offset < offsetMin || offset > offsetMax || gradient < gradientMin || gradient > gradientMax ||
        dropOff < dropOffMin || dropOff > dropOffMax)
        return 0;
    const int a0 = minThicknessAtOffset, a1 = maxThicknessAtOffset, o = offset;
    uint32_t t = 0;
    bool endFading = false;
    int r = 0, n = 0;
    if (a1 > a0) {
        if (o <= a0) {
            t = minThickness;
            endFading = true;
        } else if (o >= a1) {
            t = maxThickness;
        } else {
            r = o - a0;
            n = a1 - a0;
        }
    } else {
        // Equal offsets also come here and form a hard step: from a0 upwards the minimum applies,
        // below it the maximum. One of the first two branches then matches, so n stays 0 and
        // nothing is divided by it.
        if (o >= a0) {
            t = minThickness;
            endFading = true;
        } else if (o <= a1) {
            t = maxThickness;
        } else {
            r = a0 - o;
            n = a0 - a1;
        }
    }
    if (n != 0) {
        const float step = std::ceil(static_cast<float>(r) / static_cast<float>(n) *
                                     static_cast<float>(static_cast<int>(maxThickness) - static_cast<int>(minThickness)));
        t = static_cast<uint16_t>(minThickness + static_cast<int>(step));
        // Blurs the steps that rounding up leaves. In the example above q runs from 0 to 9 and
        // exceeds r = 5 in four of ten cases, which then give 3 instead of 4. Closer to the
        // maximum end the reduction becomes rarer.
        if (enableFading && t != 0) {
            const uint64_t q = rng.Next() % static_cast<uint64_t>(n);
            if (static_cast<int16_t>(q) > r) --t;
        }
    } else if (endFading && enableFading && t != 0) {
        // At the minimum end the fade always takes off one, so a layer with minimum 1 disappears
        // there.
        --t;
    }
    // Variation only thickens a layer that is present. A value of 3 adds 0 to 3; the sum with 1u
    // is unsigned int, so the divisor cannot wrap to 0.
    if (t != 0 && maxThicknessVariation != 0) t += static_cast<uint32_t>(rng.Next() % (maxThicknessVariation + 1u));
    return t;
}

// Layers draw from the shared `rng` in list order, and the number of draws depends on their
// settings, so reordering layers or skipping a call changes the later thicknesses. `out` can be
// reused from column to column, as its size and total are set anew.
void BiomeBase_t::ComputeLayerThicknesses(XOrShift_RNG_64& rng, int16_t offset, uint32_t gradient, uint32_t dropOff,
                                          LayerThicknesses& out) const {
    out.thickness.resize(Layers.size());
    out.Total = 0;
    for (size_t i = 0; i < Layers.size(); ++i) {
        out.thickness[i] = static_cast<uint16_t>(Layers[i].GetThickness(rng, offset, gradient, dropOff));
        out.Total = static_cast<uint16_t>(out.Total + out.thickness[i]);
    }
}

// Takes the first entry whose share covers the noise value u, subtracting the shares passed over:
// with shares 0.5, 0.3 and 0.2, u = 0.6 fails the first, becomes 0.1 and picks the second.
uint32_t PickWeightedMaterial(std::span<const BiomeBase_t::WeightedMaterial_t> list, int64_t x, int64_t y, int64_t z) {
    if (list.empty()) return 0;
    // Masking the unsigned value wraps negative coordinates too: -1 becomes 255.
    const uint64_t a = static_cast<uint64_t>(x) & 255;
    // Shifting y by x and z keeps the table from repeating every 256 cells along those axes: the
    // index recurs after 1024 cells in x and 2048 in z. Cell (8, 10, 16) uses b = 10 + 2 + 2 = 14.
    const uint64_t b = static_cast<uint64_t>(y + (x >> 2) + (z >> 3)) & 255;
    const uint64_t c = static_cast<uint64_t>(z) & 255;
    double u = static_cast<double>(NoiseCaches::BlockNoise[a * 65536 + b * 256 + c]) / 65535.0;
    for (const BiomeBase_t::WeightedMaterial_t& entry : list) {
        if (u < entry.probability) return entry.block;
        u -= entry.probability;
    }
    // Reached when u is 1, when rounding leaves a remainder or when the shares add up to less than
    // 1; the last entry thus takes whatever is left over.
    return list.back().block;
}

// A cover block raises the standing height by one. Block 0, from an empty list or a "None" entry,
// does not. The sum is formed as int, so 65535 stays 65535 instead of wrapping to 0.
uint16_t StandingHeight(const BiomeBase_t& biome, int64_t x, uint16_t height, int64_t z) {
    return PickWeightedMaterial(biome.CoverMaterials, x, height, z) != 0 ? uint16_t(std::min<int>(height + 1, 0xFFFF))
                                                                        : height;
}

uint32_t BiomeBase_t::PickBlockMaterial(uint16_t surfaceHeight, uint16_t cellHeight, int64_t x, int64_t y, int64_t z,
                                        const LayerThicknesses& thicknesses,
                                        std::span<const MaterialList* const> deepLists) const {
    // Depth is counted from the surface downwards. The signed cast makes it negative for a cell
    // just above the surface (100 - 102 gives -2), and such a cell then takes the first layer.
    int depth = static_cast<int16_t>(static_cast<uint16_t>(surfaceHeight - cellHeight));
    if (depth < static_cast<int>(thicknesses.Total)) {
        const size_t layers = std::min(Layers.size(), thicknesses.thickness.size());
        for (size_t i = 0; i < layers; ++i) {
            // With surface 100, cell 97 and thicknesses 2 and 4, depth 3 passes the first layer,
            // becomes 1 and lands in the second.
            if (depth < static_cast<int>(thicknesses.thickness[i])) return PickWeightedMaterial(Layers[i].materials, x, y, z);
            depth -= thicknesses.thickness[i];
        }
    }
    // A column whose surface lies at 0 has no height to divide among the deep lists.
    if (surfaceHeight == 0) return PickWeightedMaterial(DefaultMaterials, x, y, z);
    const uint64_t n = deepLists.size();
    // Splits the column into n + 1 equal bands from the bottom, the topmost left to the default
    // materials. With two lists and surface 300, cells 0 to 99 use list 0, 100 to 199 list 1, and
    // 200 upwards the default. With no deep lists, i < n fails and the default applies throughout.
    const uint64_t i = (n + 1) * cellHeight / surfaceHeight;
    if (i < n) return PickWeightedMaterial(*deepLists[i], x, y, z);
    return PickWeightedMaterial(DefaultMaterials, x, y, z);
}

// Child elements may come in any order and unknown names are passed over. Entries whose item is
// missing or of the wrong kind are dropped without a message.
BiomeBase_t BiomeBase_t::ReadFromXml(pugi::xml_node element, BiomeItemLookup items, bool& valid,
                                     const std::string& entryName) {
    BiomeBase_t base;
    uint64_t liquidId = 0;
    bool layersDropped = false;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "defaultMaterial") {
            if (const uint32_t block = GroundMaterialBlock(items, child.attribute("ID").as_ullong()))
                base.DefaultMaterials.push_back({block, BiomeXmlDouble(child, "Probability", 1.0)});
        } else if (name == "coverMaterial") {
            const double probability = BiomeXmlDouble(child, "Probability", 1.0);
            const pugi::xml_attribute id = child.attribute("ID");
            if (std::string_view(id.value()) == "None") {
                // Block 0 keeps its weight in the list, so it gives the part of the ground that
                // stays without cover its share of the draws.
                base.CoverMaterials.push_back({0, probability});
                continue;
            }
            const SharedPointer<const Item> item = items(id.as_ullong());
            if (!item || item->GetType() != Item::TypeBlock) continue;
            const auto& block = static_cast<const ItemBlock&>(*item);
            if (block.blockKind != ItemBlock::kKindCover) continue;
            // Heights 1 to 16 are stored as 0 to 15 from bit 5 up; the default of 4 gives 3 << 5 =
            // 0x60. Clamping keeps other values from spilling into neighbouring bits.
            const uint32_t h = static_cast<uint32_t>(std::clamp(child.attribute("Height").as_int(4), 1, 16) - 1);
            base.CoverMaterials.push_back({ItemBlock::kKindCover | (h << 5) | block.blockId, probability});
        } else if (name == "liquidMaterial") {
            const pugi::xml_attribute first = child.first_attribute();
            // The id counts only as the element's first attribute; otherwise liquidId keeps its
            // earlier value, 0 at the start.
            if (first && std::string_view(first.name()) == "ID") liquidId = first.as_ullong();
        } else if (name == "layers") {
            for (pugi::xml_node layer : child.children()) {
                if (layer.type() != pugi::node_element) continue;
                if (base.Layers.size() >= kMaxLayers) {
                    // Only noted here, so the warning appears once per biome however many layers
                    // are left over.
                    layersDropped = true;
                    break;
                }
                ReadBiomeLayer(layer, items, base.Layers);
            }
        } else if (name == "plants") {
            for (pugi::xml_node plant : child.children()) {
                if (plant.type() != pugi::node_element) continue;
                Plant_t entry;
                entry.weight = BiomeXmlDouble(plant, "Probability", 0.0);
                for (pugi::xml_node ground : plant.children("allowGround"))
                    for (pugi::xml_attribute attribute : ground.attributes())
                        if (std::string_view(attribute.name()) == "ID") entry.allowedGround.insert(attribute.as_ullong());
                // Written as a negation so that a NaN weight is rejected as well. A plant without
                // a Probability has weight 0 and is dropped here, before its item is looked up.
                if (!(entry.weight > 0.0)) continue;
                entry.item = items(plant.attribute("ID").as_ullong());
                if (!entry.item || (entry.item->GetType() != Item::TypePlant && entry.item->GetType() != Item::TypeModel))
                    continue;
                base.Plants.push_back(std::move(entry));
            }
        } else if (name == "objects") {
            for (pugi::xml_node object : child.children()) {
                if (object.type() != pugi::node_element) continue;
                Object_t entry;
                entry.objectId = object.attribute("ID").as_ullong();
                entry.weight = BiomeXmlDouble(object, "Probability", 0.0);
                entry.minHeight = static_cast<int16_t>(object.attribute("MinHeight").as_int(-32768));
                entry.maxHeight = static_cast<int16_t>(object.attribute("MaxHeight").as_int(32767));
                // Objects are kept by id without a lookup, so an id that matches nothing is not
                // noticed here.
                if (entry.weight > 0.0 && entry.objectId != 0) base.Objects.push_back(entry);
            }
        }
    }
    if (layersDropped)
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Biome \"", entryName, "\": layers beyond ", kMaxLayers,
            " are ignored.");
    if (const SharedPointer<const Item> liquid = items(liquidId); liquid && liquid->GetType() == Item::TypeBlock) {
        const auto& block = static_cast<const ItemBlock&>(*liquid);
        if (block.blockKind == ItemBlock::kKindLiquid) base.LiquidBlock = ItemBlock::kKindLiquid + block.blockId;
    }
    // PickBlockMaterial falls back on the default materials, so a biome without a usable one is
    // refused and an empty biome returned in place of the partly read one.
    valid = !base.DefaultMaterials.empty();
    if (!valid) return BiomeBase_t();
    return base;
}

// The special members are defaulted here, where items/Item.h is included and Item is a complete
// type for the shared pointer they copy and destroy.
BiomeBase_t::Plant_t::Plant_t() = default;
BiomeBase_t::Plant_t::Plant_t(double weight_, SharedPointer<const Item> item_, std::set<uint64_t> allowedGround_)
    : weight(weight_), item(std::move(item_)), allowedGround(std::move(allowedGround_)) {}
BiomeBase_t::Plant_t::Plant_t(const Plant_t&) = default;
BiomeBase_t::Plant_t::Plant_t(Plant_t&&) noexcept = default;
BiomeBase_t::Plant_t& BiomeBase_t::Plant_t::operator=(const Plant_t&) = default;
BiomeBase_t::Plant_t& BiomeBase_t::Plant_t::operator=(Plant_t&&) noexcept = default;
BiomeBase_t::Plant_t::~Plant_t() = default;
