// Saving and loading a character with a full inventory (888 positions) through the store, beside
// SQLite writing and reading the same rows in one transaction each, with synchronous=FULL in
// its rollback-journal mode (argument 0: an undo journal and writes in place, as the store
// does) and in WAL mode (argument 1). The store's benchmarks count its file operations.
// The many-players benchmarks save 100 characters from 100 threads at once: the store groups
// the commits that arrive while one is written; SQLite (WAL) serialises the same transactions
// on one connection.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/DatabaseFileCount.h"
#include "bench/SmokeRun.h"
#include "bench/SqlitePeer.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Database.h"
#include "world/players/store/PlayerPersistence.h"
#include "database/tables/WorldTables.h"
#include "game/quests/QuestInstall.h"
#include "net/PlayerNetworkData.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "world/players/Player.h"

namespace character_save_bench {

namespace {

// The players row and the player object that loads it must carry the same account.
constexpr uint64_t kAccount = 1;

// Builds a stack that is recognisable by its place: bag 2, position 5, round 3 gives item 3005,
// data starting 2, 5, flags 5 and count 6. Only the flags depend on the round, which is enough to
// make each stack differ from the one of the round before. The count starts at 1, so no stack is
// empty.
InventoryItem_t StackAt(uint8_t bag, uint8_t position, uint64_t round) {
    return InventoryItem_t{1000 + uint64_t(bag) * 1000 + position, {bag, position, 7, 7, 7, 7},
                           uint16_t(bag + round), uint16_t(position + 1), {}};
}

// Every position of the bags and large containers holds a stack; `round` changes each stack.
void FillInventory(Player_t& player, uint64_t round) {
    // 9 bags of 32 and 5 store bags of 120 make the 888 positions. No lock is taken here; a caller
    // whose player is shared has to hold its mutex.
    PlayerInventory_t& inventory = *player.inventory;
    for (uint8_t bag = 0; bag < PlayerInventory_t::kCarriedBags; ++bag)
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerCarriedBag; ++position)
            inventory.bags[bag].slots[position] = StackAt(bag, position, round);
    // Store bags are numbered from 200 in the saved rows, so store bag 4 is filled as bag 204. The
    // SQLite tables use the same numbering.
    for (uint8_t store = 0; store < PlayerInventory_t::kStoreBags; ++store)
        for (uint8_t position = 0; position < PlayerInventory_t::kSlotsPerStoreBag; ++position)
            inventory.storeBags[store][position] = StackAt(uint8_t(200 + store), position, round);
}

// Opens a fresh world database in `folder`.
void OpenStoreWorld(const TempFolder& folder, Database::WorldTables_t& tables) {
    std::string error;
    // The path is passed with a trailing slash. A failure throws, since no benchmark can go on
    // without its world.
    if (!Database::Initialize(tables, folder.Dir().string() + "/", nullptr, error))
        throw std::runtime_error(error);
}

// A new character named `name` with a full inventory, saved once, so that its 888 rows exist.
SharedPointer<Player_t> AddSavedCharacter(Database::WorldTables_t& tables, const std::string& name) {
    SharedPointer<Player_t> player(new Player_t({}));
    // Columns that are not set below keep their value-initialised contents.
    Database::PlayersTable_t::Columns_t c{};
    std::get<0>(c) = kAccount;
    std::get<18>(c) = ~uint64_t(0);
    std::get<19>(c) = ~uint64_t(0);
    std::get<25>(c) = CaseInsensitiveString(name);
    {
        // The block ends the write transaction before SavePlayer is called. The id that Insert
        // returns is what ties the player object to its row in later saves and loads.
        DatabaseWriteTransaction write;
        player->characterId = tables.players->Insert(write, std::move(c));
    }
    player->account.accountId = kAccount;
    FillInventory(*player, 0);
    LOCK lock(player->GetMutex());
    // This save happens during setup, so the timed saves find existing rows and do not pay for
    // creating them.
    if (Database::SavePlayer(tables, *player) != EPlayerSave::Saved)
        throw std::runtime_error("the first save failed");
    return player;
}

// A world with one character whose 888 rows exist. A load reads the character's generated
// quests through the quests' hosts, installed as the server installs them.
struct StoreWorld {
    // The member order matters, because members are destroyed in reverse: the player goes first,
    // then the tables, while their folder is still there, and the quest hosts last.
    const SubsystemHosts<InstallQuests> quests;
    TempFolder folder{"tessaroth-bench-"};
    Database::WorldTables_t tables;
    SharedPointer<Player_t> player;

    StoreWorld() {
        OpenStoreWorld(folder, tables);
        player = AddSavedCharacter(tables, "Bench");
    }
};

// The same rows in SQLite: a players row with the columns a save writes, and the inventory
// rows with an index over (character, bag, position).
struct SqliteWorld {
    TempFolder folder{"tessaroth-bench-"};
    // The connection and its statements belong to this struct and are released in its destructor,
    // so it must not be copied. They start as null, which sqlite3_finalize accepts.
    sqlite3* db = nullptr;
    sqlite3_stmt* updatePlayer = nullptr;
    sqlite3_stmt* updateItem = nullptr;
    sqlite3_stmt* selectPlayer = nullptr;
    sqlite3_stmt* selectItems = nullptr;

    explicit SqliteWorld(bool wal, int characters = 1) {
        db = bench::OpenSqlite(folder.Path("world.sqlite"), wal);
        Exec("CREATE TABLE players (id INTEGER PRIMARY KEY, account INTEGER, x REAL, y REAL, z REAL, level INTEGER, "
             "experience INTEGER, health INTEGER, mana INTEGER, food INTEGER, savedAt INTEGER, playTime INTEGER, "
             "state BLOB, name TEXT)");
        Exec("CREATE TABLE inventoryitems (id INTEGER PRIMARY KEY, character INTEGER, bag INTEGER, position INTEGER, "
             "item INTEGER, data BLOB, count INTEGER, flags INTEGER)");
        // Both item statements use this index: the update finds its row by all three columns, the
        // select by the leading one. Without it each of the 888 updates of a save would scan the
        // table.
        Exec("CREATE INDEX inventory_slot ON inventoryitems (character, bag, position)");
        // Characters get the ids 1 to `characters`; the many-players benchmark relies on this when
        // it saves under thread index + 1. These inserts run outside a transaction, so each one
        // commits by itself, before timing starts.
        for (int character = 1; character <= characters; ++character) {
            const std::string row = "INSERT INTO players VALUES (" + std::to_string(character) +
                                    ", 1, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, x'', 'Bench" + std::to_string(character) + "')";
            Exec(row.c_str());
        }
        // Statements can be prepared only once their tables exist, hence after the CREATE
        // statements.
        Prepare("UPDATE players SET x = ?, y = ?, z = ?, level = ?, experience = ?, health = ?, mana = ?, food = ?, "
                "savedAt = ?, playTime = ?, state = ? WHERE id = ?",
                updatePlayer);
        Prepare("UPDATE inventoryitems SET item = ?, count = ?, data = ?, flags = ? "
                "WHERE character = ? AND bag = ? AND position = ?",
                updateItem);
        Prepare("SELECT account, x, y, z, level, experience, health, mana, food, savedAt, playTime, state, name "
                "FROM players WHERE id = ?",
                selectPlayer);
        Prepare("SELECT bag, position, item, data, count, flags FROM inventoryitems WHERE character = ?", selectItems);
        // Save only updates, and an UPDATE that matches no row succeeds without writing anything.
        // Every position therefore needs its row beforehand, here with item 0 and count 0.
        sqlite3_stmt* insert = nullptr;
        Prepare("INSERT INTO inventoryitems (character, bag, position, item, data, count, flags) "
                "VALUES (?, ?, ?, 0, x'', 0, 0)",
                insert);
        // One transaction for all the rows avoids a synchronous commit for each insert.
        Exec("BEGIN");
        auto add = [&](int character, int bag, int position) {
            sqlite3_bind_int(insert, 1, character);
            sqlite3_bind_int(insert, 2, bag);
            sqlite3_bind_int(insert, 3, position);
            bench::CheckSqlite(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        };
        // The ranges must match those in Save: 9 * 32 + 5 * 120 = 888 rows for each character.
        for (int character = 1; character <= characters; ++character) {
            for (int bag = 0; bag < 9; ++bag)
                for (int position = 0; position < 32; ++position)
                    add(character, bag, position);
            for (int bag = 200; bag < 205; ++bag)
                for (int position = 0; position < 120; ++position)
                    add(character, bag, position);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }
    ~SqliteWorld() {
        // Statements go before the connection: sqlite3_close refuses to close while one of them is
        // still open.
        for (sqlite3_stmt* statement : {updatePlayer, updateItem, selectPlayer, selectItems})
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    void Exec(const char* sql) { bench::CheckSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
    // `statement` is an output, set to the compiled statement; -1 makes SQLite read the text up to
    // its terminating zero.
    void Prepare(const char* sql, sqlite3_stmt*& statement) {
        bench::CheckSqlite(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    }

    // Writes one player row and 888 item rows in a single transaction, so a save costs one commit.
    // Bind indexes count the question marks of the prepared text from 1, so reordering its columns
    // means renumbering the binds. Account and name are not written.
    void Save(const Player_t& player, int64_t character = 1) {
        Exec("BEGIN");
        const PlayerPosition_t& where = *player.positionRecord;
        sqlite3_bind_double(updatePlayer, 1, where.position.x);
        sqlite3_bind_double(updatePlayer, 2, where.position.y);
        sqlite3_bind_double(updatePlayer, 3, where.position.z);
        sqlite3_bind_int(updatePlayer, 4, player.experienceRecord->level);
        sqlite3_bind_int64(updatePlayer, 5, player.experienceRecord->experience);
        sqlite3_bind_int64(updatePlayer, 6, player.vitals->health);
        sqlite3_bind_int64(updatePlayer, 7, player.vitals->mana);
        sqlite3_bind_int64(updatePlayer, 8, player.vitals->food);
        sqlite3_bind_int64(updatePlayer, 9, WallClockSeconds());
        sqlite3_bind_int64(updatePlayer, 10, int64_t(player.presence.playTime));
        sqlite3_bind_blob(updatePlayer, 11, "", 0, SQLITE_STATIC);
        sqlite3_bind_int64(updatePlayer, 12, character);
        bench::CheckSqlite(sqlite3_step(updatePlayer), db);
        // A statement that has been stepped must be reset before it can be bound again for the
        // next save.
        sqlite3_reset(updatePlayer);
        auto save = [&](const InventoryItem_t& stack, int bag, int position) {
            sqlite3_bind_int64(updateItem, 1, int64_t(stack.id));
            sqlite3_bind_int(updateItem, 2, stack.count);
            // SQLITE_STATIC makes SQLite use the bytes in place. They stay valid, because the
            // stack belongs to the player's inventory and is not touched before the step below.
            sqlite3_bind_blob(updateItem, 3, stack.data.data(), int(stack.data.size()), SQLITE_STATIC);
            sqlite3_bind_int(updateItem, 4, stack.flags);
            sqlite3_bind_int64(updateItem, 5, character);
            sqlite3_bind_int(updateItem, 6, bag);
            sqlite3_bind_int(updateItem, 7, position);
            bench::CheckSqlite(sqlite3_step(updateItem), db);
            sqlite3_reset(updateItem);
        };
        const PlayerInventory_t& inventory = *player.inventory;
        for (int bag = 0; bag < 9; ++bag)
            for (int position = 0; position < 32; ++position)
                save(inventory.bags[bag].slots[position], bag, position);
        for (int store = 0; store < 5; ++store)
            for (int position = 0; position < 120; ++position)
                save(inventory.storeBags[store][position], 200 + store, position);
        Exec("COMMIT");
    }

    // Reads character 1, the default of Save. Column indexes count from 0, unlike bind indexes.
    // Columns 9 (savedAt) and 11 (state) are selected but not stored, which is why playTime is
    // column 10 and name column 12. If there is no player row, the fields keep their values.
    void Load(Player_t& player) {
        Exec("BEGIN");
        sqlite3_bind_int64(selectPlayer, 1, 1);
        if (sqlite3_step(selectPlayer) == SQLITE_ROW) {
            player.account.accountId = uint64_t(sqlite3_column_int64(selectPlayer, 0));
            player.positionRecord->position = {sqlite3_column_double(selectPlayer, 1),
                                               sqlite3_column_double(selectPlayer, 2),
                                               sqlite3_column_double(selectPlayer, 3)};
            player.experienceRecord->level = uint8_t(sqlite3_column_int(selectPlayer, 4));
            player.experienceRecord->experience = uint32_t(sqlite3_column_int64(selectPlayer, 5));
            player.vitals->health = uint32_t(sqlite3_column_int64(selectPlayer, 6));
            player.vitals->mana = uint32_t(sqlite3_column_int64(selectPlayer, 7));
            player.vitals->food = uint32_t(sqlite3_column_int64(selectPlayer, 8));
            player.presence.playTime = uint64_t(sqlite3_column_int64(selectPlayer, 10));
            player.nameRecord->name = reinterpret_cast<const char*>(sqlite3_column_text(selectPlayer, 12));
        }
        // The reset ends the life of the text pointer read from column 12, so it has to come after
        // the name is assigned.
        sqlite3_reset(selectPlayer);
        sqlite3_bind_int64(selectItems, 1, 1);
        PlayerInventory_t& inventory = *player.inventory;
        while (sqlite3_step(selectItems) == SQLITE_ROW) {
            const int bag = sqlite3_column_int(selectItems, 0);
            const int position = sqlite3_column_int(selectItems, 1);
            // For a zero-length blob the pointer is null and the byte count 0, which gives an
            // empty vector. The bytes are copied into it because the next step invalidates the
            // pointer.
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(selectItems, 3));
            InventoryItem_t stack{uint64_t(sqlite3_column_int64(selectItems, 2)),
                                  std::vector<uint8_t>(data, data + sqlite3_column_bytes(selectItems, 3)),
                                  uint16_t(sqlite3_column_int(selectItems, 5)),
                                  uint16_t(sqlite3_column_int(selectItems, 4)), {}};
            // Maps the stored bag number back to its container: bag 203, position 7 goes to
            // storeBags[3][7]. A row with a bag from 9 to 199 is ignored.
            if (bag < 9 && position < 32)
                inventory.bags[bag].slots[position] = std::move(stack);
            else if (bag >= 200 && bag < 205 && position < 120)
                inventory.storeBags[bag - 200][position] = std::move(stack);
        }
        sqlite3_reset(selectItems);
        Exec("COMMIT");
    }
};

void BM_Store_SaveCharacter(benchmark::State& state) {
    // Made before the world, so that it is there when the store opens its files and outlives them.
    // The reset below removes the operations of the setup from the counts.
    bench::CountingDatabaseFileSystem files;
    StoreWorld world;
    files.Reset();
    uint64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Changes all 888 stacks outside the timed part, so the save finds no position it could
        // leave out as unchanged.
        FillInventory(*world.player, ++round);
        state.ResumeTiming();
        if (Database::SavePlayer(world.tables, *world.player) != EPlayerSave::Saved)
            state.SkipWithError("save failed");
    }
    files.Report(state);
    // Items are inventory rows, so the rate reads as rows per second; the player row is not
    // counted.
    state.SetItemsProcessed(state.iterations() * 888);
}
// Real time is measured because a save spends much of its time waiting for the disk, which CPU
// time would not show.
BENCHMARK(BM_Store_SaveCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The periodic save of a character whose inventory has not changed since the last save.
void BM_Store_SaveCharacterUnchangedInventory(benchmark::State& state) {
    bench::CountingDatabaseFileSystem files;
    StoreWorld world;
    files.Reset();
    uint32_t round = 0;
    for (auto _ : state) {
        // A new health value makes the player differ in each round, while the inventory stays as
        // the setup saved it.
        world.player->vitals->health = ++round;
        if (Database::SavePlayer(world.tables, *world.player) != EPlayerSave::Saved)
            state.SkipWithError("save failed");
    }
    files.Report(state);
    state.SetItemsProcessed(state.iterations() * 888);
}
BENCHMARK(BM_Store_SaveCharacterUnchangedInventory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite_SaveCharacter(benchmark::State& state) {
    // Argument 0 opens the rollback-journal mode, 1 the WAL mode.
    SqliteWorld world(state.range(0) != 0);
    Player_t player({});
    uint64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FillInventory(player, ++round);
        state.ResumeTiming();
        world.Save(player);
    }
    state.SetItemsProcessed(state.iterations() * 888);
}
BENCHMARK(BM_Sqlite_SaveCharacter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// SQLite writes the same unchanged rows again (an UPDATE of equal values still writes its page).
void BM_Sqlite_SaveCharacterUnchangedInventory(benchmark::State& state) {
    SqliteWorld world(state.range(0) != 0);
    Player_t player({});
    // The first iteration still replaces the zero rows of the constructor; from the second on, the
    // item values written equal those stored.
    FillInventory(player, 1);
    uint32_t round = 0;
    for (auto _ : state) {
        player.vitals->health = ++round;
        world.Save(player);
    }
    state.SetItemsProcessed(state.iterations() * 888);
}
BENCHMARK(BM_Sqlite_SaveCharacterUnchangedInventory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Store_LoadCharacter(benchmark::State& state) {
    StoreWorld world;
    for (auto _ : state) {
        // Each iteration loads into a new player, so nothing from an earlier load is reused.
        // Building and destroying that player is part of the measured time, as it is in the SQLite
        // benchmark.
        SharedPointer<Player_t> player(new Player_t({}));
        player->account.accountId = kAccount;
        // The account and id have to be set before the call, since they are how LoadPlayer learns
        // which character to read.
        player->characterId = world.player->characterId;
        if (!Database::LoadPlayer(world.tables, player, true))
            state.SkipWithError("load failed");
        Database::LoadInventoryItems(world.tables, *player);
        // Reading the last position of the last store bag keeps the loaded inventory in use for
        // the optimiser.
        benchmark::DoNotOptimize(player->inventory->storeBags[4][119].id);
    }
    state.SetItemsProcessed(state.iterations() * 888);
}
BENCHMARK(BM_Store_LoadCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite_LoadCharacter(benchmark::State& state) {
    SqliteWorld world(true);
    Player_t saved({});
    FillInventory(saved, 1);
    // Without this save the load would read the constructor's rows, which have no item data.
    world.Save(saved);
    for (auto _ : state) {
        SharedPointer<Player_t> player(new Player_t({}));
        world.Load(*player);
        benchmark::DoNotOptimize(player->inventory->storeBags[4][119].id);
    }
    state.SetItemsProcessed(state.iterations() * 888);
}
BENCHMARK(BM_Sqlite_LoadCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four in the smoke run.
const int kSavingPlayers = int(bench::Size(100, 4));

// A world with kSavingPlayers characters whose rows all exist.
struct ManyStoreWorld {
    // Declared before the tables, so that it outlives them. Quest hosts are not needed, as this
    // world's characters are saved but not loaded again.
    TempFolder folder{"tessaroth-bench-"};
    Database::WorldTables_t tables;
    std::vector<SharedPointer<Player_t>> players;

    ManyStoreWorld() {
        OpenStoreWorld(folder, tables);
        for (int i = 0; i < kSavingPlayers; ++i)
            players.push_back(AddSavedCharacter(tables, "Bench" + std::to_string(i)));
    }
};

// Shared by the threads of one run: made by thread 0 before the first iteration, which the
// benchmark library starts only when every thread is there.
std::unique_ptr<ManyStoreWorld> gManyStore;
std::unique_ptr<SqliteWorld> gManySqlite;
// Guards the one shared connection. Its statements and its open transaction belong to one save at
// a time: a second BEGIN inside a transaction fails.
std::mutex gSqliteWriter;

// kSavingPlayers threads each save their own character again and again: argument 0 a periodic
// save (inventory unchanged), 1 a save with every inventory position changed. Items are saves.
void BM_Store_SaveManyCharacters(benchmark::State& state) {
    if (state.thread_index() == 0)
        gManyStore = std::make_unique<ManyStoreWorld>();
    const bool full = state.range(0) != 0;
    uint64_t round = 0;
    for (auto _ : state) {
        // Looked up inside the loop, because the other threads may get here before thread 0 has
        // made the world; only the start of the loop guarantees that it exists.
        Player_t& player = *gManyStore->players[size_t(state.thread_index())];
        // Each thread has its own player, so this lock is not contended and the threads meet only
        // in the store.
        LOCK lock(player.GetMutex());
        if (full)
            FillInventory(player, ++round);
        else
            player.vitals->health = uint32_t(++round);
        if (Database::SavePlayer(gManyStore->tables, player) != EPlayerSave::Saved)
            state.SkipWithError("save failed");
    }
    // The library adds up the threads' items, so the rate is the saves per second of all players
    // together.
    state.SetItemsProcessed(state.iterations());
    // The end of the loop waits for all threads, so none is still using the world when it is
    // released.
    if (state.thread_index() == 0)
        gManyStore.reset();
}
BENCHMARK(BM_Store_SaveManyCharacters)->Arg(0)->Arg(1)->Threads(kSavingPlayers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite_SaveManyCharacters(benchmark::State& state) {
    if (state.thread_index() == 0)
        gManySqlite = std::make_unique<SqliteWorld>(true, kSavingPlayers);
    const bool full = state.range(0) != 0;
    // Each thread fills a player of its own, so this needs no lock; the shared state is the
    // connection alone.
    Player_t player({});
    FillInventory(player, 0);
    uint64_t round = 0;
    for (auto _ : state) {
        if (full)
            FillInventory(player, ++round);
        else
            player.vitals->health = uint32_t(++round);
        // Taken after the player is changed, so that only the SQLite transaction is serialised and
        // not the filling.
        std::lock_guard writer(gSqliteWriter);
        // Thread 0 writes character 1, thread 1 character 2 and so on, matching the ids the
        // constructor gave out.
        gManySqlite->Save(player, state.thread_index() + 1);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        gManySqlite.reset();
}
BENCHMARK(BM_Sqlite_SaveManyCharacters)->Arg(0)->Arg(1)->Threads(kSavingPlayers)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace character_save_bench
