// The canonical form of a chunk's change lists: changes common to every phase copy in the base
// slices, the rest per phase copy, every list compacted into few boxes.
#include <algorithm>
#include <map>

#include "terrain/Terrain.h"

namespace {

using BlockChange_t = Terrain::BlockChange_t;
/// Positions below 130 on every axis (the section's cells and the layer around it), packed so
/// that the integer order is the order of (x, y, z).
constexpr uint32_t kPositionLimit = 130;
using CellKey = uint32_t;

constexpr CellKey KeyOf(uint32_t x, uint32_t y, uint32_t z) { return (x << 16) | (y << 8) | z; }
constexpr uint32_t Axis(CellKey key, int axis) { return (key >> (16 - 8 * axis)) & 255; }
constexpr CellKey Advance(CellKey key, int axis, uint32_t by) { return key + (by << (16 - 8 * axis)); }

struct Box {
    uint32_t value = 0;
    uint8_t size[3] = {1, 1, 1};
    bool operator==(const Box&) const = default;
};
using BoxMap = std::map<CellKey, Box>;

/// Calls `f(key, value)` for every cell of the record below the position limit.
template <class F>
void ForEachCell(const BlockChange_t& c, F&& f) {
    for (uint32_t x = c.x; x < uint32_t(c.x) + c.sizeX && x < kPositionLimit; ++x)
        for (uint32_t y = c.y; y < uint32_t(c.y) + c.sizeY && y < kPositionLimit; ++y)
            for (uint32_t z = c.z; z < uint32_t(c.z) + c.sizeZ && z < kPositionLimit; ++z)
                f(KeyOf(x, y, z), c.value);
}

BlockChange_t ToChange(CellKey key, const Box& box) {
    return {box.value, uint8_t(Axis(key, 0)), uint8_t(Axis(key, 1)), uint8_t(Axis(key, 2)),
            box.size[0], box.size[1], box.size[2]};
}

bool SameBox(const Box& a, const Box& b) { return a == b; }

/// Doubles boxes along `axis` with an equal neighbour, only where the box's position is a
/// multiple of twice its size; pairs that cannot merge sit out the rest of the axis.
void MergeAligned(BoxMap& boxes, int axis) {
    BoxMap aside;
    for (size_t before = boxes.size() + 1; boxes.size() != before;) {
        before = boxes.size();
        for (auto it = boxes.begin(); it != boxes.end();) {
            const uint32_t size = it->second.size[axis];
            if (Axis(it->first, axis) % (2 * size) != 0) {
                ++it;
                continue;
            }
            auto neighbour = boxes.find(Advance(it->first, axis, size));
            if (neighbour == boxes.end()) {
                ++it;
                continue;
            }
            if (SameBox(neighbour->second, it->second) && 2 * size <= 128) {
                it->second.size[axis] = uint8_t(2 * size);
                boxes.erase(neighbour);
                ++it;
            } else {
                aside.insert(boxes.extract(neighbour));
                aside.insert(boxes.extract(it++));
            }
        }
    }
    boxes.merge(aside);
}

/// Doubles boxes along `axis` with an equal neighbour wherever they stand.
void MergeNeighbours(BoxMap& boxes, int axis) {
    for (size_t before = boxes.size() + 1; boxes.size() != before;) {
        before = boxes.size();
        for (auto it = boxes.begin(); it != boxes.end(); ++it) {
            const uint32_t size = it->second.size[axis];
            auto neighbour = boxes.find(Advance(it->first, axis, size));
            if (neighbour != boxes.end() && SameBox(neighbour->second, it->second) && 2 * size <= 128) {
                it->second.size[axis] = uint8_t(2 * size);
                boxes.erase(neighbour);
            }
        }
    }
}

void Compact(BoxMap& boxes, std::vector<BlockChange_t>& list) {
    for (int axis = 0; axis < 3; ++axis)
        MergeAligned(boxes, axis);
    for (int axis = 0; axis < 3; ++axis)
        MergeNeighbours(boxes, axis);
    list.clear();
    list.reserve(boxes.size());
    for (const auto& [key, box] : boxes)
        list.push_back(ToChange(key, box));
}

} // namespace

void Terrain::CompactChangeList(std::vector<BlockChange_t>& list) {
    BoxMap boxes;
    for (const BlockChange_t& change : list)
        ForEachCell(change, [&](CellKey key, uint32_t value) { boxes[key] = Box{value}; });
    Compact(boxes, list);
}

void Terrain::NormalizeChunkChanges(ChunkContainer_t& chunk) {
    const size_t copies = chunk.phaseCopies.size();
    for (int32_t i = 0; i < kSectionCount; ++i) {
        std::vector<BlockChange_t>& base = chunk.baseSlices[size_t(i)].changes;
        if (copies == 0) {
            CompactChangeList(base);
            continue;
        }
        // Cell -> copy index -> the cell's last change in that copy.
        std::map<CellKey, std::map<uint64_t, uint32_t>> cells;
        for (auto& entry : chunk.phaseCopies) {
            const uint64_t index = entry.first;
            std::vector<BlockChange_t>& own = entry.second.sections[size_t(i)].phaseOnlyChanges;
            for (const std::vector<BlockChange_t>* list : {&base, &own})
                for (const BlockChange_t& change : *list)
                    ForEachCell(change, [&](CellKey key, uint32_t value) { cells[key][index] = value; });
            own.clear();
        }
        base.clear();
        std::map<uint64_t, BoxMap> perCopy;
        BoxMap common;
        for (const auto& [key, entries] : cells) {
            const uint32_t first = entries.begin()->second;
            const bool everywhere = entries.size() == copies &&
                                    std::all_of(entries.begin(), entries.end(), [&](const auto& e) { return e.second == first; });
            if (everywhere) {
                common.emplace_hint(common.end(), key, Box{first});
                continue;
            }
            for (const auto& [index, value] : entries)
                perCopy[index].emplace_hint(perCopy[index].end(), key, Box{value});
        }
        Compact(common, base);
        for (auto& [index, copy] : chunk.phaseCopies) {
            Section_t& section = copy.sections[size_t(i)];
            Compact(perCopy[index], section.phaseOnlyChanges);
            CompactChangeList(section.allChanges);
        }
    }
}
