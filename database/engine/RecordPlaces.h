#pragma once
// Where each live row's record starts in a table's data file: row id to offset. One entry per
// row of every table, so it is a sorted array of 16-byte pairs rather than a tree of 64-byte
// nodes. Row ids are handed out in ascending order, so new rows append; an erased row leaves a
// hole that a later Set of the same id fills, and holes are squeezed out once they are half
// the array. Owned by its table; no lock of its own (the table's user holds the database lock).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Database {

class RecordPlaces {
public:
    /// The offset of `rowId`'s record, or false when the row has none.
    bool Find(uint64_t rowId, uint64_t& offset) const {
        const std::size_t at = Locate(rowId);
        if (!HasRecord(at, rowId))
            return false;
        offset = entries_[at].second;
        return true;
    }
    bool Contains(uint64_t rowId) const {
        uint64_t offset = 0;
        return Find(rowId, offset);
    }
    /// Files or moves `rowId`'s record to `offset`. A row id above every filed one costs
    /// nothing more than an append; one below them shifts the entries behind it.
    void Set(uint64_t rowId, uint64_t offset) {
        const std::size_t at = Locate(rowId);
        if (at < entries_.size() && entries_[at].first == rowId) {
            if (entries_[at].second == kHole)
                --holes_;
            entries_[at].second = offset;
            return;
        }
        entries_.emplace(entries_.begin() + std::ptrdiff_t(at), rowId, offset);
    }
    /// Forgets `rowId`'s record; an unknown id changes nothing.
    void Erase(uint64_t rowId) {
        const std::size_t at = Locate(rowId);
        if (!HasRecord(at, rowId))
            return;
        entries_[at].second = kHole;
        if (++holes_ * 2 > entries_.size())
            SqueezeHoles();
    }
    /// The largest row id that has a record; 0 when none has.
    uint64_t GetLargestId() const {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->second != kHole)
                return it->first;
        }
        return 0;
    }
    /// Rows with a record.
    std::size_t Size() const { return entries_.size() - holes_; }
    void Clear() {
        entries_.clear();
        entries_.shrink_to_fit();
        holes_ = 0;
    }
    /// Forgets every record but keeps the room, for a scan that files about as many again.
    void Reset() {
        entries_.clear();
        holes_ = 0;
    }
    /// Gives back the room a load reserved beyond its rows.
    void Trim() { entries_.shrink_to_fit(); }

private:
    /// No record offset is ever this (the file's last byte cannot start a record header).
    static constexpr uint64_t kHole = ~uint64_t{0};
    struct IdLess {
        bool operator()(const std::pair<uint64_t, uint64_t>& entry, uint64_t rowId) const { return entry.first < rowId; }
    };
    /// Where `rowId`'s entry is, or would go. A load and a new row ask for an id above all
    /// filed ones: that costs no search.
    std::size_t Locate(uint64_t rowId) const {
        if (entries_.empty() || rowId > entries_.back().first)
            return entries_.size();
        return std::size_t(std::lower_bound(entries_.begin(), entries_.end(), rowId, IdLess{}) - entries_.begin());
    }
    /// Whether the entry at `at` is `rowId`'s and holds a record (no hole).
    bool HasRecord(std::size_t at, uint64_t rowId) const {
        return at < entries_.size() && entries_[at].first == rowId && entries_[at].second != kHole;
    }
    void SqueezeHoles() {
        std::erase_if(entries_, [](const std::pair<uint64_t, uint64_t>& entry) { return entry.second == kHole; });
        holes_ = 0;
    }

    std::vector<std::pair<uint64_t, uint64_t>> entries_;
    std::size_t holes_ = 0;
};

}  // namespace Database
