#pragma once
// The first way the biome grid's distances were computed, kept as the reference the fast passes
// must match byte for byte: relaxation to a fixed point, driven by a queue of cells keyed by the
// distance they were pushed under. A cell is looked at only when a neighbour is a border or was
// lowered, which is what leaves a category without a border unreached unless a row beside the
// poles is looked at. One thread; slow on a big planet, fine on test grids.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "terrain/planet/PlanetBiomeGrid.h"

namespace reference_distances {

struct Shape_t {
    int64_t columns, surfaceRows, rows;
    size_t Index(int64_t x, int64_t z) const { return size_t((((x % columns) + columns) % columns) * rows + z); }
};

constexpr int kAroundCells[8][3] = {{0, -1, 2}, {0, 1, 2}, {-1, -1, 3}, {-1, 0, 2}, {-1, 1, 3},
                                    {1, -1, 3}, {1, 0, 2},  {1, 1, 3}};

/// Lowest key first, the last pushed first within a key.
class KeyedCellQueue {
public:
    void Push(int64_t x, int64_t z, uint32_t key) {
        if (key >= buckets_.size())
            buckets_.resize(size_t(key) + 1);
        buckets_[key].push_back({x, z});
        lowest_ = std::min<size_t>(lowest_, key);
        ++size_;
    }
    bool Pop(int64_t& x, int64_t& z) {
        if (size_ == 0)
            return false;
        while (buckets_[lowest_].empty())
            ++lowest_;
        std::tie(x, z) = buckets_[lowest_].back();
        buckets_[lowest_].pop_back();
        --size_;
        return true;
    }
    /// Pushes the surface neighbours of (x, z).
    void PushAround(const Shape_t& g, int64_t x, int64_t z, uint32_t key) {
        for (const auto& [dx, dz, cost] : kAroundCells)
            if (z + dz >= 1 && z + dz <= g.surfaceRows)
                Push((((x + dx) % g.columns) + g.columns) % g.columns, z + dz, key);
    }

private:
    std::vector<std::vector<std::pair<int64_t, int64_t>>> buckets_;
    size_t lowest_ = 0;
    size_t size_ = 0;
};

inline std::vector<int16_t> SinkDistances(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                                          std::span<const uint16_t> grid) {
    const Shape_t g{columns, surfaceRows, surfaceRows + 2};
    std::vector<int16_t> sea(grid.size(), -1);
    auto sink = [&](size_t i) { return grid[i] < type.Biomes.size() && type.Biomes[grid[i]].RiverMode == 1; };
    KeyedCellQueue queue;
    for (int64_t x = 0; x < g.columns; ++x)
        for (int64_t z = 1; z <= g.surfaceRows; ++z) {
            if (!sink(g.Index(x, z))) {
                sea[g.Index(x, z)] = 32767;
                continue;
            }
            bool coast = false;
            for (const auto& [dx, dz, cost] : kAroundCells)
                coast = coast || !sink(g.Index(x + dx, z + dz));
            if (coast)
                queue.PushAround(g, x, z, 0);
        }
    for (int64_t x = 0, z = 0; queue.Pop(x, z);) {
        if (sink(g.Index(x, z)))
            continue;
        int32_t best = INT32_MAX;
        for (const auto& [dx, dz, cost] : kAroundCells)
            best = std::min<int32_t>(best, sea[g.Index(x + dx, z + dz)] + cost);
        if (best < INT16_MAX && best < sea[g.Index(x, z)]) {
            sea[g.Index(x, z)] = int16_t(best);
            queue.PushAround(g, x, z, uint32_t(std::max(best, 0)));
        }
    }
    return sea;
}

inline BiomeGridTables_t CategoryTables(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                                        std::span<const uint16_t> grid) {
    const Shape_t g{columns, surfaceRows, surfaceRows + 2};
    BiomeGridTables_t tables;
    tables.categoryOffsets.resize(grid.size());
    uint64_t total = 0;
    auto categoriesOf = [&](size_t i) -> const std::vector<uint32_t>* {
        return grid[i] < type.Biomes.size() ? &type.Biomes[grid[i]].CategoryIds : nullptr;
    };
    for (size_t i = 0; i < grid.size(); ++i) {
        tables.categoryOffsets[i] = uint32_t(total);
        total += categoriesOf(i) ? categoriesOf(i)->size() : 0;
    }
    std::vector<uint16_t>& d = tables.categoryDistances;
    d.assign(size_t(total), 0);
    // A plain loop rather than std::find: the test code is compiled unoptimised, where the
    // iterator calls of std::find made this lookup most of what a grown planet's check cost.
    auto entryOf = [&](size_t i, uint32_t category) -> uint16_t* {
        const std::vector<uint32_t>* ids = categoriesOf(i);
        if (!ids)
            return nullptr;
        const uint32_t* first = ids->data();
        for (size_t k = 0, n = ids->size(); k < n; ++k)
            if (first[k] == category)
                return &d[tables.categoryOffsets[i] + k];
        return nullptr;
    };
    KeyedCellQueue queue;
    for (int64_t x = 0; x < g.columns; ++x)
        for (int64_t z = 1; z <= g.surfaceRows; ++z) {
            const std::vector<uint32_t>* ids = categoriesOf(g.Index(x, z));
            if (!ids)
                continue;
            bool pushed = false;
            for (const uint32_t category : *ids) {
                bool inside = true;
                for (const auto& [dx, dz, cost] : kAroundCells)
                    inside = inside && entryOf(g.Index(x + dx, z + dz), category) != nullptr;
                *entryOf(g.Index(x, z), category) = inside ? 0xFFFF : 0;
                if (!inside && !pushed) {
                    queue.PushAround(g, x, z, 0);
                    pushed = true;
                }
            }
        }
    for (int64_t x = 0, z = 0; queue.Pop(x, z);) {
        const std::vector<uint32_t>* ids = categoriesOf(g.Index(x, z));
        if (!ids)
            continue;
        uint32_t lowest = 0x10000;
        for (const uint32_t category : *ids) {
            uint32_t best = 0xFFFF;
            for (const auto& [dx, dz, cost] : kAroundCells) {
                const uint16_t* neighbour = entryOf(g.Index(x + dx, z + dz), category);
                best = std::min<uint32_t>(best, (neighbour ? *neighbour : 0xFFFF) + uint32_t(cost));
            }
            uint16_t& own = *entryOf(g.Index(x, z), category);
            if (best < own) {
                own = uint16_t(best);
                lowest = std::min(lowest, best);
            }
        }
        if (lowest <= 0xFFFF)
            queue.PushAround(g, x, z, lowest);
    }
    return tables;
}

} // namespace reference_distances
