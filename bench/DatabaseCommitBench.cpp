// Durable commits of the table store beside SQLite (synchronous=FULL; argument 0 its
// rollback-journal mode, 1 WAL) on the same rows, in the same run; the store's benchmarks count
// its file operations. And the load of a table of a million rows.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/DatabaseFileCount.h"
#include "bench/SmokeRun.h"
#include "bench/SqlitePeer.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/DatabaseTable.h"
#include "tests/support/TempFolder.h"

namespace database_commit_bench {

namespace {

// 20 columns: ten numbers, five texts, five doubles.
using WideTable = DatabaseTable<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, std::string, std::string, std::string, std::string, std::string, double, double,
                                double, double, double>;
using SmallTable = DatabaseTable<uint64_t, std::string, uint64_t>;
constexpr int kChangedRows = 1000;
constexpr int kSmallRows = 888;

std::string Numbered(const char* prefix, uint64_t n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

// Row 7 holds the numbers 7 to 16, five copies of "text of row 7", then 1.5, 2.5, 3.5, 4.5 and
// 7.0. Both stores are filled from this function, so their rows match column by column.
WideTable::Columns_t WideRow(uint64_t i) {
    std::string text = Numbered("text of row ", i);
    return {i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9,
            text, text, text, text, text, 1.5, 2.5, 3.5, 4.5, double(i)};
}

void BM_Store_Commit1000ChangedRows(benchmark::State& state) {
    // Its constructor installs it as the store's file system, so it must come before the table. It
    // is also destroyed after the table, which matters because the files it hands out refer back
    // to it.
    bench::CountingDatabaseFileSystem files;
    TempFolder folder("tessaroth-bench-");
    WideTable table(folder.Path("wide.db"));
    {
        DatabaseWriteTransaction transaction;
        for (uint64_t i = 0; i < kChangedRows; ++i)
            table.Insert(transaction, WideRow(i));
        transaction.Commit();
    }
    // Drops the counts of the filling commit; without this Report would spread them over the timed
    // iterations.
    files.Reset();
    uint64_t round = 0;
    for (auto _ : state) {
        ++round;
        DatabaseWriteTransaction transaction;
        // The rows are edited in place below, by calls that don't receive the transaction, so the
        // table is joined to it here.
        transaction.AddTable(&table);
        for (auto& [id, row] : table.GetRows()) {
            table.MarkChanged(&row);
            // round starts at 1, while row i began with i + 1 here and i in column 19. One of the
            // two may match already (row 0 holds 1 here in round 1), but never both, so every row
            // differs in at least one column each round.
            std::get<1>(row.columns) = round;
            std::get<19>(row.columns) = double(round);
        }
        if (!transaction.Commit())
            state.SkipWithError("commit failed");
    }
    files.Report(state);
    state.SetItemsProcessed(state.iterations() * kChangedRows);
}
// Wall time is the measure because a durable commit waits for the device, and CPU time leaves such
// waits out.
BENCHMARK(BM_Store_Commit1000ChangedRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite_Commit1000ChangedRows(benchmark::State& state) {
    TempFolder folder("tessaroth-bench-");
    sqlite3* db = bench::OpenSqlite(folder.Path("wide.sqlite"), state.range(0) != 0);
    std::string create = "CREATE TABLE wide (id INTEGER PRIMARY KEY";
    for (int c = 0; c < 20; ++c)
        create += ", c" + std::to_string(c) + (c < 10 ? " INTEGER" : c < 15 ? " TEXT" : " REAL");
    bench::CheckSqlite(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    std::string sql = "INSERT INTO wide VALUES (?";
    for (int c = 0; c < 20; ++c)
        sql += ",?";
    bench::CheckSqlite(sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &insert, nullptr), db);
    bench::CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (uint64_t i = 0; i < kChangedRows; ++i) {
        WideTable::Columns_t row = WideRow(i);
        sqlite3_bind_int64(insert, 1, int64_t(i + 1));
        std::apply(
            [&](const auto&... values) {
                // SQLite numbers parameters from 1 and the id has taken the first, so c0 goes to 2
                // and c19 to 21. The comma fold below runs left to right, which keeps column++ in
                // step with the tuple.
                int column = 2;
                auto bind = [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::string>)
                        sqlite3_bind_text(insert, column++, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
                    else if constexpr (std::is_same_v<T, double>)
                        sqlite3_bind_double(insert, column++, value);
                    else
                        sqlite3_bind_int64(insert, column++, int64_t(value));
                };
                (bind(values), ...);
            },
            row);
        bench::CheckSqlite(sqlite3_step(insert), db);
        // A stepped statement refuses new bindings until it is reset, so this must come before the
        // next row.
        sqlite3_reset(insert);
    }
    bench::CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* update = nullptr;
    bench::CheckSqlite(sqlite3_prepare_v2(db, "UPDATE wide SET c1 = ?, c19 = ? WHERE id = ?", -1, &update, nullptr), db);
    int64_t round = 0;
    for (auto _ : state) {
        ++round;
        // One explicit transaction for the thousand updates; without it SQLite would commit, and
        // wait for the disk, after every single update.
        bench::CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        for (int64_t id = 1; id <= kChangedRows; ++id) {
            sqlite3_bind_int64(update, 1, round);
            sqlite3_bind_double(update, 2, double(round));
            sqlite3_bind_int64(update, 3, id);
            bench::CheckSqlite(sqlite3_step(update), db);
            sqlite3_reset(update);
        }
        bench::CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // Both statements go before the connection, since sqlite3_close refuses to close while a
    // prepared statement is left.
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kChangedRows);
}
BENCHMARK(BM_Sqlite_Commit1000ChangedRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Store_Commit888RowTable(benchmark::State& state) {
    TempFolder folder("tessaroth-bench-");
    uint64_t round = 0;
    for (auto _ : state) {
        // A new file per round, t1.db, t2.db and so on, so each commit writes a table from
        // nothing. Opening and destroying the table fall into the timed part too.
        SmallTable table(folder.Path(Numbered("t", ++round) + ".db"));
        DatabaseWriteTransaction transaction;
        for (uint64_t i = 0; i < kSmallRows; ++i)
            table.Insert(transaction, {i, "currency", i * 10});
        if (!transaction.Commit())
            state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(state.iterations() * kSmallRows);
}
BENCHMARK(BM_Store_Commit888RowTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite_Commit888RowTable(benchmark::State& state) {
    TempFolder folder("tessaroth-bench-");
    sqlite3* db = bench::OpenSqlite(folder.Path("small.sqlite"), state.range(0) != 0);
    uint64_t round = 0;
    for (auto _ : state) {
        std::string name = Numbered("t", ++round);
        bench::CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        bench::CheckSqlite(sqlite3_exec(db, ("CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c INTEGER)").c_str(),
                           nullptr, nullptr, nullptr),
              db);
        sqlite3_stmt* insert = nullptr;
        // The table's name is part of the SQL text, so the statement can't be reused between
        // rounds, and it can be prepared only after the table exists.
        bench::CheckSqlite(sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?, ?, ?)").c_str(), -1, &insert, nullptr), db);
        for (int64_t i = 0; i < kSmallRows; ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, i);
            // The literal lives as long as the program, so SQLITE_STATIC lets SQLite keep the
            // pointer without a copy; -1 has it measure up to the terminating zero.
            sqlite3_bind_text(insert, 3, "currency", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, i * 10);
            bench::CheckSqlite(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        bench::CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kSmallRows);
}
BENCHMARK(BM_Sqlite_Commit888RowTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Store_LoadMillionRows(benchmark::State& state) {
    const uint64_t kRows = bench::Size(1000000, 10000);
    TempFolder folder("tessaroth-bench-");
    const std::string path = folder.Path("big.db");
    {
        // The filled table is destroyed at the end of this scope, so the timed loop opens the file
        // with no other table object on it.
        SmallTable table(path);
        DatabaseWriteTransaction transaction;
        for (uint64_t i = 0; i < kRows; ++i)
            table.Insert(transaction, {i, "currency name", i});
        if (!transaction.Commit())
            state.SkipWithError("commit failed");
    }
    for (auto _ : state) {
        // Constructing the table on the existing file is the load being timed; its destruction at
        // the end of the body is timed with it.
        SmallTable table(path);
        benchmark::DoNotOptimize(table.GetRows().size());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Store_LoadMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace database_commit_bench
