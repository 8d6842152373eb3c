/*
 * Checks the look-ups that tell whether an item is a model item whose file loads, first by asking
 * them directly and then through a structure read by the terrain object generator. The items must
 * be read before the look-ups are asked, and the look-ups installed before the terrain objects
 * load, because that load filters the spawns.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Host.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/definitions/ObjectDefinitionLookups.h"

namespace {

// The look-ups the server installs, over items read by the item loader from a data folder:
// a model item keeps its structure spawns when its file loads, and only then.
TEST(ObjectDefinitionLookups, ModelSpawnsOfStructuresKeepTheItemsWhoseModelLoads) {
    DefinitionData_f data;
    std::filesystem::create_directories(data.Folder() + "models");
    std::filesystem::create_directories(data.Folder() + "structures");
    data.Put("models/crate.3dmodexp", SmallestSpeciesModel());
    // One byte is enough, since the test reads only settings that come from the XML and not the
    // structure's blocks.
    data.Put("structures/hut.strucexp", "x");
    data.Put("items.xml", R"(<Items>
        <item Name="Crate" ID="7" Type="model"><fileName>models/crate.3dmodexp</fileName></item>
        <item Name="Lost crate" ID="8" Type="model"><fileName>models/missing.3dmodexp</fileName></item>
        <item Name="Bare crate" ID="9" Type="model"/>
        <item Name="Plank" ID="41" Type="item"/>
    </Items>)");
    ItemManager::Reset();
    ItemManager::Initialize1(data.Folder());

    ObjectDefinitionLookups lookups;
    struct Case { uint64_t id; bool loads; const char* what; };
    for (const Case& c : std::initializer_list<Case>{{7, true, "a model whose file loads"},
                                                     {8, false, "a model file that is missing"},
                                                     {9, false, "a model without a file"},
                                                     {41, false, "not a model item"},
                                                     {77, false, "no such item"}})
        EXPECT_EQ(lookups.IsLoadableModelItem(c.id), c.loads) << c.what;

    // Declared after `lookups`, so it is removed before the object it refers to is destroyed.
    ScopedHost<TerrainObjectDefinitionHost> installed(lookups);
    // Of the three spawns only item 7 passes: 8 names a missing model file and 41 is not a model
    // item.
    data.Put("terrainobjects.xml", R"(<terrainobjects>
        <o ID="1" Type="structure"><filename>structures/hut.strucexp</filename>
            <modelSpawn ItemID="7" SpawnName="s" Type="crate"/><modelSpawn ItemID="8" SpawnName="s"/>
            <modelSpawn ItemID="41" SpawnName="s"/></o>
    </terrainobjects>)");
    TerrainObjectGenerator generator;
    generator.LoadFromFile(data.Folder() + "terrainobjects.xml", data.Folder() + "terrainobjects/", {1, data.Folder()});
    const auto* structure = dynamic_cast<const TerrainObjectStructure*>(generator.Find(1));
    ASSERT_NE(structure, nullptr);
    const auto& bySpot = structure->settings.modelSpawns;
    // This has to be an ASSERT that comes first, because at() throws on a missing key.
    ASSERT_TRUE(bySpot.contains("") && bySpot.at("").contains("s")) << "the crate's spawn is kept";
    const auto& spawns = bySpot.at("").at("s");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].itemId, 7u);
}

} // namespace
