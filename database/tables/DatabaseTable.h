#pragma once
// One stored table over a list of column types: every row in memory for the life of the
// process, kept in the table's three files (see DatabaseTableBase.h), with its secondary
// indexes. No lock of its own: every use runs inside a transaction holding Database::Mutex
// (shared for lookups, exclusive for changes and commits); loading and index building run
// before any other thread can reach the table.
#include <algorithm>
#include <array>
#include <cstddef>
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
#include "database/tables/ColumnOrder.h"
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
    explicit DatabaseTable(const std::string& path);
    /// The type signature the data file carries.
    static std::string GetSignature();
    /// Closes the files; writes nothing.
    ~DatabaseTable() override;

    /// True when every value of the row can be stored: no text holds a zero byte and the
    /// payload fits a record.
    static bool IsStorable(const Columns_t& values);

    /// Adds a row with the next row id, files it in every index and queues it for the next
    /// commit. Joins the table to `transaction`. Returns the new row id, or 0 (changing
    /// nothing) when the table is invalid, the row cannot be stored (IsStorable) or every row
    /// id has been handed out.
    uint64_t Insert(DatabaseWriteTransaction& transaction, Columns_t values);

    /// The row with `rowId`, or null.
    const Row_t* GetRow(uint64_t rowId) const {
        auto it = rows_.find(rowId);
        return it == rows_.end() ? nullptr : &it->second;
    }
    /// The same after joining the table to `transaction`; null when the table is invalid. Only
    /// a write transaction hands out a row that can be changed.
    const Row_t* GetRow(DatabaseTransaction& transaction, uint64_t rowId) {
        transaction.AddTable(this);
        return IsValid() ? GetRow(rowId) : nullptr;
    }
    Row_t* GetRow(DatabaseWriteTransaction& transaction, uint64_t rowId) {
        transaction.AddTable(this);
        return IsValid() ? MutableRow(rowId) : nullptr;
    }

    /// Removes the row at `it` from memory and every index; its record becomes a free block at
    /// the next commit. Returns the iterator to the next row. Only in a write transaction.
    typename RowMap_t::iterator Erase(typename RowMap_t::iterator it);

    /// Records that a row's columns are about to change (row setters call this); the change
    /// reaches the indexes at the next UpdateIndexes and the file at the next commit.
    void MarkChanged(Row_t* row) { changedSet_.insert(row); }

    /// Adds the index over columns N... unless one of that name exists. The saved index of
    /// that name is used when ".indexdata" holds a sound tree that files exactly the table's
    /// rows under their current values; otherwise the index is built from the rows, in row-id
    /// order. Always true.
    template <std::size_t... N>
    bool CreateIndex() {
        using Index_t = Database::Index<Columns_t, N...>;
        AddIndex(Index_t::GetName(), &Index_t::Make);
        return true;
    }

    /// The rows whose columns C... equal `values` (one value per column, of its type; a name
    /// column matches by its folded key). The index over exactly C..., in that order, serves
    /// the query when the table has one: rows in index order (ascending key, equal keys in the
    /// order they were filed), found under the values they had at the last UpdateIndexes.
    /// Otherwise every row is compared as it is now, in ascending row id. No columns: every row
    /// in ascending row id. Pointers stay valid until their row is erased.
    template <std::size_t... C>
    std::vector<const Row_t*> FindRows(const std::tuple_element_t<C, Columns_t>&... values) const {
        return FindRowsOf<const Row_t, C...>(*this, values...);
    }
    /// The same after joining the table to `transaction`; empty when the table is invalid.
    /// Only a write transaction hands out rows that can be changed.
    template <std::size_t... C>
    std::vector<const Row_t*> FindRows(DatabaseTransaction& transaction,
                                       const std::tuple_element_t<C, Columns_t>&... values) {
        transaction.AddTable(this);
        return IsValid() ? FindRows<C...>(values...) : std::vector<const Row_t*>{};
    }
    template <std::size_t... C>
    std::vector<Row_t*> FindRows(DatabaseWriteTransaction& transaction,
                                 const std::tuple_element_t<C, Columns_t>&... values) {
        transaction.AddTable(this);
        return IsValid() ? FindRowsOf<Row_t, C...>(*this, values...) : std::vector<Row_t*>{};
    }

    /// The rows whose column C holds a value v with low <= v <= high (both ends included,
    /// nothing when low > high), by the index over C alone when there is one (in index
    /// order), else by a scan in ascending row id.
    template <std::size_t C>
    std::vector<const Row_t*> FindRowsInRange(const std::tuple_element_t<C, Columns_t>& low,
                                              const std::tuple_element_t<C, Columns_t>& high) const {
        return FindRowsInRangeOf<const Row_t, C>(*this, low, high);
    }
    /// The same after joining the table to `transaction`; empty when the table is invalid.
    template <std::size_t C>
    std::vector<const Row_t*> FindRowsInRange(DatabaseTransaction& transaction,
                                              const std::tuple_element_t<C, Columns_t>& low,
                                              const std::tuple_element_t<C, Columns_t>& high) {
        transaction.AddTable(this);
        return IsValid() ? FindRowsInRange<C>(low, high) : std::vector<const Row_t*>{};
    }
    template <std::size_t C>
    std::vector<Row_t*> FindRowsInRange(DatabaseWriteTransaction& transaction,
                                        const std::tuple_element_t<C, Columns_t>& low,
                                        const std::tuple_element_t<C, Columns_t>& high) {
        transaction.AddTable(this);
        return IsValid() ? FindRowsInRangeOf<Row_t, C>(*this, low, high) : std::vector<Row_t*>{};
    }

    /// Erases every row that FindRows<C...>(values...) finds (a friend or ignore entry by owner
    /// and key: EraseRows<0, 1>) and returns how many. Joins the table to `transaction`; 0,
    /// erasing nothing, when the table is invalid.
    template <std::size_t... C>
    uint64_t EraseRows(DatabaseWriteTransaction& transaction, const std::tuple_element_t<C, Columns_t>&... values) {
        transaction.AddTable(this);
        if (!IsValid())
            return 0;
        std::vector<uint64_t> rowIds;
        for (const Row_t* row : FindRows<C...>(values...))
            rowIds.push_back(row->id);
        uint64_t erased = 0;
        for (uint64_t rowId : rowIds) {
            auto it = rows_.find(rowId);
            if (it == rows_.end())
                continue;
            Erase(it);
            ++erased;
        }
        return erased;
    }

    RowMap_t& GetRows() { return rows_; }
    const RowMap_t& GetRows() const { return rows_; }
    /// The indexes by name (their column numbers joined by "_").
    const std::map<std::string, std::unique_ptr<IndexBase_t>>& GetIndexes() const { return indexes_; }

    void UpdateIndexes() override;
    bool Reload() override;
    bool DropUndurableChanges() override;
    bool WriteChanges(Database::TableCommit_t& commit) override;

private:
    void LoadRows();

    Row_t* MutableRow(uint64_t rowId) {
        auto it = rows_.find(rowId);
        return it == rows_.end() ? nullptr : &it->second;
    }

    /// FindRows for a table of either constness: `Found` is Row_t or const Row_t.
    template <typename Found, std::size_t... C, typename Self>
    static std::vector<Found*> FindRowsOf(Self& self, const std::tuple_element_t<C, Columns_t>&... values) {
        if constexpr (sizeof...(C) > 0) {
            static constexpr std::array<uint64_t, sizeof...(C)> kColumns{C...};
            if (const IndexBase_t* index = self.FindCoveringIndex(kColumns)) {
                Columns_t key{};
                ((std::get<C>(key) = values), ...);
                std::vector<uint64_t> rowIds;
                index->Find(rowIds, key);
                return self.RowsOf(rowIds);
            }
        }
        std::vector<Found*> found;
        for (auto& [rowId, row] : self.rows_) {
            if ((Database::ColumnEquals(std::get<C>(row.columns), values) && ...))
                found.push_back(&row);
        }
        return found;
    }

    template <typename Found, std::size_t C, typename Self>
    static std::vector<Found*> FindRowsInRangeOf(Self& self, const std::tuple_element_t<C, Columns_t>& low,
                                                 const std::tuple_element_t<C, Columns_t>& high) {
        using Value_t = std::tuple_element_t<C, Columns_t>;
        static constexpr std::array<uint64_t, 1> kColumns{C};
        if (const IndexBase_t* index = self.FindCoveringIndex(kColumns)) {
            Columns_t lowKey{};
            Columns_t highKey{};
            std::get<C>(lowKey) = low;
            std::get<C>(highKey) = high;
            std::vector<uint64_t> rowIds;
            index->FindRange(rowIds, lowKey, highKey);
            return self.RowsOf(rowIds);
        }
        std::vector<Found*> found;
        for (auto& [rowId, row] : self.rows_) {
            const Value_t& value = std::get<C>(row.columns);
            if (!Database::ColumnOrder<Value_t>::Less(value, low) && !Database::ColumnOrder<Value_t>::Less(high, value))
                found.push_back(&row);
        }
        return found;
    }

    // The parts of CreateIndex, FindRows and FindRowsInRange that do not depend on the columns
    // asked for: compiled once per table (with the members below), not once per index or query.

    /// Adds the index that `make` creates under `name`, as CreateIndex describes.
    void AddIndex(std::string name, std::unique_ptr<IndexBase_t> (*make)());
    /// The first index, in name order, over exactly `columns` in that order; null when none.
    const IndexBase_t* FindCoveringIndex(std::span<const uint64_t> columns) const;
    /// The rows of `rowIds` in that order, leaving out ids without a row.
    std::vector<const Row_t*> RowsOf(const std::vector<uint64_t>& rowIds) const;
    std::vector<Row_t*> RowsOf(const std::vector<uint64_t>& rowIds);
    template <class Found, class Self> static std::vector<Found*> ExistingRows(Self& self, const std::vector<uint64_t>& rowIds) {
        std::vector<Found*> found;
        found.reserve(rowIds.size());
        for (uint64_t rowId : rowIds) {
            auto it = self.rows_.find(rowId);
            if (it != self.rows_.end())
                found.push_back(&it->second);
        }
        return found;
    }

    /// Rows are written in row-id order, so equal histories give equal files.
    struct ByRowId {
        bool operator()(const Row_t* a, const Row_t* b) const { return a->id < b->id; }
    };

    RowMap_t rows_;
    std::set<Row_t*, ByRowId> writeSet_;
    std::set<Row_t*, ByRowId> changedSet_;
    std::map<std::string, std::unique_ptr<IndexBase_t>> indexes_;
};

// The members that every use of a table needs whatever it asks, defined outside the class so
// that a translation unit which sees an explicit instantiation declaration of them (the world's
// tables, WorldTables.h) does not compile them again; their one instantiation is in
// database/tables/.

template <typename... Columns>
DatabaseTable<Columns...>::DatabaseTable(const std::string& path) : DatabaseTableBase(path) {
    LoadRows();
}

template <typename... Columns>
std::string DatabaseTable<Columns...>::GetSignature() {
    return Database::GetTypeSignature<Columns...>();
}

// Not "= default": g++ refuses the explicit instantiation of a destructor defaulted outside its class.
template <typename... Columns>
DatabaseTable<Columns...>::~DatabaseTable() {}

template <typename... Columns>
bool DatabaseTable<Columns...>::IsStorable(const Columns_t& values) {
    return std::apply([](const Columns&... c) { return (Database::IsStorableValue(c) && ...); }, values) &&
           Database::GetRowSize(values) <= Database::kMaxRowSize;
}

template <typename... Columns>
uint64_t DatabaseTable<Columns...>::Insert(DatabaseWriteTransaction& transaction, Columns_t values) {
    transaction.AddTable(this);
    if (!IsValid() || !IsStorable(values))
        return 0;
    uint64_t rowId = NextRowId();
    if (rowId == 0)
        return 0;
    auto [it, inserted] = rows_.try_emplace(rowId, this, rowId, std::move(values));
    for (auto& [name, index] : indexes_)
        index->Insert(it->second);
    writeSet_.insert(&it->second);
    return rowId;
}

template <typename... Columns>
typename DatabaseTable<Columns...>::RowMap_t::iterator DatabaseTable<Columns...>::Erase(
    typename RowMap_t::iterator it) {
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

template <typename... Columns>
void DatabaseTable<Columns...>::UpdateIndexes() {
    for (Row_t* row : changedSet_) {
        for (auto& [name, index] : indexes_)
            index->Insert(*row);
        writeSet_.insert(row);
    }
    changedSet_.clear();
}

template <typename... Columns>
bool DatabaseTable<Columns...>::Reload() {
    for (auto& [name, index] : indexes_) {
        for (const auto& [rowId, row] : rows_)
            index->Erase(rowId);
    }
    rows_.clear();
    writeSet_.clear();
    changedSet_.clear();
    ForgetFileState();
    try {
        LoadRows();
    } catch (const std::exception&) {
        rows_.clear();
        return false;
    }
    for (auto& [name, index] : indexes_) {
        for (const auto& [rowId, row] : rows_)
            index->Insert(row);
    }
    return true;
}

template <typename... Columns>
bool DatabaseTable<Columns...>::DropUndurableChanges() {
    std::vector<uint64_t> rowIds;
    for (const std::set<Row_t*, ByRowId>* rows : {&changedSet_, &writeSet_}) {
        for (const Row_t* row : *rows)
            rowIds.push_back(row->id);
    }
    writeSet_.clear();
    changedSet_.clear();
    if (!RevertFileState(Database::GetTypeSignature<Columns...>(), rowIds))
        return false;
    std::sort(rowIds.begin(), rowIds.end());
    rowIds.erase(std::unique(rowIds.begin(), rowIds.end()), rowIds.end());
    for (uint64_t rowId : rowIds) {
        auto it = rows_.find(rowId);
        std::span<const uint8_t> payload;
        if (!FindStoredPayload(rowId, payload)) {
            if (it == rows_.end())
                continue;
            for (auto& [name, index] : indexes_)
                index->Erase(rowId);
            rows_.erase(it);
            continue;
        }
        Columns_t values{};
        Row_t::Deserialize({payload.data(), payload.size()}, values);
        if (it == rows_.end())
            it = rows_.try_emplace(rowId, this, rowId, std::move(values)).first;
        else
            it->second.columns = std::move(values);
        // Filed again under its stored key; a row whose key did not change keeps its place.
        for (auto& [name, index] : indexes_)
            index->Insert(it->second);
    }
    return true;
}

template <typename... Columns>
bool DatabaseTable<Columns...>::WriteChanges(Database::TableCommit_t& commit) {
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

template <typename... Columns>
void DatabaseTable<Columns...>::AddIndex(std::string name, std::unique_ptr<IndexBase_t> (*make)()) {
    if (indexes_.contains(name))
        return;
    std::unique_ptr<IndexBase_t> index = make();
    auto saved = GetIndexDirectory().find(name);
    std::vector<uint8_t> indexData;
    const bool loaded = saved != GetIndexDirectory().end() && ReadIndexData(indexData) &&
                        index->Load(indexData, saved->second) && index->Matches(rows_);
    if (!loaded) {
        index = make();
        index->Build(rows_);
    }
    indexes_.emplace(std::move(name), std::move(index));
}

template <typename... Columns>
const typename DatabaseTable<Columns...>::IndexBase_t* DatabaseTable<Columns...>::FindCoveringIndex(
    std::span<const uint64_t> columns) const {
    for (const auto& [name, index] : indexes_) {
        if (index->Covers(columns))
            return index.get();
    }
    return nullptr;
}

template <typename... Columns>
std::vector<const typename DatabaseTable<Columns...>::Row_t*> DatabaseTable<Columns...>::RowsOf(
    const std::vector<uint64_t>& rowIds) const {
    return ExistingRows<const Row_t>(*this, rowIds);
}

template <typename... Columns>
std::vector<typename DatabaseTable<Columns...>::Row_t*> DatabaseTable<Columns...>::RowsOf(
    const std::vector<uint64_t>& rowIds) {
    return ExistingRows<Row_t>(*this, rowIds);
}

template <typename... Columns>
void DatabaseTable<Columns...>::LoadRows() {
    Load(Database::GetTypeSignature<Columns...>(), [this](uint64_t rowId, std::span<const uint8_t> payload) {
        Columns_t values{};
        Row_t::Deserialize({payload.data(), payload.size()}, values);
        // Rows come in ascending row id but for rows listed only in ".index": the hint
        // makes the common case constant time.
        rows_.try_emplace(rows_.end(), rowId, this, rowId, std::move(values));
    });
}

/// Declares (`kind` extern) or defines (`kind` empty) the explicit instantiation of the members
/// above that every table uses, whatever it asks, for `Table`, a DatabaseTable type: a unit that
/// names the table under an extern declaration leaves their code to the one unit that defines it.
#define DATABASE_TABLE_FILE_INSTANTIATION(kind, Table)                                                 \
    kind template Table::DatabaseTable(const std::string&);                                           \
    kind template std::string Table::GetSignature();                                                  \
    kind template Table::~DatabaseTable();                                                            \
    kind template bool Table::IsStorable(const Table::Columns_t&);                                    \
    kind template uint64_t Table::Insert(DatabaseWriteTransaction&, Table::Columns_t);                \
    kind template Table::RowMap_t::iterator Table::Erase(Table::RowMap_t::iterator);                  \
    kind template void Table::UpdateIndexes();                                                        \
    kind template bool Table::Reload();                                                               \
    kind template bool Table::DropUndurableChanges();                                                 \
    kind template bool Table::WriteChanges(Database::TableCommit_t&);                                 \
    kind template void Table::LoadRows()

/// The same with the members behind indexes and queries, for a table that has indexes.
#define DATABASE_TABLE_INSTANTIATION(kind, Table)                                                      \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Table);                                                   \
    kind template void Table::AddIndex(std::string, std::unique_ptr<Table::IndexBase_t> (*)());       \
    kind template const Table::IndexBase_t* Table::FindCoveringIndex(std::span<const uint64_t>) const; \
    kind template std::vector<const Table::Row_t*> Table::RowsOf(const std::vector<uint64_t>&) const; \
    kind template std::vector<Table::Row_t*> Table::RowsOf(const std::vector<uint64_t>&)
