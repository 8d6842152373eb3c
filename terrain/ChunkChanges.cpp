// The canonical form of a chunk's change lists: changes common to every phase copy in the base
// slices, the rest per phase copy, every list compacted into few boxes.
#include "terrain/ChunkChanges.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <map>
#include <utility>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

namespace {

using BlockChange_t = TerrainRecords::BlockChange_t;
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
/// A box by its low corner.
struct CellBox {
    CellKey key;
    Box box;
};
/// Boxes that share no cell, one per key; in key order unless a step says otherwise.
using BoxList = std::vector<CellBox>;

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

/// Lists that cover more cells than this are worked on through the grid their box edges cut
/// the section into, not cell by cell: a file of a few large boxes (which the compaction itself
/// writes) would otherwise cost millions of cells per section at every save.
constexpr uint64_t kCellBudget = uint64_t(1) << 15;

std::atomic<uint64_t> gCellsVisited{0};

/// The cells of [at, at + size) below the position limit on one axis.
uint32_t Extent(uint32_t at, uint32_t size) { return at >= kPositionLimit ? 0 : std::min(at + size, kPositionLimit) - at; }

uint64_t CellsOf(std::initializer_list<const std::vector<BlockChange_t>*> lists) {
    uint64_t cells = 0;
    for (const std::vector<BlockChange_t>* list : lists)
        for (const BlockChange_t& c : *list)
            cells += uint64_t(Extent(c.x, c.sizeX)) * Extent(c.y, c.sizeY) * Extent(c.z, c.sizeZ);
    return cells;
}

/// The grid the edges of some changes cut the section into: cell (i, j, k) spans
/// [edges[0][i], edges[0][i + 1]) x [edges[1][j], ...) x [edges[2][k], ...). Every change covers
/// whole grid cells, so a value per grid cell holds what a value per section cell would.
class EdgeGrid {
public:
    static constexpr uint64_t kUnset = ~uint64_t(0);

    void Add(const std::vector<BlockChange_t>& list) {
        for (const BlockChange_t& c : list) {
            if (Extent(c.x, c.sizeX) == 0 || Extent(c.y, c.sizeY) == 0 || Extent(c.z, c.sizeZ) == 0)
                continue;
            const uint32_t at[3] = {c.x, c.y, c.z};
            const uint32_t size[3] = {c.sizeX, c.sizeY, c.sizeZ};
            for (int axis = 0; axis < 3; ++axis) {
                edges_[axis].push_back(at[axis]);
                edges_[axis].push_back(at[axis] + Extent(at[axis], size[axis]));
            }
        }
    }
    /// Call once every list is added.
    void Finish() {
        for (std::vector<uint32_t>& axis : edges_) {
            std::sort(axis.begin(), axis.end());
            axis.erase(std::unique(axis.begin(), axis.end()), axis.end());
            if (axis.empty())
                axis.push_back(0);
        }
    }
    size_t Cells() const { return Count(0) * Count(1) * Count(2); }
    std::vector<uint64_t> Empty() const { return std::vector<uint64_t>(Cells(), kUnset); }

    /// Sets the grid cells the change covers to its value.
    void Paint(const BlockChange_t& c, std::vector<uint64_t>& cells, uint64_t& visited) const {
        const uint32_t at[3] = {c.x, c.y, c.z};
        const uint32_t size[3] = {c.sizeX, c.sizeY, c.sizeZ};
        size_t from[3], to[3];
        for (int axis = 0; axis < 3; ++axis) {
            const uint32_t extent = Extent(at[axis], size[axis]);
            if (extent == 0)
                return;
            from[axis] = Find(axis, at[axis]);
            to[axis] = Find(axis, at[axis] + extent);
        }
        for (size_t i = from[0]; i < to[0]; ++i)
            for (size_t j = from[1]; j < to[1]; ++j) {
                std::fill_n(cells.begin() + ptrdiff_t(Index(i, j, from[2])), to[2] - from[2], uint64_t(c.value));
                visited += to[2] - from[2];
            }
    }

    /// Replaces `list` with boxes of equal values that cover exactly the set grid cells: each
    /// box grows along z, then y, then x while the cells it would take hold its value.
    void Emit(std::vector<uint64_t>& cells, std::vector<BlockChange_t>& list, uint64_t& visited) const {
        list.clear();
        const size_t nx = Count(0), ny = Count(1), nz = Count(2);
        auto same = [&](size_t i, size_t j0, size_t j1, size_t k0, size_t k1, uint64_t value) {
            for (size_t j = j0; j < j1; ++j)
                for (size_t k = k0; k < k1; ++k) {
                    ++visited;
                    if (cells[Index(i, j, k)] != value)
                        return false;
                }
            return true;
        };
        for (size_t i = 0; i < nx; ++i)
            for (size_t j = 0; j < ny; ++j)
                for (size_t k = 0; k < nz; ++k) {
                    ++visited;
                    const uint64_t value = cells[Index(i, j, k)];
                    if (value == kUnset)
                        continue;
                    size_t k1 = k + 1, j1 = j + 1, i1 = i + 1;
                    while (k1 < nz && same(i, j, j + 1, k1, k1 + 1, value))
                        ++k1;
                    while (j1 < ny && same(i, j1, j1 + 1, k, k1, value))
                        ++j1;
                    while (i1 < nx && same(i1, j, j1, k, k1, value))
                        ++i1;
                    for (size_t x = i; x < i1; ++x)
                        for (size_t y = j; y < j1; ++y)
                            std::fill_n(cells.begin() + ptrdiff_t(Index(x, y, k)), k1 - k, kUnset);
                    list.push_back({uint32_t(value), uint8_t(edges_[0][i]), uint8_t(edges_[1][j]), uint8_t(edges_[2][k]),
                                    uint8_t(edges_[0][i1] - edges_[0][i]), uint8_t(edges_[1][j1] - edges_[1][j]),
                                    uint8_t(edges_[2][k1] - edges_[2][k])});
                }
    }

private:
    size_t Count(int axis) const { return edges_[axis].size() - 1; }
    size_t Find(int axis, uint32_t edge) const {
        return size_t(std::lower_bound(edges_[axis].begin(), edges_[axis].end(), edge) - edges_[axis].begin());
    }
    size_t Index(size_t i, size_t j, size_t k) const { return (i * Count(1) + j) * Count(2) + k; }

    std::vector<uint32_t> edges_[3];
};

/// Sorts the boxes by key, stably: a radix sort of one counting pass per coordinate, z first,
/// with the three counts taken in one walk over the boxes.
void SortByKey(BoxList& boxes, BoxList& scratch) {
    std::array<std::array<uint32_t, 256>, 3> starts{};
    for (const CellBox& box : boxes)
        for (int coord = 0; coord < 3; ++coord)
            ++starts[size_t(coord)][Axis(box.key, coord)];
    scratch.resize(boxes.size());
    for (int coord = 2; coord >= 0; --coord) {
        std::array<uint32_t, 256>& at = starts[size_t(coord)];
        uint32_t sum = 0;
        for (uint32_t& start : at)
            sum += std::exchange(start, sum);
        for (const CellBox& box : boxes)
            scratch[at[Axis(box.key, coord)]++] = box;
        boxes.swap(scratch);
    }
}

/// The cells of the records, one box per cell in key order; where records overlap, the later
/// one's value.
BoxList CellsOfLists(std::initializer_list<const std::vector<BlockChange_t>*> lists, uint64_t& visited) {
    BoxList cells, scratch;
    cells.reserve(CellsOf(lists));
    for (const std::vector<BlockChange_t>* list : lists)
        for (const BlockChange_t& change : *list) {
            // Most records of edits are single cells: they need no walk over a box.
            if (change.sizeX == 1 && change.sizeY == 1 && change.sizeZ == 1) {
                if (change.x < kPositionLimit && change.y < kPositionLimit && change.z < kPositionLimit)
                    cells.push_back({KeyOf(change.x, change.y, change.z), Box{change.value}});
                continue;
            }
            ForEachCell(change, [&](CellKey key, uint32_t value) { cells.push_back({key, Box{value}}); });
        }
    visited += cells.size();
    SortByKey(cells, scratch);
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i)
        if (i + 1 == cells.size() || cells[i + 1].key != cells[i].key)
            cells[kept++] = cells[i];
    cells.resize(kept);
    return cells;
}

/// A box taken into its neighbour: its size is 0 until RemoveJoined drops it. It equals no box.
bool IsJoined(const CellBox& box) { return box.box.size[0] == 0; }

void RemoveJoined(BoxList& boxes) { std::erase_if(boxes, IsJoined); }

/// Where a search for neighbours stands in boxes in key order: the first box at or after
/// `key`. The keys searched for must grow from one call to the next. The search gallops: with
/// most searches skipped (KeyFilter), the next box sought often lies dozens of boxes ahead.
const CellBox* SeekForward(const BoxList& boxes, size_t& at, CellKey key) {
    if (at < boxes.size() && boxes[at].key < key) {
        // boxes[at] is below the key; find a step past it, then the first box at or after it.
        size_t step = 1;
        while (at + step < boxes.size() && boxes[at + step].key < key) {
            at += step;
            step *= 2;
        }
        const auto end = boxes.begin() + ptrdiff_t(std::min(at + step, boxes.size()));
        at = size_t(std::lower_bound(boxes.begin() + ptrdiff_t(at) + 1, end, key,
                                     [](const CellBox& box, CellKey k) { return box.key < k; }) -
                    boxes.begin());
    }
    return at < boxes.size() && boxes[at].key == key ? &boxes[at] : nullptr;
}

/// The keys of a list's boxes hashed into a bit set. Most boxes of scattered edits have no box
/// where a merge looks for their neighbour: a clear bit says so at once, where the search would
/// step through the list to find out (a search skipped only leaves its position behind, and the
/// next one catches up). A set bit may be another key's: the search settles it. Boxes only go
/// during a compaction, never come, so the set made at its start holds throughout.
class KeyFilter {
public:
    explicit KeyFilter(const BoxList& boxes)
        : shift_(32 - std::clamp(int(std::bit_width(boxes.size())) + 5, 6, kMaxBits)) {
        std::fill_n(words_.begin(), (size_t(1) << (32 - shift_)) / 64, uint64_t(0));
        for (const CellBox& box : boxes) {
            const uint32_t bit = Bit(box.key);
            words_[bit >> 6] |= uint64_t(1) << (bit & 63);
        }
    }
    bool MayHold(CellKey key) const {
        const uint32_t bit = Bit(key);
        return (words_[bit >> 6] >> (bit & 63) & 1) != 0;
    }

private:
    static constexpr int kMaxBits = 17; // 16 KiB: a quarter full at the largest cell lists
    uint32_t Bit(CellKey key) const { return (key * 0x9E3779B1u) >> shift_; }

    int shift_;
    std::array<uint64_t, (size_t(1) << kMaxBits) / 64> words_; // only the first bits are used
};

/// Doubles boxes along `axis` with an equal neighbour, only where the box's position is a
/// multiple of twice its size: one sweep in key order per size, from single cells up (the
/// boxes come as single cells along the axis), until a size joins nothing. The neighbours of
/// one sweep lie at one distance, so one forward search finds them all. Past the first size
/// only the boxes the sweep before doubled have the size a sweep joins: the sweep visits those.
void MergeAligned(BoxList& boxes, const KeyFilter& filter, int axis) {
    const CellKey unit = Advance(0, axis, 1);
    bool any = false;
    // A box of another size along the axis in the first sweep: every sweep visits every box.
    bool singleCells = true;
    std::vector<size_t> doubled, doubledNow;
    for (uint32_t size = 1; size <= 64; size *= 2) {
        bool joined = false;
        size_t at = 0;
        doubledNow.clear();
        const auto visit = [&](size_t i) {
            CellBox& box = boxes[i];
            // Tested all at once, not one after another: whether a box's position is aligned is
            // as good as a coin toss, which a branch on it mispredicts half the time.
            if (!(!IsJoined(box) & (box.box.size[axis] == size) & ((Axis(box.key, axis) & (2 * size - 1)) == 0) &
                  filter.MayHold(box.key + size * unit)))
                return;
            const CellBox* next = SeekForward(boxes, at, box.key + size * unit);
            if (next && next->box == box.box) {
                box.box.size[axis] = uint8_t(2 * size);
                boxes[at].box.size[0] = 0;
                joined = true;
                doubledNow.push_back(i);
            }
        };
        if (size == 1 || !singleCells) {
            for (size_t i = 0; i < boxes.size(); ++i) {
                if (size == 1 && !IsJoined(boxes[i]) && boxes[i].box.size[axis] != 1)
                    singleCells = false;
                visit(i);
            }
        } else {
            for (size_t i : doubled)
                visit(i);
        }
        if (!joined)
            break;
        any = true;
        doubled.swap(doubledNow);
    }
    // Most lists of scattered edits join nothing: they keep their boxes as they are.
    if (any)
        RemoveJoined(boxes);
}

/// The place of the box with `key` in boxes in key order, or the list's size when none has it.
size_t FindBox(const BoxList& boxes, CellKey key) {
    const auto it = std::lower_bound(boxes.begin(), boxes.end(), key, [](const CellBox& box, CellKey k) { return box.key < k; });
    return it != boxes.end() && it->key == key ? size_t(it - boxes.begin()) : boxes.size();
}

/// Doubles boxes along `axis` with an equal neighbour wherever they stand: sweeps in key order,
/// each box looking once at the cell after its end, until a sweep joins nothing. Boxes of one
/// size seek their neighbours at one distance: one forward search per size finds them. A box
/// that joined nothing in a sweep joins nothing in the next unless it or its neighbour doubled
/// in between, so past the first sweep only the doubled boxes and the box before each of them
/// (at the distance of its new size) are visited.
void MergeNeighbours(BoxList& boxes, const KeyFilter& filter, int axis) {
    const CellKey unit = Advance(0, axis, 1);
    std::vector<size_t> visits;
    std::vector<CellKey> doubled;
    for (bool first = true, joined = true; joined; first = false) {
        joined = false;
        doubled.clear();
        std::array<size_t, 8> at{}; // by the size's power of two
        const auto visit = [&](CellBox& box) {
            const uint32_t size = box.box.size[axis];
            if (!(!IsJoined(box) & (2 * size <= 128) & filter.MayHold(box.key + size * unit)))
                return;
            size_t& search = at[size_t(std::countr_zero(size))];
            const CellBox* next = SeekForward(boxes, search, box.key + size * unit);
            if (next && next->box == box.box) {
                box.box.size[axis] = uint8_t(2 * size);
                boxes[search].box.size[0] = 0;
                joined = true;
                doubled.push_back(box.key);
            }
        };
        if (first) {
            for (CellBox& box : boxes)
                visit(box);
        } else {
            for (size_t i : visits)
                visit(boxes[i]);
        }
        if (!joined)
            break;
        RemoveJoined(boxes);
        // A doubled box is never taken in the same sweep: a box is taken only before its own visit.
        visits.clear();
        for (CellKey key : doubled) {
            const size_t i = FindBox(boxes, key);
            visits.push_back(i);
            const uint32_t size = boxes[i].box.size[axis];
            if (Axis(key, axis) < size)
                continue;
            const size_t before = FindBox(boxes, key - size * unit);
            if (before < boxes.size())
                visits.push_back(before);
        }
        std::sort(visits.begin(), visits.end());
        visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
    }
}

/// What NormalizeChunkChanges does for one section of a chunk with phase copies, on the grid
/// of the box edges of the section's lists.
void NormalizeOnGrid(TerrainRecords::ChunkContainer_t& chunk, int32_t section) {
    std::vector<BlockChange_t>& base = chunk.baseSlices[size_t(section)].changes;
    EdgeGrid grid;
    grid.Add(base);
    for (auto& entry : chunk.phaseCopies)
        grid.Add(entry.second.sections[size_t(section)].phaseOnlyChanges);
    grid.Finish();
    uint64_t visited = 0;
    // Copy index -> the last change of each grid cell in that copy.
    std::map<uint64_t, std::vector<uint64_t>> perCopy;
    for (auto& [index, copy] : chunk.phaseCopies) {
        std::vector<uint64_t>& cells = perCopy.emplace(index, grid.Empty()).first->second;
        std::vector<BlockChange_t>& own = copy.sections[size_t(section)].phaseOnlyChanges;
        for (const std::vector<BlockChange_t>* list : {&base, &own})
            for (const BlockChange_t& change : *list)
                grid.Paint(change, cells, visited);
        own.clear();
    }
    base.clear();
    std::vector<uint64_t> common = grid.Empty();
    for (size_t cell = 0; cell < common.size(); ++cell) {
        const uint64_t first = perCopy.begin()->second[cell];
        const bool everywhere = first != EdgeGrid::kUnset && std::all_of(perCopy.begin(), perCopy.end(), [&](const auto& e) {
                                    return e.second[cell] == first;
                                });
        if (!everywhere)
            continue;
        common[cell] = first;
        for (auto& [index, cells] : perCopy)
            cells[cell] = EdgeGrid::kUnset;
    }
    visited += common.size() * perCopy.size();
    grid.Emit(common, base, visited);
    for (auto& [index, copy] : chunk.phaseCopies) {
        grid.Emit(perCopy[index], copy.sections[size_t(section)].phaseOnlyChanges, visited);
        TerrainRecords::CompactChangeList(copy.sections[size_t(section)].allChanges);
    }
    gCellsVisited.fetch_add(visited, std::memory_order_relaxed);
}

/// Replaces `list` with the boxes of `cells` (single cells in key order) merged: each axis
/// swept in order for aligned pairs, then for any neighbours.
void Compact(BoxList& cells, std::vector<BlockChange_t>& list) {
    const KeyFilter filter(cells);
    // A single cell with no cell beside it on any of its six sides takes no part in any join:
    // nothing lies where it would grow, and a box that would take it would hold the cell beside
    // it. The sweeps go over the others only; the lone cells rejoin them in key order after.
    BoxList lone;
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const CellBox cell = cells[i];
        bool alone = cell.box.size[0] == 1 && cell.box.size[1] == 1 && cell.box.size[2] == 1;
        // Along z the neighbours are the boxes before and after it in key order.
        alone &= !(i > 0 && cells[i - 1].key == cell.key - 1) && !(i + 1 < cells.size() && cells[i + 1].key == cell.key + 1);
        for (int axis = 0; axis < 2; ++axis) {
            const CellKey unit = Advance(0, axis, 1);
            alone &= !filter.MayHold(cell.key + unit) && (Axis(cell.key, axis) == 0 || !filter.MayHold(cell.key - unit));
        }
        if (alone)
            lone.push_back(cell);
        else
            cells[kept++] = cell;
    }
    cells.resize(kept);
    for (int axis = 0; axis < 3; ++axis)
        MergeAligned(cells, filter, axis);
    for (int axis = 0; axis < 3; ++axis)
        MergeNeighbours(cells, filter, axis);
    list.clear();
    list.reserve(cells.size() + lone.size());
    auto joined = cells.begin(), alone = lone.begin();
    while (joined != cells.end() || alone != lone.end()) {
        const bool takeJoined = alone == lone.end() || (joined != cells.end() && joined->key < alone->key);
        const CellBox& cell = takeJoined ? *joined++ : *alone++;
        list.push_back(ToChange(cell.key, cell.box));
    }
}

} // namespace

uint64_t ChunkChanges::GetCellsVisited() { return gCellsVisited.load(std::memory_order_relaxed); }

void TerrainRecords::CompactChangeList(std::vector<BlockChange_t>& list) {
    uint64_t visited = 0;
    if (CellsOf({&list}) > kCellBudget) {
        EdgeGrid grid;
        grid.Add(list);
        grid.Finish();
        std::vector<uint64_t> cells = grid.Empty();
        for (const BlockChange_t& change : list)
            grid.Paint(change, cells, visited);
        grid.Emit(cells, list, visited);
        gCellsVisited.fetch_add(visited, std::memory_order_relaxed);
        return;
    }
    BoxList cells = CellsOfLists({&list}, visited);
    gCellsVisited.fetch_add(visited, std::memory_order_relaxed);
    Compact(cells, list);
}

namespace {

/// The normalisation itself (Terrain::NormalizeChunkChanges says what it does).
void NormalizeChangeLists(TerrainRecords::ChunkContainer_t& chunk) {
    const size_t copies = chunk.phaseCopies.size();
    for (int32_t i = 0; i < TerrainRecords::kSectionCount; ++i) {
        std::vector<BlockChange_t>& base = chunk.baseSlices[size_t(i)].changes;
        if (copies == 0) {
            TerrainRecords::CompactChangeList(base);
            continue;
        }
        uint64_t volume = CellsOf({&base});
        for (auto& entry : chunk.phaseCopies)
            volume += CellsOf({&entry.second.sections[size_t(i)].phaseOnlyChanges});
        if (volume > kCellBudget) {
            NormalizeOnGrid(chunk, i);
            continue;
        }
        // Per copy (by index), its cells: the base's changes, then its own.
        uint64_t visited = 0;
        std::vector<std::pair<uint64_t, BoxList>> cells;
        for (auto& [index, copy] : chunk.phaseCopies) {
            std::vector<BlockChange_t>& own = copy.sections[size_t(i)].phaseOnlyChanges;
            cells.emplace_back(index, CellsOfLists({&base, &own}, visited));
            own.clear();
        }
        base.clear();
        gCellsVisited.fetch_add(visited, std::memory_order_relaxed);
        // One walk over every copy's cells in key order: a cell every copy changes alike is
        // common, any other stays with each copy that changes it.
        std::map<uint64_t, BoxList> perCopy;
        BoxList common;
        std::vector<size_t> at(cells.size(), 0);
        // A single copy changes every cell it changes alike everywhere: all its cells are common.
        if (cells.size() == 1)
            common.swap(cells[0].second);
        while (cells.size() > 1) {
            CellKey key = ~CellKey(0);
            for (size_t c = 0; c < cells.size(); ++c)
                if (at[c] < cells[c].second.size())
                    key = std::min(key, cells[c].second[at[c]].key);
            if (key == ~CellKey(0))
                break;
            size_t having = 0;
            const Box* first = nullptr;
            bool alike = true;
            for (size_t c = 0; c < cells.size(); ++c) {
                if (at[c] >= cells[c].second.size() || cells[c].second[at[c]].key != key)
                    continue;
                const Box& box = cells[c].second[at[c]].box;
                alike = alike && (!first || box == *first);
                first = first ? first : &box;
                ++having;
            }
            const bool everywhere = having == copies && alike;
            if (everywhere)
                common.push_back({key, *first});
            for (size_t c = 0; c < cells.size(); ++c) {
                if (at[c] >= cells[c].second.size() || cells[c].second[at[c]].key != key)
                    continue;
                if (!everywhere)
                    perCopy[cells[c].first].push_back(cells[c].second[at[c]]);
                ++at[c];
            }
        }
        Compact(common, base);
        for (auto& [index, copy] : chunk.phaseCopies) {
            TerrainRecords::Section_t& section = copy.sections[size_t(i)];
            Compact(perCopy[index], section.phaseOnlyChanges);
            TerrainRecords::CompactChangeList(section.allChanges);
        }
    }
}

/// A fingerprint of every change list of the chunk (base slices, and each phase copy's own and
/// complete lists), never 0: one pass over the records, far cheaper than normalising them. It
/// lives in memory only, beside the lists it was taken of.
uint64_t ChangeFingerprint(const TerrainRecords::ChunkContainer_t& chunk) {
    auto mixInto = [](uint64_t& h, uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    };
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&](uint64_t v) { mixInto(h, v); };
    auto record = [&](uint64_t& lane, const BlockChange_t& c) {
        mixInto(lane, c.value);
        mixInto(lane, uint64_t(c.x) | uint64_t(c.y) << 8 | uint64_t(c.z) << 16 | uint64_t(c.sizeX) << 24 |
                          uint64_t(c.sizeY) << 32 | uint64_t(c.sizeZ) << 40);
    };
    auto list = [&](const std::vector<BlockChange_t>& changes) {
        mix(changes.size());
        // Four lanes of records, so that the multiplications of neighbouring records overlap.
        uint64_t lanes[4] = {h, h + 1, h + 2, h + 3};
        size_t i = 0;
        for (; i + 4 <= changes.size(); i += 4)
            for (size_t k = 0; k < 4; ++k)
                record(lanes[k], changes[i + k]);
        for (; i < changes.size(); ++i)
            record(lanes[0], changes[i]);
        for (uint64_t lane : lanes)
            mix(lane);
    };
    for (const TerrainRecords::BaseSlice_t& slice : chunk.baseSlices)
        list(slice.changes);
    mix(chunk.phaseCopies.size());
    for (const auto& [index, copy] : chunk.phaseCopies) {
        mix(index);
        for (const TerrainRecords::Section_t& section : copy.sections) {
            list(section.phaseOnlyChanges);
            list(section.allChanges);
        }
    }
    return h | 1;
}

} // namespace

void TerrainRecords::NormalizeChunkChanges(ChunkContainer_t& chunk) {
    // An unchanged chunk (most of them at each periodic save) keeps its normal form.
    if (chunk.normalizedChanges != 0 && chunk.normalizedChanges == ChangeFingerprint(chunk))
        return;
    NormalizeChangeLists(chunk);
    chunk.normalizedChanges = ChangeFingerprint(chunk);
}

