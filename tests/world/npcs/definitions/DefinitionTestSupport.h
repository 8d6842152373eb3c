#pragma once
// A data folder of its own for each NPC definition test, the items the loot rolls name, and the
// definition registries emptied before and after.
#include <map>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "items/ItemDefinitions.h"
#include "rules/RuleDefinitions.h"
#include "terrain/objects/TerrainObjectCatalog.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/npcs/definitions/Faction.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"

/// Terrain-object biomes and dungeons a test sets up.
struct FakeTerrainObjects final : TerrainObjectCatalogHost {
    BiomeBase_t* FindObjectBiome(std::string_view name) override {
        auto found = biomes.find(std::string(name));
        return found == biomes.end() ? nullptr : found->second;
    }
    std::vector<std::string> GetDungeonNames(uint32_t maxPlayers) override {
        std::vector<std::string> names;
        for (const auto& [name, players] : dungeons)
            if (players <= maxPlayers)
                names.push_back(name);
        return names;
    }
    std::map<std::string, BiomeBase_t*> biomes;
    std::map<std::string, uint32_t> dungeons;
};

inline constexpr const char* kDefinitionTestItems = R"(<Items>
  <item Name="Ingot" ID="40" Type="item"/>
  <item Name="Plank" ID="41" Type="item"/>
  <item Name="Blade" ID="100" Type="weapon"><weapon Type="Sword"/></item>
</Items>)";

/// The planet types the sample playable species names: types 0 and 1 of one generation,
/// weighing 2/3 and 1/3.
inline void AddSamplePlanetTypes(PlanetTypeTables& planets) {
    planets.PlanetTypeTable[{0, 0}][0];
    planets.PlanetTypeTable[{0, 0}][1];
    planets.PlanetTypeWeights[{0, 0, 0}] = {{0, 2.0 / 3}, {1, 1.0 / 3}};
}

/// The abilities the ability rules of the definition tests name.
inline constexpr const char* kDefinitionTestAbilities = R"(
  <ability ID="11" Name="Claw"><target Type="Hostile"/></ability>
  <ability ID="12" Name="Howl"><target Type="Self"/></ability>)";

class DefinitionData_f {
public:
    DefinitionData_f() {
        TestLogFolder();
        Clear();
        Put("weapontypes.xml", R"(<W><t Name="Sword" MainStat="Strength" Hand="OneHanded"/></W>)");
        Put("items.xml", kDefinitionTestItems);
        ItemManager::Initialize1(Folder());
    }
    ~DefinitionData_f() { Clear(); }
    static void Clear() {
        ItemManager::Reset();
        ClearNpcDefinitions();
        AbilityLoader::ClearAll();
        Buff::ClearAll();
    }
    std::string Folder() const { return folder_.Dir().string() + "/"; }
    void Put(const std::string& name, const std::string& text) const { folder_.Put(name, text); }
    bool LoadAbilities(const std::string& body) const {
        Put("abilities.xml", "<abilities>" + body + "</abilities>");
        return AbilityLoader::Initialize(Folder());
    }
    bool LoadLootTables(const std::string& body) const {
        Put("loottables.xml", "<lootTables>" + body + "</lootTables>");
        return LootTable::Initialize(Folder());
    }

    FakeTerrainObjects objects;

private:
    TempFolder folder_{"tessaroth-npc-definitions-"};
    LootListReader lootLists_;
    ScopedHost<LootListHost> lootListHost_{lootLists_};
    ScopedHost<TerrainObjectCatalogHost> objectsHost_{objects};
};

// The smallest model file the model reader takes: its header without parts.
inline std::string SmallestSpeciesModel() {
    std::string bytes = "3dmodexp";
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(char(v >> shift));
    };
    u32(4);
    for (int i = 0; i < 3 + 12 + 6; ++i)
        u32(0);
    return bytes;
}
