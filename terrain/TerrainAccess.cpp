// Finding, locking and reading a terrain's chunks and cells.
#include <algorithm>
#include <span>

#include "core/JobManager.h"
#include "core/CombinedLock.h"
#include "terrain/BlockCursor.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSection.h"

namespace {

using EGetBlockResult = Terrain::EGetBlockResult;

/// Visits the chunk keys (outer x, inner z) whose cells meet [min, max) on x and z, with the
/// part of the range inside each. Empty on either axis: no visit.
template <class F>
void ForEachChunkOfArea(int64_t minX, int64_t maxX, int64_t minZ, int64_t maxZ, F&& f) {
    // The bounds are half-open, so equal bounds make an empty axis. The early return also keeps
    // maxX - 1 and maxZ - 1 below from being formed for the smallest 64-bit value.
    if (maxX <= minX || maxZ <= minZ)
        return;
    // 128-bit bounds: the last chunk of the 64-bit range ends beyond it.
    using Wide = __int128;
    // A chunk is 128 cells wide and its key steps by 64, so twice the key is its first cell. Cells
    // [100, 300) give keys 0, 64 and 128 with the parts [100, 128), [128, 256) and [256, 300). The
    // shift rounds towards minus infinity, so cell -1 belongs to key -64.
    for (Wide kx = Wide(minX >> 7) * 64; kx <= Wide((maxX - 1) >> 7) * 64; kx += 64) {
        const int64_t x0 = int64_t(std::max<Wide>(minX, kx * 2));
        const int64_t x1 = int64_t(std::min<Wide>(maxX, kx * 2 + 128));
        for (Wide kz = Wide(minZ >> 7) * 64; kz <= Wide((maxZ - 1) >> 7) * 64; kz += 64) {
            const int64_t z0 = int64_t(std::max<Wide>(minZ, kz * 2));
            const int64_t z1 = int64_t(std::min<Wide>(maxZ, kz * 2 + 128));
            // The key is passed as walked, not wrapped, and matches the unwrapped x and z ranges.
            // A callee must wrap it before a chunk lookup but use it as it is to get local cell
            // offsets.
            f(Terrain::ChunkKey_t{int64_t(kx), int64_t(kz)}, x0, x1, z0, z1);
        }
    }
}

} // namespace

std::unique_ptr<Lockable> Terrain::LockChunk(const ChunkKey_t& key, EChunkLock mode) {
    // Only the key picks the stripe, so different chunks can share one, and the same key in two
    // instances always does. Code that holds one chunk's stripe must not assume that another
    // chunk's stripe is a different mutex.
    const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
    SharedMutex& block = chunkBlockMutexes[stripe];
    SharedMutex& entity = chunkEntityMutexes[stripe];
    switch (mode) {
    case EChunkLock::BlockShared:
        return std::make_unique<SHAREDLOCK>(block);
    case EChunkLock::BlockExclusive:
        return std::make_unique<LOCK>(block);
    case EChunkLock::EntityShared:
        return std::make_unique<SHAREDLOCK>(entity);
    case EChunkLock::EntityExclusive:
        return std::make_unique<LOCK>(entity);
    case EChunkLock::BothShared:
        return std::make_unique<SHAREDMULTILOCK>(std::initializer_list<SharedMutex*>{&block, &entity});
    case EChunkLock::BothExclusive:
        return std::make_unique<MULTILOCK>(std::initializer_list<MutexBase*>{&block, &entity});
    // Each member locks as it is constructed, so the block mutex is held before the entity mutex
    // is waited for. Code that takes the two one by one in the opposite order could deadlock with
    // this.
    case EChunkLock::BlockExclusiveEntityShared: {
        std::vector<std::unique_ptr<Lockable>> members;
        members.push_back(std::make_unique<LOCK>(block));
        members.push_back(std::make_unique<SHAREDLOCK>(entity));
        return std::make_unique<CombinedLock>(std::move(members));
    }
    case EChunkLock::None:
        break;
    }
    // No mode, no lock: callers test the result before they move it into a slot.
    return nullptr;
}

Terrain::ChunkContainer_t* Terrain::GetChunk(const ChunkKey_t& key, const ChunkRequest_t& request) {
    // Structured bindings go by position, so these names must stay in the order in which
    // ChunkRequest_t declares its fields.
    const auto& [load, requireComplete, lockMode, lockSlot, instanceId] = request;
    if (!load) {
        // The stripe is taken before the map lock, and the map lock covers only the search.
        // Waiting for a stripe while holding chunksLock would stall lookups of unrelated chunks.
        LockSlot_t lock;
        if (lockMode != EChunkLock::None)
            lock = LockChunk(key, lockMode);
        ChunkContainer_t* chunk = nullptr;
        {
            SHAREDLOCK guard(chunksLock);
            auto it = chunks.find(ChunkMapKey_t{key, instanceId});
            if (it != chunks.end())
                chunk = &it->second;
        }
        // An unfinished chunk is reported just like an absent one when completeness is required.
        // The local lock is released on this return and the caller's slot stays untouched.
        if (!chunk || (requireComplete && chunk->state.load() != ChunkContainer_t::kStateComplete))
            return nullptr;
        // Without a slot the stripe is released when this call returns, and the pointer is then no
        // longer covered by it.
        if (lockSlot && lock)
            *lockSlot = std::move(lock);
        return chunk;
    }

    // A load request first tries the plain lookup with the same lock mode and slot, so a hit
    // returns with the lock already in place. Clearing load ends the recursion after one level.
    ChunkRequest_t lookup = request;
    lookup.load = false;
    if (ChunkContainer_t* chunk = GetChunk(key, lookup))
        return chunk;
    // Threads that missed the same chunk queue up here. The first one inserts and initializes it;
    // the next finds the entry in the map and does not initialize it a second time unless it is
    // still incomplete. The guard stays held until the return.
    LOCK loadGuard(chunkLoadMutexes[TerrainRecords::GetChunkStripe(key)]);
    QueueThreadMemory_t& memory = GetQueueThreadMemory();
    ChunkContainer_t* chunk;
    bool inserted;
    {
        LOCK guard(chunksLock);
        const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
        // The new chunk gets the mutexes of the very stripe that LockChunk chooses for this key,
        // so locking by key and asserting through the chunk concern the same mutex.
        auto [it, added] = chunks.try_emplace(ChunkMapKey_t{key, instanceId}, chunkEntityMutexes[stripe],
                                              chunkBlockMutexes[stripe]);
        chunk = &it->second;
        inserted = added;
        // Key and instance are filled in while the map is still locked exclusively, so no lookup
        // can find the entry without them.
        if (added) {
            chunk->key = key;
            chunk->instanceId = instanceId;
        }
    }
    // A fresh entry is initialized as far as the request asks. An existing one is initialized
    // further only if it must be complete and is not yet. The map lock is already released, so
    // other lookups go on meanwhile.
    if (inserted)
        InitializeChunk(*chunk, memory, key, requireComplete, instanceId, false);
    else if (requireComplete && chunk->state.load() != ChunkContainer_t::kStateComplete)
        InitializeChunk(*chunk, memory, key, true, instanceId, false);
    // The stripe is taken only after initialization has ended. Unlike the lookup path, this one
    // takes no lock at all when there is no slot to hand it over in.
    if (lockSlot && lockMode != EChunkLock::None)
        *lockSlot = LockChunk(key, lockMode);
    return chunk;
}

Terrain::ChunkContainer_t* Terrain::GetChunkAtCell(int64_t x, int64_t z, const ChunkRequest_t& request) {
    return GetChunk(GetChunkKeyOfCell(x, z), request);
}

// On success `lock` holds the chunk's block stripe exclusively, and the caller must keep it for as
// long as it edits. An invalid cell returns null before anything is loaded or locked.
Terrain::ChunkContainer_t* Terrain::GetChunkToEditCell(const Cell_t& cell, LockSlot_t& lock, uint64_t instanceId) {
    if (!IsValidCell(cell))
        return nullptr;
    return GetChunkAtCell(cell.x, cell.z,
                          {.load = true,
                           .requireComplete = true,
                           .lock = EChunkLock::BlockExclusive,
                           .lockSlot = &lock,
                           .instanceId = instanceId});
}

Terrain::Section_t* Terrain::GetChunkSection(const Cell_t& cell, bool load, LockSlot_t* lockSlot, EChunkLock lockMode,
                                             const PhaseSet_t& phases, uint64_t instanceId) {
    // The unsigned comparison rejects both ends at once: a height of -1 becomes the largest 64-bit
    // value.
    if (uint64_t(cell.y) > uint64_t(kMaxHeight - 1))
        return nullptr;
    LockSlot_t lock;
    ChunkContainer_t* chunk = GetChunkAtCell(
        cell.x, cell.z,
        {.load = load, .requireComplete = true, .lock = lockMode, .lockSlot = &lock, .instanceId = instanceId});
    // The lock is handed over before the null checks, so a caller can receive it together with a
    // null section when the chunk exists but has no copy for these phases.
    if (lockSlot && lock)
        *lockSlot = std::move(lock);
    if (!chunk)
        return nullptr;
    PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases);
    // Sections are 128 cells high: height 300 lies in section 2.
    return copy ? &copy->sections[size_t(cell.y >> 7)] : nullptr;
}

Terrain::EGetBlockResult Terrain::GetBlock(const TerrainModelPosition_t& position, BlockDataType* block,
                                           ModelInfo_t* models, uint32_t* count, LockSlot_t* lockSlot,
                                           EChunkLock lockMode, BlockCursor_t& cursor) {
    // `count` carries the capacity of `models` in and the number of matching models out. It is
    // zeroed at once, so each early return below reports no models.
    const uint32_t capacity = count ? *count : 0;
    if (count)
        *count = 0;
    const int64_t y = position.y;
    // Heights outside the stored range are answered without a chunk, so they need no lock and
    // leave the cursor as it was.
    if (y < 0) {
        *block = BelowFloorValue();
        return EGetBlockResult::Block;
    }
    if (y >= kMaxHeight) {
        *block = TerrainBlock::kAir;
        return EGetBlockResult::Block;
    }
    const VECTOR2<int64_t> column = WrapCell2D(position.x, position.z);
    Section_t* section = nullptr;
    // The cursor shortcut applies only when no lock is requested, since it bypasses GetChunk,
    // which would take one. The caller must itself keep the remembered section valid between
    // calls.
    if (lockMode == EChunkLock::None && cursor.section) {
        const ChunkKey_t key = TerrainRecords::ChunkKeyOfWrappedColumn(column.x, column.y);
        // Any section of the copy leads to its siblings, so moving up or down within one chunk
        // still hits the cursor; the section is picked anew from y.
        if (key.x == cursor.cachedKeyX && key.y == cursor.cachedKeyZ)
            section = &cursor.section->copy->sections[size_t(y >> 7)];
    }
    // Without an out-slot the lock taken here is held until the cell is read.
    LockSlot_t lock;
    if (!section) {
        section = GetChunkSection({position.x, y, position.z}, cursor.load, &lock, lockMode,
                                  cursor.phases, cursor.instanceId);
        if (lockSlot && lock)
            *lockSlot = std::move(lock);
    }
    // A miss stores null, which turns the shortcut off for the next call whatever the cached keys
    // still say.
    cursor.section = section;
    if (!section)
        return EGetBlockResult::NotLoaded;
    // The section origin is kept as the key because the shortcut compares it with the key of a
    // wrapped column.
    cursor.cachedKeyX = section->origin.x;
    cursor.cachedKeyZ = section->origin.z;
    return ReadCell(*section, {column.x, y, column.y}, position.index, block, models, count, capacity);
}

Terrain::EGetBlockResult Terrain::ReadCell(const Section_t& section, const Cell_t& wrapped, int32_t index,
                                           BlockDataType* block, ModelInfo_t* models, uint32_t* count,
                                           uint32_t capacity) const {
    const LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
    // The cell itself: a run brick's first value is only its kind.
    const CellLookup_t cell = LookupCellExact(section, local);
    // A null value pointer means that the cell has no data; `block` is then left unwritten.
    if (!cell.value)
        return EGetBlockResult::NotLoaded;
    *block = *cell.value;
    if (!models || !count || !(*cell.value & TerrainBlock::kModelFlag))
        return EGetBlockResult::Block;
    // One cell can hold several models, hence a range instead of a single lookup.
    auto [begin, end] = section.modelIndex.equal_range(local);
    for (auto it = begin; it != end; ++it) {
        // An index of -1 accepts each model of the cell; another value keeps only those whose
        // index byte equals it.
        if (index != -1 && int32_t(it->second.modelIndexByte) != index)
            continue;
        // Matches beyond the capacity are counted but not written. With room for 2 and 3 matches,
        // two entries are filled and *count ends at 3, which tells the caller how much room it
        // needs. Counting starts from the zero that GetBlock stored.
        if (*count < capacity)
            FillModelInfo(models[*count], it->second, *section.copy, wrapped);
        ++*count;
    }
    // A block flagged for models still yields plain Block when none matches the index.
    return *count != 0 ? EGetBlockResult::BlockWithModels : EGetBlockResult::Block;
}

void Terrain::ForEachBlockInBox(const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                                uint64_t instanceId, BlockVisitor visit) {
    ForEachBlockRunInBox(min, max, load, phases, instanceId,
                         [&](EGetBlockResult result, const Cell_t& first, int64_t count, const BlockDataType* block,
                             const ModelInfo_t* model) {
                             // A run of 3 from height 5 becomes visits at 5, 6 and 7. Runs with a
                             // model have a count of 1, so no model is repeated.
                             for (int64_t i = 0; i < count; ++i)
                                 visit(result, {first.x, first.y + i, first.z}, block, model);
                         });
}

void Terrain::ForEachBlockRunInBox(const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                                   uint64_t instanceId, BlockRunVisitor visit) {
    // The visitor receives pointers to these locals and must copy a value that it wants to keep.
    const BlockDataType belowFloor = BelowFloorValue();
    const BlockDataType air = TerrainBlock::kAir;
    const BlockDataType invalid = TerrainBlock::kSolidFloor;
    // The stored part of a column: heights [0, kMaxHeight) of the box.
    const int64_t storedLow = std::max<int64_t>(min.y, 0), storedHigh = std::min<int64_t>(max.y, kMaxHeight);
    ForEachChunkOfArea(min.x, max.x, min.z, max.z, [&](const ChunkKey_t& key, int64_t x0, int64_t x1, int64_t z0,
                                                       int64_t z1) {
        // The lock lives for one chunk's part of the box, so a single stripe is held at a time.
        // The visitor runs under it and must not request the same stripe exclusively.
        LockSlot_t lock;
        // Only the lookup uses the wrapped key. The visitor sees the coordinates of the box as the
        // caller gave them.
        ChunkContainer_t* chunk = GetChunk(WrapChunkKey(key), {.load = load,
                                                                .requireComplete = true,
                                                                .lock = EChunkLock::BlockShared,
                                                                .lockSlot = &lock,
                                                                .instanceId = instanceId});
        PhaseChunkContainer_t* copy = chunk ? chunk->GetPhaseCopy(phases) : nullptr;
        // One buffer serves all models of the chunk, so its content is valid only during the visit
        // that receives it.
        ModelInfo_t info;
        for (int64_t x = x0; x < x1; ++x)
            for (int64_t z = z0; z < z1; ++z) {
                // Each column is reported upwards in up to three bands: below 0, stored, and from
                // kMaxHeight up. For heights -2 to kMaxHeight + 3 the first band is a run of 2 and
                // the last a run of 3. The outer bands are reported even if the chunk is not
                // loaded.
                if (min.y < 0)
                    visit(EGetBlockResult::Block, {x, min.y, z}, std::min<int64_t>(max.y, 0) - min.y, &belowFloor,
                          nullptr);
                if (storedLow < storedHigh) {
                    if (!copy)
                        visit(EGetBlockResult::NotLoaded, {x, storedLow, z}, storedHigh - storedLow, nullptr, nullptr);
                    // Within the stored heights a cell is valid exactly when its column is.
                    else if (!IsValidColumn(x, z))
                        visit(EGetBlockResult::Block, {x, storedLow, z}, storedHigh - storedLow, &invalid, nullptr);
                    else
                        VisitStoredColumn(*copy, key, x, z, storedLow, storedHigh, info, visit);
                }
                if (max.y > kMaxHeight) {
                    const int64_t from = std::max<int64_t>(min.y, kMaxHeight);
                    visit(EGetBlockResult::Block, {x, from, z}, max.y - from, &air, nullptr);
                }
            }
    });
}

// Expects 0 <= low < high <= kMaxHeight and the unwrapped key that belongs to x and z. Runs merge
// across section borders because the pending run outlives each lookup.
void Terrain::VisitStoredColumn(const PhaseChunkContainer_t& copy, const ChunkKey_t& key, int64_t x, int64_t z,
                                int64_t low, int64_t high, ModelInfo_t& info, BlockRunVisitor visit) const {
    // Cells of one value gather into a pending run that is handed on when the value changes.
    BlockDataType pendingValue = 0;
    int64_t pendingFrom = low, pendingCount = 0;
    auto flush = [&] {
        // The visitor gets the address of the pending value, which the next run overwrites.
        if (pendingCount != 0)
            visit(EGetBlockResult::Block, {x, pendingFrom, z}, pendingCount, &pendingValue, nullptr);
        pendingCount = 0;
    };
    auto extend = [&](BlockDataType value, int64_t y, int64_t count) {
        // With value A at heights 10 to 12 and again at 13 to 14, then B at 15, the first two
        // pieces join into one run of 5 from 10, handed on when B arrives.
        if (pendingCount != 0 && value != pendingValue)
            flush();
        if (pendingCount == 0) {
            pendingValue = value;
            pendingFrom = y;
        }
        pendingCount += count;
    };
    const uint8_t localX = uint8_t(x - key.x * 2), localZ = uint8_t(z - key.y * 2);
    for (int64_t y = low; y < high;) {
        const LocalCell_t local{localX, uint8_t(y & 127), localZ};
        const Section_t& section = copy.sections[size_t(y >> 7)];
        const ColumnRun_t found = LookupColumnRun(section, local);
        if (!found.value) {
            // Whatever is pending goes out before a cell without data, which keeps the visits in
            // ascending height.
            flush();
            visit(EGetBlockResult::NotLoaded, {x, y, z}, 1, nullptr, nullptr);
            ++y;
            continue;
        }
        const BlockDataType value = *found.value;
        // The run found may reach above the box, so it is cut at `high`.
        const int64_t rows = std::min<int64_t>(found.rows, high - y);
        if (!(value & TerrainBlock::kModelFlag)) {
            extend(value, y, rows);
            y += rows;
            continue;
        }
        // Models are indexed per cell: each cell of the run is asked on its own.
        for (const int64_t end = y + rows; y < end; ++y) {
            // The section found for the start of the run is used for all of its rows, so this
            // relies on a run ending within its section.
            const LocalCell_t cell{localX, uint8_t(y & 127), localZ};
            auto [begin, last] = section.modelIndex.equal_range(cell);
            // A flagged cell without an indexed model is treated as plain and may join the pending
            // run.
            if (begin == last) {
                extend(value, y, 1);
                continue;
            }
            flush();
            // A cell with several models is visited once per model, with the same value and a
            // count of 1.
            for (auto it = begin; it != last; ++it) {
                FillModelInfo(info, it->second, copy, {x, y, z});
                visit(EGetBlockResult::BlockWithModels, {x, y, z}, 1, &value, &info);
            }
        }
    }
    // The last run has no following change of value to push it out.
    flush();
}

void Terrain::MarkCellToReexamine(const Cell_t& cell, uint64_t /*ignored*/, uint64_t instanceId) {
    LockSlot_t lock;
    ChunkContainer_t* chunk = GetChunkToEditCell(cell, lock, instanceId);
    if (!chunk)
        return;
    const VECTOR2<int64_t> column = WrapCell2D(cell.x, cell.z);
    const LocalCell_t local = TerrainRecords::LocalCellOf({column.x, cell.y, column.y});
    // Every phase copy is marked, not just one. The exclusive block lock in `lock` covers the
    // inserts, and the validity check in GetChunkToEditCell keeps the section index in range.
    for (auto& [index, copy] : chunk->phaseCopies)
        copy.sections[size_t(cell.y >> 7)].cellsToReexamine.insert(local);
}

// Folds one height per column into the lowest or highest of the area, at 16 steps per returned
// unit. kClosed lies just above kTop and comes back as 4096, while kTop gives 4095. Chunks are
// loaded as needed.
template <bool Lowest>
uint16_t Terrain::GetOpenHeight(int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ, const PhaseSet_t& phases,
                                uint64_t instanceId, bool includeLiquids) {
    constexpr uint32_t kTop = 0xFFFF;
    constexpr uint32_t kClosed = 0x10000;
    if (sizeX <= 0 || sizeZ <= 0)
        return Lowest ? 0xFFFF : 0;
    // The sum is formed in 128 bits and capped, so an area reaching past the 64-bit range is cut
    // instead of wrapping around.
    const int64_t maxX = int64_t(std::min<__int128>(__int128(x) + sizeX, INT64_MAX));
    const int64_t maxZ = int64_t(std::min<__int128>(__int128(z) + sizeZ, INT64_MAX));
    uint32_t result = Lowest ? UINT32_MAX : 0;
    ForEachChunkOfArea(x, maxX, z, maxZ, [&](const ChunkKey_t& key, int64_t x0, int64_t x1, int64_t z0, int64_t z1) {
        LockSlot_t lock;
        ChunkContainer_t* chunk = GetChunk(WrapChunkKey(key), {.load = true,
                                                                .requireComplete = true,
                                                                .lock = EChunkLock::BlockShared,
                                                                .lockSlot = &lock,
                                                                .instanceId = instanceId});
        PhaseChunkContainer_t* copy = chunk ? chunk->GetPhaseCopy(phases) : nullptr;
        for (int64_t cx = x0; cx < x1; ++cx)
            for (int64_t cz = z0; cz < z1; ++cz) {
                // A column of a chunk without a phase copy has nothing known to be open.
                if (!copy) {
                    // For the lowest height a closed column matters only if no other is open. For
                    // the highest, one closed column decides the result, since later columns can
                    // never lower it.
                    result = Lowest ? std::min(result, kClosed) : kClosed;
                    continue;
                }
                // Columns are stored with x outer: local x 3 and z 5 give 3 * 128 + 5 = 389.
                const size_t columnIndex = size_t(cx - key.x * 2) * 128 + size_t(cz - key.y * 2);
                const std::span<const ColumnSpan_t> spans = copy->walkableSpans[columnIndex];
                uint32_t t = kClosed;
                // A column is open only if its last span reaches kTop; its height is then the
                // lower end of that span.
                if (!spans.empty() && spans.back().high >= kTop && spans.back().low <= kTop)
                    t = spans.back().low;
                // The highest variant carries the result so far into this column, so liquids are
                // compared with that height, not just with the column's own.
                uint32_t running = Lowest ? t : (t == kClosed ? kClosed : std::max(result, t));
                if (includeLiquids && running <= kTop)
                    for (const ColumnEntry_t& entry : copy->liquidSpans[columnIndex])
                        if ((entry.liquidMarker & 1) && entry.high >= running && entry.low <= kTop)
                            running = std::max(running, entry.high + 1);
                result = Lowest ? std::min(result, running) : running;
            }
    });
    return uint16_t(result >> 4);
}

uint16_t Terrain::GetLowestOpenHeight(int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ, const PhaseSet_t& phases,
                                      uint64_t instanceId, bool includeLiquids) {
    return GetOpenHeight<true>(x, z, sizeX, sizeZ, phases, instanceId, includeLiquids);
}

// Returns 4096 as soon as one column of the area is closed, whereas the lowest variant does so
// only when none is open.
uint16_t Terrain::GetHighestOpenHeight(int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ, const PhaseSet_t& phases,
                                       uint64_t instanceId, bool includeLiquids) {
    return GetOpenHeight<false>(x, z, sizeX, sizeZ, phases, instanceId, includeLiquids);
}
