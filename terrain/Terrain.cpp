/*
 * Turns world positions and cells into wrapped chunk, section and model keys, and reads or edits
 * the model data filed under them. An index entry does not name its model: its packed anchor holds
 * the way back to the model's origin, so lookups and removals both resolve it through
 * GetModelPositionOfCell. Removing a model from a generation buffer has to keep three things in
 * step, namely the model map, the index entries and the model bit of each cell, in the section
 * itself and in the buffer of the section below. A model's raw bytes are parsed into records when
 * its description is built.
 */
#include "terrain/Terrain.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/NetworkBuffer.h"
#include "items/ItemHandle.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGlobals.h"

// The deletion every terrain handle uses (terrain/TerrainHandle.h).
template <> void detail::DeleteShared<Terrain>(Terrain* terrain) noexcept { delete terrain; }

namespace {

// Flag bits of an index entry's anchor. With the column bit set, bits 0-7 hold the cell's height
// above the model's base, bits 8-19 state bits and bits 20-27 the column's height minus one.
// Without it, bits 16-23, 8-15 and 0-7 hold the cell's x, y and z offsets from the model's origin.
// The keep bit lies outside these fields in both layouts.
constexpr uint32_t kColumnModelAnchor = 0x80000000;
constexpr uint32_t kKeepAnchor = 0x10000000;

/// floor(2 v) as a cell coordinate; NaN gives 0 and values beyond the 64-bit range the nearest end.
int64_t CellOfWorldCoordinate(double v) {
    // Two cells make one world unit, and floor keeps negative positions in the right cell: -0.3
    // becomes -0.6 and then cell -1, where truncation would give 0.
    double cell = std::floor(v * 2.0);
    if (std::isnan(cell))
        return 0;
    // As a double this literal rounds up to 2^63, which int64_t cannot hold, so the test needs >=.
    // The lower bound is exact and representable, hence the strict < there.
    if (cell >= 9223372036854775807.0)
        return INT64_MAX;
    if (cell < -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(cell);
}

} // namespace

// --- model descriptions ---

TerrainRecords::ModelDesc_t::ModelDesc_t(SharedPointer<VoxelModel_t> model, SharedPointer<const Item> item, uint64_t state,
                                  uint32_t placementSource, const std::vector<uint8_t>& rawData)
    : model(std::move(model)), item(std::move(item)), state(state), placementSource(placementSource),
      generatedState(state), rawData(rawData), generatedRawData(rawData) {
    // The flag in `state` follows the bytes, whatever the caller passed. `this->` is needed
    // because the parameter hides the member; generatedState keeps the value as passed.
    if (rawData.empty())
        this->state &= ~kStateHasRawData;
    else
        this->state |= kStateHasRawData;
    ParseAdditionalModelData();
}

TerrainRecords::ModelDesc_t::ModelDesc_t(SharedPointer<VoxelModel_t> model, SharedPointer<const Item> item, uint64_t state,
                                  QuestInfo_t quests, uint32_t placementSource, const std::vector<uint8_t>& rawData)
    : ModelDesc_t(std::move(model), std::move(item), state, placementSource, rawData) {
    // Assigned in the body because a constructor that delegates cannot initialise members itself.
    questInfo = std::move(quests);
}

VECTOR3<int64_t> TerrainRecords::ModelDesc_t::GetFootprint() const {
    // Without a model the box is zero cells in each direction, so loops over the footprint do
    // nothing.
    if (!model)
        return {};
    Cell_t box = TerrainRecords::GetModelCellBox(model->Extents, state & 1);
    // The extra cells are added after the quarter turn, so bit 37 widens x and bit 38 widens z of
    // the turned box. Extents (0.5, 1, 0.25) give 2 x 4 x 1 cells, turned 1 x 4 x 2, and with bit
    // 37 set 2 x 4 x 2.
    box.x += int64_t((state >> 37) & 1);
    box.z += int64_t((state >> 38) & 1);
    return box;
}

Terrain::Cell_t TerrainRecords::GetModelCellBox(const VECTOR3<double>& extents, bool quarterTurned) {
    // With two cells per world unit, the factor 4 treats the extents as half sizes. A partly
    // covered cell counts as a whole one.
    Cell_t box{int64_t(std::ceil(4 * extents.x)), int64_t(std::ceil(4 * extents.y)), int64_t(std::ceil(4 * extents.z))};
    if (quarterTurned)
        std::swap(box.x, box.z);
    return box;
}

TerrainRecords::ModelDesc_t::ModelDesc_t() = default;
TerrainRecords::ModelDesc_t::ModelDesc_t(const ModelDesc_t&) = default;
TerrainRecords::ModelDesc_t::ModelDesc_t(ModelDesc_t&&) noexcept = default;
TerrainRecords::ModelDesc_t& TerrainRecords::ModelDesc_t::operator=(const ModelDesc_t&) = default;
TerrainRecords::ModelDesc_t& TerrainRecords::ModelDesc_t::operator=(ModelDesc_t&&) noexcept = default;
TerrainRecords::ModelDesc_t::~ModelDesc_t() = default;

std::vector<Terrain::BigChunkModelRecord_t> Terrain::GetBigChunkRecordsB(const ChunkContainer_t&) const { return {}; }

std::vector<Terrain::NpcSpawnRecord_t> Terrain::GetBigChunkRecordsA(const ChunkContainer_t&) const { return {}; }

const Terrain::QuestInfo_t& TerrainRecords::GetModelQuestInfoOrEmpty(const ModelDesc_t& model) {
    // One shared empty object serves every model without quests, so the function can return a
    // reference. Otherwise the reference points into the model's own data and is good only as long
    // as that lives.
    static const QuestInfo_t empty;
    return model.questInfo ? *model.questInfo : empty;
}

bool Terrain::ModelDesc_t::IsStorageEmpty(bool allowLocked) const {
    // A locked storage counts as not empty, whatever it holds, unless the caller allows locked
    // ones. Stacks with count 0 count as empty further down.
    if ((state & kStateStorageLocked) && !allowLocked)
        return false;
    if (questInfo && !questInfo->empty())
        return false;
    auto hasCount = [](const std::vector<InventoryItem_t>& stacks) {
        return std::any_of(stacks.begin(), stacks.end(), [](const InventoryItem_t& s) { return s.count != 0; });
    };
    if (hasCount(items))
        return false;
    if (itemLists)
        for (const auto& [key, stacks] : *itemLists)
            if (hasCount(stacks))
                return false;
    return true;
}

bool Terrain::ModelDesc_t::IsModified() const {
    // A description without an item never counts as modified. With one, any single sign is enough:
    // another placement source, the flag, quests, or state or raw bytes that differ from the
    // generated ones. The stored items themselves are not compared.
    if (!item)
        return false;
    return placementSource != kSourceGenerated || (state & kStateModified) || (questInfo && !questInfo->empty()) ||
           state != generatedState || rawData != generatedRawData;
}

void Terrain::ModelDesc_t::ParseAdditionalModelData() {
    // Cleared first so that parsing again replaces the records. Each record is a type byte, an
    // 8-byte length and a body; an unknown type ends the reading, and the records before it are
    // kept.
    additionalModelData.clear();
    const uint64_t size = rawData.size();
    uint64_t pos = 0;
    while (pos < size) {
        const uint8_t type = rawData[pos];
        SharedPointer<AdditionalModelData_t> record;
        if (type == AdditionalModelData_t::kTypeText)
            record = SharedPointer<AdditionalModelData_t>(new AdditionalModelDataText_t);
        else if (type == AdditionalModelData_t::kTypeLoot)
            record = SharedPointer<AdditionalModelData_t>(new AdditionalModelDataLoot_t);
        else
            break;
        uint64_t length = 0;
        Network::CBuffer_t lengthField(rawData.data() + pos + 1, size - pos - 1);
        if (Network::ReadU64(lengthField, length).remaining == lengthField.remaining)
            length = 0; // fewer than 8 bytes remain
        // The header takes 9 bytes. Clamping to `size` keeps the subtraction below from wrapping
        // when the header itself is cut short. With 12 bytes and a stated length of 10, the body
        // starts at 9 and is bounded to 3 bytes.
        const uint64_t bodyStart = std::min(pos + 9, size);
        // A length beyond the end of the data is bounded to what remains; reading ends there.
        const uint64_t bodyLength = std::min(length, size - bodyStart);
        // A bounded body is still handed over and its record kept, so Deserialize has to cope with
        // fewer bytes than the length announced.
        record->Deserialize(std::span<const uint8_t>(rawData.data() + bodyStart, bodyLength));
        additionalModelData.push_back(std::move(record));
        if (bodyLength < length)
            break;
        pos = bodyStart + bodyLength;
    }
}

// --- chunks and phase copies ---

Terrain::PhaseChunkContainer_t::PhaseChunkContainer_t() = default;

Terrain::ChunkContainer_t::ChunkContainer_t(SharedMutex& entityStripe, SharedMutex& blockStripe)
    : entityStripe_(entityStripe), blockStripe_(blockStripe) {
    // Each slice points back at this container, so the container must stay at its address while
    // its slices are in use.
    for (BaseSlice_t& slice : baseSlices)
        slice.chunk = this;
}

Terrain::PhaseChunkContainer_t* Terrain::ChunkContainer_t::GetPhaseCopy(const PhaseSet_t& phases) {
    if (phaseCopies.empty())
        return nullptr;
    // Without groups there is nothing to choose by, so the first copy serves everybody.
    if (groups.empty())
        return &phaseCopies.begin()->second;
    // The first group is the fallback when no group scores. A group scores one point for each of
    // its lists that shares an id with `phases`: for phases {2, 5}, the lists {1, 2} and {5} score
    // 2, while {1, 2} and {6} score 1.
    uint64_t chosen = groups.begin()->second;
    size_t best = 0;
    for (const auto& [group, copyIndex] : groups) {
        size_t score = 0;
        for (const std::vector<int64_t>& list : group)
            if (std::any_of(list.begin(), list.end(), [&](int64_t id) { return phases.count(id) != 0; }))
                ++score;
        // The strict comparison leaves a tie with the group that comes first in `groups`.
        if (score > best) {
            best = score;
            chosen = copyIndex;
        }
    }
    auto it = phaseCopies.find(chosen);
    return it == phaseCopies.end() ? nullptr : &it->second;
}

// --- the terrain ---

Terrain::Terrain(std::string saveFolder, SpaceLocationKey ownerLocation, uint64_t ownerId, bool solidBelowZero)
    : solidBelowZero(solidBelowZero), ownerId(ownerId), ownerLocation(ownerLocation),
      saveFolder(std::move(saveFolder)) {
    // Called from the body so that the save folder and the owner's data are already set when the
    // state is loaded.
    LoadState();
}

Terrain::~Terrain() = default;

VECTOR3<double> Terrain::GetPositionDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const {
    return {b.x - a.x, b.y - a.y, b.z - a.z};
}

VECTOR2<int64_t> Terrain::GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const {
    // Wrapping arithmetic: a difference across the 64-bit range must not be undefined.
    return {int64_t(uint64_t(b.x) - uint64_t(a.x)), int64_t(uint64_t(b.y) - uint64_t(a.y))};
}

Terrain::Cell_t Terrain::GetCellDifference(const Cell_t& a, const Cell_t& b) const {
    // The 2D vector carries z in its y member, so d.y is the z difference. Height is subtracted
    // separately, with the same wrapping arithmetic.
    VECTOR2<int64_t> d = GetCellDifference2D({a.x, a.z}, {b.x, b.z});
    return {d.x, int64_t(uint64_t(b.y) - uint64_t(a.y)), d.y};
}

Terrain::ChunkKey_t Terrain::GetBigChunkKey(const ChunkKey_t& key) const {
    ChunkKey_t wrapped = WrapChunkKey(key);
    // Clearing the low 9 bits rounds down to a multiple of 512 world units, for negative keys too:
    // 576 becomes 512 and -64 becomes -512. Wrapping comes first so that all names of one chunk
    // give the same big chunk.
    return {wrapped.x & ~int64_t(511), wrapped.y & ~int64_t(511)};
}

bool Terrain::IsValidCell(const Cell_t& cell) const {
    // The unsigned comparison checks both ends at once, since a negative height turns into a huge
    // number.
    return IsValidColumn(cell.x, cell.z) && uint64_t(cell.y) <= uint64_t(kMaxHeight - 1);
}

Terrain::ChunkKey_t Terrain::GetChunkKey(double x, double z) const {
    // Goes through the cell, so a position and the cell that contains it always agree on their
    // chunk.
    return GetChunkKeyOfCell(CellOfWorldCoordinate(x), CellOfWorldCoordinate(z));
}

std::vector<Terrain::ChunkKey_t> Terrain::GetChunkKeysAround(double x, double z, double r, int64_t& countZ) const {
    // The corners stay unwrapped so that the counts come out right across a seam. With x = 10 and
    // r = 60 the keys run from -64 to 64, three steps in x.
    const int64_t x0 = int64_t(std::floor((x - r) / 64)) * 64;
    const int64_t x1 = int64_t(std::floor((x + r) / 64)) * 64;
    const int64_t z0 = int64_t(std::floor((z - r) / 64)) * 64;
    const int64_t z1 = int64_t(std::floor((z + r) / 64)) * 64;
    countZ = (z1 - z0) / 64 + 1;
    std::vector<ChunkKey_t> keys;
    keys.reserve(size_t(((x1 - x0) / 64 + 1) * countZ));
    // z runs fastest, so with `countZ` a caller finds the key of step i in x and j in z at i *
    // countZ + j. The keys cover the whole square around the position, not just the circle, and
    // are not checked for repeats.
    for (int64_t kx = x0; kx <= x1; kx += 64)
        for (int64_t kz = z0; kz <= z1; kz += 64)
            keys.push_back(WrapChunkKey({kx, kz}));
    return keys;
}

Terrain::ChunkKey_t Terrain::GetChunkKeyOfCell(int64_t x, int64_t z) const {
    VECTOR2<int64_t> column = WrapCell2D(x, z);
    return TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y);
}

Terrain::SectionKey_t Terrain::GetSectionKey(const Cell_t& cell) const {
    // A height outside the terrain gives a default key, so callers test `valid` before using the
    // rest.
    if (uint64_t(cell.y) > uint64_t(kMaxHeight - 1))
        return {};
    ChunkKey_t key = GetChunkKeyOfCell(cell.x, cell.z);
    // A section is 128 cells or 64 world units high: cell height 300 gives 300 >> 7 = 2 and so
    // 128. The chunk key carries z in its y member.
    return {key.x, (cell.y >> 7) * 64, key.y, true};
}

// --- model cells ---

TerrainModelPosition_t Terrain::GetModelPositionOfCell(uint32_t anchor, uint8_t layer, const Cell_t& cell) const {
    Cell_t origin;
    if (anchor & kColumnModelAnchor) {
        origin = WrapCell(cell);
        origin.y -= anchor & 255;
    } else {
        // The offsets are taken off before wrapping, so a model that straddles a seam still
        // resolves to one origin. Anchor 0x00020103 at cell (10, 20, 30) leads to (8, 19, 27).
        origin = WrapCell({cell.x - int64_t((anchor >> 16) & 255), cell.y - int64_t((anchor >> 8) & 255),
                           cell.z - int64_t(anchor & 255)});
    }
    TerrainModelPosition_t position;
    position.x = origin.x;
    position.z = origin.z;
    position.y = int32_t(origin.y);
    position.index = layer;
    return position;
}

Terrain::ModelDesc_t Terrain::GetModelDescOfCell(uint32_t anchor, uint8_t layer, const ModelMap_t& models,
                                                 const Cell_t& cell) const {
    // A column model's state is unpacked from the anchor itself and not looked up in `models`.
    // Anchor 0x80300502 has state bits 5 and height field 3, which gives state 0x03010005.
    if (anchor & kColumnModelAnchor) {
        ModelDesc_t desc;
        desc.state = ((anchor >> 8) & 0xFFF) | 0x10000 | (uint64_t((anchor >> 20) & 0xFF) << 24);
        desc.generatedState = desc.state;
        desc.ParseAdditionalModelData();
        return desc;
    }
    auto it = models.find(GetModelPositionOfCell(anchor, layer, cell));
    return it == models.end() ? ModelDesc_t() : it->second;
}

Terrain::ModelDesc_t Terrain::GetModelDescForEntry(const ModelIndexEntry_t& entry, const PhaseChunkContainer_t& copy,
                                                   const Cell_t& cell) const {
    // Looks in the snapshot of the given copy, so the entry should come from that same copy; an
    // entry without a record gives a default description.
    return GetModelDescOfCell(entry.anchor, entry.modelIndexByte, copy.modelsSnapshot, cell);
}

void Terrain::FillModelInfo(ModelInfo_t& info, const ModelIndexEntry_t& entry, const PhaseChunkContainer_t& copy,
                            const Cell_t& cell) const {
    info.position = GetModelPositionOfCell(entry.anchor, entry.modelIndexByte, cell);
    info.entry = entry;
    info.desc = GetModelDescForEntry(entry, copy, cell);
}

const Terrain::ModelIndexEntry_t* TerrainRecords::FindModelIndexEntry(const Section_t& section, LocalCell_t cell,
                                                                      int32_t index) {
    auto [begin, end] = section.modelIndex.equal_range(cell);
    // -1 takes the first entry of any layer. Comparing as int32_t keeps it apart from the index
    // byte 255. The pointer leads into the section's index and ends with that entry.
    for (auto it = begin; it != end; ++it)
        if (index == -1 || int32_t(it->second.modelIndexByte) == index)
            return &it->second;
    return nullptr;
}

// --- generation buffers ---

namespace {

/// Erases the entries at `cell` of `buffer` that `match` takes; clears the cell's model bit when
/// that left the cell without entries.
template <class Match>
void EraseEntriesAt(Terrain::FullChunk_t& buffer, Terrain::LocalCell_t cell, const Match& match) {
    auto [begin, end] = buffer.modelIndex.equal_range(cell);
    bool erased = false;
    for (auto it = begin; it != end;) {
        if (match(it->second)) {
            it = buffer.modelIndex.erase(it);
            erased = true;
        } else {
            ++it;
        }
    }
    // The bit stands for at least one entry of any kind, so it may go only when the last entry has
    // gone.
    if (erased && buffer.modelIndex.count(cell) == 0)
        buffer.cells[Terrain::FullChunk_t::IndexOf(cell)] &= ~TerrainBlock::kModelFlag;
}

/// Erases the column entries with index byte `layer` at `cell` of `buffer`.
void RemoveColumnEntries(Terrain::FullChunk_t& buffer, Terrain::LocalCell_t cell, uint8_t layer) {
    // Matches by layer alone, not by base, so a second column model with the same index byte in
    // this cell goes as well.
    EraseEntriesAt(buffer, cell, [layer](const Terrain::ModelIndexEntry_t& entry) {
        return (entry.anchor & kColumnModelAnchor) && entry.modelIndexByte == layer;
    });
}

/// The model that an entry at `cell` of `buffer` belongs to (the buffer's terrain wraps it).
TerrainModelPosition_t ModelOfBufferEntry(const Terrain::FullChunk_t& buffer, Terrain::LocalCell_t cell,
                                          const Terrain::ModelIndexEntry_t& entry) {
    const Terrain::Cell_t here{buffer.origin.x * 2 + cell.x, buffer.origin.y * 2 + cell.y,
                               buffer.origin.z * 2 + cell.z};
    return buffer.terrain->GetModelPositionOfCell(entry.anchor, entry.modelIndexByte, here);
}

} // namespace

void Terrain::FullChunk_t::AddSpecialBlock(const Cell_t& local, std::unique_ptr<SpecialBlock_t> rule) {
    // Leaving early avoids an empty rule list for the cell.
    if (!rule)
        return;
    // The origin is in world units, hence the doubling. The wrapped cell is the key, and rules for
    // one cell keep the order in which they were added.
    Cell_t cell{origin.x * 2 + local.x, origin.y * 2 + local.y, origin.z * 2 + local.z};
    if (terrain)
        cell = terrain->WrapCell(cell);
    pendingSpecialBlocks[cell].push_back(std::move(rule));
}

void Terrain::FullChunk_t::RemoveModelsAt(LocalCell_t cell, bool force) {
    if (!TerrainRecords::IsInsideSection(cell))
        return;
    // Column models first: each stands in one column and may reach into the buffer below.
    std::vector<ModelIndexEntry_t> columnEntries;
    // The entries are copied out first, because the removals below erase from the very range being
    // walked. Without `force`, entries with the keep bit stay.
    auto [begin, end] = modelIndex.equal_range(cell);
    for (auto it = begin; it != end; ++it)
        if ((it->second.anchor & kColumnModelAnchor) && (force || !(it->second.anchor & kKeepAnchor)))
            columnEntries.push_back(it->second);
    for (const ModelIndexEntry_t& entry : columnEntries) {
        auto [b, e] = modelIndex.equal_range(cell);
        auto found = std::find_if(b, e, [&](const auto& kv) { return kv.second == entry; });
        if (found == e)
            continue; // already taken with an earlier column of the same index byte
        modelIndex.erase(found);
        if (modelIndex.count(cell) == 0)
            cells[IndexOf(cell)] &= ~TerrainBlock::kModelFlag;
        const int32_t dy = int32_t(entry.anchor & 255);
        const int32_t height = int32_t((entry.anchor >> 20) & 255) + 1;
        const uint8_t layer = entry.modelIndexByte;
        // The base is negative when the column starts in the section below. Cell height 2 with
        // offset 5 and height 8 gives base -3: rows 125 to 127 are cleared in the lower buffer and
        // rows 0 to 4 here.
        const int32_t base = int32_t(cell.y) - dy;
        if (FullChunk_t* lower = SectionBelow())
            for (int32_t y = std::max(0, base + 128); y < 128; ++y)
                RemoveColumnEntries(*lower, {cell.x, uint8_t(y), cell.z}, layer);
        for (int32_t y = std::max(0, base); y < base + height && y < 128; ++y)
            RemoveColumnEntries(*this, {cell.x, uint8_t(y), cell.z}, layer);
    }

    // The cell is recorded even when no model stood there. The flag only ever turns on, so a later
    // call without `force` does not undo an earlier forced one.
    auto [record, inserted] = removedModelCells.try_emplace(cell, false);
    record->second = record->second || force;

    // Placed models: each removal may change the entries at the cell, so the walk starts over.
    for (bool removed = true; removed;) {
        removed = false;
        auto [b, e] = modelIndex.equal_range(cell);
        std::vector<ModelIndexEntry_t> candidates;
        for (auto it = b; it != e; ++it)
            if (!(it->second.anchor & kColumnModelAnchor) && (force || !(it->second.anchor & kKeepAnchor)))
                candidates.push_back(it->second);
        for (const ModelIndexEntry_t& entry : candidates) {
            const TerrainModelPosition_t position = ModelOfBufferEntry(*this, cell, entry);
            // Fails when this buffer has no record of the model; the entry then stays and the next
            // candidate is tried. Each success takes one model out of `models`, so the outer loop
            // ends.
            if (RemoveModel(position, false)) {
                removed = true;
                break;
            }
        }
    }
}

namespace {

/// Erases from `buffer` the entries that tie the cells of `footprint` inside its section to the
/// model at `anchor`, and the model bits of the cells that keeps no entry. An entry of another
/// model at the same cell and layer (one merged from the section's stored index, or a second
/// replaceable model) names other offsets and stays.
void EraseFootprintEntries(Terrain::FullChunk_t& buffer, const TerrainModelPosition_t& anchor,
                           const VECTOR3<int64_t>& footprint) {
    const Terrain& terrain = *buffer.terrain;
    for (int64_t i = 0; i < footprint.x; ++i)
        for (int64_t j = 0; j < footprint.y; ++j)
            for (int64_t k = 0; k < footprint.z; ++k) {
                const Terrain::Cell_t cell{anchor.x + i, int64_t(anchor.y) + j, anchor.z + k};
                // A footprint can reach into neighbouring sections; cells that are not in this
                // buffer's section are skipped. The buffer must have a terrain for this lookup.
                const Terrain::SectionKey_t section = terrain.GetSectionKey(cell);
                if (!section.valid || section.x != buffer.origin.x || section.y != buffer.origin.y ||
                    section.z != buffer.origin.z)
                    continue;
                const Terrain::LocalCell_t local = TerrainRecords::LocalCellOf(terrain.WrapCell(cell));
                // Packed just as in a placed model's anchor, so it matches the entry this model
                // made for this very cell. The mask below leaves the flag bits out of the
                // comparison.
                const uint32_t offsets = uint32_t(i << 16 | j << 8 | k);
                EraseEntriesAt(buffer, local, [&](const Terrain::ModelIndexEntry_t& entry) {
                    return !(entry.anchor & kColumnModelAnchor) && (entry.anchor & 0xFFFFFF) == offsets &&
                           entry.modelIndexByte == uint8_t(anchor.index);
                });
            }
}

} // namespace

Terrain::FullChunk_t* Terrain::FullChunk_t::SectionBelow() const {
    // The two buffers of a generating thread take turns, so once this section is finished its
    // `below` already holds the section above it.
    const bool adjacent = below && below->origin.x == origin.x && below->origin.z == origin.z &&
                          below->origin.y + 64 == origin.y;
    // Null unless the other buffer holds the same column exactly one section (64 world units)
    // lower, so callers never edit an unrelated section.
    return adjacent ? below : nullptr;
}

bool Terrain::FullChunk_t::RemoveModel(const TerrainModelPosition_t& position, bool onlyReplaceable) {
    const auto found = models.find(position);
    // An unknown position, or a model that may not be replaced when only replaceable ones are
    // wanted, changes nothing and returns false.
    if (found == models.end() || (onlyReplaceable && !(found->second.state & kReplaceableModelState)))
        return false;
    // Taken while the record still exists: its state and model size decide which cells have to be
    // cleared.
    const VECTOR3<int64_t> footprint = found->second.GetFootprint();
    EraseFootprintEntries(*this, position, footprint);
    // A model placed from this section into the one below it leaves with its lower part.
    if (FullChunk_t* lower = SectionBelow()) {
        EraseFootprintEntries(*lower, position, footprint);
        lower->models.erase(position);
    }
    // Erased last, since the footprint steps above depend on what was read from it. The result
    // true tells RemoveModelsAt to read the cell's entries afresh.
    models.erase(found);
    return true;
}
