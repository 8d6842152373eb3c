// Table files byte for byte, loading errors, record placement and the transaction rules of a
// stored table, on real files.
#include "database/tables/DatabaseTable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "database/engine/DatabaseTransaction.h"
#include "tests/database/HexBytes.h"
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
        EXPECT_FALSE(std::filesystem::exists(folder.Path("db.commit")));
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
    for (const Case& c : std::initializer_list<Case>{
             {"short file", Bytes("00 00 00 00 00"), ""},
             {"signature cut short", header + "uint64_t std::string", "Invalid database file."},
             {"other signature", header + "uint64_t std::string uint32_t", "Incompatible database format."},
             {"empty signature", Bytes("00 00 00 00 00 00 00 00 00 00 00 00"), "Incompatible database format."},
             {"signature with zero tail", Bytes("00 00 00 00 00 00 00 00 00 00 00 1f") + kCurrencySignature + std::string(2, '\0'), ""},
             {"signature with other tail", Bytes("00 00 00 00 00 00 00 00 00 00 00 1f") + kCurrencySignature + "xx",
              "Incompatible database format."},
             {"payload cut short", header + kCurrencySignature + Bytes("00 00 00 13 00 00 00 00 00 00 00 01 00 00"),
              "Cannot read database files."},
             {"header cut short", header + kCurrencySignature + Bytes("00 00 00 13 00 00"), ""},
         }) {
        TempFolder folder;
        folder.Put("t.db", c.bytes);
        EXPECT_EQ(LoadError(folder.Path("t.db")), c.error) << c.name;
    }
    TempFolder folder;
    EXPECT_EQ(LoadError(folder.Path("missing-folder/t.db")), "Cannot open database files.");
}

TEST(DatabaseTable, OpenFilesAreExclusive) {
    TempFolder folder;
    CurrencyTable table(folder.Path("t.db"));
    EXPECT_EQ(LoadError(folder.Path("t.db")), "Cannot open database files.");
}

} // namespace
