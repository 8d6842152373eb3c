/*
 * Checks how a biome body is read from XML and how it then chooses blocks: weighted materials,
 * layer thickness by surface offset, and the pick of one block in a column. The reading tests send
 * small XML texts through ReadBody, which resolves item ids against a fixed map. The layer tests
 * compare random draws with a second generator of the same seed, so both must advance in step. The
 * material tests overwrite cells of the shared NoiseCaches::BlockNoise table through
 * BlockNoiseCells, which has to stay in scope until the last pick, since its destructor puts the
 * old values back.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>

#include "items/Item.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/NoiseCaches.h"
#include "tests/terrain/TestItem.h"

namespace {

// A few item definitions of each kind the biome body cares about.
std::map<uint64_t, SharedPointer<const Item>>& BiomeTestItems() {
    // The map is built once, on the first call, and shared by later lookups. Ids 4 and 99, which
    // the tests also name, have no entry and so stand for missing items.
    static std::map<uint64_t, SharedPointer<const Item>> items = [] {
        std::map<uint64_t, SharedPointer<const Item>> m;
        // Takes over the raw item: the shared pointer stored in the map becomes its owner, so the
        // caller keeps nothing to delete.
        auto block = [&](uint64_t id, ItemBlock* item, uint32_t kind, uint16_t blockId) {
            item->blockKind = kind;
            item->blockId = blockId;
            m[id] = SharedPointer<const Item>(static_cast<const Item*>(item));
        };
        block(1, new ItemBlockSolid, ItemBlock::kKindSolid, 1);
        block(2, new ItemBlockSolid, ItemBlock::kKindSolid, 2);
        block(3, new ItemBlockLiquid, ItemBlock::kKindLiquid, 1);
        block(5, new ItemBlockTransparent, ItemBlock::kKindTransparent, 1);
        block(7, new ItemBlockCover, ItemBlock::kKindCover, 3);
        m[9] = SharedPointer<const Item>(static_cast<const Item*>(new ItemPlant));
        return m;
    }();
    return items;
}

// An id without an entry yields an empty pointer, which is how the reader learns that an item is
// missing.
SharedPointer<const Item> LookUpBiomeTestItem(uint64_t id) {
    const auto found = BiomeTestItems().find(id);
    return found == BiomeTestItems().end() ? SharedPointer<const Item>() : found->second;
}

// The root element is handed over whatever its name is, and valid is an output of the reader. A
// text that fails to parse is recorded as a failure but does not stop the function, because
// EXPECT_TRUE carries on. The XML document dies on return, so the body must hold its own data.
BiomeBase_t ReadBody(const char* xml, bool& valid) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml)) << xml;
    return BiomeBase_t::ReadFromXml(document.document_element(), &LookUpBiomeTestItem, valid, "Test");
}

constexpr uint32_t kSolid = ItemBlock::kKindSolid;
constexpr uint32_t kCover = ItemBlock::kKindCover;

TEST(BiomeBody, MaterialsCoverAndLiquid) {
    bool valid = false;
    const BiomeBase_t body = ReadBody(R"(<biome>
        <defaultMaterial ID="1" Probability="0.7"/><defaultMaterial ID="99"/><defaultMaterial ID="3"/>
        <defaultMaterial ID="7"/><defaultMaterial ID="9"/>
        <coverMaterial ID="None" Probability="0.3"/><coverMaterial ID="7" Height="0"/>
        <coverMaterial ID="7" Height="1"/><coverMaterial ID="7" Height="20"/><coverMaterial ID="1"/>
        <liquidMaterial ID="5"/><liquidMaterial Other="1" ID="2"/><liquidMaterial ID="3"/>
      </biome>)", valid);
    ASSERT_TRUE(valid);
    // Missing items, liquids and plants are not ground; a cover placed as ground is at full height.
    ASSERT_EQ(body.DefaultMaterials.size(), 2u);
    // A block value joins the kind bits with the item's blockId, not with its item id: item 7 has
    // blockId 3, so its blocks below end in 3.
    EXPECT_EQ(body.DefaultMaterials[0].block, kSolid | 1);
    EXPECT_EQ(body.DefaultMaterials[0].probability, 0.7);
    // 0x1E0 is 15 << 5: the height sits above the five low bits that hold the block id.
    EXPECT_EQ(body.DefaultMaterials[1].block, kCover | 0x1E0 | 3);
    ASSERT_EQ(body.CoverMaterials.size(), 4u);
    // The ID None is kept as an entry with block 0 and its own probability. The solid item 1 is no
    // cover and is dropped, so five elements leave four entries.
    EXPECT_EQ(body.CoverMaterials[0].block, 0u);
    EXPECT_EQ(body.CoverMaterials[0].probability, 0.3);
    // The height bits hold the height less one, within limits: heights 0 and 1 both give 0, and 20
    // gives 15.
    EXPECT_EQ(body.CoverMaterials[1].block, kCover | 3);
    EXPECT_EQ(body.CoverMaterials[2].block, kCover | 3);
    EXPECT_EQ(body.CoverMaterials[3].block, kCover | (15u << 5) | 3);
    // Only the element whose first attribute is ID counts; the last such one wins.
    EXPECT_EQ(body.LiquidBlock, ItemBlock::kKindLiquid + 1);
}

TEST(BiomeBody, LayersPlantsObjectsAndValidity) {
    bool valid = false;
    const BiomeBase_t body = ReadBody(R"(<biome><defaultMaterial ID="2"/>
        <layers>
          <layer material="1" MinThickness="2" MaxThickness="6" MaxThicknessAtOffset="10" EnableFading="true" Priority="3">
            <material ID="2" Probability="3"/></layer>
          <anything><material ID="1" Probability="2"/><material ID="5" Probability="-2"/></anything>
          <layer><material ID="1" Probability="0"/><material ID="2" Probability="0"/></layer>
          <layer material="99"/>
        </layers>
        <plants><plant ID="9" Probability="2"><allowGround ID="1"/><allowGround ID="4"/></plant>
                <plant ID="1" Probability="1"/><plant ID="9"/></plants>
        <objects><object ID="40" Probability="0.5" MinHeight="-5" MaxHeight="70000"/><object ID="0" Probability="1"/>
                 <object ID="41"/></objects></biome>)", valid);
    ASSERT_TRUE(valid);
    ASSERT_EQ(body.Layers.size(), 3u); // the layer of a missing item has no material and is dropped
    const BiomeLayer& first = body.Layers[0];
    ASSERT_EQ(first.materials.size(), 2u);
    EXPECT_EQ(first.materials[0].block, kSolid | 1);
    // The layer's own material attribute comes first with weight 1 and the child element adds
    // weight 3, so the shares are 1 / 4 and 3 / 4.
    EXPECT_DOUBLE_EQ(first.materials[0].probability, 0.25);
    EXPECT_DOUBLE_EQ(first.materials[1].probability, 0.75);
    EXPECT_EQ(first.minThickness, 2);
    EXPECT_EQ(first.maxThickness, 6);
    EXPECT_EQ(first.maxThicknessAtOffset, 10);
    EXPECT_TRUE(first.enableFading);
    EXPECT_EQ(first.priority, 3);
    // Limits absent from the XML take the end of their type, here the lowest int16_t and the
    // highest uint32_t, so they exclude no value.
    EXPECT_EQ(first.offsetMin, -32768);
    EXPECT_EQ(first.gradientMax, 4294967295u);
    // The second layer has weights 2 and -2; the sign is dropped, which gives 2 / 4 each. The
    // third has weights 0 and 0, which cannot be scaled to a sum of one, so both get equal shares.
    for (const BiomeLayer* layer : {&body.Layers[1], &body.Layers[2]}) {
        EXPECT_DOUBLE_EQ(layer->materials[0].probability, 0.5);
        EXPECT_DOUBLE_EQ(layer->materials[1].probability, 0.5);
    }
    // Of three plants one stays: item 1 is a solid block, and the last entry gives neither a
    // probability nor any ground.
    ASSERT_EQ(body.Plants.size(), 1u);
    // Ground ids stay item ids, and 4 is kept although the item map has no such entry.
    EXPECT_EQ(body.Plants[0].allowedGround, (std::set<uint64_t>{1, 4}));
    ASSERT_EQ(body.Objects.size(), 1u);
    EXPECT_EQ(body.Objects[0].objectId, 40u);
    EXPECT_EQ(body.Objects[0].minHeight, -5);
    // A height beyond int16_t wraps instead of being clamped: 70000 - 65536 = 4464.
    EXPECT_EQ(body.Objects[0].maxHeight, static_cast<int16_t>(70000));

    // No valid default material: invalid, with empty lists.
    const BiomeBase_t none = ReadBody(R"(<biome><defaultMaterial ID="99"/><coverMaterial ID="None"/>
        <layers><layer material="1"/></layers></biome>)", valid);
    // The flag still held true from the first body, so false here proves that the reader writes it
    // on failure too.
    EXPECT_FALSE(valid);
    EXPECT_TRUE(none.CoverMaterials.empty());
    EXPECT_TRUE(none.Layers.empty());
}

TEST(BiomeBody, LayersBeyond255AreDropped) {
    std::string xml = R"(<biome><defaultMaterial ID="1"/><layers>)";
    // Each of these layers has a usable material, so it is the limit on the count and not a
    // missing item that removes 45 of them.
    for (int i = 0; i < 300; ++i) xml += R"(<layer material="1"/>)";
    xml += "</layers></biome>";
    bool valid = false;
    EXPECT_EQ(ReadBody(xml.c_str(), valid).Layers.size(), 255u);
}

TEST(BiomeLayer, ProbabilitiesAddUpToOne) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { std::vector<double> given; std::vector<double> want; };
    // Weights are made positive and divided by their sum: -1 and 3 give 1 / 4 and 3 / 4. Where the
    // sum is zero, NaN or infinite the shares are equal instead. Two weights of 1e308 are finite,
    // but their sum overflows to infinity, so they take that path as well.
    for (const Case& c : std::initializer_list<Case>{
             {{2, 6}, {0.25, 0.75}}, {{-1, 3}, {0.25, 0.75}}, {{0, 0, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
             {{1, nan, 2}, {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {{1, inf, 2}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
             {{1e308, 1e308}, {0.5, 0.5}}, {{-7}, {1.0}}, {{}, {}}})
    {
        std::vector<BiomeBase_t::WeightedMaterial_t> materials;
        for (size_t i = 0; i < c.given.size(); ++i)
            materials.push_back({uint32_t(i + 100), c.given[i]});
        // The numbers are all different, so two swapped constructor arguments of the same type
        // would show up in the checks below.
        BiomeBase_t::Layer_t layer(std::move(materials), 1, -2, 3, -4, 5, -6, 7, 8, 9, 10, 11, true, 12);
        // The list is moved through to the layer, which leaves the caller's vector empty.
        EXPECT_TRUE(materials.empty());
        ASSERT_EQ(layer.materials.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(layer.materials[i].block, i + 100);
            EXPECT_DOUBLE_EQ(layer.materials[i].probability, c.want[i]) << i;
        }
        // The fifth value passed is the thickness variation, stored after the drop-off limits.
        EXPECT_EQ(layer.maxThicknessVariation, 5);
        EXPECT_EQ(layer.offsetMin, -6);
        EXPECT_EQ(layer.dropOffMax, 11u);
        EXPECT_EQ(layer.priority, 12);
    }
}

// The helper takes both anchor offsets first and then both thicknesses, while the constructor
// wants them in pairs: thickness, offset, thickness, offset. The layer applies to offsets from
// -100 to 100 and to gradients and drop-offs up to 50.
BiomeLayer ThicknessLayer(int16_t a0, int16_t a1, uint16_t t0, uint16_t t1, bool fading, uint16_t variation = 0) {
    return BiomeLayer({{kSolid | 1, 1.0}}, t0, a0, t1, a1, variation, -100, 100, 0, 50, 0, 50, fading, 0);
}

TEST(BiomeLayer, ThicknessFollowsTheOffset) {
    struct Case { int16_t offset; uint32_t plain; uint32_t faded; };
    // Rising from 1 at offset 0 to 5 at offset 10; fading thins the low end by one, never the high end.
    const BiomeLayer rising = ThicknessLayer(0, 10, 1, 5, false);
    const BiomeLayer risingFaded = ThicknessLayer(0, 10, 1, 5, true);
    for (const Case& c : std::initializer_list<Case>{{-5, 1, 0}, {0, 1, 0}, {10, 5, 5}, {20, 5, 5}}) {
        // Both layers share this generator, so one draw by either would make its state differ from
        // that of a fresh one with the same seed.
        XOrShift_RNG_64 rng(5);
        EXPECT_EQ(rising.GetThickness(rng, c.offset, 0, 0), c.plain) << c.offset;
        EXPECT_EQ(risingFaded.GetThickness(rng, c.offset, 0, 0), c.faded) << c.offset;
        EXPECT_EQ(rng.GetState(), XOrShift_RNG_64(5).GetState()) << "no draw at the ends";
    }
    XOrShift_RNG_64 rng(5);
    // Halfway between the anchors the thickness is 1 + (5 - 1) * 5 / 10 = 3.
    EXPECT_EQ(rising.GetThickness(rng, 5, 0, 0), 3u);
    // Falling the other way: A1 <= A0 mirrors the interpolation.
    const BiomeLayer falling = ThicknessLayer(10, 0, 1, 5, false);
    EXPECT_EQ(falling.GetThickness(rng, 12, 0, 0), 1u);
    EXPECT_EQ(falling.GetThickness(rng, 5, 0, 0), 3u);
    EXPECT_EQ(falling.GetThickness(rng, -3, 0, 0), 5u);
    // Outside any range: nothing.
    for (auto [offset, gradient, dropOff] : {std::tuple{-101, 0u, 0u}, {101, 0u, 0u}, {0, 51u, 0u}, {0, 0u, 51u}})
        EXPECT_EQ(rising.GetThickness(rng, static_cast<int16_t>(offset), gradient, dropOff), 0u);
}

TEST(BiomeLayer, InnerFadingAndVariationDraw) {
    // Between the anchors fading draws q = next mod n and thins the layer when q > r.
    const BiomeLayer faded = ThicknessLayer(0, 10, 1, 5, true);
    XOrShift_RNG_64 rng(77);
    // Runs in step with rng: each draw expected from the layer is repeated here to learn its
    // value.
    XOrShift_RNG_64 mirror(77);
    // The modulus n is the distance between the anchors, 10, and r is the offset's distance from
    // the low one, 5. A q of 6 to 9 thins the layer from 3 to 2.
    const uint64_t q = mirror.Next() % 10;
    EXPECT_EQ(faded.GetThickness(rng, 5, 0, 0), static_cast<int16_t>(q) > 5 ? 2u : 3u);
    EXPECT_EQ(rng.GetState(), mirror.GetState());
    // The variation adds next mod (variation + 1).
    const BiomeLayer varied = ThicknessLayer(0, 10, 1, 5, false, 4);
    // With a variation of 4 the extra is 0 to 4. Offset 10 lies at the upper anchor, where the
    // base thickness is 5.
    const uint64_t extra = mirror.Next() % 5;
    EXPECT_EQ(varied.GetThickness(rng, 10, 0, 0), 5u + extra);
}

// Sets block-noise cells for one test and puts the loaded values back afterwards.
class BlockNoiseCells {
public:
    ~BlockNoiseCells() {
        for (const auto& [index, value] : saved_) NoiseCaches::BlockNoise[index] = value;
    }
    // Repeats the index that the material pick derives from a cell; if the two differed, the pick
    // would read another value. Masking with 255 also wraps negative coordinates. For (7, -3, 300)
    // the middle part is -3 + 1 + 37 = 35 and the low part 44, so the index is 7 * 65536 + 35 *
    // 256 + 44 = 467756.
    void Set(int64_t x, int64_t y, int64_t z, uint16_t value) {
        const size_t index = static_cast<size_t>((x & 255) * 65536 + ((y + (x >> 2) + (z >> 3)) & 255) * 256 + (z & 255));
        // try_emplace keeps the first saved value when a cell is set twice, so the loaded value is
        // restored and not an earlier test value.
        saved_.try_emplace(index, NoiseCaches::BlockNoise[index]);
        NoiseCaches::BlockNoise[index] = value;
    }

private:
    std::map<size_t, uint16_t> saved_;
};

TEST(BiomeMaterials, WeightedPickWalksTheBlockNoise) {
    BlockNoiseCells cells;
    const std::vector<BiomeBase_t::WeightedMaterial_t> list = {{10, 0.25}, {20, 0.5}, {30, 0.25}};
    struct Case { int64_t x, y, z; uint16_t noise; uint32_t want; };
    // The noise is scaled by 65535 and compared with the running sums 0.25, 0.75 and 1. The cases
    // sit on both sides of each step: 16383 / 65535 is just below 0.25 and 16384 / 65535 just
    // above it.
    for (const Case& c : std::initializer_list<Case>{{0, 0, 0, 0, 10},
                                                     {7, -3, 300, 16383, 10},
                                                     {-9, 12, -40, 16384, 20},
                                                     {100, 2000, 9, 49151, 20},
                                                     {1, 1, 1, 49152, 30},
                                                     {2, 3, 4, 65535, 30}}) { // u = 1 walks past them all
        cells.Set(c.x, c.y, c.z, c.noise);
        EXPECT_EQ(PickWeightedMaterial(list, c.x, c.y, c.z), c.want) << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_EQ(PickWeightedMaterial({}, 0, 0, 0), 0u);
    // Weights that add up to less than 1 leave the rest to the last entry.
    cells.Set(5, 5, 5, 60000);
    // 60000 / 65535 is about 0.92, far past the sum of 0.2.
    const std::vector<BiomeBase_t::WeightedMaterial_t> short_ = {{10, 0.1}, {20, 0.1}};
    EXPECT_EQ(PickWeightedMaterial(short_, 5, 5, 5), 20u);
}

TEST(BiomeMaterials, BlockPickFromLayersDeepListsAndDefault) {
    BlockNoiseCells cells;
    BiomeBase_t biome;
    biome.DefaultMaterials = {{1, 1.0}};
    biome.Layers.emplace_back(std::vector<BiomeBase_t::WeightedMaterial_t>{{100, 1.0}}, 1, 0, 1, 0, 0, -1, 1, 0, 0, 0, 0, false, 0);
    biome.Layers.emplace_back(std::vector<BiomeBase_t::WeightedMaterial_t>{{200, 1.0}}, 1, 0, 1, 0, 0, -1, 1, 0, 0, 0, 0, false, 0);
    const BiomeBase_t::MaterialList deep0 = {{1000, 1.0}}, deep1 = {{1001, 1.0}}, deep2 = {{1002, 1.0}};
    const BiomeBase_t::MaterialList* deep[] = {&deep0, &deep1, &deep2};

    XOrShift_RNG_64 rng(1);
    LayerThicknesses thick;
    biome.ComputeLayerThicknesses(rng, 0, 0, 0, thick);
    ASSERT_EQ(thick.thickness, (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(thick.Total, 2);
    // Replaces the computed thicknesses with larger ones; Total has to be set by hand to match
    // their sum.
    thick.thickness = {3, 2};
    thick.Total = 5;
    struct Case { uint16_t height; uint32_t want; };
    // Depth below the surface at 400 decides first: 0 to 2 is the first layer, 3 and 4 the second.
    // Under them the three deep lists split the column into four bands of 400 / 4 = 100. The top
    // band, from 300 up, keeps the default material, and each band below uses its own list, with
    // deep0 at the bottom.
    for (const Case& c : std::initializer_list<Case>{{400, 100}, {398, 100}, {397, 200}, {396, 200}, {395, 1},
                                                     {300, 1}, {299, 1002}, {200, 1002}, {199, 1001}, {100, 1001},
                                                     {99, 1000}, {0, 1000}})
        EXPECT_EQ(biome.PickBlockMaterial(400, c.height, 0, c.height, 0, thick, deep), c.want) << c.height;
    // No deep lists: the default materials below the layers.
    EXPECT_EQ(biome.PickBlockMaterial(400, 10, 0, 10, 0, thick, {}), 1u);
    // A surface at height 0 below the layers picks from the default materials, no division.
    LayerThicknesses none;
    none.thickness = {0, 0};
    EXPECT_EQ(biome.PickBlockMaterial(0, 0, 0, 0, 0, none, deep), 1u);
}

} // namespace
