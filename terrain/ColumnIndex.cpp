// The column index of a phase copy: per cell column the free spans and what its levels touch
// (liquids, model collision boxes), brought up to date one cell at a time after an edit.
#include <algorithm>
#include <span>

#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainSection.h"

namespace {

using ColumnSpan_t = Terrain::ColumnSpan_t;
using ColumnEntry_t = Terrain::ColumnEntry_t;
using ContactRecord_t = Terrain::ContactRecord_t;

// A cell is 0.5 world units high, so a level is 0.03125. Levels are numbered through the whole
// column: level 5 of cell y 3 is 3 * 16 + 5 = 53.
constexpr uint32_t kLevelsPerCell = 16;
constexpr uint64_t kStateInline = 1ull << 16;

// Set when the two collision states disagree on whether they cover the level.
constexpr uint32_t kFlagStatesDiffer = 0x2;
constexpr uint32_t kFlagSecondState = 0x4;
constexpr uint32_t kFacesFirst = 0xF0;
// A first-state face 0x20 becomes 0x200 for the second state.
constexpr uint32_t kFacesShift = 4; // first-state faces to second-state faces

/// The first element whose `high` reaches `level`.
template <class T>
typename std::vector<T>::iterator FirstReaching(std::vector<T>& v, uint32_t level) {
    // Relies on the elements being sorted and disjoint, so that `high` ascends. The result may lie
    // wholly above `level`; callers must still check its `low`.
    return std::lower_bound(v.begin(), v.end(), level, [](const T& e, uint32_t l) { return e.high < l; });
}
template <class T>
typename std::vector<T>::const_iterator FirstReaching(const std::vector<T>& v, uint32_t level) {
    return std::lower_bound(v.begin(), v.end(), level, [](const T& e, uint32_t l) { return e.high < l; });
}

template <class T>
typename std::span<const T>::iterator FirstReaching(std::span<const T> v, uint32_t level) {
    return std::lower_bound(v.begin(), v.end(), level, [](const T& e, uint32_t l) { return e.high < l; });
}

template <class T>
std::vector<T> CopyInRange(std::span<const T> v, uint32_t lo, uint32_t hi) {
    if (hi < lo)
        return {};
    std::vector<T> out;
    // Elements that overlap the range are copied whole, not clipped: asking for 5 to 25 of the
    // spans 0-10 and 20-40 returns both unchanged.
    for (auto it = FirstReaching(v, lo); it != v.end() && it->low <= hi; ++it)
        out.push_back(*it);
    return out;
}

/// Moves the records' dy from the cell of level `from` to the cell of level `to`.
void Rebase(std::vector<ContactRecord_t>& records, uint32_t from, uint32_t to) {
    // A record's dy counts from the model's anchor to the cell of its entry's lowest level, so it
    // must follow whenever `low` crosses a cell border. From level 47 (cell 2) to 48 (cell 3) a dy
    // of 0 becomes 1; within one cell nothing changes.
    const int32_t shift = int32_t(to / kLevelsPerCell) - int32_t(from / kLevelsPerCell);
    if (shift == 0)
        return;
    for (ContactRecord_t& record : records)
        record.dy = uint8_t(record.dy + shift);
}

/// Whether the entry carries the marker and the records given for `level` (dy of its cell).
bool SameData(const ColumnEntry_t& entry, uint32_t marker, const std::vector<ContactRecord_t>& records,
              uint32_t level) {
    if (entry.liquidMarker != marker || entry.records.size() != records.size())
        return false;
    // Brings the given records to the cell of the entry's `low` before comparing. For an entry
    // from level 10 (cell 0) and level 20 (cell 1) the shift is 255, which in eight bits is -1, so
    // a given dy of 1 matches a stored 0. Records are compared in order, so the same set in
    // another order counts as different.
    const uint8_t shift = uint8_t(entry.low / kLevelsPerCell - level / kLevelsPerCell);
    for (size_t i = 0; i < records.size(); ++i) {
        ContactRecord_t moved = records[i];
        moved.dy = uint8_t(moved.dy + shift);
        if (!(moved == entry.records[i]))
            return false;
    }
    return true;
}

/// Removes one level from the entry at `it`, which holds it; the part above a split keeps the
/// old data with its dy moved to its own first cell.
void CutLevel(std::vector<ColumnEntry_t>& entries, std::vector<ColumnEntry_t>::iterator it, uint32_t level) {
    if (it->low == it->high) {
        entries.erase(it);
    } else if (level == it->low) {
        // The records move only if level + 1 starts a new cell.
        Rebase(it->records, level, level + 1);
        it->low = level + 1;
    } else if (level == it->high) {
        it->high = level - 1;
    } else {
        // The copy must be made before `high` is shortened. Cutting level 40 from 16-47 leaves
        // 16-39 and 41-47, and the upper part's dy grows by one since 41 lies in cell 2 and 16 in
        // cell 1.
        ColumnEntry_t upper{level + 1, it->high, it->liquidMarker, it->records};
        Rebase(upper.records, it->low, level + 1);
        it->high = level - 1;
        entries.insert(it + 1, std::move(upper));
    }
}

struct FloatBox {
    float cx, cy, cz;
    float ex, ey, ez;
};

FloatBox Centred(const Terrain::ModelDesc_t::CollisionBox_t& box) {
    // `first` is the high corner and `second` the low one; swapped, the half extents would come
    // out negative and the overlap tests would fail.
    const VECTOR3<float>& high = box.first;
    const VECTOR3<float>& low = box.second;
    return {(high.x + low.x) * 0.5f, (high.y + low.y) * 0.5f, (high.z + low.z) * 0.5f,
            (high.x - low.x) * 0.5f, (high.y - low.y) * 0.5f, (high.z - low.z) * 0.5f};
}

/// What the boxes of one collision state do at one level of a cell: whether they cover it and
/// which of the cell's faces (0x10 to 0x80) they touch.
struct StateContact {
    bool covers = false;
    uint32_t faces = 0;
};

/// `lowX`, `lowZ`: the cell's low corner relative to the anchor cell's (world units); `h` the
/// level's centre height.
StateContact TestBoxes(const std::vector<Terrain::ModelDesc_t::CollisionBox_t>& boxes, float lowX, float lowZ,
                       float h) {
    StateContact out;
    // The centre of the cell, which is 0.5 wide.
    const float xc = lowX + 0.25f, zc = lowZ + 0.25f;
    for (const auto& raw : boxes) {
        if (raw.disabled)
            continue;
        const FloatBox b = Centred(raw);
        // 0.015625 is half a level's height. The comparison is strict, so a box from height 0 to
        // 0.03125 meets the first level but not the second, which it merely touches.
        if (!(std::abs(b.cy - h) < b.ey + 0.015625f))
            continue;
        // 0.24 instead of the cell's half width 0.25 means a box must reach more than 0.01 into
        // the cell to cover it. A covering box reports no faces itself, though another box of the
        // same state still may.
        if (std::abs(b.cx - xc) < b.ex + 0.24f && std::abs(b.cz - zc) < b.ez + 0.24f) {
            out.covers = true;
            continue;
        }
        const bool alongZ = std::abs(b.cz - zc) < b.ez + 0.25f;
        const bool alongX = std::abs(b.cx - xc) < b.ex + 0.25f;
        // True when the face's plane lies within the box widened by 0.01. With `lowX` 0, a box
        // from x -0.5 to 0 does not cover the cell (0.5 is not below 0.49) but touches its low x
        // face (0.25 is below 0.26).
        if (alongZ && std::abs(b.cx - lowX) < b.ex + 0.01f)
            out.faces |= 0x10;
        if (alongZ && std::abs(b.cx - (lowX + 0.5f)) < b.ex + 0.01f)
            out.faces |= 0x20;
        if (alongX && std::abs(b.cz - lowZ) < b.ez + 0.01f)
            out.faces |= 0x40;
        if (alongX && std::abs(b.cz - (lowZ + 0.5f)) < b.ez + 0.01f)
            out.faces |= 0x80;
    }
    return out;
}

} // namespace

// --- one column ---

void TerrainRecords::SetColumnLevelFree(std::vector<ColumnSpan_t>& spans, uint32_t level, bool free) {
    // Keeps the spans sorted, disjoint and never adjacent, provided they come in that way; the
    // binary search depends on the order.
    auto it = FirstReaching(spans, level);
    if (it != spans.end() && it->low <= level) {
        if (free)
            return;
        if (it->low == it->high) {
            spans.erase(it);
        } else if (level == it->low) {
            it->low = level + 1;
        } else if (level == it->high) {
            it->high = level - 1;
        } else {
            // Taking level 4 out of 0-10 leaves 0-3 and 5-10. The upper part is built first, while
            // `high` still has its old value.
            const ColumnSpan_t upper{level + 1, it->high};
            it->high = level - 1;
            spans.insert(it + 1, upper);
        }
        return;
    }
    if (!free)
        return;
    // `it` is now the first span above the level, so only it and the span before it can be
    // neighbours. Freeing level 4 between 0-3 and 5-10 joins both into 0-10.
    const bool joinsBelow = it != spans.begin() && std::prev(it)->high + 1 == level;
    const bool joinsAbove = it != spans.end() && it->low == level + 1;
    if (joinsBelow && joinsAbove) {
        std::prev(it)->high = it->high;
        spans.erase(it);
    } else if (joinsBelow) {
        std::prev(it)->high = level;
    } else if (joinsAbove) {
        it->low = level;
    } else {
        spans.insert(it, ColumnSpan_t{level, level});
    }
}

void TerrainRecords::SetColumnLevelEntry(std::vector<ColumnEntry_t>& entries, uint32_t level, uint32_t marker,
                                         const std::vector<ContactRecord_t>& records) {
    // A level without a liquid marker and without any record flag gets no entry. Records with zero
    // flags are still stored when something else at the level has data.
    const bool hasData =
        marker != 0 || std::any_of(records.begin(), records.end(), [](const ContactRecord_t& r) { return r.flags != 0; });
    auto it = FirstReaching(entries, level);
    if (it != entries.end() && it->low <= level) {
        // Must come before the changes below: rewriting an unchanged level would split a longer
        // entry for nothing.
        if (SameData(*it, marker, records, level))
            return;
        if (!hasData) {
            CutLevel(entries, it, level);
            return;
        }
        // Replacing a level does not try to merge with the neighbours, so touching entries can
        // hold equal data; readers must not assume that an entry reaches as far as its data does.
        if (it->low == it->high) {
            it->liquidMarker = marker;
            it->records = records;
            return;
        }
        const ColumnEntry_t own{level, level, marker, records};
        if (level == it->low) {
            Rebase(it->records, level, level + 1);
            it->low = level + 1;
            entries.insert(it, own);
        } else if (level == it->high) {
            it->high = level - 1;
            entries.insert(it + 1, own);
        } else {
            // Copied before `high` changes, and rebased from the old `low`, which is the level its
            // dy values refer to.
            ColumnEntry_t upper{level + 1, it->high, it->liquidMarker, it->records};
            Rebase(upper.records, it->low, level + 1);
            it->high = level - 1;
            // An index instead of the iterator, because the first insertion may reallocate the
            // vector and invalidate `it`.
            const size_t at = size_t(it - entries.begin()) + 1;
            entries.insert(entries.begin() + ptrdiff_t(at), own);
            entries.insert(entries.begin() + ptrdiff_t(at + 1), std::move(upper));
        }
        return;
    }
    if (!hasData)
        return;
    // Touching is not enough to join, unlike with free spans: marker and records must match too,
    // once dy is brought to a common cell.
    const bool joinsBelow = it != entries.begin() && std::prev(it)->high + 1 == level &&
                            SameData(*std::prev(it), marker, records, level);
    const bool joinsAbove = it != entries.end() && it->low == level + 1 && SameData(*it, marker, records, level);
    if (joinsBelow && joinsAbove) {
        // The lower entry's `low` stays, so its records remain correct without a rebase.
        std::prev(it)->high = it->high;
        entries.erase(it);
    } else if (joinsBelow) {
        std::prev(it)->high = level;
    } else if (joinsAbove) {
        // The entry now starts lower, so its dy has to follow: extending from level 48 down to 47
        // lowers it by one.
        Rebase(it->records, it->low, level);
        it->low = level;
    } else {
        entries.insert(it, ColumnEntry_t{level, level, marker, records});
    }
}

// --- one cell ---

void Terrain::PhaseChunkContainer_t::UpdateColumnIndexAtCell(const Terrain& terrain, uint16_t x, uint16_t y,
                                                             uint16_t z, BlockDataType value,
                                                             std::span<const ModelIndexEntry_t> references) {
    // `x` and `z` are cells within the chunk; the chunk key is doubled to get cells before adding
    // them.
    const Cell_t cell = terrain.WrapCell({2 * key.x + x, int64_t(y), 2 * key.y + z});
    std::vector<ColumnModel_t> models;
    models.reserve(references.size());
    for (const ModelIndexEntry_t& reference : references) {
        // An inline (column) model never has an item, so it takes no part.
        if (reference.anchor & 0x80000000u)
            continue;
        const TerrainModelPosition_t position =
            terrain.GetModelPositionOfCell(reference.anchor, reference.modelIndexByte, cell);
        // Models absent from the snapshot are left out of the index. The pointers stored here go
        // into the snapshot, which must not change until UpdateColumnLevels returns.
        auto found = modelsSnapshot.find(position);
        if (found != modelsSnapshot.end())
            models.push_back({&found->second, Cell_t{position.x, position.y, position.z}});
    }
    UpdateColumnLevels(terrain, x, y, z, value, models);
}

void Terrain::PhaseChunkContainer_t::UpdateColumnIndexFromSection(const Terrain& terrain, const Section_t& section,
                                                                 LocalCell_t local, uint16_t y, BlockDataType value) {
    std::vector<ModelIndexEntry_t> references;
    // A cell can be referenced by several models, so the whole range for it is gathered.
    auto [begin, end] = section.modelIndex.equal_range(local);
    for (auto it = begin; it != end; ++it)
        references.push_back(it->second);
    UpdateColumnIndexAtCell(terrain, local.x, y, local.z, value, references);
}

void Terrain::PhaseChunkContainer_t::UpdateColumnLevels(const Terrain& terrain, uint16_t x, uint16_t y, uint16_t z,
                                                        BlockDataType value, std::span<const ColumnModel_t> models) {
    // GetColumnSpansInRange, GetColumnEntriesInRange and FindColumnSpan use the same formula; the
    // layouts must stay equal.
    const size_t column = size_t(x) * 128 + z;
    // The edits are made on copies and assigned once at the end, after all 16 levels are done.
    std::vector<ColumnSpan_t> spans = walkableSpans.Copy(column);
    std::vector<ColumnEntry_t> entries = liquidSpans.Copy(column);
    const uint32_t filled = TerrainRecords::FilledLevels(value);
    // The low bit keeps a liquid's marker non-zero even when its low bits are 0, because 0 means
    // no liquid. Low bits of 5 give 0x5001.
    const uint32_t marker =
        TerrainBlock::GetKind(value) == TerrainBlock::KindLiquid ? (TerrainBlock::GetLowBits(value) << 12) | 1 : 0;
    const uint32_t base = uint32_t(y) * kLevelsPerCell;

    struct Taking {
        const ModelDesc_t* desc;
        float lowX, lowZ, heightBase;
        ContactRecord_t record;
        bool secondState; // a model that can be activated has a second collision state
    };
    std::vector<Taking> taking;
    const Cell_t cell = terrain.WrapCell({2 * key.x + x, int64_t(y), 2 * key.y + z});
    for (const ColumnModel_t& model : models) {
        const ModelDesc_t& desc = *model.desc;
        // Only models with an item and without the inline bit can block a level or leave a record.
        if (!desc.item || (desc.state & kStateInline))
            continue;
        // The horizontal difference goes through the terrain so that a model lying across the wrap
        // edge gets a small offset; the vertical one is a plain subtraction.
        const VECTOR2<int64_t> d = terrain.GetCellDifference2D({model.anchor.x, model.anchor.z}, {cell.x, cell.z});
        const int64_t dy = cell.y - model.anchor.y;
        const VECTOR3<int64_t> footprint = desc.GetFootprint();
        ContactRecord_t record;
        record.dx = uint8_t(d.x);
        record.dy = uint8_t(dy);
        record.dz = uint8_t(d.y);
        record.sizeX = uint8_t(footprint.x);
        record.sizeY = uint8_t(footprint.y);
        record.sizeZ = uint8_t(footprint.z);
        // The type is tested first, since the cast is valid only for an ItemModel.
        const bool activatable = desc.item->GetType() == Item::TypeModel &&
                                 static_cast<const ItemModel&>(*desc.item).activationFlags != 0;
        taking.push_back({&desc, float(d.x) * 0.5f, float(d.y) * 0.5f, float(dy) * 0.5f, record, activatable});
    }

    std::vector<ContactRecord_t> records;
    for (uint32_t i = 0; i < kLevelsPerCell; ++i) {
        bool covered = false;
        records.clear();
        for (const Taking& model : taking) {
            const ModelDesc_t& desc = *model.desc;
            // The centre of level i above the anchor cell's floor: with dy 1 and i 3 it is 0.5 +
            // 0.09375 + 0.015625 = 0.609375.
            const float h = model.heightBase + float(i) * 0.03125f + 0.015625f;
            // A model without custom collision covers the whole cell and touches no faces; the
            // second state below starts from the same default.
            StateContact first{true, 0};
            if (desc.customCollision[ModelDesc_t::kViewPlaced])
                first = TestBoxes(desc.collisionBoxes[ModelDesc_t::kViewPlaced], model.lowX, model.lowZ, h);
            ContactRecord_t record = model.record;
            record.flags = first.faces;
            bool secondCovers = first.covers;
            if (model.secondState) {
                StateContact second{true, 0};
                if (desc.customCollision[ModelDesc_t::kViewToggled])
                    second = TestBoxes(desc.collisionBoxes[ModelDesc_t::kViewToggled], model.lowX, model.lowZ, h);
                secondCovers = second.covers;
                record.flags |= (second.faces << kFacesShift) | kFlagSecondState;
            } else {
                // With a single state its faces are repeated in the second state's bits, so 0x10
                // becomes 0x110 and a reader can take either set without checking for a second
                // state.
                record.flags |= (first.faces & kFacesFirst) << kFacesShift;
            }
            if (first.covers != secondCovers)
                record.flags |= kFlagStatesDiffer;
            // Free levels follow the placed state alone. That the toggled state differs is visible
            // only in the record's flags.
            covered = covered || first.covers;
            records.push_back(record);
        }
        const uint32_t level = base + i;
        // The block itself fills the lowest `filled` levels: with 8, levels 0 to 7 are blocked and
        // 8 to 15 are free unless a model covers them.
        TerrainRecords::SetColumnLevelFree(spans, level, !covered && i >= filled);
        TerrainRecords::SetColumnLevelEntry(entries, level, marker, records);
    }
    walkableSpans.Assign(column, std::move(spans));
    liquidSpans.Assign(column, std::move(entries));
}

// --- queries ---

std::vector<Terrain::ColumnSpan_t> Terrain::PhaseChunkContainer_t::GetColumnSpansInRange(uint16_t x, uint16_t z,
                                                                                        uint32_t lo,
                                                                                        uint32_t hi) const {
    return CopyInRange(walkableSpans[size_t(x) * 128 + z], lo, hi);
}

std::vector<Terrain::ColumnEntry_t> Terrain::PhaseChunkContainer_t::GetColumnEntriesInRange(uint16_t x, uint16_t z,
                                                                                           uint32_t lo,
                                                                                           uint32_t hi) const {
    return CopyInRange(liquidSpans[size_t(x) * 128 + z], lo, hi);
}

std::optional<Terrain::ColumnSpan_t> Terrain::PhaseChunkContainer_t::FindColumnSpan(uint16_t x, uint16_t z,
                                                                                   uint32_t level) const {
    const std::span<const ColumnSpan_t> spans = walkableSpans[size_t(x) * 128 + z];
    auto it = FirstReaching(spans, level);
    // With spans 0-3 and 8-20, level 5 finds 8-20, whose `low` lies above it, so the level is not
    // free and there is no result.
    if (it == spans.end() || it->low > level)
        return std::nullopt;
    return *it;
}
