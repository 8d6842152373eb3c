/*
 * Loads small terrain-object XML files through the real generator and checks the definitions that
 * come out: how repeated elements merge, which entries are dropped, and what absent attributes
 * become. A test writes its templates with Load, fetches them by ID with Get, and reads their
 * fields directly, so no layout or chunk is generated. The island and dungeon tests also query
 * name registries that outlive a generator, which is why they use IDs and names of their own. Item
 * and loot look-ups are answered by the fixture's fake host.
 */
#include <gtest/gtest.h>

#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

// A new generator and temporary folder come with each test, but registered biome and dungeon names
// are shared by the whole process. A new test that registers one needs a name no other test uses,
// because the first registration is kept.
class PoIDefinitions : public ::testing::Test, public ObjectLoader_f {};

// An object ID of 0 is treated differently by place: a stage's limits and transitions drop it,
// while a limit directly under the template keeps it. The doubled ID attribute is deliberate and
// shows that one element can list several IDs.
TEST_F(PoIDefinitions, CombinedStagesAndLimits) {
    Load(R"(
        <o ID="1" Type="combined"/>
        <o ID="2" Type="combined">
            <object Position="start" ID="10"><connection Name="door"/></object>
            <paths MaxCount="3"><p ID="5"/></paths><npcs/>
            <stage Name="a"><limit Min="1" Max="2" Type="Path"><object ID="10"/><object ID="0"/></limit>
                <transition Object="10" Stage="b"/><transition Object="10" Stage="c"/><transition Object="0" Stage="d"/>
                <object ID="11" Frequency="1"/><object ID="12" Frequency="2"/></stage>
            <stage Name="a"><limit Type="path"><object ID="10"/><object ID="13"/></limit></stage>
            <stage><limit Type="All"/></stage>
            <limit Max="4"><object ID="0"/><object ID="20" ID="21"/></limit>
            <limit><object ID="20"/></limit>
        </o>
    )");
    const auto* empty = Get<TerrainObjectCombined>(1);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->stages.stages.empty());
    EXPECT_TRUE(empty->definition.partsByPosition.empty());
    const auto* combined = Get<TerrainObjectCombined>(2);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->GetTypeID(), 10u);
    EXPECT_EQ(combined->definition.partsByPosition.at("start")[0]->ID, 10u);
    EXPECT_TRUE(combined->definition.pathObjectIds.empty()) << "paths and NPC groups are not kept";
    EXPECT_TRUE(combined->definition.npcGroups.empty());
    const Stage_t& a = combined->stages.stages.at("a");
    ASSERT_EQ(a.limits.size(), 2u) << "two stages of one name fill one stage";
    EXPECT_EQ(a.limits[0].Type, Limit_t::Path);
    EXPECT_EQ(a.limits[0].Min, 1u);
    EXPECT_EQ(a.limits[0].objectIds, (std::unordered_set<uint64_t>{10}));
    EXPECT_EQ(a.limits[1].Type, Limit_t::All) << "\"path\" in lower case";
    // These numbers are positions in a.limits. The second element named "a" appends its limit at
    // position 1, so object 10, listed in both elements, gets 0 and 1, while object 13 gets only
    // 1.
    EXPECT_EQ(a.objects.at(10).limits, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(a.objects.at(13).limits, (std::vector<uint64_t>{1}));
    EXPECT_EQ(a.objects.count(11), 0u) << "a frequency of 1 makes no entry";
    // Object 12 is in no limit; its frequency of 2 alone earns it an entry.
    EXPECT_TRUE(a.objects.at(12).limits.empty());
    EXPECT_EQ(a.objects.at(12).Frequency, 2.0);
    // Object 10 has two transitions and the first, to "b", wins over "c".
    EXPECT_EQ(a.transitions, (std::map<uint64_t, std::string>{{10, "b"}}));
    // A stage without a Name is stored under the empty string, and its limit is kept although it
    // lists no objects.
    EXPECT_EQ(combined->stages.stages.at("").limits.size(), 1u);
    const auto& global = combined->stages.globalLimits;
    ASSERT_EQ(global.size(), 2u);
    EXPECT_EQ(global[0].objectIds, (std::unordered_set<uint64_t>{0, 20, 21})) << "every ID, 0 included";
    // As in a stage, the index maps an object to the positions of its limits: 20 is in both global
    // limits, 0 only in the first.
    EXPECT_EQ(combined->stages.globalLimitIndex.at(20), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(combined->stages.globalLimitIndex.at(0), (std::vector<uint64_t>{0}));
}

TEST_F(PoIDefinitions, VillagesAndTheirStructureSlots) {
    Load(R"(<o ID="1" Type="village">
        <structure Min="3"><alternative ID="7"/></structure>
        <structure Min="2" Max="5"><alternative ID="8" CheckBiome="0"/><alternative ID="9"/></structure>
        <structure><alternative ID="0"/></structure>
        <object ID="12" Position="centre"><portal Name="x"/></object>
        <npcs><npcSpawn NpcID="40"/></npcs>
    </o>)");
    const auto* village = Get<TerrainObjectVillage>(1);
    ASSERT_NE(village, nullptr);
    EXPECT_EQ(village->GetTypeID(), 6u);
    EXPECT_EQ(village->GetPoIKind(), TerrainObjectPoI::Village);
    EXPECT_EQ(village->definition.MaxCount, 1);
    // Three structures are written but two remain, since the last has no alternative other than ID
    // 0.
    ASSERT_EQ(village->structureSlots.size(), 2u);
    EXPECT_EQ(village->structureSlots[0].Min, 3u);
    // Without a Max the slot takes its Min, here 3, so the count is fixed.
    EXPECT_EQ(village->structureSlots[0].Max, 3u);
    EXPECT_EQ(village->structureSlots[1].Max, 5u);
    EXPECT_FALSE(village->structureSlots[1].alternatives[0].CheckBiome);
    EXPECT_TRUE(village->structureSlots[1].alternatives[1].CheckBiome);
    EXPECT_EQ(village->definition.partsByPosition.at("centre").size(), 1u);
    EXPECT_EQ(village->definition.npcGroups[0].spawns.size(), 1u);
}

TEST_F(PoIDefinitions, FloatingIslandsRegisterTheirBiomeOnce) {
    const std::string biome = R"(<biome><defaultMaterial ID="1"/></biome>)";
    Load(R"(<o ID="7101" Type="floatingIsland"><biome><nothing/></biome><diameter Min="11" Max="11"/></o>
        <o ID="7102" Type="floatingIsland">)" + biome + R"(<diameter Min="10"/></o>
        <o ID="7103" Type="floatingIsland">)" + biome + R"(<poi ID="3" ID="0"/><poi ID="4"/><diameter Min="11" Max="11"/>
            <paths MaxCount="2"/></o>
        <o ID="7104" Type="floatingIsland">)" + biome + R"(<diameter Min="60" Max="40"/></o>)");
    // 7101 fails on its biome, 7102 on a Min of 10 without a Max, and 7104 on a Min of 60 above
    // its Max of 40.
    for (uint64_t refused : {7101, 7102, 7104}) EXPECT_EQ(generator.Find(refused), nullptr) << refused;
    const auto* island = Get<TerrainObjectFloatingIsland>(7103);
    ASSERT_NE(island, nullptr) << "a biome without a default material is no biome";
    EXPECT_EQ(island->GetPoIKind(), TerrainObjectPoI::FloatingIsland);
    // IDs are kept in document order, 0 included, and need not name a loaded template: neither 3
    // nor 4 exists here.
    EXPECT_EQ(island->poiIds, (std::vector<uint64_t>{3, 0, 4}));
    EXPECT_EQ(island->diameterMin, 11.0);
    EXPECT_EQ(island->definition.MaxCount, 2);
    const auto registered = FindTerrainObjectTypeByName("TerrainObject.7103.Biome");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered.get(), island->biome.get());
    EXPECT_EQ(FindBiomeByName("TerrainObject.7103.Biome").get(), island->biome.get());

    // A second generator with the same IDs keeps the first registration; the registry keeps
    // the biome alive after both generators are gone.
    TerrainObjectGenerator second;
    second.LoadFromFile(folder.Path("terrainobjects.xml"), Folder(), Options(1));
    EXPECT_NE(Get<TerrainObjectFloatingIsland>(7103)->biome.get(),
              dynamic_cast<const TerrainObjectFloatingIsland&>(*second.Find(7103)).biome.get());
    EXPECT_EQ(FindTerrainObjectTypeByName("TerrainObject.7103.Biome").get(), registered.get());
    // Replacing both generators drops their templates, so the checks below go through registered
    // and no longer touch island.
    second = TerrainObjectGenerator();
    generator = TerrainObjectGenerator();
    TerrainObjectRegistryCatalog catalog;
    EXPECT_EQ(catalog.FindObjectBiome("TerrainObject.7103.Biome"), registered->GetBiome());
    // Names are matched by case.
    EXPECT_EQ(catalog.FindObjectBiome("TerrainObject.7103.biome"), nullptr);
}

TEST_F(PoIDefinitions, DungeonsTheirEncountersAndTheRegistry) {
    Load(R"(
        <o ID="1" Type="dungeon"/>
        <o ID="2" Type="dungeon" Name="PoIDefinitionsTest.Crypt" MinLevel="300" MinPlayers="2" MaxPlayers="3">
            <object ID="5" Encounter="boss"><fill Material="Air" Name="f"/></object>
            <stage Name="s"><limit Max="1"/></stage><limit Max="2"/>
            <encounter Name="boss"><checkCompleted Lua="done"/><loot><lootTable/><lootTable/></loot></encounter>
            <encounter Name="adds"><updateAlliedNPC Lua="allies"/><start Lua="s1"/><start Lua="s2"/><end/></encounter>
            <encounter Name="boss"><update Lua="tick"/></encounter>
        </o>
        <o ID="3" Type="dungeon" Name="PoIDefinitionsTest.Crypt" MaxPlayers="9"><encounter/></o>
        <o ID="4" Type="dungeon" Name="PoIDefinitionsTest.Empty" MaxPlayers="1"/>
    )");
    const auto* plain = Get<TerrainObjectDungeon>(1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->MinPlayers, 5u);
    EXPECT_EQ(plain->MaxPlayers, 5u);
    EXPECT_EQ(plain->MinLevel, 1);
    EXPECT_EQ(plain->Name, "");
    EXPECT_EQ(plain->GetPoIKind(), TerrainObjectPoI::Dungeon);
    const auto* crypt = Get<TerrainObjectDungeon>(2);
    ASSERT_NE(crypt, nullptr);
    // The level is cut to its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(crypt->MinLevel, 44);
    EXPECT_EQ(crypt->MinPlayers, 2u);
    // The cast to a reference throws if the part is of another kind, so it checks the type too. A
    // part without a Position is filed under the empty string.
    const auto& part = dynamic_cast<const InternalObjectDungeon&>(*crypt->definition.partsByPosition.at("")[0]);
    EXPECT_EQ(part.Encounter, "boss");
    EXPECT_EQ(part.fills.size(), 1u);
    EXPECT_EQ(crypt->stages.stages.at("s").limits.size(), 1u);
    EXPECT_EQ(crypt->stages.globalLimits.size(), 1u);
    using Encounter = TerrainObjectDungeon::Encounter_t;
    const Encounter& boss = crypt->encounters.at("boss");
    EXPECT_TRUE(boss.HasCompletionTest());
    EXPECT_TRUE(boss.HasUpdateHook()) << "two encounters of one name fill one";
    EXPECT_FALSE(boss.HasStartHook());
    EXPECT_FALSE(boss.HasEndHook());
    EXPECT_EQ(boss.functions[Encounter::CheckCompleted], "done");
    ASSERT_NE(boss.loot, nullptr);
    // The fake host makes one entry per lootTable child, so two entries prove that the whole loot
    // element reached it.
    EXPECT_EQ(boss.loot->size(), 2u);
    const Encounter& adds = crypt->encounters.at("adds");
    // The allied NPC function alone counts as an update hook, even with the player function empty.
    EXPECT_TRUE(adds.HasUpdateHook());
    EXPECT_EQ(adds.functions[Encounter::UpdatePlayer], "");
    EXPECT_EQ(adds.functions[Encounter::UpdateAlliedNpc], "allies");
    // For a repeated hook the last one wins, unlike a stage's transitions.
    EXPECT_EQ(adds.functions[Encounter::Start], "s2");
    // An end element without Lua still counts as a hook, so its presence is recorded apart from
    // the function name.
    EXPECT_TRUE(adds.HasEndHook());
    EXPECT_EQ(adds.functions[Encounter::End], "");
    EXPECT_EQ(adds.loot, nullptr);

    // The argument bounds the player count, and all bits set lets every dungeon through. The list
    // is searched, not compared whole, since it may hold names registered elsewhere.
    const std::vector<std::string> names = GetDungeonNames(~uint64_t(0));
    EXPECT_NE(std::find(names.begin(), names.end(), "PoIDefinitionsTest.Crypt"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "PoIDefinitionsTest.Empty"), names.end())
        << "a dungeon without encounters is not registered";
    // Dungeon 2 has MaxPlayers 3 and dungeon 3, of the same name, has 9. Being listed under a
    // bound of 3 shows that the 3 was kept.
    const std::vector<std::string> small = GetDungeonNames(3);
    EXPECT_NE(std::find(small.begin(), small.end(), "PoIDefinitionsTest.Crypt"), small.end())
        << "the first dungeon of a name registers its player count";
}

} // namespace
