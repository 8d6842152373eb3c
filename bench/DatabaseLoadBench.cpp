// Start-up of a world's database with 1,000 characters' worth of rows (about a million rows
// over the 22 tables): time and live heap per row; and point lookups of characters by name and
// by key in a table of 100,000 characters; and the store's side of password logins of existing
// accounts on a disk world, from 1, 8 and 64 threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Accounts.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "tests/support/TempFolder.h"

// Live heap bytes, counted by the global allocation functions of this program.
namespace {
std::atomic<int64_t> gLiveBytes{0};
constexpr std::size_t kSizeHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kSizeHeader);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    gLiveBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
    return static_cast<char*>(block) + kSizeHeader;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (!p)
        return;
    void* block = static_cast<char*>(p) - kSizeHeader;
    gLiveBytes.fetch_sub(int64_t(*static_cast<std::size_t*>(block)), std::memory_order_relaxed);
    std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace Database;
using Key_t = std::array<uint64_t, 8>;

constexpr uint64_t kCharacters = 1000;
constexpr uint64_t kBagSlots = 888;

Key_t CharacterKey(uint64_t character) {
    Key_t key{};
    for (uint64_t i = 0; i < 8; ++i)
        key[i] = (character + 1) * 0x9E3779B97F4A7C15ull ^ (i * 0xBF58476D1CE4E5B9ull);
    return key;
}

std::string Name(uint64_t character) { return "Character" + std::to_string(character); }

// Rows one character leaves in the tables after some hours of play.
uint64_t InsertCharacter(WorldTables_t& tables, DatabaseWriteTransaction& t, uint64_t c) {
    const Layouts::Ints3 sector{1, 2, 3};
    const std::vector<uint8_t> blob(512, 7);
    uint64_t rows = 0;
    auto count = [&rows](uint64_t id) { rows += id != 0; };
    count(tables.accounts->Insert(t, {"account" + std::to_string(c), {}, "salt", "", "", 0, 0}));
    PlayersTable_t::Columns_t player{};
    std::get<0>(player) = c + 1;
    std::get<19>(player) = ~0ull;
    std::get<25>(player) = Name(c);
    std::get<29>(player) = blob;
    std::get<31>(player) = CharacterKey(c);
    const uint64_t id = tables.players->Insert(t, std::move(player));
    count(id);
    for (uint64_t slot = 0; slot < kBagSlots; ++slot)
        count(tables.inventoryItems->Insert(t, {id, uint8_t(slot / 40), uint8_t(slot % 40), slot < 40 ? 1000 + slot : 0,
                                         slot < 40 ? std::vector<uint8_t>(16, 1) : std::vector<uint8_t>{}, 1, 0}));
    SpaceShipsTable_t::Columns_t ship{};
    std::get<0>(ship) = id;
    std::get<15>(ship) = "Ship of " + Name(c);
    std::get<17>(ship) = std::vector<uint8_t>(256, 3);
    count(tables.spaceShips->Insert(t, std::move(ship)));
    for (uint64_t i = 0; i < 10; ++i)
        count(tables.exploration->Insert(t, {id, sector, i, std::vector<VECTOR2<VECTOR2<int64_t, int64_t>, uint64_t>>(8)}));
    for (uint64_t i = 0; i < 30; ++i)
        count(tables.quests->Insert(t, {100 + i, id, 1, std::vector<uint8_t>(8), i % 3 ? 0u : 5u, {}}));
    for (uint64_t i = 0; i < 4; ++i)
        count(tables.professions->Insert(t, {i, id, 1, 120}));
    for (uint64_t i = 0; i < 20; ++i) {
        count(tables.playerRecipes->Insert(t, {id, 500 + i}));
        count(tables.playerAbilities->Insert(t, {id, 700 + i}));
    }
    for (uint64_t i = 0; i < 3; ++i) {
        count(tables.weaponAbilities->Insert(t, {id, "Sword", std::to_string(i), {{1, 2, 0}, {2, 3, 0}}}));
        count(tables.talentPoints->Insert(t, {id, "Weapon" + std::to_string(i), {{1, 1}, {2, 3}}}));
        count(tables.playerCurrency->Insert(t, {id, "Currency" + std::to_string(i), 100 * i}));
    }
    for (uint64_t i = 0; i < 5; ++i) {
        count(tables.weaponExperience->Insert(t, {id, "Weapon" + std::to_string(i), 3, 1000, 0, 1}));
        count(tables.marker->Insert(t, {id, sector, i, {}, "marker", 0, {}, 0, 0, 0.0f}));
        count(tables.favoritePlanets->Insert(t, {id, sector, i, "home", 2}));
        count(tables.friends->Insert(t, {id, CharacterKey(c + i + 1), Name(c + i + 1), ""}));
    }
    count(tables.vehicles->Insert(t, {id, 1, {}, 0, {}, {}, {}, {}, EVehicleState::OnTerrain, {}, ~0ull}));
    for (uint64_t i = 0; i < 10; ++i) {
        count(tables.achievementsEarned->Insert(t, {id, i, 1700000000}));
        count(tables.achievementProgress->Insert(t, {id, 100 + i, 0, 0, std::vector<uint8_t>(8)}));
    }
    count(tables.ignore->Insert(t, {id, CharacterKey(c + 7), Name(c + 7), ""}));
    count(tables.instances->Insert(t, {c, id, sector, 0, {}, "Scenario.1.0", 1800000000, 0}));
    return rows;
}

uint64_t OpenRowCount(WorldTables_t& tables) {
    uint64_t rows = 0;
    ForEachWorldTable(tables, [&rows](auto& table, const char*, auto) { rows += table ? table->GetRows().size() : 0; });
    return rows;
}

void BM_Database_StartUpWith1000Characters(benchmark::State& state) {
    TempFolder folder("tessaroth-bench-");
    const std::string world = folder.Dir().string() + "/";
    std::string error;
    WorldTables_t tables;
    if (!Initialize(tables, world, nullptr, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        DatabaseWriteTransaction transaction;
        for (uint64_t c = 0; c < kCharacters; ++c)
            InsertCharacter(tables, transaction, c);
        if (!transaction.Commit()) {
            state.SkipWithError("commit failed");
            return;
        }
    }
    tables.Close();

    uint64_t rows = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const int64_t before = gLiveBytes.load();
        if (!Initialize(tables, world, nullptr, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.PauseTiming();
        rows = OpenRowCount(tables);
        bytes = gLiveBytes.load() - before;
        tables.Close();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["heap_bytes_per_row"] = double(bytes) / double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Database_StartUpWith1000Characters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A players table of 100,000 characters with its indexes, built once.
struct PlayersFixture {
    static constexpr uint64_t kPlayers = 100000;
    TempFolder folder{"tessaroth-bench-"};
    std::unique_ptr<PlayersTable_t> players;
    PlayersFixture() {
        players = std::make_unique<PlayersTable_t>(folder.Path("players.db"));
        Layouts::PlayersIndexes<EPartyRank>::CreateAll(*players);
        DatabaseWriteTransaction transaction;
        for (uint64_t c = 0; c < kPlayers; ++c) {
            PlayersTable_t::Columns_t player{};
            std::get<25>(player) = Name(c);
            std::get<31>(player) = CharacterKey(c);
            players->Insert(transaction, std::move(player));
        }
        transaction.Commit();
    }
    // The characters asked for, spread over the table.
    static uint64_t Pick(uint64_t i) { return (i * 7919) % kPlayers; }
};
PlayersFixture& Players100k() {
    static PlayersFixture fixture;
    return fixture;
}

// One lookup of a character through the index over column `Column`, in its own read
// transaction as the game's lookups run; `query` gives the value for the i-th lookup.
template <std::size_t Column, typename Query>
void FindPlayers(benchmark::State& state, Query query) {
    PlayersFixture& f = Players100k();
    std::vector<std::tuple_element_t<Column, PlayersTable_t::Columns_t>> values;
    for (uint64_t i = 0; i < 1024; ++i)
        values.emplace_back(query(PlayersFixture::Pick(i)));
    uint64_t i = 0;
    for (auto _ : state) {
        DatabaseTransaction transaction;
        auto rows = f.players->FindRows<Column>(transaction, values[i++ & 1023]);
        if (rows.size() != 1)
            state.SkipWithError("character not found");
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Database_FindPlayerByName(benchmark::State& state) { FindPlayers<25>(state, Name); }
BENCHMARK(BM_Database_FindPlayerByName);

void BM_Database_FindPlayerByKey(benchmark::State& state) { FindPlayers<31>(state, CharacterKey); }
BENCHMARK(BM_Database_FindPlayerByKey);

// A world on the disk with 64 accounts, each logging in from its own thread again and again
// with its stored password hash and salt, as a returning player does.
struct LoginWorld {
    static constexpr uint64_t kAccounts = 64;
    TempFolder folder{"tessaroth-bench-"};
    WorldTables_t tables;
    PasswordDigest_t digest{};
    LoginWorld() {
        std::string error;
        if (!Initialize(tables, folder.Dir().string() + "/", nullptr, error))
            throw std::runtime_error(error);
        digest.fill(0x5A);
        DatabaseWriteTransaction transaction;
        for (uint64_t a = 0; a < kAccounts; ++a)
            tables.accounts->Insert(transaction, {"login" + std::to_string(a), digest, "salt", "", "", 0, 0});
        transaction.Commit();
    }
};

void BM_Database_PasswordLogin(benchmark::State& state) {
    static LoginWorld* world = nullptr;
    if (state.thread_index() == 0)
        world = new LoginWorld;
    const std::string name = "login" + std::to_string(state.thread_index());
    for (auto _ : state) {
        LoginResult_t result = LoadAccount(world->tables, name, world->digest, "salt", world->digest, "salt", false,
                                           true, FlagUpdate_t{});
        if (result.status != ELoginStatus::Success)
            state.SkipWithError("login failed");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete world;
        world = nullptr;
    }
}
BENCHMARK(BM_Database_PasswordLogin)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace
