/*
 * Loads named loot tables from XML, parses the loot lists that refer to them, and rolls item
 * stacks. A list pairs a table with its possible amounts; an "item" in a list becomes a private
 * table with one entry, so GenerateLoot handles both alike. Initialize must run before lists are
 * parsed, since table names are resolved to shared pointers right then. Rolls change just the
 * caller's generator and outputs.
 */
#include "world/npcs/definitions/LootTable.h"

#include <unordered_map>

#include <pugixml.hpp>

#include "core/Host.h"
#include "items/InstanceData.h"
#include "items/InventoryItem.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "rules/DataValues.h"
#include "terrain/objects/TerrainObjectCatalog.h"

namespace {

// Filled on the start-up thread only; read-only afterwards.
RulesData::NameTable<SharedPointer<const LootTable>>& LootTableRegistry() {
    static RulesData::NameTable<SharedPointer<const LootTable>> registry;
    return registry;
}

// The attributes a table entry and a loot list's "item" share; `minLevel` is the default that
// differs between them.
LootTable::Entry_t ReadLootEntry(pugi::xml_node element, uint32_t minLevel) {
    LootTable::Entry_t entry;
    entry.minLevel = minLevel;
    entry.itemID = element.attribute("ID").as_ullong();
    // Keeps the low 16 bits.
    entry.flags = uint16_t(element.attribute("Flags").as_uint());
    if (pugi::xml_attribute a = element.attribute("MinLevel"))
        entry.minLevel = a.as_uint();
    if (pugi::xml_attribute a = element.attribute("MaxLevel"))
        entry.maxLevel = a.as_uint();
    // Every "Data" attribute replaces what an earlier one gave.
    for (pugi::xml_attribute a : element.attributes())
        if (std::string_view(a.name()) == "Data")
            entry.data.assign(1, a.value());
    entry.forcePersonalLoot = element.attribute("ForcePersonalLoot").as_bool();
    return entry;
}

// One (amount, probability) per child that names a positive amount with a positive chance.
LootTable::Amounts_t ReadLootAmounts(pugi::xml_node element) {
    LootTable::Amounts_t amounts;
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const double probability = RulesData::Double(child.attribute("Probability"), 0.0);
        const uint16_t num = uint16_t(child.attribute("Num").as_uint());
        // Written as a negation so that NaN is rejected too. A Num of 65536 has been cut to 0 and
        // is dropped here as well.
        if (num == 0 || !(probability > 0.0))
            continue;
        amounts.emplace_back(num, probability);
    }
    return amounts;
}

constexpr std::string_view kHeroicDungeonAccess = "HeroicDungeonAccess";
// Heroic dungeon access is drawn among the dungeons of at most this many players.
constexpr uint32_t kHeroicDungeonMaxPlayers = 5;

void AddHeroicDungeonAccess(XOrShift_RNG_64& rng, InventoryItem_t& stack) {
    InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    // A stack that already carries an access record keeps it, and no number is drawn.
    if (!InstanceData::RecordsOf<InventoryItemHeroicDungeonAccess>(records).empty())
        return;
    const std::vector<std::string> dungeons =
        Host<TerrainObjectCatalogHost>::Get().GetDungeonNames(kHeroicDungeonMaxPlayers);
    // Also protects the draw below, where size() - 1 would wrap around for an empty list.
    if (dungeons.empty())
        return;
    auto access = std::make_unique<InventoryItemHeroicDungeonAccess>();
    access->dungeon = dungeons[size_t(UniformIntInRange(rng, 0, dungeons.size() - 1))];
    access->flag = 1;
    access->firstId = ~uint64_t(0);
    access->secondId = ~uint64_t(0);
    records.push_back(std::move(access));
    // The stack stores its records as bytes, so the extended list has to be written back.
    std::vector<uint8_t> bytes = InventoryItem_t::SerializeData(records);
    stack.SetRawData(bytes);
}

} // namespace

bool LootTable::Initialize(const std::string& dataFolder) {
    pugi::xml_document document;
    if (!document.load_file((dataFolder + "loottables.xml").c_str()))
        return false;
    auto& registry = LootTableRegistry();
    for (pugi::xml_node element : document.child("lootTables").children()) {
        if (element.type() != pugi::node_element)
            continue;
        std::string id = element.attribute("ID").value();
        // The first table of an id wins; later ones are skipped before anything is allocated.
        if (id.empty() || registry.count(id))
            continue;
        auto table = new LootTable;
        table->dropByWeaponType = element.attribute("DropByWeaponType").as_bool();
        for (pugi::xml_node child : element.children("item")) {
            // Entries of a named table start at level 0 by default, a list's own items at level 1.
            Entry_t entry = ReadLootEntry(child, 0);
            if (entry.itemID == 0)
                continue;
            if (pugi::xml_attribute a = child.attribute("ProbabilityFactor"))
                entry.probabilityFactor = RulesData::ToDouble(a.value());
            if (pugi::xml_attribute a = child.attribute("AmountFactor"))
                entry.amountFactor = uint16_t(a.as_uint());
            table->entries.push_back(std::move(entry));
        }
        registry.emplace(std::move(id), SharedPointer<const LootTable>(table));
    }
    return true;
}

SharedPointer<const LootTable> LootTable::GetLootTable(std::string_view id) {
    const auto& registry = LootTableRegistry();
    auto found = registry.find(id);
    return found == registry.end() ? SharedPointer<const LootTable>() : found->second;
}

void LootTable::ClearAll() { LootTableRegistry().clear(); }

LootList_t LootTable::ParseLootList(pugi::xml_node element) {
    LootList_t list;
    for (pugi::xml_node child : element.children()) {
        const std::string_view kind = child.name();
        SharedPointer<const LootTable> table;
        if (kind == "item") {
            Entry_t entry = ReadLootEntry(child, 1);
            if (entry.itemID == 0)
                continue;
            auto single = new LootTable;
            single->entries.push_back(std::move(entry));
            table = SharedPointer<const LootTable>(single);
        } else if (kind == "lootTable") {
            // An unknown name gives an empty pointer, and the child is skipped below.
            table = GetLootTable(child.attribute("ID").value());
        }
        if (!table)
            continue;
        // Without a usable amount the pair could never drop anything, so it is left out.
        Amounts_t amounts = ReadLootAmounts(child);
        if (!amounts.empty())
            list.emplace_back(std::move(table), std::move(amounts));
    }
    return list;
}

// Draws the amount first, then an entry by weight, then fills the stack. On false `stack` is
// untouched, though `item` may have been emptied.
bool LootTable::GenerateLoot(XOrShift_RNG_64& rng, const Amounts_t& amounts, InventoryItem_t& stack,
                             SharedPointer<const Item>& item, uint32_t lowestLevel, uint32_t highestLevel,
                             FlagsRoll_t rollFlags, bool& forcePersonalLoot) const {
    double u = double(rng.Next()) * 0x1p-64;
    uint16_t amount = 0;
    bool chosen = false;
    // The chances share one draw, and what they leave short of 1 means no loot. With (1, 0.5) and
    // (3, 0.2), a draw of 0.6 leaves 0.1 after the first and gives 3; 0.9 leaves 0.4, then 0.2,
    // and gives nothing.
    for (const auto& [num, probability] : amounts) {
        if (u <= probability) {
            amount = num;
            chosen = true;
            break;
        }
        u -= probability;
    }
    if (!chosen || amount == 0)
        return false;

    // Two walks over the entries whose level range meets the roll's: one for their weights,
    // one for the pick; a roll allocates nothing.
    const auto isCandidate = [&](const Entry_t& entry) {
        // The ranges need only overlap, ends included: an entry for 10 to 20 fits a roll for 18 to
        // 25.
        return entry.minLevel <= highestLevel && lowestLevel <= entry.maxLevel;
    };
    const Entry_t* pick = nullptr; // the first candidate: rounding may leave the walk without a choice
    double sum = 0.0;
    for (const Entry_t& entry : entries)
        if (isCandidate(entry)) {
            if (!pick)
                pick = &entry;
            sum += entry.probabilityFactor;
        }
    if (!pick)
        return false;
    // Scaled by the sum, so factors are relative weights and need not add up to 1. With weights 1
    // and 3, a draw of 0.5 gives r = 2, which passes the first and picks the second.
    double r = double(rng.Next()) * 0x1p-64 * sum;
    for (const Entry_t& entry : entries) {
        if (!isCandidate(entry))
            continue;
        if (r <= entry.probabilityFactor) {
            pick = &entry;
            break;
        }
        r -= entry.probabilityFactor;
    }

    item = ItemManager::GetItem(pick->itemID);
    if (!item)
        return false;
    // Multiplied in 32 bits, where even 65535 * 65535 fits; the next line then caps the stack, so
    // 300 * 300 = 90000 becomes 65535.
    const uint32_t count = uint32_t(amount) * pick->amountFactor;
    const uint16_t units = count >= 0xFFFF ? uint16_t(0xFFFF) : uint16_t(count);
    const uint32_t type = item->GetType();
    // Armor and weapons get rolled flags; for them the entry's own flags are ignored.
    const uint16_t flags =
        type == Item::TypeArmor || type == Item::TypeWeapon ? rollFlags(*item, rng) : pick->flags;
    stack = InventoryItem_t(pick->itemID, {}, flags, units, item);
    // The slot roll works on the bare state. Rebuilding the generator from it lets the dungeon
    // draw below, and the caller's later draws, continue from there.
    uint64_t state = rng.GetState();
    item->RollUpgradeSlots(stack, state);
    rng = XOrShift_RNG_64(state);
    for (const std::string& name : pick->data)
        if (name == kHeroicDungeonAccess)
            AddHeroicDungeonAccess(rng, stack);
    forcePersonalLoot = pick->forcePersonalLoot;
    return true;
}
