// Using a potion from a nearly full inventory (the use request's whole path: the checks, the
// cooldown gate, the split, the restore with its damage record and the slot update) beside
// placing a stack into the same inventory, the inventory operation it is measured against.
#include <benchmark/benchmark.h>

#include "bench/NearlyFullInventory.h"
#include "bench/SmokeRun.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/CoreTestHosts.h"
#include "world/players/Player.h"
#include "world/players/PlayerItemUse.h"

namespace item_use_bench {

namespace {

using BenchInventory::Plain;

// A player in the world whose five 32-slot bags and bag 7 hold 169 full stacks of different
// items and one free slot at the end of the search order; bag 7 slot 0 holds potions.
struct NearlyFullInventory {
    NearlyFullInventory() {
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>()));
        player->characterId = 1;
        player->loginState = ELoginState::InWorld;
        LOCK lock(player->GetMutex());
        player->experienceRecord->level = 10;
        player->vitals->maxHealth = 1000000;
        player->vitals->health = 1;
        BenchInventory::FillNearlyFull(*player, 100);
        auto* potion = new ItemPotion;
        potion->id = 50;
        potion->healthRegeneration = 1;
        potion->healthMode = 1;
        potionItem = SharedPointer<const Item>(static_cast<const Item*>(potion));
        player->inventory->bags[7].slots[0] = InventoryItem_t(50, {}, 0, 1024, potionItem);
        placed = Plain(99);
    }
    CoreTestHosts hosts;
    SharedPointer<Player_t> player;
    SharedPointer<const Item> placed, potionItem;
};

void BM_PlaceItemInNearlyFullInventory(benchmark::State& state) {
    NearlyFullInventory inv;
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
BENCHMARK(BM_PlaceItemInNearlyFullInventory)->Iterations(bench::Iterations(10000))->Unit(benchmark::kMicrosecond);

// Each use starts the global cooldown; the loop clears it (and keeps room for the health and
// potions in the slot), so that every iteration runs the whole use.
void BM_UsePotionFromNearlyFullInventory(benchmark::State& state) {
    NearlyFullInventory inv;
    for (auto _ : state) {
        {
            LOCK lock(inv.player->GetMutex());
            inv.player->combat.cooldowns.clear();
            inv.player->vitals->health = 1;
            inv.player->inventory->bags[7].slots[0].count = 1024;
        }
        UseItem(inv.player, 7, 0);
    }
    LOCK lock(inv.player->GetMutex());
    if (inv.player->vitals->health != 2)
        state.SkipWithError("the potion was not used");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_UsePotionFromNearlyFullInventory)->Iterations(bench::Iterations(10000))->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace item_use_bench
