#pragma once
// A data folder with a terrain-object file and its scripts for one test, the look-ups the
// readers make (a few items, species 40 and 41), and a load of that file.
#include <filesystem>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "core/Host.h"
#include "world/npcs/definitions/LootTable.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

class Item;

/// Items: 1 a solid block (id 0x11), 2 a liquid block, 3 a plant, 4 and 5 models; species 40 and 41.
struct FakeObjectDefinitions final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t id) override; // in ObjectLoaderSupport.cpp
    /// Species 40 is hostile, 41 friendly.
    std::optional<int32_t> FindSpawnableSpecies(uint64_t id) override {
        if (id == 40) return 2;
        if (id == 41) return 0;
        return std::nullopt;
    }
    /// Model item 4 loads; model item 5 names a file that does not.
    bool IsLoadableModelItem(uint64_t id) override { return id == 4; }
    /// A loot list of one empty entry per "lootTable" child, so tests can tell lists apart.
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node& element) override;
};

class ObjectLoader_f {
public:
    ObjectLoader_f() {
        (void)TestLogFolder();
        std::filesystem::create_directories(folder.Dir() / "terrainobjects" / "sub");
    }
    /// Writes `definitions` as the root's children and loads them with `threads` processors.
    TerrainObjectGenerator& Load(const std::string& definitions, uint32_t threads = 2) {
        folder.Put("terrainobjects.xml", "<terrainobjects>" + definitions + "</terrainobjects>");
        generator.LoadFromFile(folder.Path("terrainobjects.xml"), Folder(), Options(threads));
        return generator;
    }
    TerrainObjectGenerator::LoadOptions_t Options(uint32_t threads = 2) const {
        return {threads, folder.Dir().string() + "/"};
    }
    std::string Folder() const { return folder.Path("terrainobjects") + "/"; }
    template <class Kind> const Kind* Get(uint64_t id) const {
        return dynamic_cast<const Kind*>(generator.Find(id));
    }

    TempFolder folder;
    FakeObjectDefinitions lookups;
    ScopedHost<TerrainObjectDefinitionHost> host{lookups};
    TerrainObjectGenerator generator;
};

inline std::shared_ptr<const LootList_t> FakeObjectDefinitions::ParseLootList(const pugi::xml_node& element) {
    auto list = std::make_shared<LootList_t>();
    for (pugi::xml_node table = element.child("lootTable"); table; table = table.next_sibling("lootTable"))
        list->emplace_back();
    return list;
}
