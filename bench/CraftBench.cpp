// One craft of a recipe with three materials on a nearly full inventory (the checks, the search
// for the materials through every general bag, the takes, the placing of the product, the skill
// and the inventory update) beside placing a stack into the same inventory, the inventory
// operation it is measured against.
#include <benchmark/benchmark.h>

#include "bench/NearlyFullInventory.h"
#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/Professions.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/Player.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerQuestEvents.h"

namespace craft_bench {

namespace {

constexpr uint64_t kRecipe = 1;

struct NoQuestCredit final : PlayerQuestEventHost {
    void ItemCrafted(const SharedPointer<Player_t>&, uint64_t, uint16_t,
                     std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void MarkCompletedQuests(Player_t&) override {}
    void SpaceObjectVisited(Player_t&, const SpaceLocationKey&, int32_t, uint64_t,
                            std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
    void NamedEvent(const SharedPointer<Player_t>&, const std::string&, std::string_view,
                    std::vector<std::unique_ptr<AtomicPlayerActionPart>>&) override {}
};

using BenchInventory::Plain;

// The sample items, a recipe of a plank, an ingot and an ore for a dowel, and a player in the
// world on a flat terrain whose five 32-slot bags and bag 7 hold 166 full stacks of different
// items, the three materials in the last slots of the search order before one free slot.
struct NearlyFullInventory {
    NearlyFullInventory() {
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
        folder.Put("professions.xml", R"(<P><profession ID="1"><category><recipe ID="1"><materials>
            <item ID="41"/><item ID="40"/><item ID="30"/></materials>
            <crafted><item ID="751"/></crafted></recipe></category></profession></P>)");
        LoadProfessions(folder.Dir().string() + "/");
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>()));
        player->characterId = 1;
        player->loginState = ELoginState::InWorld;
        player->positionRecord->terrain = terrain;
        LOCK lock(player->GetMutex());
        player->vitals->health = 100;
        BenchInventory::FillNearlyFull(*player, 1000);
        uint16_t slot = 28;
        for (uint64_t material : {41, 40, 30})
            player->inventory->bags[4].slots[slot++] = InventoryItem_t(material, {}, 0, 1024, ItemManager::GetItem(material));
        placed = Plain(99);
    }
    ~NearlyFullInventory() {
        ResetProfessions();
        ItemManager::Reset();
    }
    TerrainProgramHosts hosts;
    NoQuestCredit quests;
    ScopedHost<PlayerQuestEventHost> questHost{quests};
    TempFolder folder{"tessaroth-craft-bench-"};
    SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    SharedPointer<Player_t> player;
    SharedPointer<const Item> placed;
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
BENCHMARK(BM_PlaceItemInNearlyFullInventory)->Iterations(bench::Iterations(1000))->Unit(benchmark::kMicrosecond);

// 1000 crafts take 1000 of each 1024 materials and stack 1000 dowels in the free slot (one of each
// in the smoke run).
void BM_CraftThreeMaterialsInNearlyFullInventory(benchmark::State& state) {
    NearlyFullInventory inv;
    const SharedPointer<const Recipe> recipe = GetRecipe(kRecipe);
    for (auto _ : state) {
        const bool again = PlayerProfessions::Craft(inv.player, recipe, true, {}, {1, 1});
        benchmark::DoNotOptimize(again);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    LOCK lock(inv.player->GetMutex());
    if (inv.player->inventory->bags[4].slots[31].count != state.iterations())
        state.SkipWithError("not every craft made its dowel");
}
BENCHMARK(BM_CraftThreeMaterialsInNearlyFullInventory)->Iterations(bench::Iterations(1000))->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace craft_bench
