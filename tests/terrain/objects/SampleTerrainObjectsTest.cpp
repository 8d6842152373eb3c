#include <gtest/gtest.h>

#include <set>

#include "terrain/TerrainRecords.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

// The sample file over (the kinds of) the sample items: every kind is defined and nothing is reported.
TEST(SampleTerrainObjects, EveryKindLoadsFromTheSampleData) {
    (void)TestLogFolder();
    const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
    // The kinds of the sample items the file names (data/items.xml).
    struct SampleItems final : TerrainObjectDefinitionHost {
        SharedPointer<const Item> GetItem(uint64_t id) override {
            if (id == 300) return SharedPointer<const Item>(static_cast<const Item*>(new ItemModel));
            if (id < 1 || id > 7 || id == 3) return {};
            auto* block = new ItemBlockSolid;
            block->blockId = uint16_t(id);
            block->blockKind = id == 5 || id == 6 ? ItemBlock::kKindTransparent
                               : id == 7          ? ItemBlock::kKindCover
                                                  : ItemBlock::kKindSolid;
            return SharedPointer<const Item>(static_cast<const Item*>(block));
        }
        std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
        bool IsLoadableModelItem(uint64_t) override { return false; }
        std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
    } items;
    ScopedHost<TerrainObjectDefinitionHost> host(items);
    LogWatch startup(LOGFILE_STARTUP), init(LOGFILE_INITIALIZATION);
    TerrainObjectGenerator generator;
    generator.LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {2, root});
    EXPECT_EQ(startup.Lines() + init.Lines(), "");
    std::set<std::string> kinds;
    for (const auto& [id, object] : generator.Objects()) {
        const TerrainObject& o = *object;
        kinds.insert(typeid(o).name());
    }
    EXPECT_EQ(kinds.size(), 15u);
    ASSERT_NE(dynamic_cast<const TerrainObjectStructure*>(generator.Find(130)), nullptr);
    EXPECT_TRUE(dynamic_cast<const TerrainObjectStructure&>(*generator.Find(130)).fileOpened);
    const auto* road = dynamic_cast<const TerrainObjectRoad*>(generator.Find(120));
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(road->materialsByBiome.size(), 1u) << "the landscape's biome further on in the file";
}

} // namespace
