// A player's model use through its handler while 100 other players have the same chest open:
// each request moves the player between that chest and a second one, so it finds the model,
// leaves one chest's observers and joins the other's. The time of each request is taken on its
// own; the counters give the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/Host.h"
#include "tests/support/PlainModelQuests.h"
#include "handlers/ModelInteraction.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/PlayerNetworkData.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainModel.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/OneCellModel.h"
#include "world/players/Player.h"

namespace model_interaction_bench {

namespace {

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

constexpr int kObservers = 100;
constexpr uint64_t kChest = 860;

SharedPointer<Player_t> MakePlayer(uint64_t id, const SharedPointer<Terrain>& terrain) {
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = id;
    player->loginState = ELoginState::InWorld;
    player->positionRecord->terrain = terrain;
    player->SetPosition({10.1, 23.1, 10.1});
    LOCK guard(player->GetMutex());
    player->InitializeInventory(true);
    player->vitals->health = 100;
    return player;
}

void BM_ModelUseBesideAHundredObservers(benchmark::State& state) {
    ItemDataFixture items;
    const std::vector<uint8_t> modelFile = OneCellModelFile();
    items.Put("chest.model", std::string(modelFile.begin(), modelFile.end()));
    items.Load(R"(<item Name="Chest" ID="860" Type="model"><fileName>chest.model</fileName><itemStorage Count="8"/></item>)");
    RecordingTerrainPlayers host;
    PlainModelQuests quests;
    ScopedHost<QuestModelInteractionHost> questHost{quests};
    TempFolder folder;
    const SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    // Chests that keep a list for each player open for anyone on the test's ship terrain.
    const uint64_t ownLists = TerrainRecords::ModelDesc_t::kStateStorageLocked;
    TerrainModelPosition_t chests[2] = {{22, 20, 46, 256}, {22, 22, 46, 256}};
    for (TerrainModelPosition_t& chest : chests) {
        TerrainRecords::QuestInfo_t none;
        if (!TerrainEdits::SetModel(*terrain, chest, OneCellModel(), ItemManager::GetItem(kChest), ownLists, kChest,
                                    true, {}, TerrainRecords::kOpenWorld, false, none)
                 .first) {
            state.SkipWithError("the chests could not be placed");
            return;
        }
        chest.index = -1;
    }
    std::vector<SharedPointer<Player_t>> observers;
    for (int i = 0; i < kObservers; ++i) {
        observers.push_back(MakePlayer(100 + uint64_t(i), terrain));
        InteractWithModel(observers.back(), chests[0], 72, 0);
    }
    const SharedPointer<Player_t> player = MakePlayer(5, terrain);

    std::vector<double> micros;
    size_t next = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        InteractWithModel(player, chests[next], 72, 0);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        next ^= 1;
    }
    {
        LOCK guard(player->GetMutex());
        if (player->movement.usedModelPosition.x != chests[next ^ 1].x)
            state.SkipWithError("the requests did not open the chests");
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.counters["observers"] = double(FirstModelViewerCount(*terrain));
}
BENCHMARK(BM_ModelUseBesideAHundredObservers)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace model_interaction_bench
