// The per-second ticks of the players in the world and their periodic save. The hunger and the
// regeneration tick of 1,000 players (every player loses food and regains mana each run, so each
// run builds and sends a vitals report; the players have no connection, so sending ends at the
// recipient): time per run of both ticks over all players. The periodic save of 1,000 online
// players through the store: the time of the whole save and its longest single player save, an
// upper bound of the longest time the store lock is held, which every other save waits for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "game/quests/QuestInstall.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Friends.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PartyHosts.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerInstall.h"
#include "terrain/TerrainHosts.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerProfessionAbility.h"
#include "world/players/PlayerProfessions.h"
#include "world/players/PlayerValues.h"
#include "world/players/SlashCommands.h"
#include "world/players/PlayerStore.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/store/TablePlayerStore.h"
#include "tests/support/NoPlayerShips.h"

namespace player_session_bench {

namespace {

// Twenty in the smoke run.
const size_t kPlayers = size_t(bench::Size(1000, 20));

// Every run takes food and regenerates; no player has a connection.
SharedPointer<Player_t> TickingPlayer(uint64_t id) {
    return PlayerInWorld(id, {.maxHealth = 1000, .maxMana = 1500, .maxFood = 4000000, .maxBreath = 60,
                              .health = 1000, .food = 4000000, .breath = 60},
                         {});
}

void BM_HungerAndRegenerationTicks(benchmark::State& state) {
    std::vector<SharedPointer<Player_t>> players;
    for (size_t i = 0; i < kPlayers; ++i)
        players.push_back(TickingPlayer(i + 1));
    uint64_t run = 0;
    for (auto _ : state) {
        ++run;
        for (const SharedPointer<Player_t>& player : players) {
            benchmark::DoNotOptimize(Player_t::HungerTick(player, run));
            {
                LOCK lock(player->GetMutex());
                player->vitals->mana = 0; // something to regenerate every run
            }
            benchmark::DoNotOptimize(Player_t::Regenerate(player));
        }
    }
    // One iteration is one run of both ticks of every player: its time is the time per tick.
    state.counters["players"] = double(kPlayers);
}
BENCHMARK(BM_HungerAndRegenerationTicks)->Unit(benchmark::kMicrosecond);

// The players ride nothing: no vehicle to write with them.
class NoVehiclesToSave final : public PlayerVehicleHost {
public:
    std::optional<VehiclePlacement_t> FindVehicle(uint64_t) const override { return std::nullopt; }
    SharedPointer<Entity> FindVehicleEntity(uint64_t) const override { return {}; }
    void LoadVehiclesOfPlayer(uint64_t) override {}
    void SaveVehicle(uint64_t) override {}
    void RemoveRider(uint64_t, const SharedPointer<Player_t>&) override {}
    std::optional<uint32_t> TakePositionSequence(uint64_t) override { return std::nullopt; }
};

void BM_PeriodicSaveOf1000Players(benchmark::State& state) {
    TempFolder folder{"tessaroth-bench-"};
    Database::WorldTables_t tables;
    std::string error;
    if (!Database::Initialize(tables, folder.Dir().string() + "/", nullptr, error))
        throw std::runtime_error(error);
    Database::TablePlayerStore store{tables};
    NoPlayerShips ships; // the saved characters have no ships to write
    NoVehiclesToSave vehicles;
    const SubsystemHosts<InstallPlayers> playerHosts; // live friend lists, accepted quests
    const SubsystemHosts<InstallQuests> quests;
    ScopedHost<PlayerStore> storeInstalled{store};
    ScopedHost<PlayerShipsHost> shipsInstalled{ships};
    ScopedHost<PlayerVehicleHost> vehiclesInstalled{vehicles};
    Database::TableSocialStore social;
    social.AttachTables(&tables);
    ScopedHost<SocialStore> socialInstalled{social};

    std::vector<SharedPointer<Player_t>> players;
    for (size_t i = 0; i < kPlayers; ++i) {
        Database::PlayersTable_t::Columns_t c{};
        std::get<Database::Columns::Players::AccountId>(c) = 1;
        std::get<Database::Columns::Players::LastSaveTime>(c) = ~uint64_t(0);
        std::get<Database::Columns::Players::PartyId>(c) = ~uint64_t(0);
        std::get<Database::Columns::Players::Name>(c) = CaseInsensitiveString("Player" + std::to_string(i));
        std::get<Database::Columns::Players::InteractionObjectId>(c) = ~uint64_t(0);
        CharacterKey_t key{};
        key[0] = i + 1;
        std::get<Database::Columns::Players::Key>(c) = key;
        SharedPointer<Player_t> player = TickingPlayer(0);
        {
            DatabaseWriteTransaction write;
            player->characterId = tables.players->Insert(write, std::move(c));
        }
        player->characterKey = key;
        player->account.accountId = 1;
        {
            LOCK lock(player->GetMutex());
            player->InitializeInventory(true);
        }
        OnlinePlayers::AddOnlinePlayer(player);
        players.push_back(player);
    }
    double longestUs = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        ++round;
        for (const SharedPointer<Player_t>& player : players) {
            LOCK lock(player->GetMutex());
            player->vitals->health = 1000 - round % 500; // every row changes
        }
        // As SaveOnlinePlayers, each player timed on its own.
        for (const auto& [id, player] : OnlinePlayers::GetOnlinePlayers()) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Player_t::Save(player));
            longestUs = std::max(longestUs,
                                 std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["longest player save us"] = longestUs;
    for (const SharedPointer<Player_t>& player : players)
        OnlinePlayers::RemoveOnlinePlayer(*player);
}
BENCHMARK(BM_PeriodicSaveOf1000Players)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));

} // namespace

} // namespace player_session_bench
