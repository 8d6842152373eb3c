#pragma once
// The records of a phase copy's column index: per cell column (x, z) the open spans and the
// entries of what its levels touch, in sixteenths of a cell (a cell of height y holds levels
// 16 y to 16 y + 15), and the table that holds them per column.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "terrain/TerrainRecords.h"

/// An open span of a column, in sixteenths of a cell, both ends inclusive.
struct TerrainRecords::ColumnSpan_t {
    uint32_t low = 0;
    uint32_t high = 0;
    friend constexpr bool operator==(const ColumnSpan_t&, const ColumnSpan_t&) = default;
};
/// What the levels of a column run touch: a liquid marker ((liquid id & 31) x 4096 + 1, bit 0
/// set for liquid) and contact records of models.
/// flags: 0x2 the model blocks the level in one collision state only; 0x4 it has a second
/// state; 0x10, 0x20, 0x40, 0x80 a box of the first state touches the cell's low-x, high-x,
/// low-z, high-z face; 0x100 to 0x800 the same for the second state. dx, dy, dz: the offset
/// from the model's anchor to the cell of the entry's `low`; size: the model's footprint.
struct TerrainRecords::ContactRecord_t {
    uint32_t flags = 0;
    uint8_t dx = 0, dy = 0, dz = 0;
    uint8_t sizeX = 0, sizeY = 0, sizeZ = 0;
    friend constexpr bool operator==(const ContactRecord_t&, const ContactRecord_t&) = default;
};
struct TerrainRecords::ColumnEntry_t {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t liquidMarker = 0;
    std::vector<ContactRecord_t> records;
    friend bool operator==(const ColumnEntry_t&, const ColumnEntry_t&) = default;
};
/// A model that takes part in the column index update of a cell: its record and its anchor cell.
struct TerrainRecords::ColumnModel_t {
    const ModelDesc_t* desc = nullptr;
    Cell_t anchor;
};

/// Per cell column of a phase copy (index x x 128 + z) a list of T in level order. The build
/// fills every column at once into one array of items and one array of where each column's items
/// start, so a copy costs a few allocations instead of one per column; a column that changes its
/// length afterwards moves to a list of its own (they are folded back when many have moved).
/// A build in which many columns hold equal lists (the air around a ship's interior) keeps each
/// such list once and per column which list it holds; one list for every column (an empty chunk)
/// is kept alone. A change of a column that shares its list moves the column to a list of its own.
/// Not thread-safe: the copy's block stripe guards it, as it guards the copy's sections.
template <class T>
class ColumnTable {
public:
    static constexpr size_t kColumns = 128 * 128;

    size_t size() const { return kColumns; }

    /// The items of `column` (< kColumns); valid until the next change of the table.
    std::span<const T> operator[](size_t column) const {
        if (!moved_.empty())
            if (const auto found = moved_.find(uint32_t(column)); found != moved_.end())
                return found->second;
        if (starts_.empty())
            return {items_.data(), items_.size()};
        const size_t list = listOf_.empty() ? column : listOf_[column];
        return {items_.data() + starts_[list], items_.data() + starts_[list + 1]};
    }

    /// A copy of the items of `column`.
    std::vector<T> Copy(size_t column) const {
        const std::span<const T> items = (*this)[column];
        return {items.begin(), items.end()};
    }

    /// Empties every column.
    void Clear() {
        starts_ = {};
        listOf_ = {};
        items_ = {};
        moved_ = {};
    }

    /// Replaces every column: `items` grouped by `columnOf` (the column of each item, same
    /// length), each column keeping its items' order.
    void AssignAll(std::vector<T> items, std::span<const uint32_t> columnOf) {
        Clear();
        if (items.empty())
            return;
        starts_.assign(kColumns + 1, 0);
        for (const uint32_t column : columnOf)
            ++starts_[column + 1];
        for (size_t column = 0; column < kColumns; ++column)
            starts_[column + 1] += starts_[column];
        std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
        std::vector<size_t> order(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            order[next[columnOf[i]]++] = i;
        items_.reserve(items.size());
        for (const size_t i : order)
            items_.push_back(std::move(items[i]));
        ShareEqualLists();
    }

    /// Replaces the items of `column`.
    void Assign(size_t column, std::vector<T> items) {
        if (const auto found = moved_.find(uint32_t(column)); found != moved_.end()) {
            found->second = std::move(items);
            return;
        }
        // Only a column that shares its list with no other may change in place: one of the flat
        // arrays, or any column of an empty table.
        const bool flat = listOf_.empty() && !starts_.empty();
        const size_t begin = flat ? starts_[column] : 0;
        const size_t end = flat ? starts_[column + 1] : 0;
        if (items.size() == end - begin && (flat || items_.empty())) {
            std::move(items.begin(), items.end(), items_.begin() + ptrdiff_t(begin));
            return;
        }
        moved_.emplace(uint32_t(column), std::move(items));
        if (moved_.size() > kMaxMoved)
            Fold();
    }

    /// The items of `column` to change in place; the column keeps a list of its own from then on.
    std::vector<T>& Edit(size_t column) {
        if (const auto found = moved_.find(uint32_t(column)); found != moved_.end())
            return found->second;
        const std::span<const T> current = (*this)[column];
        return moved_.emplace(uint32_t(column), std::vector<T>(current.begin(), current.end())).first->second;
    }

private:
    /// Columns beyond this many with lists of their own are folded back into the flat arrays.
    static constexpr size_t kMaxMoved = kColumns / 16;

    void Fold() {
        std::vector<T> items;
        std::vector<uint32_t> columnOf;
        for (size_t column = 0; column < kColumns; ++column) {
            const auto found = moved_.find(uint32_t(column));
            if (found != moved_.end()) {
                for (T& item : found->second)
                    items.push_back(std::move(item));
                columnOf.insert(columnOf.end(), found->second.size(), uint32_t(column));
                continue;
            }
            const std::span<const T> kept = (*this)[column];
            items.insert(items.end(), kept.begin(), kept.end());
            columnOf.insert(columnOf.end(), kept.size(), uint32_t(column));
        }
        AssignAll(std::move(items), columnOf);
    }

    /// After a flat build: keeps each list that several columns hold once, when that takes less
    /// memory. A column's list is looked for among those of the column before it, of the column
    /// one row before it and of the first column, which finds the lists of a chunk's open space.
    void ShareEqualLists() {
        std::vector<uint16_t> listOf(kColumns);
        std::vector<uint32_t> listStarts{0};
        std::vector<T> listItems;
        auto column = [this](size_t c) {
            return std::span<const T>(items_.data() + starts_[c], items_.data() + starts_[c + 1]);
        };
        auto list = [&](size_t l) {
            return std::span<const T>(listItems.data() + listStarts[l], listItems.data() + listStarts[l + 1]);
        };
        for (size_t c = 0; c < kColumns; ++c) {
            const std::span<const T> items = column(c);
            bool found = false;
            for (const size_t other : {c > 0 ? size_t(listOf[c - 1]) : kColumns, c >= 128 ? size_t(listOf[c - 128]) : kColumns,
                                       listStarts.size() > 1 ? size_t(0) : kColumns})
                if (other != kColumns && std::ranges::equal(items, list(other))) {
                    listOf[c] = uint16_t(other);
                    found = true;
                    break;
                }
            if (found)
                continue;
            if (listStarts.size() > 0xFFFF || 2 * (listItems.size() + items.size()) > items_.size() + kColumns)
                return; // too few columns share their lists
            listOf[c] = uint16_t(listStarts.size() - 1);
            listItems.insert(listItems.end(), items.begin(), items.end());
            listStarts.push_back(uint32_t(listItems.size()));
        }
        const size_t flat = starts_.size() * sizeof(uint32_t) + items_.size() * sizeof(T);
        const size_t shared = listStarts.size() == 2 ? listItems.size() * sizeof(T)
                                                     : listOf.size() * sizeof(uint16_t) +
                                                           listStarts.size() * sizeof(uint32_t) + listItems.size() * sizeof(T);
        if (shared >= flat)
            return;
        items_ = std::move(listItems);
        items_.shrink_to_fit();
        if (listStarts.size() == 2) {
            starts_ = {};
            return;
        }
        starts_ = std::move(listStarts);
        starts_.shrink_to_fit();
        listOf_ = std::move(listOf);
    }

    // Flat: kColumns + 1 starts, column c's items from starts_[c]. Shared: per column the list it
    // holds in listOf_, list l's items from starts_[l]. None: every column holds items_.
    std::vector<uint32_t> starts_;
    std::vector<uint16_t> listOf_;
    std::vector<T> items_;
    std::unordered_map<uint32_t, std::vector<T>> moved_;
};

namespace TerrainRecords {

// --- the levels of a column ---
/// Frees (or blocks) one level of a column's spans, keeping them sorted and maximal.
void SetColumnLevelFree(std::vector<ColumnSpan_t>& spans, uint32_t level, bool free);
/// Gives one level of a column the liquid marker and contact records (dy relative to the
/// level's cell); a level without data (marker 0, every record's flags 0) leaves the entries.
/// Equal data of neighbouring levels shares one entry, whose records' dy refer to the cell of
/// its `low`.
void SetColumnLevelEntry(std::vector<ColumnEntry_t>& entries, uint32_t level, uint32_t marker,
                         const std::vector<ContactRecord_t>& records);

} // namespace TerrainRecords
