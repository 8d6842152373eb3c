// The inventory block and the move request on a nearly full inventory: placing a stack (which
// walks every general bag for the fullest partial stack and the first empty slot) and moving
// one item between two slots and back; the stats recomputed from a full set of equipment (every
// inventory update does it), and a main-hand change with its weapon-experience and ability-bar
// listeners.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "bench/NearlyFullInventory.h"
#include "bench/SmokeRun.h"
#include "bench/WornEquipment.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/CoreTestHosts.h"
#include "world/players/Player.h"

namespace inventory_bench {

namespace {

using BenchInventory::Plain;

// A player whose five 32-slot bags and bag 7 hold 169 full stacks of different items and one
// free slot at the end of the search order.
struct FullInventory {
    FullInventory() {
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        player->characterId = 1;
        LOCK lock(player->GetMutex());
        BenchInventory::FillNearlyFull(*player, 100);
        placed = Plain(99);
    }
    CoreTestHosts hosts;
    SharedPointer<Player_t> player;
    SharedPointer<const Item> placed;
};

void BM_PlaceItemInInventory(benchmark::State& state) {
    FullInventory inv;
    Player_t::ChangedSlots changed;
    LOCK lock(inv.player->GetMutex());
    for (auto _ : state) {
        InventoryItem_t stack(99, {}, 0, 10, inv.placed);
        inv.player->PlaceItemInInventory(stack, changed, nullptr);
        InventoryItem_t& slot = inv.player->inventory->bags[4].slots[31];
        benchmark::DoNotOptimize(slot.count);
        slot = InventoryItem_t{};
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PlaceItemInInventory)->Iterations(bench::Iterations(10000))->Unit(benchmark::kMicrosecond);

void BM_MoveItem(benchmark::State& state) {
    FullInventory inv;
    Player_t::ChangedSlots changed;
    bool there = false;
    for (auto _ : state) {
        changed.clear();
        // One item of a full stack to the free slot, then back onto its stack.
        const bool moved = there ? Player_t::MoveItem(inv.player, 4, 31, 7, 0, 0, 0, changed, 1)
                                 : Player_t::MoveItem(inv.player, 7, 0, 4, 31, 0, 0, changed, 1);
        benchmark::DoNotOptimize(moved);
        there = !there;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MoveItem)->Iterations(bench::Iterations(10000))->Unit(benchmark::kMicrosecond);

// Eleven worn pieces, each with a stat factor and two modifiers, and a weapon in the main hand.
void BM_RecalculateStats(benchmark::State& state) {
    CoreTestHosts hosts;
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 1;
    static const ItemWeapon::WeaponType_t blade = bench::BladeType(ItemWeapon::WeaponType_t::HandEither);
    LOCK lock(player->GetMutex());
    player->experienceRecord->level = 20;
    player->InitializeInventory(true);
    bench::WearElevenPieces(*player, blade, [](ItemEquipment& piece, uint16_t) {
        piece.statFactors = {{"Haste", 0.4}};
        piece.modifiers["Stat.Strength"].value = 3;
        piece.modifiers["Health"].value = 5;
        piece.modifiers["Health"].isPercent = true;
    });
    ClearSendQueues(*player);
    for (auto _ : state)
        benchmark::DoNotOptimize(Player_t::RecalculateStats(player));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RecalculateStats)->Unit(benchmark::kMicrosecond);

// Two weapon types taking turns in the main hand: each change reorders the use, sends the
// experience entries and switches the ability bar.
void BM_MainHandChange(benchmark::State& state) {
    CoreTestHosts hosts;
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 1;
    static std::array<ItemWeapon::WeaponType_t, 2> types;
    std::array<InventoryItem_t, 2> weapons;
    for (size_t i = 0; i < types.size(); ++i) {
        types[i].name = "Type" + std::to_string(i);
        types[i].mainStat = "Strength";
        types[i].hand = ItemWeapon::WeaponType_t::HandEither;
        auto* weapon = new ItemWeapon;
        weapon->id = 600 + i;
        weapon->weaponType = &types[i];
        weapons[i] = InventoryItem_t(weapon->id, {}, 0, 1, SharedPointer<const Item>(static_cast<const Item*>(weapon)));
    }
    LOCK lock(player->GetMutex());
    player->InitializeInventory(true);
    size_t turn = 0;
    for (auto _ : state) {
        player->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[PlayerInventory_t::kMainHandSlot] =
            weapons[turn ^= 1];
        ClearSendQueues(*player);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MainHandChange)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace inventory_bench
