#pragma once
// One stored table over a list of column types: every row in memory for the life of the
// process, kept in the table's three files (see DatabaseTableBase.h), with its secondary
// indexes. No lock of its own: every use runs inside a transaction holding Database::Mutex
// (shared for lookups, exclusive for changes and commits); loading and index building run
// before any other thread can reach the table.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "database/engine/ColumnCodec.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTableBase.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/engine/TypeSignature.h"
#include "database/tables/DatabaseIndex.h"
#include "database/tables/DatabaseRow.h"

template <typename... Columns>
class DatabaseTable final : public DatabaseTableBase {
public:
    using Row_t = DatabaseRow<Columns...>;
    using Columns_t = std::tuple<Columns...>;
    using IndexBase_t = Database::IndexBase<Columns...>;
    using RowMap_t = std::map<uint64_t, Row_t>;

    /// Opens the data file at `path` (creating it and its ".index" and ".indexdata" files when
    /// missing) and loads every row. Throws std::runtime_error with "Cannot open database
    /// files.", "Invalid database file.", "Incompatible database format." or "Cannot read
    /// database files.".
    explicit DatabaseTable(const std::string& path) : DatabaseTableBase(path) {
        Load(Database::GetTypeSignature<Columns...>(), [this](uint64_t rowId, std::span<const uint8_t> payload) {
            Columns_t values{};
            Row_t::Deserialize({payload.data(), payload.size()}, values);
            rows_.try_emplace(rowId, this, rowId, std::move(values));
        });
    }
    /// Closes the files; writes nothing.
    ~DatabaseTable() override = default;

    /// Adds a row with the next row id, files it in every index and queues it for the next
    /// commit. Joins the table to `transaction` (a write transaction). Returns the new row id,
    /// or 0 (changing nothing) when the table is invalid.
    uint64_t Insert(DatabaseTransaction& transaction, Columns_t values) {
        transaction.AddTable(this);
        if (!IsValid())
            return 0;
        uint64_t rowId = NextRowId();
        auto [it, inserted] = rows_.try_emplace(rowId, this, rowId, std::move(values));
        for (auto& [name, index] : indexes_)
            index->Insert(it->second);
        writeSet_.insert(&it->second);
        return rowId;
    }

    /// The row with `rowId`, or null.
    Row_t* GetRow(uint64_t rowId) {
        auto it = rows_.find(rowId);
        return it == rows_.end() ? nullptr : &it->second;
    }
    /// The same after joining the table to `transaction`; null when the table is invalid.
    Row_t* GetRow(DatabaseTransaction& transaction, uint64_t rowId) {
        transaction.AddTable(this);
        return IsValid() ? GetRow(rowId) : nullptr;
    }

    /// Removes the row at `it` from memory and every index; its record becomes a free block at
    /// the next commit. Returns the iterator to the next row. Only in a write transaction.
    typename RowMap_t::iterator Erase(typename RowMap_t::iterator it) {
        Row_t* row = &it->second;
        uint64_t rowId = it->first;
        writeSet_.erase(row);
        changedSet_.erase(row);
        auto next = rows_.erase(it);
        for (auto& [name, index] : indexes_)
            index->Erase(rowId);
        ReleaseRecord(rowId);
        return next;
    }

    /// Records that a row's columns are about to change (row setters call this); the change
    /// reaches the indexes at the next UpdateIndexes and the file at the next commit.
    void MarkChanged(Row_t* row) { changedSet_.insert(row); }

    /// Adds the index over columns N... unless one of that name exists; it is read from
    /// ".indexdata" when the saved directory names it and that tree is sound, else built from
    /// the rows. Always true.
    template <std::size_t... N>
    bool CreateIndex() {
        using Index_t = Database::Index<Columns_t, N...>;
        std::string name = Index_t::GetName();
        if (indexes_.contains(name))
            return true;
        auto index = std::make_unique<Index_t>();
        auto saved = GetIndexDirectory().find(name);
        std::vector<uint8_t> indexData;
        if (saved == GetIndexDirectory().end() || !ReadIndexData(indexData) || !index->Load(indexData, saved->second)) {
            for (auto& [rowId, row] : rows_)
                index->Insert(row);
        }
        indexes_.emplace(std::move(name), std::move(index));
        return true;
    }

    RowMap_t& GetRows() { return rows_; }
    const RowMap_t& GetRows() const { return rows_; }
    /// The indexes by name (their column numbers joined by "_").
    const std::map<std::string, std::unique_ptr<IndexBase_t>>& GetIndexes() const { return indexes_; }

    void UpdateIndexes() override {
        for (Row_t* row : changedSet_) {
            for (auto& [name, index] : indexes_)
                index->Insert(*row);
            writeSet_.insert(row);
        }
        changedSet_.clear();
    }

    bool WriteChanges(Database::TableCommit_t& commit) override {
        for (Row_t* row : changedSet_)
            writeSet_.insert(row);
        changedSet_.clear();
        if (writeSet_.empty() && IsUnchanged())
            return true;
        if (!PlanHeaderAndReleases(commit, Database::GetTypeSignature<Columns...>()))
            return false;
        std::vector<uint8_t> payload;
        for (Row_t* row : writeSet_) {
            // A text holding a zero byte, or a row past the record size limit, fails the
            // commit rather than being stored cut short.
            if (!Database::EncodeRow(row->columns, payload) || !PlanRow(commit, row->id, payload))
                return false;
        }
        writeSet_.clear();
        return true;
    }

private:
    /// Rows are written in row-id order, so equal histories give equal files.
    struct ByRowId {
        bool operator()(const Row_t* a, const Row_t* b) const { return a->id < b->id; }
    };

    RowMap_t rows_;
    std::set<Row_t*, ByRowId> writeSet_;
    std::set<Row_t*, ByRowId> changedSet_;
    std::map<std::string, std::unique_ptr<IndexBase_t>> indexes_;
};
