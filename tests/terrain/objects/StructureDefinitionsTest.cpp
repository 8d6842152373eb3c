/*
 * Loads structure objects from XML snippets and checks their settings: file names, limits, spawns,
 * effects and block replacements. The fixture first writes a small structure file, since a
 * definition is tied to a file on disk, and each test then calls Load and reads the settings
 * through Get. Spawns, models, locations and effects are grouped by Modifier and then by
 * SpawnName, so the checks go through two map levels. The last test replaces the item source in
 * order to control the block kinds itself.
 */
#include <gtest/gtest.h>

#include "items/Item.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

class StructureDefinitions : public ::testing::Test, public ObjectLoader_f {
protected:
    // The file must exist before a test calls Load, or the structure is made with fileOpened false
    // and an error is logged. Its single byte is enough for the definition, which these tests
    // check only for its settings and for whether the file opened.
    StructureDefinitions() {
        std::filesystem::create_directories(folder.Dir() / "structures");
        folder.Put("structures/hut.strucexp", "x");
    }
};

TEST_F(StructureDefinitions, SettingsDefaultsClampsAndFileNames) {
    LogWatch log(LOGFILE_INITIALIZATION);
    Load(R"(
        <o ID="1" Type="structure"><filename>structures/hut.strucexp</filename></o>
        <o ID="2" Type="structure"><filename>structures/hut.strucexp</filename><allowCoverOnTop/>
            <generateOre OnSurface="1" AmountFactor="10"/><ground>Underground</ground><ground>liquid</ground>
            <dungeonBoundingBox Name="a"/><dungeonBoundingBox/></o>
        <o ID="3" Type="structure"><filename>structures/hut.strucexp</filename><generateOre AmountFactor="0.1"/></o>
        <o ID="4" Type="structure"><filename>structures/hut.strucexp</filename><generateOre AmountFactor="many"/></o>
        <o ID="5" Type="structure"><filename>structures/../structures/hut.strucexp</filename></o>
        <o ID="6" Type="structure"><filename>/structures/hut.strucexp</filename></o>
        <o ID="7" Type="structure"/>
        <o ID="8" Type="structure"><filename>structures/missing.strucexp</filename></o>
        <o ID="1" Type="cave"/>
    )");
    const auto* plain = Get<TerrainObjectStructure>(1);
    ASSERT_NE(plain, nullptr) << "the structure keeps its ID against a later cave";
    EXPECT_EQ(plain->GetTypeID(), 5u);
    EXPECT_TRUE(plain->fileOpened);
    EXPECT_EQ(plain->settings.fileName, "structures/hut.strucexp");
    EXPECT_EQ(plain->settings.AmountFactor, 1.0);
    EXPECT_FALSE(plain->settings.generateOre);
    EXPECT_EQ(plain->settings.ground, 0u);
    const auto* full = Get<TerrainObjectStructure>(2);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->settings.allowCoverOnTop);
    EXPECT_TRUE(full->settings.generateOre);
    EXPECT_TRUE(full->settings.OnSurface);
    EXPECT_FALSE(full->settings.UseStructureHeight);
    // The factor is clamped to 0.25 up to 4: the 10 given here becomes 4, and the 0.1 of object 3
    // becomes 0.25.
    EXPECT_EQ(full->settings.AmountFactor, 4.0);
    EXPECT_EQ(full->settings.ground, uint32_t(StructureSettings_t::Underground)) << "\"liquid\" changes nothing";
    // A box without a name is kept as an empty entry, so the list has one item for each element.
    EXPECT_EQ(full->settings.dungeonBoundingBoxes, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(Get<TerrainObjectStructure>(3)->settings.AmountFactor, 0.25);
    // Text that is no number ends at the lower limit, not at the default of 1 that a missing
    // attribute gets.
    EXPECT_EQ(Get<TerrainObjectStructure>(4)->settings.AmountFactor, 0.25);
    // A path with "..", a path that starts with a slash and a missing filename each refuse the
    // object, even though the first of them would lead to the existing file.
    for (uint64_t refused : {5, 6, 7}) EXPECT_EQ(generator.Find(refused), nullptr) << refused;
    ASSERT_NE(Get<TerrainObjectStructure>(8), nullptr) << "a file that does not open still makes the object";
    EXPECT_FALSE(Get<TerrainObjectStructure>(8)->fileOpened);
    // Comparing the whole log also proves that the three refusals and the repeated ID 1 write
    // nothing to it.
    EXPECT_EQ(log.Lines(), "[ERROR]: Cannot open file \"structures/missing.strucexp\".\n");
}

TEST_F(StructureDefinitions, SpawnsModelsEffectsAndReplacements) {
    Load(R"(<o ID="1" Type="structure"><filename>structures/hut.strucexp</filename>
        <npcSpawn NpcID="0" SpawnName="a"/>
        <npcSpawn NpcID="0" QuestOnly="1" SpawnName="a" Attitude="Hostile"/>
        <npcSpawn NpcID="40" Modifier="m" SpawnName="a" Attitude="Neutral"/>
        <npcSpawn NpcID="40" Modifier="m" SpawnName="a" Strength="Boss" Attackable="0" AttackableByPlayer="0"
                  LevelOffset="300" LocationHint="x"><locationHint>y</locationHint></npcSpawn>
        <npcSpawn NpcID="41" Modifier="m" SpawnName="a" LevelOffset="-3" QuestEntities="1, 7" QuestCompanions="2,x,3"/>
        <npcSpawn NpcID="99" SpawnName="a"/>
        <modelSpawn ItemID="4" SpawnName="s" Type="t"/><modelSpawn ItemID="5" SpawnName="s"/>
        <modelSpawn SpawnName="s"/><modelSpawn SpawnName="s" QuestOnly="1"/>
        <location Type="l1" SpawnName="p"/><location Type="l2" SpawnName="p"/>
        <spawn Type="w" Modifier="m"/>
        <spawnCount Type="w"><count Num="2" Probability="1"/><count Num="3" Probability="3"/></spawnCount>
        <spawnCount Type="z"><count Probability="0"/></spawnCount>
        <teleporter SpawnName="tp"/><teleporterSpawn SpawnName="ts" Modifier="m"/>
        <effect SpawnName="e" Type="fire" GenerateAlways="1"/><effect SpawnName="e" ID="7"/>
        <replaceBlock ID="9"><material ID="1" Probability="0.5"/><material ID="2"/><material ID="3"/></replaceBlock>
        <replaceBlock ID="9"><material ID="1" Probability="2"/></replaceBlock>
        <replaceBlock ID="10"><material ID="2"/></replaceBlock>
        <replaceBlock><material ID="1"/></replaceBlock>
    </o>)");
    const auto* structure = Get<TerrainObjectStructure>(1);
    ASSERT_NE(structure, nullptr);
    const StructureSettings_t& s = structure->settings;
    ASSERT_EQ(s.npcSpawns.at("").at("a").size(), 1u) << "species 0 only when quest-only; unknown species dropped";
    // The kept entry is the quest-only one. It asks for Hostile, but with NpcID 0 that attitude is
    // ignored.
    EXPECT_EQ(s.npcSpawns.at("").at("a")[0].spawnFlags, 0u) << "no attitude bits without a species";
    const auto& spawns = s.npcSpawns.at("m").at("a");
    ASSERT_EQ(spawns.size(), 3u);
    EXPECT_EQ(spawns[0].spawnFlags, 1u) << "the given attitude over the species' own";
    // This entry gives no Attitude, so the species' own is used, combined with the bits for its
    // strength and the two attack switches.
    EXPECT_EQ(spawns[1].spawnFlags, 0x8 | 0x8040000u | 2u);
    // The offset is kept in 8 signed bits: 300 - 256 = 44, while the -3 of the next entry fits
    // unchanged.
    EXPECT_EQ(spawns[1].levelOffset, 44);
    // The attribute and the child elements feed the same set, so either form or both may be used.
    EXPECT_EQ(spawns[1].locationHints, (std::set<std::string>{"x", "y"}));
    EXPECT_EQ(spawns[2].spawnFlags, 0u);
    EXPECT_EQ(spawns[2].levelOffset, -3);
    EXPECT_TRUE(spawns[2].BelongsToDungeon);
    EXPECT_EQ(spawns[2].questEntities, (std::vector<uint16_t>{1, 7}));
    // Reading stops at "x", so the valid 3 behind it is lost as well.
    EXPECT_EQ(spawns[2].questCompanions, (std::vector<uint16_t>{2})) << "the list ends at a value that is no index";
    EXPECT_TRUE(spawns[0].questEntities.empty());
    const auto& models = s.modelSpawns.at("").at("s");
    // Item 5 and the entry without an item are dropped. An entry may leave out its ItemID only
    // when it is QuestOnly, as models[1] does.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].itemId, 4u);
    EXPECT_TRUE(models[1].QuestOnly);
    EXPECT_EQ(s.locations.at("").at("p"), (std::vector<std::string>{"l1", "l2"}));
    EXPECT_EQ(s.spawns.at("m").at(""), (std::vector<std::string>{"w"}));
    const auto& counts = s.spawnCounts.at("").at("w");
    ASSERT_EQ(counts.size(), 2u);
    // The weights 1 and 3 are divided by their sum of 4, giving 0.25 and 0.75.
    EXPECT_EQ(counts[0].probability, 0.25);
    EXPECT_EQ(counts[1].probability, 0.75);
    EXPECT_EQ(counts[1].Num, 3u);
    // Dividing by that sum would yield NaN here, so the normalisation has to skip it.
    EXPECT_EQ(s.spawnCounts.at("").at("z")[0].probability, 0.0) << "a zero sum is left as it is";
    EXPECT_EQ(s.teleporters.at(""), (std::vector<std::string>{"tp"}));
    EXPECT_EQ(s.teleporterSpawns.at("m"), (std::vector<std::string>{"ts"}));
    const auto& effects = s.effects.at("").at("e");
    ASSERT_EQ(effects.size(), 2u);
    // An effect without an ID is kept and marked with all bits set, whereas a connection piece
    // drops such an effect.
    EXPECT_EQ(effects[0].id, ~uint64_t(0));
    EXPECT_TRUE(effects[0].GenerateAlways);
    EXPECT_EQ(effects[1].id, 7u);
    ASSERT_EQ(s.blockReplacements.size(), 1u) << "liquids and other items are skipped; an empty list stores nothing";
    const auto& replacements = s.blockReplacements.at(9);
    ASSERT_EQ(replacements.size(), 1u) << "the first list of an ID wins";
    EXPECT_EQ(replacements[0].block, 0x20000011u);
    // Replacement probabilities are not normalised: the only remaining material keeps its 0.5 and
    // does not rise to 1. The second list for ID 9, with a probability of 2, leaves no trace.
    EXPECT_EQ(replacements[0].probability, 0.5);
}

// Both materials become blocks with the same id, so any difference between the two stored values
// comes from the block kind alone.
TEST_F(StructureDefinitions, CoverReplacementsTakeEveryOrientation) {
    struct WithCover final : TerrainObjectDefinitionHost {
        // Builds a new block on each call; item 1 is a cover and any other item is transparent,
        // always with block id 7.
        SharedPointer<const Item> GetItem(uint64_t id) override {
            auto* block = new ItemBlockSolid;
            block->blockId = 7;
            block->blockKind = id == 1 ? ItemBlock::kKindCover : ItemBlock::kKindTransparent;
            return SharedPointer<const Item>(static_cast<const Item*>(block));
        }
        std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
        bool IsLoadableModelItem(uint64_t) override { return false; }
        std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
    } cover;
    // Has to be in place before Load, which asks the host for the materials. It is declared after
    // the host it refers to, so it is destroyed first and never outlives it.
    ScopedHost<TerrainObjectDefinitionHost> coverHost(cover);
    Load(R"(<o ID="1" Type="structure"><filename>structures/hut.strucexp</filename>
        <replaceBlock ID="3"><material ID="1"/><material ID="2"/></replaceBlock></o>)");
    const auto& list = Get<TerrainObjectStructure>(1)->settings.blockReplacements.at(3);
    ASSERT_EQ(list.size(), 2u);
    // The low part is 0x1E7, the id 7 plus 0x1E0 for the orientations. The transparent block below
    // has the plain 7 there, and the top bits differ with the kind.
    EXPECT_EQ(list[0].block, 0xA00001E7u);
    EXPECT_EQ(list[1].block, 0x60000007u);
}

} // namespace
