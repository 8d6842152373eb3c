#include "world/npcs/pathfinding/HeightProfile.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace Pathfinding {

void ReduceHeightRanges(std::vector<HeightRange_t>& ranges, uint32_t height) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<HeightRange_t> out;
    out.reserve(ranges.size());
    size_t i = 0;
    while (i < ranges.size()) {
        HeightRange_t group = ranges[i];
        uint32_t top = group.to;
        bool removed = false;
        size_t j = i + 1;
        for (; j < ranges.size() && ranges[j].from <= top; ++j) {
            top = std::max(top, ranges[j].to);
            group = {ranges[j].from, std::min(group.to, ranges[j].to)};
            if (group.to < group.from || group.to - group.from + 1 < height) {
                removed = true;
                ++j;
                break;
            }
        }
        if (!removed) {
            out.push_back(group);
            // A range above the group and every range after it stay as they are.
            out.insert(out.end(), ranges.begin() + ptrdiff_t(j), ranges.end());
            break;
        }
        i = j;
    }
    ranges = std::move(out);
}

namespace {

using ProfileState_t = std::pair<size_t, uint32_t>; // (distance index, height)

/// The first range at a distance that holds height y, or null.
const HeightRange_t* RangeHolding(const std::vector<HeightRange_t>& ranges, uint32_t y) {
    for (const HeightRange_t& r : ranges)
        if (r.from <= y && y <= r.to)
            return &r;
    return nullptr;
}

/// The states reached so far, each with the state that reached it first: open addressing over
/// (distance index, height) packed into one word.
class ReachedStates {
public:
    ReachedStates() : slots_(256, Slot_t{kEmpty, 0}) {}
    /// Records `to` as reached from `from` unless it was reached before; returns whether it was new.
    bool Add(const ProfileState_t& to, const ProfileState_t& from) {
        if (2 * (count_ + 1) > slots_.size())
            Grow();
        const uint64_t key = Pack(to);
        size_t i = Slot(key);
        for (; slots_[i].key != kEmpty; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i].key == key)
                return false;
        slots_[i] = {key, Pack(from)};
        ++count_;
        return true;
    }
    /// The state that reached `state` (which was reached).
    ProfileState_t From(const ProfileState_t& state) const {
        const uint64_t key = Pack(state);
        size_t i = Slot(key);
        while (slots_[i].key != key)
            i = (i + 1) & (slots_.size() - 1);
        return Unpack(slots_[i].from);
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    struct Slot_t {
        uint64_t key;
        uint64_t from;
    };
    static uint64_t Pack(const ProfileState_t& s) { return (uint64_t(s.first) << 32) | s.second; }
    static ProfileState_t Unpack(uint64_t v) { return {size_t(v >> 32), uint32_t(v)}; }
    size_t Slot(uint64_t key) const {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
    }
    void Grow() {
        std::vector<Slot_t> old(slots_.size() * 2, Slot_t{kEmpty, 0});
        old.swap(slots_);
        for (const Slot_t& slot : old) {
            if (slot.key == kEmpty)
                continue;
            size_t i = Slot(slot.key);
            while (slots_[i].key != kEmpty)
                i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }

    std::vector<Slot_t> slots_;
    size_t count_ = 0;
};

} // namespace

std::vector<std::pair<double, uint32_t>> ProfileSegment(HeightMap_t map, uint32_t height, uint32_t hover) {
    if (map.empty())
        return {};
    std::vector<double> distances;
    std::vector<std::vector<HeightRange_t>> levels;
    for (auto& [distance, ranges] : map) {
        ReduceHeightRanges(ranges, height);
        distances.push_back(distance);
        levels.push_back(std::move(ranges));
    }
    if (levels.front().empty() || levels.back().empty())
        return {};
    const size_t last = levels.size() - 1;
    const double noAltitude = std::numeric_limits<double>::quiet_NaN();
    const uint32_t v = StandHeight(levels.front()[0].from, levels.front()[0].to, height, hover, noAltitude);
    const uint32_t w = StandHeight(levels.back()[0].from, levels.back()[0].to, height, hover, noAltitude);

    // Least cost first, equal costs in the order reached; a state keeps the predecessor that
    // reached it first. A move costs 0 or 1, so the states waiting are those of the cost being
    // taken and of the next one, each in the order reached: two first-in-first-out queues.
    std::deque<ProfileState_t> now, next;
    ReachedStates reached;
    // The first reached state at or after (last, w) in (distance, height) order: at the last
    // distance, the lowest height from w up.
    bool endReached = false;
    uint32_t endHeight = 0;
    const ProfileState_t first{0, v};
    auto reach = [&](const ProfileState_t& from, const ProfileState_t& to, bool costs) {
        if (!reached.Add(to, from))
            return;
        if (to.first == last && to.second >= w && (!endReached || to.second < endHeight)) {
            endReached = true;
            endHeight = to.second;
        }
        (costs ? next : now).push_back(to);
    };
    reach(first, first, false);
    for (;;) {
        if (now.empty()) {
            if (next.empty())
                break;
            now.swap(next);
        }
        const ProfileState_t taken = now.front();
        now.pop_front();
        const auto [index, y] = taken;
        if (index == last && y == w)
            break;
        const HeightRange_t* current = RangeHolding(levels[index], y);
        if (!current)
            continue;
        if (index < last) {
            const HeightRange_t* following = RangeHolding(levels[index + 1], y);
            if (following && uint64_t(y) + height <= following->to)
                reach(taken, {index + 1, y}, false);
        }
        if (uint64_t(y) + height < current->to)
            reach(taken, {index, y + 1}, true);
        if (current->from < y)
            reach(taken, {index, y - 1}, true);
    }

    std::vector<ProfileState_t> states;
    if (endReached) {
        // Back to the start, keeping both ends of every move on to the next distance.
        std::vector<ProfileState_t> backwards;
        ProfileState_t state{last, endHeight};
        while (!(state == first)) {
            const ProfileState_t before = reached.From(state);
            if (before.first != state.first) {
                backwards.push_back(state);
                backwards.push_back(before);
            }
            state = before;
        }
        states.assign(backwards.rbegin(), backwards.rend());
    }
    if (states.empty() || !(states.back() == ProfileState_t{last, w}))
        states.push_back({last, w});
    std::vector<std::pair<double, uint32_t>> out;
    out.reserve(states.size());
    for (const ProfileState_t& s : states) {
        // Two moves that meet at one state give it once.
        if (!out.empty() && out.back().first == distances[s.first] && out.back().second == s.second)
            continue;
        out.emplace_back(distances[s.first], s.second);
    }
    return out;
}

} // namespace Pathfinding
