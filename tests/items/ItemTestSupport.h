#pragma once
// A data folder of its own for each loader test and the log lines the loaders write, shared by
// the item tests.
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Modify.h"
#include "items/ItemDefinitions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

inline const TempFolder& ItemLogFolder() { return TestLogFolder(); }

/// Reads every loot list as empty and counts the item storages it was asked about.
struct EmptyLootLists final : LootListHost {
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node element) override {
        if (std::string_view(element.name()) == "itemStorage")
            ++itemStorages;
        return {};
    }
    int itemStorages = 0;
};

/// A data folder with "items.xml" and the type files; the registry is emptied before and after.
/// Loot lists read as empty while it lives.
class ItemDataFixture {
public:
    ItemDataFixture() {
        ItemLogFolder();
        ItemManager::Reset();
        ClearDataFileModifications();
    }
    ~ItemDataFixture() {
        ItemManager::Reset();
        ClearDataFileModifications();
    }
    std::string Folder() const { return folder_.Dir().string() + "/"; }
    void Put(const std::string& name, const std::string& text) const { folder_.Put(name, text); }
    /// Writes the items file (the body inside its root element) and loads everything.
    void Load(const std::string& body) const {
        Put("items.xml", "<Items>" + body + "</Items>");
        ItemManager::Initialize1(Folder());
    }

    EmptyLootLists lootLists;

private:
    TempFolder folder_{"tessaroth-items-"};
    ScopedHost<LootListHost> lootListHost_{lootLists};
};

inline constexpr const char* kTestWeaponTypes = R"(<W>
  <t Name="Sword" MainStat="Strength" Hand="OneHanded"><repairWith Type="Metal"/></t>
  <t Name="Maul" MainStat="Strength" Hand="TwoHanded"/>
</W>)";
inline constexpr const char* kTestArmorTypes = R"(<A>
  <t Name="Plate" MainStat="Strength"><repairWith Type="Metal"/></t>
  <t Name="Bare" HasStamina="0" HasMainStat="0"/>
</A>)";
