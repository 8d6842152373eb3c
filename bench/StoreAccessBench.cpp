// The store's access functions of instances, exploration and ships: the instance lookups and
// the sweep over 100,000 records, the packed form of 10,000 explored chunk columns, and a ship's
// save with its durable commit beside SQLite (WAL, synchronous=FULL) updating the same row in
// one transaction.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SqlitePeer.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterList.h"
#include "database/schema/Database.h"
#include "database/schema/Exploration.h"
#include "database/schema/Instances.h"
#include "database/schema/SpaceShips.h"
#include "database/tables/WorldTables.h"
#include "tests/support/TempFolder.h"

namespace store_access_bench {

namespace {

using bench::CheckSqlite;

constexpr int kInstanceRows = 100000;
constexpr uint64_t kCharacters = 10000;  // ten records each
// The fixed "now" of these benchmarks. With the real clock, the share of expired records would
// shift from run to run.
constexpr int64_t kSweepSecond = 1'700'000'000;

/// A world whose tables stay open for the whole run of one benchmark.
struct BenchWorld {
    // Declared before the tables, so that it is destroyed after them and the folder outlives the
    // tables stored in it.
    TempFolder folder{"tessaroth-bench-"};
    Database::WorldTables_t tables;
    BenchWorld() {
        std::string error;
        if (!Database::Initialize(tables, folder.Path(""), nullptr, error))
            throw std::runtime_error(error);
    }
};

// A place derived from a number. The entrance holds n itself, so two different numbers never give
// the same place, although sector and object repeat: n = 8 gives sector {1, 0, 1}, object 2 and
// entrance {8, 64, -5}.
Database::InstancePlace_t PlaceOf(uint64_t n) { return {{int64_t(n % 7), 0, 1}, n % 3, {int64_t(n), 64, -5}, "Dungeon"}; }

/// 100,000 records: ten per character at two places, expiries spread over three years around
/// the sweep second, one in four flagged.
void FillInstances(Database::WorldTables_t& tables) {
    // One transaction holds all the records, so that the setup pays for a single commit instead of
    // 100,000.
    DatabaseWriteTransaction transaction;
    for (int i = 0; i < kInstanceRows; ++i) {
        const uint64_t character = uint64_t(i) % kCharacters;
        // The place alternates with each round of 10,000 records: i = 3456 puts character 3456 at
        // PlaceOf(3456), i = 13456 puts the same character at PlaceOf(3457). Each character thus
        // has five records at either place.
        const Database::InstancePlace_t place = PlaceOf(character + uint64_t(i / int(kCharacters)) % 2);
        // Expiry rises by 1419 s per record. One character's records are 10,000 apart, so their
        // expiries lie 14,190,000 s, about 164 days, from one another.
        const int64_t expiry = kSweepSecond - Database::kInstanceSweepWindow * 3 / 2 + int64_t(i) * 1419;
        // Two neighbouring records share an instance id: i = 0 and i = 1 give id 0 to characters 0
        // and 1. As 10,000 is a multiple of four, the flag falls on all ten records of characters
        // 0, 4, 8 and so on, and on none of the others.
        tables.instances->Insert(transaction, {uint64_t(i / 2), character, place.sector, place.objectIndex,
                                               place.entrance, place.name, expiry, uint8_t(i % 4 == 0)});
    }
    // Without this check a failed commit would go unnoticed, and the lookups would be timed on a
    // table without the records.
    if (!transaction.Commit())
        throw std::runtime_error("commit failed");
}

// Handed to the lookup as its clock, so that the same records count as expired in every iteration.
int64_t BenchClock() { return kSweepSecond; }

void BM_Store_GetActiveInstanceIDs(benchmark::State& state) {
    BenchWorld world;
    FillInstances(world.tables);
    uint64_t character = 0;
    size_t found = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 10,000, so the steps reach every character once before any
        // comes again, and in scattered order: 7919, 5838, 3757.
        character = (character + 7919) % kCharacters;
        // The callers hold a write transaction; the lookup itself writes nothing.
        DatabaseWriteTransaction transaction;
        // PlaceOf(character) is the place of the character's even rounds, so five of its ten
        // records match by place. The transaction ends uncommitted with the iteration, and opening
        // and dropping it is part of the measured time.
        found += Database::GetActiveInstanceIDs(world.tables, transaction, character, PlaceOf(character), &BenchClock).size();
    }
    // Using the sum keeps the compiler from dropping the lookups as dead code.
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Store_GetActiveInstanceIDs)->Unit(benchmark::kMicrosecond);

void BM_Store_GetExpiredInstanceIDs(benchmark::State& state) {
    BenchWorld world;
    FillInstances(world.tables);
    size_t found = 0;
    // The cutoff lies one day before the sweep second and is the same each time, so each iteration
    // asks the same question of the same records.
    for (auto _ : state)
        found += Database::GetExpiredInstanceIDs(world.tables, kSweepSecond - 86400).size();
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Store_GetExpiredInstanceIDs)->Unit(benchmark::kMillisecond);

/// 10,000 explored chunk columns: a 100 x 100 patch around the origin, so blocks on both sides.
Database::ExploredChunks_t ExploredPatch() {
    Database::ExploredChunks_t chunks;
    for (int64_t x = -50; x < 50; ++x)
        for (int64_t z = -50; z < 50; ++z)
            chunks.insert({x * 64, z * 64});
    return chunks;
}

void BM_Store_PackExploredChunks(benchmark::State& state) {
    const Database::ExploredChunks_t chunks = ExploredPatch();
    for (auto _ : state)
        benchmark::DoNotOptimize(Database::PackExploredChunks(chunks));
    state.SetItemsProcessed(state.iterations() * int64_t(chunks.size()));
}
BENCHMARK(BM_Store_PackExploredChunks)->Unit(benchmark::kMicrosecond);

void BM_Store_UnpackExploredChunks(benchmark::State& state) {
    const std::vector<Database::PackedChunks_t> packed = Database::PackExploredChunks(ExploredPatch());
    for (auto _ : state) {
        // A new, empty set for each iteration, so that every column is really inserted; a set kept
        // from the last iteration would already hold them all. Its destruction is timed too.
        Database::ExploredChunks_t chunks;
        Database::UnpackExploredChunks(packed, chunks);
        benchmark::DoNotOptimize(chunks);
    }
    // The 10000 is the size of ExploredPatch() and has to change with it.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Store_UnpackExploredChunks)->Unit(benchmark::kMicrosecond);

/// A world of 1,000 ships, the one saved in the middle.
constexpr int kShips = 1000;

// Both ship benchmarks save these same 400 bytes, so that store and SQLite write an equal payload.
std::vector<uint8_t> ShipItems() { return std::vector<uint8_t>(400, 0x5A); }

void BM_Store_SaveSpaceShip(benchmark::State& state) {
    BenchWorld world;
    uint64_t saved = 0;
    for (int i = 0; i < kShips; ++i) {
        const uint64_t id = Database::CreateSpaceShipRow(world.tables, {{1, 2, 3}, 4}, 17, uint64_t(i),
                                                         {{1, 2, 3}, {4, 5, 6}}, {0, 0, 0}, "Spaceship - Sloop");
        // The store hands out the ids, so the id of the ship in the middle has to be noted as it
        // is created: i = 500, the 501st ship.
        if (i == kShips / 2)
            saved = id;
    }
    // The record is read back once, so that the loop saves a complete ship and changes only a few
    // fields of it.
    Database::ShipRecord_t ship = *Database::ReadSpaceShip(world.tables, saved);
    ship.items = ShipItems();
    uint64_t round = 0;
    for (auto _ : state) {
        // The round number goes into the orientation and the course position, so no save writes
        // the same record as the one before.
        ++round;
        ship.orientation.y = double(round);
        ship.SetCourse(std::nullopt, UniversePosition_t::FromSectorAndOffset({1, 2, 3}, {round, 5, 6}));
        if (!Database::SaveSpaceShip(world.tables, ship))
            state.SkipWithError("save failed");
    }
}
// Real time counts because a durable commit waits for the disk, and CPU time would leave that wait
// out.
BENCHMARK(BM_Store_SaveSpaceShip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Sqlite_SaveSpaceShip(benchmark::State& state) {
    TempFolder folder("tessaroth-bench-");
    sqlite3* db = bench::OpenSqlite(folder.Path("ships.sqlite"), true);
    CheckSqlite(sqlite3_exec(db,
                             "CREATE TABLE ships (id INTEGER PRIMARY KEY, owner INTEGER, kind INTEGER, type INTEGER,"
                             " sx INTEGER, sy INTEGER, sz INTEGER, object INTEGER, ox INTEGER, oy INTEGER, oz INTEGER,"
                             " osx INTEGER, osy INTEGER, osz INTEGER, oobject INTEGER, oox INTEGER, ooy INTEGER,"
                             " ooz INTEGER, start REAL, px INTEGER, py INTEGER, pz INTEGER, qx INTEGER, qy INTEGER,"
                             " qz INTEGER, rx REAL, ry REAL, rz REAL, c13x REAL, c13y REAL, c13z REAL, state INTEGER,"
                             " name TEXT, orx REAL, ory REAL, orz REAL, items BLOB, home INTEGER);",
                             nullptr, nullptr, nullptr),
                db);
    const std::vector<uint8_t> items = ShipItems();
    // One transaction around the 1000 inserts; otherwise each insert would commit, and sync, on
    // its own.
    CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int i = 1; i <= kShips; ++i) {
        const std::string insert = "INSERT INTO ships VALUES (" + std::to_string(i) +
                                   ", 1, 0, 17, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0.0, 1, 2, 3, 4, 5, 6,"
                                   " 0, 0, 0, 0, 0, 0, 0, 'Spaceship - Sloop', 0, 0, 0, x'', -1)";
        CheckSqlite(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), db);
    }
    CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* update = nullptr;
    // Prepared once and reused, so the loop does not time the parsing of SQL. A numbered parameter
    // may appear several times: ?2 fills nine sector columns with a single bind.
    CheckSqlite(sqlite3_prepare_v2(db,
                                   "UPDATE ships SET name=?1, sx=?2, sy=?2, sz=?2, object=?3, osx=?2, osy=?2, osz=?2,"
                                   " oobject=?3, start=?4, state=0, owner=?5, kind=0, px=?2, py=?2, pz=?2, qx=?6,"
                                   " qy=5, qz=6, ox=0, oy=0, oz=0, oox=0, ooy=0, ooz=0, rx=0, ry=?7, rz=0, orx=0,"
                                   " ory=0, orz=0, items=?8 WHERE id=?9",
                                   -1, &update, nullptr),
                db);
    uint64_t round = 0;
    for (auto _ : state) {
        ++round;
        // The explicit transaction mirrors the store's save. With synchronous=FULL the write
        // reaches the disk at the COMMIT, which is therefore inside the timed loop.
        CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        // SQLITE_STATIC tells SQLite not to copy the data, so it must stay valid while the
        // statement uses it. A literal does, and so does `items`, which outlives the loop.
        sqlite3_bind_text(update, 1, "Spaceship - Sloop", -1, SQLITE_STATIC);
        sqlite3_bind_int64(update, 2, 1);
        sqlite3_bind_int64(update, 3, 4);
        sqlite3_bind_double(update, 4, 1e300);
        sqlite3_bind_int64(update, 5, 500);
        sqlite3_bind_int64(update, 6, int64_t(round));
        sqlite3_bind_double(update, 7, double(round));
        sqlite3_bind_blob(update, 8, items.data(), int(items.size()), SQLITE_STATIC);
        // Ids start at 1 here, so 1000 / 2 + 1 = 501 is again the 501st ship, as in the store's
        // benchmark.
        sqlite3_bind_int64(update, 9, kShips / 2 + 1);
        CheckSqlite(sqlite3_step(update), db);
        // A statement that has been stepped must be reset before it takes new values; without this
        // the binds of the next round would be refused.
        sqlite3_reset(update);
        CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(update);
    sqlite3_close(db);
}
BENCHMARK(BM_Sqlite_SaveSpaceShip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

} // namespace store_access_bench
