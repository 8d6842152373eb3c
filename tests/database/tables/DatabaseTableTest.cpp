// Table files byte for byte, loading errors, record placement and the transaction rules of a
// stored table, on real files.
#include "database/tables/DatabaseTable.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "tests/support/HexBytes.h"
#include "tests/database/IndexDataBuilder.h"
#include "tests/support/TempFolder.h"

namespace {

using CurrencyTable = DatabaseTable<uint64_t, std::string, uint64_t>;
const char* const kCurrencySignature = "uint64_t std::string uint64_t";

std::string Bytes(std::string_view hex) {
    std::vector<uint8_t> bytes = Hex(hex);
    return std::string(bytes.begin(), bytes.end());
}

std::string HexOf(const std::string& text) {
    return ToHex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string LoadError(const std::string& path) {
    try {
        CurrencyTable table(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(DatabaseTable, WorkedExampleByteForByte) {
    TempFolder folder;
    // A table whose counter stands at 2 and which holds no record yet.
    folder.Put("playercurrency.db", Bytes("00 00 00 00 00 00 00 02 00 00 00 1d") + kCurrencySignature);
    const std::string path = folder.Path("playercurrency.db");
    const std::string expected = "00 00 00 00 00 00 00 03 00 00 00 1D " + HexOf(kCurrencySignature) +
                                 " 00 00 00 13 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 07 61 62 00 "
                                 "00 00 00 00 00 00 01 F4 00 00 00 00 00 00 00 00 00 00 00 00";
    {
        CurrencyTable table(path);
        DatabaseWriteTransaction transaction;
        EXPECT_EQ(table.Insert(transaction, {7, "ab", 500}), 3u);
        EXPECT_TRUE(transaction.Commit());
        EXPECT_EQ(HexOf(folder.Get("playercurrency.db")), expected);
        const std::string journal = folder.Get("db.commit");
        EXPECT_TRUE(Database::IsJournalMarkedEmpty({reinterpret_cast<const uint8_t*>(journal.data()), journal.size()}));
    }
    {
        CurrencyTable table(path);
        ASSERT_NE(table.GetRow(3), nullptr);
        EXPECT_EQ(table.GetRow(3)->columns, std::make_tuple(uint64_t(7), std::string("ab"), uint64_t(500)));
        DatabaseWriteTransaction transaction;
        transaction.AddTable(&table);
        table.Erase(table.GetRows().find(3));
        EXPECT_TRUE(transaction.Commit());
    }
    std::string erased = expected;
    // Bytes 45 to 52, the row id of the record, become zero: a free block of length 19.
    for (size_t i = 45; i < 53; ++i)
        erased.replace(i * 3, 2, "00");
    EXPECT_EQ(HexOf(folder.Get("playercurrency.db")), erased);
}

TEST(DatabaseTable, NewTableCreatesItsFilesAndWritesHeaderFirst) {
    TempFolder folder;
    const std::string path = folder.Path("playercurrency.db");
    CurrencyTable table(path);
    EXPECT_TRUE(std::filesystem::exists(path + ".index"));
    EXPECT_TRUE(std::filesystem::exists(path + ".indexdata"));
    EXPECT_EQ(table.GetRowIdCounter(), 0u);
    DatabaseWriteTransaction transaction;
    EXPECT_EQ(table.Insert(transaction, {1, "", 2}), 1u);
    EXPECT_TRUE(transaction.Commit());
    std::string bytes = folder.Get("playercurrency.db");
    ASSERT_EQ(bytes.size(), 12 + 29 + 12 + 17 + 12u);
    EXPECT_EQ(HexOf(bytes.substr(0, 12)), "00 00 00 00 00 00 00 01 00 00 00 1D");
    EXPECT_EQ(bytes.substr(12, 29), kCurrencySignature);
}

TEST(DatabaseTable, LoadingErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const std::string header = Bytes("00 00 00 00 00 00 00 05 00 00 00 1d");
    const std::string row1 = Bytes("00 00 00 13 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 07 61 62 00 "
                                   "00 00 00 00 00 00 01 F4");
    const std::string row2 = Bytes("00 00 00 11 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 08 00 "
                                   "00 00 00 00 00 00 00 09");
    const std::string endMarker(12, '\0');
    // Row 1 with its length damaged to 11: the scan would land on "00 00 00 00 00 00 01 f4 00 00
    // 00 11", a length 0 followed by a row id, and take it for the end marker.
    std::string shortened = row1;
    shortened[3] = 11;
    for (const Case& c : std::initializer_list<Case>{
             {"empty file", "", ""},
             {"sound file", header + kCurrencySignature + row1 + row2 + endMarker, ""},
             {"bytes after the end marker", header + kCurrencySignature + row1 + endMarker + "stray", ""},
             {"short file", Bytes("00 00 00 00 00"), "Invalid database file."},
             {"signature cut short", header + "uint64_t std::string", "Invalid database file."},
             {"other signature", header + "uint64_t std::string uint32_t", "Incompatible database format."},
             {"empty signature", Bytes("00 00 00 00 00 00 00 00 00 00 00 00"), "Incompatible database format."},
             {"signature with zero tail", Bytes("00 00 00 00 00 00 00 00 00 00 00 1f") + kCurrencySignature + std::string(2, '\0'), ""},
             {"signature with other tail", Bytes("00 00 00 00 00 00 00 00 00 00 00 1f") + kCurrencySignature + "xx",
              "Incompatible database format."},
             {"payload cut short", header + kCurrencySignature + Bytes("00 00 00 13 00 00 00 00 00 00 00 01 00 00"),
              "Cannot read database files."},
             {"header cut short", header + kCurrencySignature + Bytes("00 00 00 13 00 00"), "Cannot read database files."},
             {"record length cut short", header + kCurrencySignature + shortened + row2 + endMarker,
              "Invalid database file."},
             {"length 0 with a row id", header + kCurrencySignature + Bytes("00 00 00 00 00 00 00 00 00 00 00 01") + row2,
              "Invalid database file."},
             {"free block past the end", header + kCurrencySignature + Bytes("00 00 00 40 00 00 00 00 00 00 00 00") + row2,
              "Cannot read database files."},
         }) {
        TempFolder folder;
        folder.Put("t.db", c.bytes);
        EXPECT_EQ(LoadError(folder.Path("t.db")), c.error) << c.name;
    }
    TempFolder folder;
    EXPECT_EQ(LoadError(folder.Path("missing-folder/t.db")), "Cannot open database files.");
}

TEST(DatabaseTable, SignatureWithZeroTailKeepsItsLengthWhenWritten) {
    TempFolder folder;
    // Stated length 31: the signature, two zero bytes, then a record of row 1 at offset 43.
    folder.Put("t.db", Bytes("00 00 00 00 00 00 00 01 00 00 00 1f") + kCurrencySignature + std::string(2, '\0') +
                           Bytes("00 00 00 11 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 05 00 "
                                 "00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00"));
    {
        CurrencyTable table(folder.Path("t.db"));
        DatabaseWriteTransaction transaction;
        EXPECT_EQ(table.Insert(transaction, {7, "", 8}), 2u);
        EXPECT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(HexOf(folder.Get("t.db").substr(0, 12)), "00 00 00 00 00 00 00 02 00 00 00 1F");
    CurrencyTable table(folder.Path("t.db"));
    ASSERT_EQ(table.GetRows().size(), 2u);
    EXPECT_EQ(table.GetRow(1)->columns, (CurrencyTable::Columns_t{5, "", 6}));
    EXPECT_EQ(table.GetRow(2)->columns, (CurrencyTable::Columns_t{7, "", 8}));
}

template <typename Row>
std::vector<uint64_t> Ids(const std::vector<Row*>& rows) {
    std::vector<uint64_t> ids;
    for (const auto* row : rows)
        ids.push_back(row->id);
    return ids;
}

// The record header {length, row id} at `offset` of a data file.
std::pair<uint32_t, uint64_t> RecordAt(const std::string& file, size_t offset) {
    uint32_t length = 0;
    uint64_t rowId = 0;
    Network::CBuffer_t in{reinterpret_cast<const uint8_t*>(file.data()) + offset, 12};
    Network::ReadU64(Network::ReadU32(in, length), rowId);
    return {length, rowId};
}

TEST(DatabaseTable, RecordsArePlacedInPlaceOrInTheSmallestFreeBlockThatFits) {
    TempFolder folder;
    const std::string path = folder.Path("playercurrency.db");
    auto table = std::make_unique<CurrencyTable>(path);
    auto text = [](size_t n) { return std::string(n, 'x'); };  // a row of 17 + n bytes
    auto commit = [&](auto&& change) {
        DatabaseWriteTransaction transaction;
        transaction.AddTable(table.get());
        change(transaction);
        EXPECT_TRUE(transaction.Commit());
        return folder.Get("playercurrency.db");
    };
    auto erase = [&](uint64_t rowId) { table->Erase(table->GetRows().find(rowId)); };
    // Records of 19, 40, 40 and 19 bytes from offset 41.
    std::string file = commit([&](DatabaseWriteTransaction& t) {
        for (size_t n : {2, 23, 23, 2})
            table->Insert(t, {1, text(n), 2});
    });
    ASSERT_EQ(file.size(), 41 + 31 + 52 + 52 + 31 + 12u);
    EXPECT_EQ(RecordAt(file, 176), (std::pair<uint32_t, uint64_t>{19, 4}));
    commit([&](DatabaseWriteTransaction&) { erase(3); });
    commit([&](DatabaseWriteTransaction&) { erase(2); });
    file = commit([&](DatabaseWriteTransaction&) { erase(1); });
    EXPECT_EQ(RecordAt(file, 41), (std::pair<uint32_t, uint64_t>{19, 0}));

    // A row of 20 bytes skips the 19-byte block and takes the 40-byte block freed first,
    // keeping its length; the next one takes the other.
    file = commit([&](DatabaseWriteTransaction& t) { table->Insert(t, {3, text(3), 4}); });
    EXPECT_EQ(RecordAt(file, 124), (std::pair<uint32_t, uint64_t>{40, 5}));
    EXPECT_EQ(RecordAt(file, 72), (std::pair<uint32_t, uint64_t>{40, 0}));
    file = commit([&](DatabaseWriteTransaction& t) { table->Insert(t, {3, text(3), 4}); });
    EXPECT_EQ(RecordAt(file, 72), (std::pair<uint32_t, uint64_t>{40, 6}));

    // Shrinking rewrites in place and keeps the length; growing one byte past it moves the
    // row to the end and leaves a block of the old length.
    file = commit([&](DatabaseWriteTransaction& t) { table->GetRow(t, 4)->SetColumns<1>(std::string()); });
    EXPECT_EQ(RecordAt(file, 176), (std::pair<uint32_t, uint64_t>{19, 4}));
    file = commit([&](DatabaseWriteTransaction& t) { table->GetRow(t, 4)->SetColumns<1>(text(3)); });
    EXPECT_EQ(RecordAt(file, 176), (std::pair<uint32_t, uint64_t>{19, 0}));
    EXPECT_EQ(RecordAt(file, 207), (std::pair<uint32_t, uint64_t>{20, 4}));
    EXPECT_EQ(file.size(), 207 + 32 + 12u);
    EXPECT_EQ(RecordAt(file, 239), (std::pair<uint32_t, uint64_t>{0, 0}));

    table.reset();
    table = std::make_unique<CurrencyTable>(path);
    ASSERT_EQ(table->GetRows().size(), 3u);
    EXPECT_EQ(table->GetRow(5)->columns, (CurrencyTable::Columns_t{3, text(3), 4}));
    EXPECT_EQ(table->GetRow(4)->columns, (CurrencyTable::Columns_t{1, text(3), 2}));
}

TEST(DatabaseTable, OpenFilesAreExclusive) {
    TempFolder folder;
    CurrencyTable table(folder.Path("t.db"));
    EXPECT_EQ(LoadError(folder.Path("t.db")), "Cannot open database files.");
}


TEST(DatabaseTable, RowIdCounterStopsAtItsLargestValue) {
    TempFolder folder;
    // Row 1 exists; the counter stands one below the largest id.
    folder.Put("t.db", Bytes("FF FF FF FF FF FF FF FE 00 00 00 1d") + kCurrencySignature +
                           Bytes("00 00 00 11 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 05 00 "
                                 "00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00"));
    {
        CurrencyTable table(folder.Path("t.db"));
        DatabaseWriteTransaction transaction;
        EXPECT_EQ(table.Insert(transaction, {1, "last", 2}), ~uint64_t{0});
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(table.Insert(transaction, {3, "wrapped", 4}), 0u) << i;
        EXPECT_TRUE(transaction.Commit());
    }
    CurrencyTable table(folder.Path("t.db"));
    ASSERT_EQ(table.GetRows().size(), 2u);
    EXPECT_EQ(table.GetRow(1)->columns, (CurrencyTable::Columns_t{5, "", 6}));
    EXPECT_EQ(std::get<1>(table.GetRow(~uint64_t{0})->columns), "last");
}

TEST(DatabaseTable, ValuesThatCannotBeStoredAreRefusedWhereTheyAreSet) {
    using TextsTable = DatabaseTable<std::string, std::vector<std::string>, CaseInsensitiveString>;
    TempFolder folder;
    TextsTable table(folder.Path("t.db"));
    const std::string zero("a\0b", 3);
    DatabaseWriteTransaction transaction;
    for (const TextsTable::Columns_t& refused : std::initializer_list<TextsTable::Columns_t>{
             {zero, {}, ""}, {"", {"x", zero}, ""}, {"", {}, CaseInsensitiveString(zero)}})
        EXPECT_EQ(table.Insert(transaction, refused), 0u);
    const uint64_t id = table.Insert(transaction, {"a", {"b"}, "C"});
    EXPECT_EQ(id, 1u) << "a refused row uses no id";
    TextsTable::Row_t* row = table.GetRow(transaction, id);
    EXPECT_FALSE((row->SetColumns<0, 1>(std::string("new"), std::vector<std::string>{zero})));
    EXPECT_FALSE(row->SetColumns<0>(zero));
    EXPECT_EQ(row->columns, (TextsTable::Columns_t{"a", {"b"}, "C"})) << "nothing of a refused call is set";
    EXPECT_TRUE(row->SetColumns<0>("d"));
    EXPECT_TRUE(transaction.Commit());
    EXPECT_EQ(std::get<0>(table.GetRow(id)->columns), "d");
}

TEST(DatabaseTable, CommitFailingForARowLeavesEveryTableAtItsLastCommit) {
    TempFolder folder;
    auto a = std::make_unique<CurrencyTable>(folder.Path("a.db"));
    auto b = std::make_unique<CurrencyTable>(folder.Path("b.db"));
    a->CreateIndex<0>();
    {
        DatabaseWriteTransaction transaction;
        a->Insert(transaction, {1, "kept", 10});
        a->Insert(transaction, {2, "erased later", 20});
        b->Insert(transaction, {3, "other", 30});
        ASSERT_TRUE(transaction.Commit());
    }
    const std::string aFile = folder.Get("a.db");
    const std::string bFile = folder.Get("b.db");
    {
        // A value that went past the setters: the commit meets a text it cannot write.
        DatabaseWriteTransaction transaction;
        a->Insert(transaction, {4, "new", 40});
        a->Erase(a->GetRows().find(2));
        CurrencyTable::Row_t* row = a->GetRow(transaction, 1);
        std::get<0>(row->columns) = 9;
        std::get<1>(row->columns) = std::string("x\0y", 3);
        a->MarkChanged(row);
        b->GetRow(transaction, 1)->SetColumns<2>(uint64_t{31});
        EXPECT_FALSE(transaction.Commit());
    }
    EXPECT_EQ(folder.Get("a.db"), aFile);
    EXPECT_EQ(folder.Get("b.db"), bFile);
    for (CurrencyTable* table : {a.get(), b.get()})
        EXPECT_TRUE(table->IsValid());
    EXPECT_EQ(a->GetRows().size(), 2u);
    EXPECT_EQ(a->GetRow(1)->columns, (CurrencyTable::Columns_t{1, "kept", 10}));
    EXPECT_EQ(Ids(a->FindRows<0>(1)), (std::vector<uint64_t>{1})) << "the index is back too";
    EXPECT_TRUE(a->FindRows<0>(9).empty());
    EXPECT_EQ(std::get<2>(b->GetRow(1)->columns), 30u);

    // Both go on: the next commit hands out ids behind the one the failed commit's insert took
    // (its caller may still hold it), and b, which inserted nothing, goes on from its own.
    {
        DatabaseWriteTransaction transaction;
        EXPECT_EQ(a->Insert(transaction, {5, "after", 50}), 4u);
        EXPECT_EQ(b->Insert(transaction, {6, "after", 60}), 2u);
        EXPECT_TRUE(transaction.Commit());
    }
    a.reset();
    CurrencyTable reloaded(folder.Path("a.db"));
    EXPECT_EQ(reloaded.GetRows().size(), 3u);
    EXPECT_EQ(reloaded.GetRow(3), nullptr);
    ASSERT_NE(reloaded.GetRow(4), nullptr);
    EXPECT_EQ(reloaded.GetRow(4)->columns, (CurrencyTable::Columns_t{5, "after", 50}));
}

template <typename Transaction>
concept CanInsert = requires(CurrencyTable& table, Transaction& transaction) {
    table.Insert(transaction, CurrencyTable::Columns_t{});
};
template <typename Transaction>
concept CanEraseRows = requires(CurrencyTable& table, Transaction& transaction) {
    table.template EraseRows<0>(transaction, uint64_t{1});
};
template <typename Transaction>
using RowOf = decltype(std::declval<CurrencyTable&>().GetRow(std::declval<Transaction&>(), 1));
template <typename Transaction>
using FoundOf = decltype(std::declval<CurrencyTable&>().template FindRows<0>(std::declval<Transaction&>(), 1));
template <typename Transaction>
using RangeOf = decltype(std::declval<CurrencyTable&>().template FindRowsInRange<0>(std::declval<Transaction&>(), 1, 2));

TEST(DatabaseTable, OnlyWriteTransactionsChangeRows) {
    // Checked by the compiler: a read transaction neither inserts nor erases, and its rows are
    // read-only.
    static_assert(CanInsert<DatabaseWriteTransaction> && !CanInsert<DatabaseTransaction>);
    static_assert(CanEraseRows<DatabaseWriteTransaction> && !CanEraseRows<DatabaseTransaction>);
    static_assert(std::is_same_v<RowOf<DatabaseTransaction>, const CurrencyTable::Row_t*>);
    static_assert(std::is_same_v<RowOf<DatabaseWriteTransaction>, CurrencyTable::Row_t*>);
    static_assert(std::is_same_v<FoundOf<DatabaseTransaction>, std::vector<const CurrencyTable::Row_t*>>);
    static_assert(std::is_same_v<FoundOf<DatabaseWriteTransaction>, std::vector<CurrencyTable::Row_t*>>);
    static_assert(std::is_same_v<RangeOf<DatabaseTransaction>, std::vector<const CurrencyTable::Row_t*>>);
    static_assert(std::is_same_v<RangeOf<DatabaseWriteTransaction>, std::vector<CurrencyTable::Row_t*>>);
}

// Rows of (character, profession, rank, skill) with repeated keys, inserted out of key order.
using ProfessionTable = DatabaseTable<uint64_t, uint64_t, uint16_t, uint16_t>;
const std::vector<ProfessionTable::Columns_t> kProfessionRows{
    {7, 2, 1, 10}, {3, 1, 0, 20}, {7, 1, 2, 30}, {3, 2, 0, 40}, {7, 1, 2, 50}, {9, 3, 1, 60}};

// Two tables with the same rows, one with the indexes over (1) and (1, 0), one without.
struct IndexedAndPlain {
    TempFolder folder;
    std::unique_ptr<ProfessionTable> indexed = std::make_unique<ProfessionTable>(folder.Path("indexed.db"));
    std::unique_ptr<ProfessionTable> plain = std::make_unique<ProfessionTable>(folder.Path("plain.db"));
    IndexedAndPlain() {
        indexed->CreateIndex<1>();
        indexed->CreateIndex<1, 0>();
        DatabaseWriteTransaction transaction;
        for (const auto& row : kProfessionRows) {
            indexed->Insert(transaction, row);
            plain->Insert(transaction, row);
        }
        EXPECT_TRUE(transaction.Commit());
    }
};

TEST(DatabaseTable, QueriesByIndexAndByScanFindTheSameRowsInTheirOrder) {
    IndexedAndPlain t;
    DatabaseTransaction transaction;
    // Equal keys come in the order they were filed, which here is row-id order, so both paths
    // agree exactly; the index serves (1) and (1, 0) only.
    struct Case {
        const char* query;
        std::vector<uint64_t> indexed;
        std::vector<uint64_t> plain;
        std::vector<uint64_t> want;
    };
    for (const Case& c : std::vector<Case>{
             {"(1) = 1", Ids(t.indexed->FindRows<1>(transaction, 1)), Ids(t.plain->FindRows<1>(1)), {2, 3, 5}},
             {"(1, 0) = (1, 7)", Ids(t.indexed->FindRows<1, 0>(1, 7)), Ids(t.plain->FindRows<1, 0>(1, 7)), {3, 5}},
             {"(0, 1) = (7, 1)", Ids(t.indexed->FindRows<0, 1>(7, 1)), Ids(t.plain->FindRows<0, 1>(7, 1)), {3, 5}},
             {"(1) = 4", Ids(t.indexed->FindRows<1>(4)), Ids(t.plain->FindRows<1>(4)), {}},
             {"no columns", Ids(t.indexed->FindRows<>()), Ids(t.plain->FindRows<>()), {1, 2, 3, 4, 5, 6}},
         }) {
        EXPECT_EQ(c.indexed, c.want) << c.query;
        EXPECT_EQ(c.plain, c.want) << c.query;
    }
    // A range through an index lists rows by ascending value; a scan by ascending row id.
    EXPECT_EQ(Ids(t.indexed->FindRowsInRange<1>(2, 3)), (std::vector<uint64_t>{1, 4, 6}));
    EXPECT_EQ(Ids(t.plain->FindRowsInRange<1>(1, 2)), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Ids(t.indexed->FindRowsInRange<1>(1, 2)), (std::vector<uint64_t>{2, 3, 5, 1, 4}));
    EXPECT_TRUE(t.indexed->FindRowsInRange<1>(3, 2).empty());
    EXPECT_TRUE(t.plain->FindRowsInRange<1>(3, 2).empty());
}

TEST(DatabaseTable, SignedRangesAndNamesQueryAsTheirIndexesOrder) {
    TempFolder folder;
    DatabaseTable<int64_t, CaseInsensitiveString> indexed(folder.Path("indexed.db"));
    DatabaseTable<int64_t, CaseInsensitiveString> plain(folder.Path("plain.db"));
    indexed.CreateIndex<0>();
    indexed.CreateIndex<1>();
    DatabaseWriteTransaction transaction;
    for (auto [expiry, name] : std::vector<std::pair<int64_t, const char*>>{{5, "Anna"}, {-3, "bob"}, {-9, "Carl"}, {0, "BOB"}}) {
        indexed.Insert(transaction, {expiry, name});
        plain.Insert(transaction, {expiry, name});
    }
    EXPECT_EQ(indexed.FindRowsInRange<0>(-9, 0).size(), 3u);
    EXPECT_EQ(indexed.FindRowsInRange<0>(-9, 0).front()->id, 3u);
    EXPECT_EQ(plain.FindRowsInRange<0>(-9, 0).size(), 3u);
    EXPECT_EQ(plain.FindRowsInRange<0>(-9, 0).front()->id, 2u);
    EXPECT_EQ(indexed.FindRows<1>(CaseInsensitiveString(" ANNA")).size(), 1u);
    EXPECT_EQ(plain.FindRows<1>(CaseInsensitiveString("Bob")).size(), 2u);
    EXPECT_EQ(indexed.FindRows<1>(CaseInsensitiveString("Bob")).size(), 2u);
}

TEST(DatabaseTable, ChangedRowsReachTheIndexesOnlyWhenTheTableIsAddedAgainOrCommitted) {
    IndexedAndPlain t;
    {
        DatabaseWriteTransaction transaction;
        auto* row = t.indexed->GetRow(transaction, 2);
        ASSERT_NE(row, nullptr);
        row->SetColumns<1, 3>(uint64_t{8}, uint16_t{21});
        row->MarkChanged();
        // The index still files the row under profession 1; a scan compares the new value.
        EXPECT_EQ(Ids(t.indexed->FindRows<1>(1)), (std::vector<uint64_t>{2, 3, 5}));
        EXPECT_TRUE(t.indexed->FindRows<1>(8).empty());
        EXPECT_EQ(Ids(t.indexed->FindRows<0, 1>(3, 8)), (std::vector<uint64_t>{2}));
        transaction.AddTable(t.indexed.get());
        EXPECT_EQ(Ids(t.indexed->FindRows<1>(1)), (std::vector<uint64_t>{3, 5}));
        EXPECT_EQ(Ids(t.indexed->FindRows<1>(8)), (std::vector<uint64_t>{2}));

        // Committed without a second AddTable: the commit files it.
        t.indexed->GetRow(transaction, 5)->SetColumns<1>(uint64_t{9});
        EXPECT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(Ids(t.indexed->FindRows<1>(9)), (std::vector<uint64_t>{5}));
    EXPECT_EQ(Ids(t.indexed->FindRows<1, 0>(1, 7)), (std::vector<uint64_t>{3}));
    // Both changes are in the file.
    const std::string path = t.indexed->GetPath();
    t.indexed->~ProfessionTable();
    new (t.indexed.get()) ProfessionTable(path);
    EXPECT_EQ(t.indexed->GetRow(2)->columns, (ProfessionTable::Columns_t{3, 8, 0, 21}));
    EXPECT_EQ(std::get<1>(t.indexed->GetRow(5)->columns), 9u);
}

TEST(DatabaseTable, SettersMoveTemporariesCopyTheRestAndRefileNames) {
    using NameTable = DatabaseTable<CaseInsensitiveString, std::vector<uint8_t>>;
    TempFolder folder;
    auto table = std::make_unique<NameTable>(folder.Path("names.db"));
    table->CreateIndex<0>();
    DatabaseWriteTransaction transaction;
    const uint64_t id = table->Insert(transaction, {"Old", {1}});
    NameTable::Row_t* row = table->GetRow(transaction, id);
    std::vector<uint8_t> moved{2, 3};
    row->SetColumns<1>(std::move(moved));
    EXPECT_TRUE(moved.empty());
    const std::vector<uint8_t> copied{4};
    row->SetColumns<0, 1>(std::string(" NEW "), copied);
    EXPECT_EQ(copied, (std::vector<uint8_t>{4}));
    transaction.AddTable(table.get());
    EXPECT_EQ(Ids(table->FindRows<0>(CaseInsensitiveString("new"))), (std::vector<uint64_t>{id}));
    EXPECT_TRUE(table->FindRows<0>(CaseInsensitiveString("old")).empty());
    EXPECT_TRUE(transaction.Commit());

    table.reset();
    table = std::make_unique<NameTable>(folder.Path("names.db"));
    EXPECT_EQ(std::get<0>(table->GetRow(id)->columns).GetText(), " NEW ");
    EXPECT_EQ(std::get<1>(table->GetRow(id)->columns), (std::vector<uint8_t>{4}));
}

TEST(DatabaseTable, EraseRowsByOwnerAndKeyWithOrWithoutAnIndex) {
    using FriendTable = DatabaseTable<uint64_t, std::array<uint64_t, 8>, std::string, std::string>;
    const std::array<uint64_t, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint64_t, 8> otherKey = key;
    otherKey[7] = 9;
    for (bool withIndex : {true, false}) {
        TempFolder folder;
        auto table = std::make_unique<FriendTable>(folder.Path("friends.db"));
        if (withIndex) {
            table->CreateIndex<0>();
            table->CreateIndex<0, 1>();
        }
        {
            DatabaseWriteTransaction transaction;
            table->Insert(transaction, {1, key, "Ann", ""});
            table->Insert(transaction, {1, otherKey, "Bea", ""});
            table->Insert(transaction, {2, key, "Ann", ""});
            table->Insert(transaction, {1, key, "Ann", "twice"});
            EXPECT_TRUE(transaction.Commit());
        }
        {
            DatabaseWriteTransaction transaction;
            EXPECT_EQ((table->EraseRows<0, 1>(transaction, 1, key)), 2u) << withIndex;
            EXPECT_EQ((table->EraseRows<0, 1>(transaction, 1, key)), 0u) << withIndex;
            EXPECT_EQ(table->FindRows<0>(1).size(), 1u) << withIndex;
            EXPECT_TRUE(transaction.Commit());
        }
        // The erasures reached the file.
        table.reset();
        table = std::make_unique<FriendTable>(folder.Path("friends.db"));
        std::vector<uint64_t> left;
        for (auto& [rowId, row] : table->GetRows())
            left.push_back(rowId);
        EXPECT_EQ(left, (std::vector<uint64_t>{2, 3})) << withIndex;

        table->Invalidate();
        DatabaseWriteTransaction transaction;
        EXPECT_EQ((table->EraseRows<0, 1>(transaction, 2, key)), 0u);
        EXPECT_TRUE(table->FindRows<0>(transaction, 2).empty());
        EXPECT_EQ(table->GetRows().size(), 2u);
    }
}

TEST(DatabaseTable, SavedIndexIsUsedOnlyWhenItFilesExactlyTheRows) {
    using EarnedTable = DatabaseTable<uint64_t, uint64_t, uint64_t>;
    auto key = [](uint64_t v) {
        std::vector<uint8_t> bytes(8);
        Network::WriteU64(Network::Buffer_t(bytes), v);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::vector<uint64_t>>> nodes;  // key, row ids
        std::vector<uint64_t> wantFive;                                  // FindRows<0>(5)
    };
    for (const Case& c : std::vector<Case>{
             {"matching (its own order of equal keys)", {{5, {3, 1}}, {6, {2}}}, {3, 1}},
             {"a row missing", {{5, {3, 1}}}, {1, 3}},
             {"an unknown row", {{5, {3, 1}}, {6, {9}}}, {1, 3}},
             {"a row under a stale key", {{5, {3, 1}}, {7, {2}}}, {1, 3}},
             {"a row twice", {{5, {3, 1}}, {6, {2, 1}}}, {1, 3}},
         }) {
        TempFolder folder;
        const std::string path = folder.Path("achievementsearned.db");
        {
            EarnedTable table(path);
            DatabaseWriteTransaction transaction;
            for (uint64_t character : {5, 6, 5})
                table.Insert(transaction, {character, 0, 1});
            EXPECT_TRUE(transaction.Commit());
        }
        // A chain of nodes, each the first child of the one before; offset 0 holds padding.
        IndexDataBuilder data;
        data.Node({}, {});
        uint64_t previous = Database::kNoIndexNode;
        uint64_t root = 0;
        for (const auto& [value, ids] : c.nodes) {
            uint64_t node = data.Node(key(value), ids);
            if (previous == Database::kNoIndexNode)
                root = node;
            else
                data.SetFirstChild(previous, node);
            previous = node;
        }
        folder.Put("achievementsearned.db.indexdata", std::string(data.file.data.begin(), data.file.data.end()));
        folder.Put("achievementsearned.db.index", IndexDirectoryFile({{"0", root}}));

        EarnedTable table(path);
        table.CreateIndex<0>();
        table.CreateIndex<0, 1>();  // not saved: built from the rows
        EXPECT_EQ(Ids(table.FindRows<0>(5)), c.wantFive) << c.name;
        EXPECT_EQ(Ids(table.FindRows<0>(6)), (std::vector<uint64_t>{2})) << c.name;
        EXPECT_EQ(Ids(table.FindRows<0, 1>(5, 0)), (std::vector<uint64_t>{1, 3})) << c.name;
        // Asking for an index that exists changes nothing.
        table.CreateIndex<0>();
        EXPECT_EQ(table.GetIndexes().size(), 2u);
    }
}

} // namespace

namespace {

// Row 1's payload holds a header-shaped run (length 19, row id 0x61620000) that a ".index" file
// lists as a record: the scan filed every real record, so the listing must not make a row that
// would later be written over row 1's bytes and row 2's header.
TEST(DatabaseTable, IndexFileListingNoRecordOfTheScanMakesNoRow) {
    TempFolder folder;
    const std::string row1 = Bytes("00 00 00 13 00 00 00 00 00 00 00 01 00 00 00 13 00 00 00 00 61 62 00 "
                                   "00 00 00 00 00 00 00 05");
    const std::string row2 = Bytes("00 00 00 13 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 06 63 64 00 "
                                   "00 00 00 00 00 00 00 07");
    const std::string file = Bytes("00 00 00 00 00 00 00 02 00 00 00 1d") + kCurrencySignature + row1 + row2 +
                             std::string(12, '\0');
    folder.Put("t.db", file);
    constexpr uint64_t kInnerId = 0x61620000;
    const uint64_t innerOffset = 12 + 29 + 12;
    ByteWriter_t index;
    index.Write(uint64_t{1}, uint64_t{0}, kInnerId, innerOffset);
    folder.Put("t.db.index", std::string(index.data.begin(), index.data.end()));
    {
        CurrencyTable table(folder.Path("t.db"));
        EXPECT_EQ(table.GetRow(kInnerId), nullptr);
        EXPECT_EQ(table.GetRows().size(), 2u);
        EXPECT_EQ(table.GetRowIdCounter(), 2u);
        DatabaseWriteTransaction transaction;
        EXPECT_EQ(table.Insert(transaction, {8, "", 9}), 3u);
        EXPECT_TRUE(transaction.Commit());
    }
    CurrencyTable table(folder.Path("t.db"));
    ASSERT_EQ(table.GetRows().size(), 3u);
    EXPECT_EQ(table.GetRow(1)->columns, (CurrencyTable::Columns_t{0x1300000000, "ab", 5}));
    EXPECT_EQ(table.GetRow(2)->columns, (CurrencyTable::Columns_t{6, "cd", 7}));
}

}  // namespace
