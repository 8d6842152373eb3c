/*
 * Checks that names and ids in the game data lead to something that exists, first in the sample
 * data and then in a small made-up file set with known dangling names. Other tests follow
 * particular promises of the sample data: gathered items have a source, the start ship carries its
 * fittings, and Cleave's terrain effect is defined. Items, buffs, abilities and plugin folders are
 * loaded through static calls, so the tests load what they use themselves. The item tests clear
 * the item manager before loading and again at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "core/Host.h"
#include "game/datacheck/DataReferences.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "scripting/LuaPluginManager.h"
#include "tests/support/TempFolder.h"
#include "world/npcs/definitions/DefinitionHosts.h"

namespace {

const std::string kSource = TESSAROTH_SOURCE_DIR;

// Every name the sample data gives, with the items, the plugins and the files they name loaded
// by their real loaders, names something.
TEST(SampleData, NamesOnlyWhatExists) {
    // The trailing slash matters, since file names are appended to this string directly.
    const std::string data = kSource + "/data/";
    LootListReader lootLists;
    ScopedHost<LootListHost> lootListHost(lootLists);
    ASSERT_TRUE(Buff::Initialize(data));
    ASSERT_TRUE(AbilityLoader::Initialize(data));
    // A failing ASSERT leaves a test before the Reset at its end, so items of an earlier test may
    // still be loaded here.
    ItemManager::Reset();
    ItemManager::Initialize1(data);
    const std::string folder = kSource + "/plugins/server";
    LuaPluginManager::RegisterPluginFolders(folder);
    const LuaPluginManagerBase plugins(folder);
    // Checked first because without this plugin the handlers the data name in it would be reported
    // as dangling, which would hide the real cause.
    ASSERT_NE(plugins.FindPlugin(LuaPluginManager::GetPluginID("showcase")), nullptr);
    // Each returned line is one dangling name and becomes a failure of its own, so one run shows
    // them all. An empty list passes.
    const std::vector<std::string> lines = WarnOfDanglingDataNames(data, plugins);
    for (const std::string& line : lines)
        ADD_FAILURE() << line;
    ItemManager::Reset();
}

// One file set with a dangling name of each kind beside one that resolves: each is named once,
// at its file and line, and nothing else is.
TEST(DataReferences, NamesEachDanglingNameWithItsFileAndLine) {
    // The line numbers expected below come from the \n in these strings, so moving a line break in
    // a file means changing the table too.
    TempFolder root;
    std::filesystem::create_directories(root.Dir() / "data" / "structures");
    // One character is enough, as the test needs the file to exist and not to be a readable
    // structure.
    root.Put("data/structures/hall.strucexp", "x");
    // Item 2 dangles although the file is the item list itself: whether an item exists is asked of
    // known.item, which accepts 1 alone.
    root.Put("data/items.xml", "<Items>\n<item ID=\"1\"><freezing ItemID=\"2\"/></item>\n</Items>");
    root.Put("data/terraineffects.xml", "<effects>\n<effect ID=\"5\"/>\n<effect ID=\"6\"><spawnObject ID=\"70\"/></effect>\n</effects>");
    root.Put("data/terrainobjects.xml", "<TerrainObjects>\n"
                                        "<object ID=\"10\" Type=\"structure\"><filename>data/structures/hall.strucexp</filename></object>\n"
                                        "<object ID=\"11\" Type=\"structure\">\n<filename>data/structures/gone.strucexp</filename></object>\n"
                                        "<object ID=\"12\" Type=\"dungeon\" Name=\"Vault\">\n"
                                        "<object ID=\"10\" Encounter=\"Boss\"><effect ID=\"5\"/><effect ID=\"4294967295\"/></object>\n"
                                        "<object ID=\"13\" Encounter=\"Ghost\"><effect ID=\"7\"/></object>\n"
                                        "<encounter Name=\"Boss\"><start Lua=\"known::Start\"/><checkCompleted Lua=\"Done\"/></encounter>\n"
                                        "</object>\n</TerrainObjects>");
    // Encounters are named as dungeon and encounter with a colon, so Vault:Boss resolves through
    // the dungeon above and Vault:Nobody does not. The object ID "Any" is accepted without an
    // object of that name.
    root.Put("data/quests.xml", "<quests>\n<quest ID=\"1\">\n"
                                "<objective Type=\"CollectItem\"><item ID=\"1\"/><item ID=\"3\"/></objective>\n"
                                "<objective><encounter Name=\"Vault:Boss\"/><encounter Name=\"Vault:Nobody\"/></objective>\n"
                                "<objective><object ID=\"10\"/><object ID=\"Any\"/><interaction Lua=\"gone::Greet\"/></objective>\n"
                                "<objective><lua Server=\"known::Tick\"/><reward ItemID=\"1\"/></objective>\n"
                                "</quest>\n</quests>");
    // Entry 12 resolves to the dungeon object, so a biome may name an object of that type as well.
    root.Put("data/biomes.xml", "<biomes>\n<entry ID=\"12\"/>\n<entry ID=\"99\"/>\n</biomes>");
    // This file is not well-formed XML. The table has no entry for its item 8, so it must add
    // nothing to the result and must not stop the other files from being checked.
    root.Put("data/broken.xml", "<unclosed ItemID=\"8\">");

    // Items and Lua handlers are answered by these two functions, so the test needs neither loaded
    // items nor plugins. Objects, effects and encounters are resolved from the files written
    // above.
    KnownNames_t known;
    known.item = [](uint64_t id) { return id == 1; };
    known.handler = [](const std::string& reference) { return reference.starts_with("known::"); };
    const std::vector<DanglingName_t> found = FindDanglingDataNames(root.Path("data") + "/", known);

    // The comma or the closing quote belongs to the searched text: "item 2," cannot match a
    // message about item 20.
    struct Case { const char* file; uint32_t line; const char* says; };
    const std::vector<Case> want = {
        {"biomes.xml", 3, "terrain object 99,"},
        {"items.xml", 2, "item 2,"},
        {"quests.xml", 3, "item 3,"},
        {"quests.xml", 4, "\"Vault:Nobody\""},
        {"quests.xml", 5, "\"gone::Greet\""},
        {"terraineffects.xml", 3, "terrain object 70,"},
        {"terrainobjects.xml", 4, "\"data/structures/gone.strucexp\""},
        {"terrainobjects.xml", 7, "terrain object 13,"},
        {"terrainobjects.xml", 7, "terrain effect 7,"},
        {"terrainobjects.xml", 7, "\"Vault:Ghost\""},
        {"terrainobjects.xml", 8, "\"Done\""},
    };
    // With equal counts, and each found name using up a different expected entry, no entry can be
    // left over. The loop below therefore need not look for unmatched ones, and the order of the
    // results does not matter.
    ASSERT_EQ(found.size(), want.size());
    std::vector<bool> matched(want.size(), false);
    for (const DanglingName_t& name : found) {
        bool any = false;
        // Stops at the first free entry that fits. An entry already used is skipped, so a name
        // reported twice finds no partner the second time and fails.
        for (size_t i = 0; i < want.size() && !any; ++i)
            if (!matched[i] && name.file == root.Path("data") + "/" + want[i].file && name.line == want[i].line &&
                name.text.find(want[i].says) != std::string::npos)
                matched[i] = any = true;
        EXPECT_TRUE(any) << name.file << ":" << name.line << ": " << name.text;
    }
}

// Every item a sample quest asks the player to gather comes from somewhere in the sample world:
// the loot of a species or a loot table, a merchant, a recipe, a quest's reward or the drops of a
// quest's own NPCs.
TEST(SampleData, EveryGatheredItemCanBeObtained) {
    // The parse result converts to bool only explicitly, hence the cast. A file that is absent or
    // malformed gives false and ends the test at the ASSERT.
    const auto load = [](pugi::xml_document& document, const char* name) {
        return bool(document.load_file((kSource + "/data/" + name).c_str()));
    };
    pugi::xml_document quests, characters, tables, ai, professions, objects;
    ASSERT_TRUE(load(quests, "quests.xml") && load(characters, "characters.xml") && load(tables, "loottables.xml") &&
                load(ai, "ai.xml") && load(professions, "professions.xml") && load(objects, "terrainobjects.xml"));
    // Ids are kept and compared as text just as the files spell them, so 7 and 07 would count as
    // different items.
    std::set<std::string> sources, usedTables;
    const auto collect = [&](const pugi::xml_document& document, const char* path, const char* attribute,
                             std::set<std::string>& into) {
        for (pugi::xpath_node found : document.select_nodes(path))
            into.insert(found.node().attribute(attribute).value());
    };
    collect(characters, "//loot/item", "ID", sources);
    collect(characters, "//loot/lootTable", "ID", usedTables);
    // Encounter loot counts along with the loot of species. Both add table ids here, which are
    // turned into items in the next step.
    collect(objects, "//encounter/loot/lootTable", "ID", usedTables);
    // A loot table that no species or encounter uses is skipped, since its items would never drop.
    for (pugi::xpath_node table : tables.select_nodes("//lootTable"))
        if (usedTables.contains(table.node().attribute("ID").value()))
            for (pugi::xml_node item : table.node().children("item"))
                sources.insert(item.attribute("ID").value());
    collect(ai, "//soldItems/item", "ID", sources);
    collect(professions, "//crafted/item", "ID", sources);
    collect(quests, "//reward", "ItemID", sources);
    collect(quests, "//giveItem", "ID", sources);
    // What a quest's own NPCs drop while it runs.
    collect(quests, "//objective[@Type='CollectItemDrop']/item", "ID", sources);
    collect(quests, "//start//loot", "ItemID", sources);

    // Counts the items asked for, so that a query which matches nothing cannot let the test pass
    // without having checked anything.
    size_t asked = 0;
    for (pugi::xpath_node item : quests.select_nodes("//objective[@Type='CollectItem']/item")) {
        ++asked;
        // The item's parent is its objective and the parent of that is the quest, whose ID the
        // message gives.
        EXPECT_TRUE(sources.contains(item.node().attribute("ID").value()))
            << "quest " << item.node().parent().parent().attribute("ID").value() << " asks for item "
            << item.node().attribute("ID").value() << ", which nothing in the sample world gives";
    }
    EXPECT_GT(asked, 0u);
}

// The ship a new settler starts in shows each way a model is used: the spot-limited interaction
// whose start a plugin handler decides, the spaceship interaction, and the status display that
// stores nothing. Each fitting is loaded from the sample items and placed by the ship's source.
TEST(SampleData, TheStartShipHoldsEachKindOfModelUse) {
    const std::string data = kSource + "/data/";
    LootListReader lootLists;
    ScopedHost<LootListHost> lootListHost(lootLists);
    ItemManager::Reset();
    ItemManager::Initialize1(data);
    const std::string folder = kSource + "/plugins/server";
    LuaPluginManager::RegisterPluginFolders(folder);
    const LuaPluginManagerBase plugins(folder);

    std::set<uint64_t> placed;
    std::ifstream ship(kSource + "/tools/shipterr/settler-shuttle.txt");
    ASSERT_TRUE(ship);
    for (std::string line; std::getline(ship, line);) {
        // Cuts off a comment: without a # find gives npos and substr keeps the whole line. A line
        // such as "model 864 # helm" leaves the word model and the number 864.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string kind;
        uint64_t id = 0;
        // The number is read only after the word model, so other kinds of line add nothing
        // whatever follows their first word.
        if (words >> kind && kind == "model" && words >> id)
            placed.insert(id);
    }

    struct Case_t {
        uint64_t item;
        const char* modelType;
        // When this is false the loop skips the rest for the item, and kind and startsInPlugin are
        // not looked at.
        bool interaction;
        uint32_t kind;
        uint8_t spots;
        bool startsInPlugin;
    };
    const Case_t cases[] = {
        {864, "Helm", true, 1, 1, false},
        {865, "Bench", true, 0, 2, true},
        {866, "ShipStatusDisplay", false, 0, 1, false},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item));
        const SharedPointer<const ItemModel> model(ItemManager::GetItem(c.item));
        ASSERT_TRUE(model);
        EXPECT_EQ(model->modelType, c.modelType);
        EXPECT_EQ(model->interactionSpots, c.spots);
        EXPECT_EQ(model->storageSlotCount, 0u);
        EXPECT_FALSE(model->fileName.empty());
        EXPECT_TRUE(placed.contains(c.item)) << "not among the start ship's fittings";
        // Interactions are looked up by model type and not by item, so items of the same type
        // share one.
        const ItemModel::Interaction_t* interaction = ItemModel::GetInteraction(model->modelType);
        // Compares presence with what the case expects, so a null pointer past this line is an
        // expected one.
        ASSERT_EQ(interaction != nullptr, c.interaction);
        if (!interaction)
            continue;
        EXPECT_EQ(interaction->type, c.kind);
        EXPECT_EQ(!interaction->startLua.empty(), c.startsInPlugin);
        if (c.startsInPlugin) {
            // The text in startLua is split into a plugin id and a function name. Both parts are
            // checked, the plugin first, because the function is asked of the plugin itself.
            const auto [id, function] = LuaPluginManager::ParseFunctionName(interaction->startLua, 0);
            const LuaPlugin* plugin = plugins.FindPlugin(id);
            ASSERT_NE(plugin, nullptr) << interaction->startLua;
            EXPECT_TRUE(plugin->DefinesFunction(function)) << interaction->startLua;
        }
    }
    ItemManager::Reset();
}

// Cleave lays a snare at each foe it cuts, which its caster owns.
TEST(SampleData, CleaveLaysAnEffectAtEachFoe) {
    const std::string data = kSource + "/data/";
    ASSERT_TRUE(Buff::Initialize(data));
    ASSERT_TRUE(AbilityLoader::Initialize(data));
    const SharedPointer<const Ability> cleave = AbilityLoader::GetAbilityByName("Cleave");
    ASSERT_TRUE(cleave);
    // front() on an empty vector is undefined, so the test has to stop here if the ability has no
    // damage entry.
    ASSERT_FALSE(cleave->damage.empty());
    const std::vector<AbilityDamage::TerrainEffect_t>& laid = cleave->damage.front()->terrainEffects;
    ASSERT_EQ(laid.size(), 1u);
    // The same id is looked up in the effects file below, which ties the ability to a definition
    // that exists.
    EXPECT_EQ(laid.front().id, 160u);
    pugi::xml_document effects;
    ASSERT_TRUE(effects.load_file((data + "terraineffects.xml").c_str()));
    // If nothing matches, the query gives a null node, which the last check reports.
    const pugi::xml_node snare = effects.select_node("//effect[@ID='160']").node();
    EXPECT_TRUE(snare);
}

} // namespace
