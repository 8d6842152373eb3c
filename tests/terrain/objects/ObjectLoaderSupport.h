#pragma once
// A data folder with a terrain-object file and its scripts for one test, the look-ups the
// readers make (a few items, species 40 and 41), and a load of that file.
#include <filesystem>
#include <memory>
#include <string>

#include "core/Host.h"
#include "items/Item.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

/// Items: 1 a solid block (id 0x11), 2 a liquid block, 3 a plant, 4 a model; species 40 and 41.
struct FakeObjectDefinitions final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t id) override {
        if (id == 1 || id == 2) {
            auto* block = new ItemBlockSolid;
            block->blockId = 0x11;
            block->blockKind = id == 1 ? ItemBlock::kKindSolid : ItemBlock::kKindLiquid;
            return SharedPointer<const Item>(static_cast<const Item*>(block));
        }
        if (id == 3) return SharedPointer<const Item>(static_cast<const Item*>(new ItemPlant));
        if (id == 4) return SharedPointer<const Item>(static_cast<const Item*>(new ItemModel));
        return {};
    }
    bool IsSpawnableSpecies(uint64_t id) override { return id == 40 || id == 41; }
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
        generator.LoadFromFile(folder.Path("terrainobjects.xml"), Folder(), threads);
        return generator;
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
