#pragma once
// Secondary indexes of a table: an ordered multimap from the values of chosen columns to row
// ids, plus a map from row id to its entry. Indexes live in memory; no lock of their own (the
// database lock covers them).
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/NetworkBuffer.h"
#include "database/engine/ColumnCodec.h"
#include "database/engine/TypeSignature.h"
#include "database/tables/ColumnOrder.h"
#include "database/tables/DatabaseRow.h"
#include "database/tables/IndexData.h"
#include "database/tables/IndexOrder.h"

namespace Database {

/// What a table sees of each of its indexes.
template <typename... Columns>
class IndexBase {
public:
    using Row_t = DatabaseRow<Columns...>;
    using Columns_t = std::tuple<Columns...>;
    using RowMap_t = std::map<uint64_t, Row_t>;

    /// Size of the row's key in the stored-key encoding (the indexed values in the row codec's
    /// encoding, one after the other).
    virtual uint64_t GetKeySize(const Row_t& row) const = 0;
    /// Writes the row's key in the stored-key encoding from the start of `out`; a value that
    /// does not fit is skipped.
    virtual void WriteKey(const Row_t& row, Network::Buffer_t out) const = 0;
    /// Files the row under its current key. A row whose key did not change keeps its place
    /// among equal keys; one whose key changed moves behind every entry of its new key.
    virtual void Insert(const Row_t& row) = 0;
    /// Removes the row's entry; an unknown row id changes nothing.
    virtual void Erase(uint64_t rowId) = 0;
    /// Files every row of `rows` in an empty index: the same entries, in the same order among
    /// equal keys, as Insert called for each row in ascending row id, in far less time (the
    /// keys are sorted once and the trees filled in order). Touches nothing but the index, so
    /// indexes of different tables may be built on different threads at once.
    virtual void Build(const RowMap_t& rows) = 0;
    /// Adds the saved tree at `offset` of the ".indexdata" bytes. On any damage (see
    /// WalkIndexTree; also a row id listed twice) the index is left empty and false returned,
    /// and the caller builds the index from the rows instead.
    virtual bool Load(std::span<const uint8_t> indexData, uint64_t offset) = 0;
    virtual ~IndexBase() = default;
    /// True when the index files exactly the rows of `rows`, each under its current key: what
    /// a saved index must show before the table trusts it over building from the rows.
    virtual bool Matches(const RowMap_t& rows) const = 0;
    /// True exactly when `columns` lists the index's columns in the index's order.
    virtual bool Covers(std::span<const uint64_t> columns) const = 0;
    /// Appends (without clearing `out`) the row ids whose key equals the key taken from
    /// `values`, in index order.
    virtual void Find(std::vector<uint64_t>& out, const Columns_t& values) const = 0;
    /// Appends the row ids whose key k satisfies low <= k <= high, in index order; nothing
    /// when low orders after high.
    virtual void FindRange(std::vector<uint64_t>& out, const Columns_t& low, const Columns_t& high) const = 0;
};

/// Where an index keeps one entry, with the entry's type left out: every index then shares one
/// map type from row id to entry, instead of compiling a map of its own per key type. The entry's
/// iterator is copied in as bytes (std::bit_cast refuses an iterator that cannot be).
struct EntryRef_t {
    alignas(void*) unsigned char bytes[sizeof(void*)];
};

template <typename ColumnTuple, std::size_t... N>
class Index;

/// The index over columns N... (in that order) of a table with the given columns.
template <typename... Columns, std::size_t... N>
class Index<std::tuple<Columns...>, N...> final : public IndexBase<Columns...> {
    static_assert(sizeof...(N) > 0, "an index covers at least one column");

public:
    using Base = IndexBase<Columns...>;
    using typename Base::Columns_t;
    using typename Base::Row_t;
    using typename Base::RowMap_t;
    using Key_t = std::tuple<std::tuple_element_t<N, Columns_t>...>;

    static constexpr std::array<uint64_t, sizeof...(N)> kColumns{N...};

    /// The index's name: its column numbers joined by "_".
    static std::string GetName() { return GetIndexName<N...>(); }
    /// A new empty index of this type. Defined outside the class, so that a table adding an index
    /// of the world's tables leaves the index's code to the unit that compiles it (WorldTables.h).
    static std::unique_ptr<Base> Make();
    /// Adds this index to `table` (a DatabaseTable over the same columns).
    template <typename Table>
    static void CreateOn(Table& table) {
        table.template CreateIndex<N...>();
    }

    uint64_t GetKeySize(const Row_t& row) const override;
    void WriteKey(const Row_t& row, Network::Buffer_t out) const override;
    void Insert(const Row_t& row) override;
    void Erase(uint64_t rowId) override;
    void Build(const RowMap_t& rows) override;
    bool Load(std::span<const uint8_t> indexData, uint64_t offset) override;
    bool Matches(const RowMap_t& rows) const override;
    bool Covers(std::span<const uint64_t> columns) const override;
    void Find(std::vector<uint64_t>& out, const Columns_t& values) const override;
    void FindRange(std::vector<uint64_t>& out, const Columns_t& low, const Columns_t& high) const override;

    /// Number of entries (rows filed).
    std::size_t Size() const { return entries_.size(); }

private:
    using Entries_t = std::multimap<Key_t, uint64_t, KeyLess>;
    using Entry_t = typename Entries_t::iterator;
    static EntryRef_t RefOf(Entry_t entry) { return std::bit_cast<EntryRef_t>(entry); }
    static Entry_t EntryOf(EntryRef_t ref) { return std::bit_cast<Entry_t>(ref); }

    Entries_t entries_;
    std::map<uint64_t, EntryRef_t> entryByRow_;
};

// The index's members, defined outside the class so that a unit which sees an explicit
// instantiation declaration of an index (the world's tables, WorldTables.h) does not compile
// them again.

template <typename... Columns, std::size_t... N>
std::unique_ptr<IndexBase<Columns...>> Index<std::tuple<Columns...>, N...>::Make() {
    return std::make_unique<Index>();
}

template <typename... Columns, std::size_t... N>
uint64_t Index<std::tuple<Columns...>, N...>::GetKeySize(const Row_t& row) const {
    return GetSerializedSize(std::get<N>(row.columns)...);
}

template <typename... Columns, std::size_t... N>
void Index<std::tuple<Columns...>, N...>::WriteKey(const Row_t& row, Network::Buffer_t out) const {
    Serialize(out, std::get<N>(row.columns)...);
}

template <typename... Columns, std::size_t... N>
void Index<std::tuple<Columns...>, N...>::Insert(const Row_t& row) {
    Key_t key = GetKeyColumns<N...>(row.columns);
    auto known = entryByRow_.find(row.id);
    if (known != entryByRow_.end()) {
        const Key_t& filed = EntryOf(known->second)->first;
        if (!KeyLess{}(filed, key) && !KeyLess{}(key, filed))
            return;
        entries_.erase(EntryOf(known->second));
        entryByRow_.erase(known);
    }
    entryByRow_.emplace(row.id, RefOf(entries_.emplace(std::move(key), row.id)));
}

template <typename... Columns, std::size_t... N>
void Index<std::tuple<Columns...>, N...>::Erase(uint64_t rowId) {
    auto known = entryByRow_.find(rowId);
    if (known == entryByRow_.end())
        return;
    entries_.erase(EntryOf(known->second));
    entryByRow_.erase(known);
}

template <typename... Columns, std::size_t... N>
void Index<std::tuple<Columns...>, N...>::Build(const RowMap_t& rows) {
    std::vector<Key_t> keys;
    keys.reserve(rows.size());
    std::vector<uint64_t> rowIds;
    rowIds.reserve(rows.size());
    for (const auto& [rowId, row] : rows) {
        keys.push_back(GetKeyColumns<N...>(row.columns));
        rowIds.push_back(rowId);
    }
    // The keys' positions in row-id order, sorted stably by key: equal keys keep their row-id
    // order. The sort is shared by every index type (see IndexOrder.h).
    const std::vector<std::size_t> order = StableOrder(
        keys.size(),
        [](const void* context, std::size_t a, std::size_t b) {
            const Key_t* keyAt = static_cast<const Key_t*>(context);
            return KeyLess{}(keyAt[a], keyAt[b]);
        },
        keys.data());
    // An insert before end() goes behind every equal key: the sorted order is kept.
    std::vector<EntryRef_t> entryOfRank(keys.size());
    for (std::size_t rank : order)
        entryOfRank[rank] = RefOf(entries_.emplace_hint(entries_.end(), std::move(keys[rank]), rowIds[rank]));
    for (std::size_t rank = 0; rank < rowIds.size(); ++rank)
        entryByRow_.emplace_hint(entryByRow_.end(), rowIds[rank], entryOfRank[rank]);
}

template <typename... Columns, std::size_t... N>
bool Index<std::tuple<Columns...>, N...>::Load(std::span<const uint8_t> indexData, uint64_t offset) {
    bool ok = WalkIndexTree(indexData, offset, [this](const IndexNode_t& node) {
        Key_t key{};
        std::apply([&node](auto&... values) { Deserialize({node.key.data(), node.key.size()}, values...); },
                   key);
        Network::CBuffer_t ids{node.rowIds.data(), node.rowIds.size()};
        for (uint64_t i = 0; i < node.rowIdCount; ++i) {
            uint64_t rowId = 0;
            ids = Network::ReadU64(ids, rowId);
            // A row filed twice would leave an entry that Erase and Insert never reach.
            if (entryByRow_.contains(rowId))
                return false;
            entryByRow_.emplace(rowId, RefOf(entries_.emplace(key, rowId)));
        }
        return true;
    });
    if (!ok) {
        entries_.clear();
        entryByRow_.clear();
    }
    return ok;
}

template <typename... Columns, std::size_t... N>
bool Index<std::tuple<Columns...>, N...>::Matches(const RowMap_t& rows) const {
    if (entryByRow_.size() != rows.size())
        return false;
    for (const auto& [rowId, row] : rows) {
        auto known = entryByRow_.find(rowId);
        if (known == entryByRow_.end())
            return false;
        const Key_t key = GetKeyColumns<N...>(row.columns);
        const Key_t& filed = EntryOf(known->second)->first;
        if (KeyLess{}(filed, key) || KeyLess{}(key, filed))
            return false;
    }
    return true;
}

template <typename... Columns, std::size_t... N>
bool Index<std::tuple<Columns...>, N...>::Covers(std::span<const uint64_t> columns) const {
    return columns.size() == kColumns.size() && std::equal(columns.begin(), columns.end(), kColumns.begin());
}

template <typename... Columns, std::size_t... N>
void Index<std::tuple<Columns...>, N...>::Find(std::vector<uint64_t>& out, const Columns_t& values) const {
    auto [first, last] = entries_.equal_range(GetKeyColumns<N...>(values));
    for (; first != last; ++first)
        out.push_back(first->second);
}

template <typename... Columns, std::size_t... N>
void Index<std::tuple<Columns...>, N...>::FindRange(std::vector<uint64_t>& out, const Columns_t& low, const Columns_t& high) const {
    Key_t lowKey = GetKeyColumns<N...>(low);
    Key_t highKey = GetKeyColumns<N...>(high);
    if (KeyLess{}(highKey, lowKey))
        return;
    auto last = entries_.upper_bound(highKey);
    for (auto it = entries_.lower_bound(lowKey); it != last; ++it)
        out.push_back(it->second);
}

}  // namespace Database
