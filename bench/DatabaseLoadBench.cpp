// Start-up of a world's database with 1,000 characters' worth of rows (about a million rows
// over the 22 tables): time and live heap per row, beside SQLite scanning the same rows (each
// table in its own SQLite table, one column per stored column) into maps of typed rows; and point lookups of characters by name and
// by key in a table of 100,000 characters; and the store's side of password logins of existing
// accounts on a disk world, from 1, 8 and 64 threads.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/LiveHeapBytes.h"
#include "bench/SmokeRun.h"
#include "bench/SqlitePeer.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Accounts.h"
#include "database/schema/Database.h"
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"
#include "tests/support/TempFolder.h"

namespace database_load_bench {

namespace {

using namespace Database;
using Key_t = std::array<uint64_t, 8>;

// Ten in the smoke run.
const uint64_t kCharacters = bench::Size(1000, 10);
// At 40 slots to a container, 888 slots make 22 full ones, 0 to 21, and 8 slots in container 22.
constexpr uint64_t kBagSlots = 888;

// Derives eight words from a character number, modulo 2^64. The multiplier is odd, so different
// numbers give different first words and therefore different keys, and adding 1 keeps character 0
// from getting a zero first word.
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
    // Adds 1 for an insert that returned a non-zero id and 0 otherwise, so the result counts the
    // rows that got an id. One character makes 1,027 of them when all inserts do, 888 in
    // inventoryItems alone.
    auto count = [&rows](uint64_t id) { rows += id != 0; };
    count(tables.accounts->Insert(t, {"account" + std::to_string(c), {}, "salt", "", "", 0, 0}));
    PlayersTable_t::Columns_t player{};
    std::get<0>(player) = c + 1;
    std::get<19>(player) = ~0ull;
    std::get<25>(player) = Name(c);
    std::get<29>(player) = blob;
    std::get<31>(player) = CharacterKey(c);
    // Inserted ahead of the rows below, since they carry this id. player is moved from here and
    // not used again.
    const uint64_t id = tables.players->Insert(t, std::move(player));
    count(id);
    // Slot 85 becomes container 2, place 5. The first 40 slots hold items 1000 to 1039 with 16
    // bytes of data; the other 848 are still stored as rows, with item 0 and no data.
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
    // The friends are the next five characters, so character 10 lists Character11 to Character15.
    // The last few characters list names beyond the end of the world's range, which no players row
    // holds.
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
    // One generic lambda visits the tables because their row types differ; a table that isn't open
    // counts as 0.
    ForEachWorldTable(tables, [&rows](auto& table, const char*, auto) { rows += table ? table->GetRows().size() : 0; });
    return rows;
}

// A folder holding the 1,000-character world, written once for every start-up benchmark.
struct CharacterWorld {
    TempFolder folder{"tessaroth-bench-"};
    std::string world = folder.Dir().string() + "/";
    CharacterWorld() {
        std::string error;
        WorldTables_t tables;
        if (!Initialize(tables, world, nullptr, error))
            throw std::runtime_error(error);
        // All characters go into one transaction and reach the disk in one commit. The tables are
        // destroyed with this constructor's scope, while the folder member keeps the files for the
        // benchmarks.
        DatabaseWriteTransaction transaction;
        for (uint64_t c = 0; c < kCharacters; ++c)
            InsertCharacter(tables, transaction, c);
        if (!transaction.Commit())
            throw std::runtime_error("commit failed");
    }
};
CharacterWorld& Characters1000() {
    static CharacterWorld world;
    return world;
}

// The figures of a load of `rows` rows that left `bytes` of heap in use.
void ReportLoad(benchmark::State& state, uint64_t rows, int64_t bytes) {
    state.counters["rows"] = double(rows);
    state.counters["heap_bytes_per_row"] = double(bytes) / double(rows);
    // kIsRate divides the total by the elapsed time: 1,000,000 rows over 5 iterations taking 10 s
    // in all read as 500,000.
    state.counters["rows_per_s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Database_StartUpWith1000Characters(benchmark::State& state) {
    const std::string& world = Characters1000().world;
    std::string error;
    WorldTables_t tables;
    uint64_t rows = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        // Read anew each round, since the figure is the growth caused by one load; the report
        // shows the last round's.
        const int64_t before = bench::liveBytes.load();
        if (!Initialize(tables, world, nullptr, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Counting and closing are kept out of the time. The heap is read before Close, while the
        // loaded rows are still held, and the next round then loads into closed tables again.
        state.PauseTiming();
        rows = OpenRowCount(tables);
        bytes = bench::liveBytes.load() - before;
        tables.Close();
        state.ResumeTiming();
    }
    ReportLoad(state, rows, bytes);
}
BENCHMARK(BM_Database_StartUpWith1000Characters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Iterations(5));

// The SQLite peer of the start-up: one SQLite table per store table, a column per stored
// column (numbers as SQLite numbers, texts as texts, anything else as a blob in the store's
// own encoding), and a scan of every table into a map from row id to the typed row.
template <typename T>
void BindSqliteColumn(sqlite3_stmt* statement, int column, const T& value) {
    // Casting to int64_t keeps the bits: ~0ull is stored as -1, and the cast back in
    // ReadSqliteColumn gives ~0ull again. An enum isn't integral to this test and falls through to
    // the blob.
    if constexpr (std::is_integral_v<T>) {
        sqlite3_bind_int64(statement, column, int64_t(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        sqlite3_bind_double(statement, column, double(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        sqlite3_bind_text(statement, column, value.data(), int(value.size()), SQLITE_TRANSIENT);
    } else {
        // The buffer gets its exact size first, then the codec fills it. It dies when this
        // function returns, so SQLITE_TRANSIENT has to make SQLite take a copy.
        std::vector<uint8_t> blob(GetSerializedSize(value));
        ColumnCodec<T>::Write(Network::Buffer_t{blob.data(), blob.size()}, value);
        sqlite3_bind_blob(statement, column, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
    }
}
template <typename T>
void ReadSqliteColumn(sqlite3_stmt* statement, int column, T& value) {
    // The branches must mirror those of BindSqliteColumn type by type, or a value would be read in
    // another form than it was written.
    if constexpr (std::is_integral_v<T>) {
        value = T(sqlite3_column_int64(statement, column));
    } else if constexpr (std::is_floating_point_v<T>) {
        value = T(sqlite3_column_double(statement, column));
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The pointer belongs to SQLite and lasts no longer than the next step, so the text is
        // copied; the explicit byte count preserves zeros within it.
        value.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                     size_t(sqlite3_column_bytes(statement, column)));
    } else {
        // For a zero-length blob SQLite returns a null pointer with a size of 0, so the codec is
        // then given an empty buffer.
        const void* blob = sqlite3_column_blob(statement, column);
        ColumnCodec<T>::Read(Network::CBuffer_t{static_cast<const uint8_t*>(blob), size_t(sqlite3_column_bytes(statement, column))},
                             value);
    }
}

// The SQLite table of a store table: its file name without the extension.
std::string SqliteTableName(std::string_view fileName) { return std::string(fileName.substr(0, fileName.find('.'))); }

// For two columns this gives "id INTEGER PRIMARY KEY, c0, c1" with types and "id, c0, c1" without.
// The c columns have no declared type, so SQLite keeps a value in the form it was bound in.
std::string SqliteColumnList(std::size_t columns, bool withTypes) {
    std::string list = withTypes ? "id INTEGER PRIMARY KEY" : "id";
    for (std::size_t c = 0; c < columns; ++c)
        list += ", c" + std::to_string(c);
    return list;
}

// The 1,000-character world copied into a SQLite file, table by table.
struct SqliteCharacterWorld {
    TempFolder folder{"tessaroth-bench-"};
    std::string path = folder.Path("world.sqlite");
    SqliteCharacterWorld() {
        std::string error;
        WorldTables_t tables;
        if (!Initialize(tables, Characters1000().world, nullptr, error))
            throw std::runtime_error(error);
        sqlite3* db = bench::OpenSqlite(path, false);
        bench::CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        ForEachWorldTable(tables, [db](auto& table, const char* fileName, auto) {
            using Columns_t = typename std::remove_reference_t<decltype(*table)>::Columns_t;
            constexpr std::size_t kColumns = std::tuple_size_v<Columns_t>;
            const std::string name = SqliteTableName(fileName);
            bench::CheckSqlite(sqlite3_exec(db, ("CREATE TABLE " + name + " (" + SqliteColumnList(kColumns, true) + ")").c_str(),
                                            nullptr, nullptr, nullptr),
                               db);
            std::string insert = "INSERT INTO " + name + " VALUES (?";
            for (std::size_t c = 0; c < kColumns; ++c)
                insert += ", ?";
            sqlite3_stmt* statement = nullptr;
            bench::CheckSqlite(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr), db);
            for (const auto& [rowId, row] : table->GetRows()) {
                sqlite3_bind_int64(statement, 1, int64_t(rowId));
                // Expands to one BindSqliteColumn call per column. Parameters count from 1 and the
                // id has the first, so c0 binds to 2.
                [&]<std::size_t... C>(std::index_sequence<C...>) {
                    (BindSqliteColumn(statement, int(C) + 2, std::get<C>(row.columns)), ...);
                }(std::make_index_sequence<kColumns>());
                bench::CheckSqlite(sqlite3_step(statement), db);
                sqlite3_reset(statement);
            }
            sqlite3_finalize(statement);
        });
        bench::CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
};

void BM_Sqlite_ScanWorldWith1000Characters(benchmark::State& state) {
    // Static, so the copy is made once and before timing starts, however often the benchmark is
    // called.
    static SqliteCharacterWorld sqliteWorld;
    WorldTables_t shapes;  // never opened: only its table types are used
    uint64_t rows = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const int64_t before = bench::liveBytes.load();
        sqlite3* db = bench::OpenSqlite(sqliteWorld.path, false);
        // The maps have different types, and a shared_ptr to void can hold them all because a
        // pointer made by make_shared remembers how to destroy its object. They stay alive here
        // until the heap has been read.
        std::vector<std::shared_ptr<void>> maps;
        rows = 0;
        ForEachWorldTable(shapes, [&](auto& table, const char* fileName, auto) {
            using Columns_t = typename std::remove_reference_t<decltype(*table)>::Columns_t;
            constexpr std::size_t kColumns = std::tuple_size_v<Columns_t>;
            const std::string name = SqliteTableName(fileName);
            auto map = std::make_shared<std::map<int64_t, Columns_t>>();
            sqlite3_stmt* statement = nullptr;
            bench::CheckSqlite(sqlite3_prepare_v2(db, ("SELECT " + SqliteColumnList(kColumns, false) + " FROM " + name).c_str(), -1,
                                                  &statement, nullptr),
                               db);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                Columns_t values{};
                // Result columns count from 0, unlike parameters: the id is 0 and c0 is 1, where
                // binding used 1 and 2.
                [&]<std::size_t... C>(std::index_sequence<C...>) {
                    (ReadSqliteColumn(statement, int(C) + 1, std::get<C>(values)), ...);
                }(std::make_index_sequence<kColumns>());
                // The hint makes an insert constant time when ids arrive in rising order; an id
                // out of order would still land in its place, just more slowly.
                map->emplace_hint(map->end(), sqlite3_column_int64(statement, 0), std::move(values));
            }
            sqlite3_finalize(statement);
            rows += map->size();
            maps.push_back(std::move(map));
        });
        // Closed before the heap is read, so the connection's own memory doesn't count toward the
        // rows.
        sqlite3_close(db);
        state.PauseTiming();
        bytes = bench::liveBytes.load() - before;
        maps.clear();
        state.ResumeTiming();
    }
    ReportLoad(state, rows, bytes);
}
BENCHMARK(BM_Sqlite_ScanWorldWith1000Characters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Iterations(5));

// A players table of 100,000 characters (1,000 in the smoke run) with its indexes, built once.
struct PlayersFixture {
    static inline const uint64_t kPlayers = bench::Size(100000, 1000);
    TempFolder folder{"tessaroth-bench-"};
    std::unique_ptr<PlayersTable_t> players;
    PlayersFixture() {
        players = std::make_unique<PlayersTable_t>(folder.Path("players.db"));
        // Created on the empty table, before rows come in; FindPlayers searches through them by
        // column 25 or 31.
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
    // The values are made up front so that building strings and keys isn't timed. Pick(13) is
    // 102947 % 100000 = 2947; 7919 shares no factor with 100,000, so the 1024 picks are different
    // players.
    for (uint64_t i = 0; i < 1024; ++i)
        values.emplace_back(query(PlayersFixture::Pick(i)));
    uint64_t i = 0;
    for (auto _ : state) {
        DatabaseTransaction transaction;
        // The mask wraps the index as i % 1024 would, which works because 1024 is a power of two.
        auto rows = f.players->FindRows<Column>(transaction, values[i++ & 1023]);
        // Names and keys are unique in the fixture, so anything but one row, none or several, is
        // an error.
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
    // Thread n logs in as "login" + n, so this must not be below the largest thread count, 64.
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
    // All threads run this function, but the others don't touch world before the loop, whose start
    // waits until every thread has arrived. That barrier makes thread 0's assignment visible to
    // them.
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
        // The loop's end is a barrier too, so no thread still uses the world here. Clearing the
        // pointer lets the next thread count begin with a fresh world.
        delete world;
        world = nullptr;
    }
}
BENCHMARK(BM_Database_PasswordLogin)->Apply(bench::ThreadCounts<1, 8, 64>)->UseRealTime();

}  // namespace

} // namespace database_load_bench
