// The item lookup every item operation starts with, and the stat computations of equipment
// from a stack's flags.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "items/InstanceData.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"

namespace item_bench {

namespace {

// 5,000 plain items with ids spread over the 64-bit range, loaded once.
const std::vector<uint64_t>& LoadedIds() {
    static const std::vector<uint64_t> ids = [] {
        const auto folder = std::filesystem::temp_directory_path() / "tessaroth-item-bench";
        std::filesystem::create_directories(folder);
        std::ofstream out(folder / "items.xml");
        std::vector<uint64_t> list;
        out << "<Items>";
        for (uint64_t i = 1; i <= 5000; ++i) {
            const uint64_t id = i * 0x9E3779B97F4A7C15ull >> 8;
            list.push_back(id);
            out << "<item Name=\"I" << i << "\" ID=\"" << id << "\" Type=\"item\"/>";
        }
        out << "</Items>";
        out.close();
        ItemManager::Initialize1(folder.string() + "/");
        ItemManager::FinishInitialization();
        std::filesystem::remove_all(folder);
        return list;
    }();
    return ids;
}

void BM_GetItem(benchmark::State& state) {
    const std::vector<uint64_t>& ids = LoadedIds();
    size_t i = 0;
    for (auto _ : state) {
        SharedPointer<const Item> item = ItemManager::GetItem(ids[i]);
        benchmark::DoNotOptimize(item.get());
        i = (i + 1) % ids.size();
    }
}
BENCHMARK(BM_GetItem);

void BM_EquipmentStatsFromFlags(benchmark::State& state) {
    ItemArmor::ArmorType_t plate{"Plate", "Strength", 1.0, {}, true, true};
    ItemArmor armor;
    armor.armorType = &plate;
    armor.slot = ItemArmor::SlotChest;
    armor.statFactors["Haste"] = 1.0;
    uint16_t flags = 0;
    for (auto _ : state) {
        uint64_t sum = armor.GetItemLevel(flags) + armor.GetQuality(flags) + armor.GetPrimaryValue(flags) +
                       armor.GetMainStatValue(flags) + armor.GetSecondaryValue(flags) +
                       armor.GetStaminaValue(flags) + armor.GetMaxDurability(flags);
        benchmark::DoNotOptimize(sum);
        flags = uint16_t(flags + 0x0141); // walks bands, offsets, tiers and ranks
    }
}
BENCHMARK(BM_EquipmentStatsFromFlags);

} // namespace

// --- inventory stacks and their instance data --------------------------------------------------

namespace {

// The instance data of a bought and upgraded piece of equipment: durability, two upgrade
// sockets (one filled) and a refund with one material stack.
std::vector<uint8_t> RichInstanceData() {
    InventoryItem_t::DataList records;
    records.push_back(std::make_unique<InventoryItemDurability>(4000));
    records.push_back(std::make_unique<InventoryItemUpgrade>("Edge", InventoryItem_t{}));
    records.push_back(std::make_unique<InventoryItemUpgrade>("Hilt", InventoryItem_t(7, {1, 0, 0, 0, 0, 0, 0, 0, 3}, 0, 1, {})));
    auto refund = std::make_unique<InventoryItemVendorRefund>();
    refund->deadline = 7200;
    refund->characterId = 42;
    refund->priceAmounts[""] = 120;
    refund->priceItems.emplace_back(9, std::vector<uint8_t>{}, 0, 2, SharedPointer<const Item>());
    records.push_back(std::move(refund));
    return InventoryItem_t::SerializeData(records);
}

void BM_InstanceDataRoundTrip(benchmark::State& state) {
    const std::vector<uint8_t> bytes = RichInstanceData();
    for (auto _ : state) {
        InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(bytes);
        std::vector<uint8_t> again = InventoryItem_t::SerializeData(records);
        benchmark::DoNotOptimize(again.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InstanceDataRoundTrip);

void BM_StackCopy(benchmark::State& state) {
    const SharedPointer<const Item> definition(static_cast<const Item*>(new ItemDefault));
    InventoryItem_t stack(5, RichInstanceData(), 0x8000, 1, definition);
    stack.GetData(); // the parsed cache is never copied
    for (auto _ : state) {
        InventoryItem_t copy(stack);
        benchmark::DoNotOptimize(copy.data.data());
    }
}
BENCHMARK(BM_StackCopy);

// The peer: the same bytes as a plain vector.
void BM_ByteVectorCopy(benchmark::State& state) {
    const std::vector<uint8_t> bytes = RichInstanceData();
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ByteVectorCopy);

} // namespace

} // namespace item_bench
