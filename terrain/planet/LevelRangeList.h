#pragma once
// The vertical ranges already taken above one quest-site cell: the final big-chunk step fills
// them from its survey (hub placements, neighbours' quest content, caves), quest generation asks
// them whether a box may use a range. Plain data owned by whoever holds the cell; no lock.
// Ranges never move once added (a list), so the pointers the queries return stay valid while
// the list lives and is not copied. A list and not a deque: most cells never get a range, and an
// empty deque still allocates its first block (about 600 bytes), which for the final step's
// table of 384 x 384 tiles and the quest area cells came to 90 MB allocated and freed per step.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

/// One range of levels (both ends inclusive) and what occupies it.
struct LevelRange_t {
    uint16_t min = 0, max = 0;
    uint16_t flags = 0;                 ///< 0x00FF: quest content without an owner tag
    std::map<uint64_t, uint16_t> keys;  ///< hub placements and owner tags covering the range
    uint8_t blocked = 0;                ///< 1: a cave reaches the ground here

    bool Overlaps(uint16_t lo, uint16_t hi) const { return !(hi < min || max < lo); }
};

class LevelRangeList_t {
public:
    /// The id all of whose bits are set: a tag set holding only it is no specific tag set.
    static constexpr uint64_t kAnyTag = ~uint64_t(0);

    /// Every range overlapping [lo, hi], in list order.
    std::vector<LevelRange_t*> Find(uint16_t lo, uint16_t hi) {
        std::vector<LevelRange_t*> found;
        for (LevelRange_t& range : ranges)
            if (range.Overlaps(lo, hi))
                found.push_back(&range);
        return found;
    }
    std::vector<const LevelRange_t*> Find(uint16_t lo, uint16_t hi) const {
        std::vector<const LevelRange_t*> found;
        for (const LevelRange_t& range : ranges)
            if (range.Overlaps(lo, hi))
                found.push_back(&range);
        return found;
    }
    /// As Find; when nothing overlaps, appends {lo, hi, flags 0, no keys, not blocked} and returns
    /// it alone. Callers OR their marks into the flags and widen the bounds themselves.
    std::vector<LevelRange_t*> GetOrAdd(uint16_t lo, uint16_t hi) {
        std::vector<LevelRange_t*> found = Find(lo, hi);
        if (found.empty()) {
            ranges.push_back(LevelRange_t{lo, hi, 0, {}, 0});
            found.push_back(&ranges.back());
        }
        return found;
    }

    /// Whether [lo, hi] may be used: false for an empty list, true when no range overlaps, false
    /// when several do; with exactly one, RangeAdmits decides.
    bool IsFree(uint16_t lo, uint16_t hi, const std::set<uint64_t>& tags, uint16_t mask,
                const std::set<uint64_t>& allowedKeys) const {
        if (ranges.empty())
            return false;
        return OverlapAdmits(lo, hi, tags, mask, allowedKeys);
    }

    /// The quest generator's cell test (the cell's own area membership is the caller's): true
    /// when no range overlaps [lo, hi], or exactly one does and admits `category` for the tag set
    /// `tagsA` and the allowed keys `allowedB`.
    bool AcceptsRange(const std::set<uint64_t>& tagsA, const std::set<uint64_t>& allowedB, uint16_t category,
                      uint16_t lo, uint16_t hi) const {
        return OverlapAdmits(lo, hi, tagsA, category, allowedB);
    }

    /// One range R admits `mask`: never when blocked. Without keys: with no specific tag set
    /// (empty or {kAnyTag}) when mask and R's flags share no bit, otherwise when R's low flag
    /// byte is clear. With keys: only for a specific tag set, and then every key of R is either
    /// in it with no flag bit shared with `mask`, or among `allowedKeys`.
    static bool RangeAdmits(const LevelRange_t& range, const std::set<uint64_t>& tags, uint16_t mask,
                            const std::set<uint64_t>& allowedKeys) {
        if (range.blocked)
            return false;
        const bool specific = !tags.empty() && !(tags.size() == 1 && *tags.begin() == kAnyTag);
        if (range.keys.empty())
            return specific ? (range.flags & 0xFF) == 0 : (mask & range.flags) == 0;
        if (!specific)
            return false;
        for (const auto& [key, flags] : range.keys) {
            const bool tagFree = tags.contains(key) && (mask & flags) == 0;
            if (!tagFree && !allowedKeys.contains(key))
                return false;
        }
        return true;
    }

    std::list<LevelRange_t> ranges;

private:
    bool OverlapAdmits(uint16_t lo, uint16_t hi, const std::set<uint64_t>& tags, uint16_t mask,
                       const std::set<uint64_t>& allowedKeys) const {
        const LevelRange_t* only = nullptr;
        for (const LevelRange_t& range : ranges) {
            if (!range.Overlaps(lo, hi))
                continue;
            if (only)
                return false;
            only = &range;
        }
        return !only || RangeAdmits(*only, tags, mask, allowedKeys);
    }
};
