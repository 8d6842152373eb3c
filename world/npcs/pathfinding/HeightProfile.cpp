#include "world/npcs/pathfinding/HeightProfile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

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
    // reached it first.
    struct Open_t {
        uint64_t cost;
        uint64_t sequence;
        ProfileState_t state;
        bool operator>(const Open_t& o) const {
            return cost != o.cost ? cost > o.cost : sequence > o.sequence;
        }
    };
    std::priority_queue<Open_t, std::vector<Open_t>, std::greater<>> open;
    std::map<ProfileState_t, ProfileState_t> reached;
    uint64_t sequence = 0;
    const ProfileState_t first{0, v};
    reached.emplace(first, first);
    open.push({0, sequence++, first});
    auto reach = [&](const ProfileState_t& from, const ProfileState_t& to, uint64_t cost) {
        if (reached.emplace(to, from).second)
            open.push({cost, sequence++, to});
    };
    while (!open.empty()) {
        const Open_t taken = open.top();
        open.pop();
        const auto [index, y] = taken.state;
        if (index == last && y == w)
            break;
        const HeightRange_t* current = RangeHolding(levels[index], y);
        if (!current)
            continue;
        if (index < last) {
            const HeightRange_t* next = RangeHolding(levels[index + 1], y);
            if (next && uint64_t(y) + height <= next->to)
                reach(taken.state, {index + 1, y}, taken.cost);
        }
        if (uint64_t(y) + height < current->to)
            reach(taken.state, {index, y + 1}, taken.cost + 1);
        if (current->from < y)
            reach(taken.state, {index, y - 1}, taken.cost + 1);
    }

    std::vector<ProfileState_t> states;
    auto found = reached.lower_bound({last, w});
    if (found != reached.end()) {
        // Back to the start, keeping both ends of every move on to the next distance.
        std::vector<ProfileState_t> backwards;
        ProfileState_t state = found->first;
        while (!(state == first)) {
            const ProfileState_t before = reached.at(state);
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
