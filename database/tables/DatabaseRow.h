#pragma once
// One stored record of a table: its row id, its column values and the table that holds it.
// No input, output, locking or checks of its own: changes run inside the write transaction
// that holds the table, and the setters tell the table which rows changed.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "database/engine/ColumnCodec.h"

template <typename... Columns>
class DatabaseTable;

template <typename... Columns>
class DatabaseRow {
public:
    using Columns_t = std::tuple<Columns...>;
    using Table_t = DatabaseTable<Columns...>;

    /// Unique within its table, never 0 for a stored row; fixed at construction.
    uint64_t id = 0;
    /// Element N is column N; column 0 is the first column after the row id.
    Columns_t columns;
    /// The table holding the row (not owned); setters use it to mark the row changed.
    Table_t* table = nullptr;

    /// Takes the values over: the caller's strings, vectors and sets are left empty, its other
    /// values unchanged. Nothing is checked.
    DatabaseRow(Table_t* owner, uint64_t rowId, Columns_t&& values)
        : id(rowId), columns(std::move(values)), table(owner) {}

    /// A deep copy: same id and table, own storage for every text, vector and set.
    DatabaseRow(const DatabaseRow&) = default;
    DatabaseRow(DatabaseRow&&) noexcept = default;
    DatabaseRow& operator=(const DatabaseRow&) = default;
    DatabaseRow& operator=(DatabaseRow&&) noexcept = default;
    virtual ~DatabaseRow() = default;

    /// Enters the row in its table's changed set (once however often it is called). The table's
    /// indexes see the row's new values at its next UpdateIndexes (a repeated AddTable of the
    /// table, or the commit), and the commit writes the row. Only inside a write transaction.
    void MarkChanged() {
        if (table)
            table->MarkChanged(this);
    }

    /// Marks the row changed, then assigns columns C... from `values`, in argument order: a
    /// temporary (a vector handed over with std::move, say) is moved in, anything else copied.
    /// A name column renews its folded key. Only inside a write transaction. A value that cannot
    /// be stored (a text holding a zero byte) refuses the whole call: false, nothing changed.
    template <std::size_t... C, typename... V>
        requires(sizeof...(C) > 0 && sizeof...(C) == sizeof...(V))
    bool SetColumns(V&&... values) {
        if (!(Database::IsStorableValue(values) && ...))
            return false;
        MarkChanged();
        ((std::get<C>(columns) = std::forward<V>(values)), ...);
        return true;
    }

    /// Writes the columns in column order and returns the rest of the span; a value that does
    /// not fit is skipped (see ColumnCodec.h). A refused text shows as bytes left unwritten.
    static Network::Buffer_t Serialize(Network::Buffer_t out, const Columns_t& values) {
        return Database::SerializeRow(out, values);
    }
    /// Reads the columns in column order into `values` (normally default-built) and returns
    /// the rest of the span. Never fails: columns whose bytes are missing keep their values.
    static Network::CBuffer_t Deserialize(Network::CBuffer_t in, Columns_t& values) {
        return Database::DeserializeRow(in, values);
    }
    /// The exact payload size of the values. The record's length field holds 32 bits: a larger
    /// payload cannot be stored (Database::EncodeRow refuses it).
    static uint64_t GetSerializedSize(const Columns_t& values) { return Database::GetRowSize(values); }
};

namespace Database {

/// The row type of a column list given as a tuple type.
template <typename Tuple>
struct RowOf;
template <typename... Columns>
struct RowOf<std::tuple<Columns...>> {
    using type = DatabaseRow<Columns...>;
};
template <typename Tuple>
using RowOf_t = typename RowOf<Tuple>::type;

}  // namespace Database
