// The world tick of a terrain (terrain/WorldTick.h).
#include "terrain/WorldTick.h"

#include <array>
#include <chrono>
#include <vector>

#include "core/Mutex.h"
#include "core/Random.h"
#include "items/Item.h"
#include "terrain/BlockData.h"
#include "terrain/LiquidFlow.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCacheSweeps.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainSection.h"

using TerrainRecords::BlockDataType;
using TerrainRecords::Cell_t;
using TerrainRecords::ChunkContainer_t;
using TerrainRecords::ChunkKey_t;
using TerrainRecords::ChunkMapKey_t;
using TerrainRecords::LocalCell_t;
using TerrainRecords::ModelDesc_t;
using TerrainRecords::PhaseChunkContainer_t;
using TerrainRecords::Section_t;

namespace {

/// A model to change after the chunk passes, and what to do to it.
struct ModelChange_t {
    TerrainModelPosition_t position;
    ModelDesc_t model;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    uint32_t newStage = 0;
};

constexpr uint64_t kActiveBit = uint64_t(1) << 2;
constexpr uint64_t kDeactivationBit = uint64_t(1) << 36;
constexpr uint32_t kDefaultDeactivationMs = 60000;
constexpr int64_t kVariationWaitMs = 2000;
constexpr int64_t kChunkSpan = 64; // a chunk key step, in world units

const ItemModel* ModelItemOf(const ModelDesc_t& model) {
    return dynamic_cast<const ItemModel*>(model.item.get());
}

uint32_t GrowthStageOf(uint64_t state) { return uint32_t((state >> 8) & 0xFF); }

/// The chunks of one pass: the chunk and its four neighbours (-x, +x, -z, +z), all loaded and
/// ready while their block stripes are held.
struct PassChunks_t {
    std::array<ChunkKey_t, 5> keys;
    std::array<ChunkContainer_t*, 5> chunks{};
};

/// Reads the cells of a pass the way the rules see them: the pending value of the queue where
/// there is one, else the stored value of the phase copy.
class PassReader {
public:
    PassReader(WorldTickPass_t& pass, const PassChunks_t& around) : pass_(pass), around_(around) {}

    /// The chunk of a wrapped cell's column among the pass's chunks, or null.
    ChunkContainer_t* ChunkOf(const Cell_t& wrapped) const {
        const ChunkKey_t key = TerrainRecords::ChunkKeyOfWrappedColumn(wrapped.x, wrapped.z);
        for (size_t i = 0; i < around_.keys.size(); ++i)
            if (around_.keys[i] == key)
                return around_.chunks[i];
        return nullptr;
    }

    /// The value of `cell` in `copy` (the copy of the chunk of the cell's column): pending, then
    /// stored; the terrain's defaults above the top and below the floor; a column the terrain
    /// does not have reads as solid ground.
    BlockDataType Read(const PhaseChunkContainer_t& copy, const Cell_t& cell) const {
        if (cell.y >= TerrainRecords::kMaxHeight)
            return TerrainBlock::kAir;
        if (cell.y < 0)
            return pass_.terrain.solidBelowZero ? TerrainBlock::kSolidFloor : TerrainBlock::kAir;
        if (!pass_.terrain.IsValidColumn(cell.x, cell.z))
            return TerrainBlock::kSolidFloor;
        const Cell_t wrapped = pass_.terrain.WrapCell(cell);
        if (const BlockDataType* pending =
                pass_.queue.Find({wrapped, pass_.chunk.instanceId, copy.copyIndex}))
            return *pending;
        const Section_t& section = copy.sections[size_t(wrapped.y >> 7)];
        const TerrainRecords::CellLookup_t found =
            TerrainRecords::LookupCellExact(section, TerrainRecords::LocalCellOf(wrapped));
        return found.value ? *found.value : TerrainBlock::kAir;
    }

private:
    WorldTickPass_t& pass_;
    const PassChunks_t& around_;
};

/// The copies that hold each horizontal neighbour of `cell` (the copy `own` inside the chunk,
/// every copy of the neighbouring chunk across a border); empty lists for columns outside the
/// pass.
std::array<std::vector<const PhaseChunkContainer_t*>, 4> NeighbourCopies(WorldTickPass_t& pass,
                                                                       const PassReader& reader,
                                                                       const PhaseChunkContainer_t& own,
                                                                       const Cell_t& cell) {
    static constexpr int64_t kDx[4] = {-1, 1, 0, 0};
    static constexpr int64_t kDz[4] = {0, 0, -1, 1};
    std::array<std::vector<const PhaseChunkContainer_t*>, 4> result;
    for (int i = 0; i < 4; ++i) {
        const Cell_t n{cell.x + kDx[i], cell.y, cell.z + kDz[i]};
        if (!pass.terrain.IsValidColumn(n.x, n.z))
            continue;
        ChunkContainer_t* chunk = reader.ChunkOf(pass.terrain.WrapCell(n));
        if (chunk == &pass.chunk) {
            result[i].push_back(&own);
            continue;
        }
        if (chunk)
            for (const auto& [index, copy] : chunk->phaseCopies)
                result[i].push_back(&copy);
    }
    return result;
}

/// The liquid and cover rules for one active cell, once per combination of the copies that
/// hold its horizontal neighbours.
void RunCellRules(WorldTickPass_t& pass, const PassReader& reader, const PhaseChunkContainer_t& copy,
                  const Cell_t& cell) {
    static constexpr int64_t kDx[4] = {-1, 1, 0, 0};
    static constexpr int64_t kDz[4] = {0, 0, -1, 1};
    const auto copies = NeighbourCopies(pass, reader, copy, cell);
    // A neighbour column the terrain lacks is read as solid ground, through the cell's own copy.
    std::array<size_t, 4> counts{};
    for (int i = 0; i < 4; ++i)
        counts[i] = copies[i].empty() ? 1 : copies[i].size();
    std::array<size_t, 4> pick{};
    const Terrain& terrain = pass.terrain;
    for (;;) {
        std::array<const PhaseChunkContainer_t*, 4> around{};
        for (int i = 0; i < 4; ++i)
            around[i] = copies[i].empty() ? nullptr : copies[i][pick[i]];
        const Cell_t above{cell.x, cell.y + 1, cell.z};
        const Cell_t below{cell.x, cell.y - 1, cell.z};
        bool guarded = WorldTick::IsCellTemporarilyChanged(terrain, copy, cell) ||
                       WorldTick::IsCellTemporarilyChanged(terrain, copy, above) ||
                       WorldTick::IsCellTemporarilyChanged(terrain, copy, below);
        LiquidFlow::Cells_t cells;
        cells.H = reader.Read(copy, cell);
        cells.U = reader.Read(copy, above);
        cells.D = reader.Read(copy, below);
        std::array<Cell_t, 4> n{}, d{};
        for (int i = 0; i < 4; ++i) {
            n[i] = {cell.x + kDx[i], cell.y, cell.z + kDz[i]};
            d[i] = {n[i].x, n[i].y - 1, n[i].z};
            if (!around[i]) {
                cells.N[i] = cells.Dn[i] = TerrainBlock::kSolidFloor;
                continue;
            }
            guarded = guarded || WorldTick::IsCellTemporarilyChanged(terrain, *around[i], n[i]) ||
                      WorldTick::IsCellTemporarilyChanged(terrain, *around[i], d[i]);
            cells.N[i] = reader.Read(*around[i], n[i]);
            cells.Dn[i] = reader.Read(*around[i], d[i]);
        }
        if (!guarded) {
            const uint64_t instanceId = pass.chunk.instanceId;
            for (const LiquidFlow::Change_t& change : LiquidFlow::ApplyRules(cells)) {
                Cell_t target = cell;
                uint64_t phase = copy.copyIndex;
                if (change.cell == LiquidFlow::Above)
                    target = above;
                else if (change.cell == LiquidFlow::Below)
                    target = below;
                else if (change.cell >= LiquidFlow::Neighbour && change.cell < LiquidFlow::BelowNeighbour) {
                    const int i = change.cell - LiquidFlow::Neighbour;
                    if (!around[i])
                        continue;
                    target = n[i];
                    phase = around[i]->copyIndex;
                }
                if (target.y < 0 || target.y >= TerrainRecords::kMaxHeight)
                    continue;
                WorldTick::QueueBlockUpdate(pass.queue, terrain.WrapCell(target), phase, change.value, instanceId);
            }
        }
        int i = 0;
        while (i < 4 && ++pick[i] == counts[i])
            pick[i++] = 0;
        if (i == 4)
            break;
    }
}

/// Growth and the deactivation countdown of the models of the chunk (step "models" of the tick).
void TickModels(WorldTickPass_t& pass, uint32_t elapsedMs, std::vector<ModelChange_t>& growth,
                std::vector<ModelChange_t>& deactivation) {
    ChunkContainer_t& chunk = pass.chunk;
    for (auto& [index, copy] : chunk.phaseCopies) {
        for (auto& [position, model] : copy.models) {
            const ItemModel* item = ModelItemOf(model);
            if (!item)
                continue;
            const uint32_t count = item->growthStages;
            const uint32_t stage = GrowthStageOf(model.state);
            if (count > 1 && stage < count - 1) {
                const uint32_t newStage = WorldTick::RollGrowthStage(
                    pass.terrain, {position.x, position.y, position.z}, stage, count, item->growthChance, pass.random,
                    pass.worldTick, pass.lastWorldTick);
                if (newStage > stage)
                    growth.push_back({position, model, chunk.instanceId, newStage});
            }
            if (model.state & kDeactivationBit) {
                uint32_t timer = model.deactivationTimer;
                if (timer != 0) {
                    timer -= std::min(timer, elapsedMs);
                    if (timer == 0)
                        deactivation.push_back({position, model, chunk.instanceId, 0});
                } else {
                    timer = item->deactivateAfterMs != 0 ? item->deactivateAfterMs : kDefaultDeactivationMs;
                }
                model.deactivationTimer = timer;
                if (auto seen = copy.modelsSnapshot.find(position); seen != copy.modelsSnapshot.end())
                    seen->second.deactivationTimer = timer;
            }
        }
    }
}

/// Expired terrain effects of the chunk leave it and the registry. Needs the chunk's entity
/// stripe, which it only tries: a busy one leaves them for a later tick.
void RemoveExpiredEffects(WorldTickPass_t& pass, TIME now) {
    ChunkContainer_t& chunk = pass.chunk;
    LOCK entity(chunk.GetEntityMutex(), 0);
    if (!entity.IsHeld())
        return;
    for (auto& [index, copy] : chunk.phaseCopies) {
        for (auto it = copy.effects.begin(); it != copy.effects.end();) {
            const SharedPointer<TerrainEffect>& effect = it->second;
            bool expired = false;
            if (effect) {
                SHAREDLOCK hold(effect->GetMutex());
                expired = effect->IsExpired(now);
            }
            if (!expired) {
                ++it;
                continue;
            }
            if (effect)
                Terrain::UnregisterEffect(effect->id, pass.terrain.ownerLocation, pass.terrain.ownerId, chunk.key,
                                          chunk.instanceId);
            it = copy.effects.erase(it);
        }
    }
}

/// The active cells of every section of every copy of the chunk, in phase order.
void TickCells(WorldTickPass_t& pass, const PassChunks_t& around) {
    const PassReader reader(pass, around);
    ChunkContainer_t& chunk = pass.chunk;
    const int64_t baseX = chunk.key.x * 2;
    const int64_t baseZ = chunk.key.y * 2;
    for (auto& [index, copy] : chunk.phaseCopies) {
        for (int32_t s = 0; s < TerrainRecords::kSectionCount; ++s) {
            Section_t& section = copy.sections[size_t(s)];
            if (section.cellsToReexamine.empty())
                continue;
            std::set<LocalCell_t> keep;
            for (const LocalCell_t& local : section.cellsToReexamine) {
                const Cell_t cell{baseX + local.x, int64_t(s) * TerrainRecords::kSectionCells + local.y,
                                  baseZ + local.z};
                RunCellRules(pass, reader, copy, cell);
                if (WorldTick::RunSpecialBlockStep(pass, cell, reader.Read(copy, cell)))
                    keep.insert(local);
            }
            section.cellsToReexamine = std::move(keep);
        }
    }
}

/// Asks for the chunk's variation job when a copy's queue has waited long enough.
void CheckModelVariations(Terrain& terrain, ChunkContainer_t& chunk, TIME now) {
    for (auto& [index, copy] : chunk.phaseCopies) {
        if (copy.variationQueue.empty() || (now - copy.lastModelVariation).GetMilliseconds() <= kVariationWaitMs)
            continue;
        for (auto& [other, each] : chunk.phaseCopies)
            each.lastModelVariation = now;
        terrain.QueueModelVariationJob(chunk);
        return;
    }
}

/// One chunk's pass; false when it was skipped (busy, gone or its neighbours not ready).
bool TickChunk(Terrain& terrain, BlockUpdateQueue& queue, const ChunkMapKey_t& key, TIME now, uint64_t random,
               uint32_t elapsedMs, std::vector<ModelChange_t>& growth,
               std::vector<ModelChange_t>& deactivation) {
    // (Five stripes of one table are taken by a multi-lock the analysis cannot follow.)
    const ChunkKey_t& k = key.x;
    PassChunks_t around;
    around.keys = {k, terrain.WrapChunkKey({k.x - kChunkSpan, k.y}), terrain.WrapChunkKey({k.x + kChunkSpan, k.y}),
                   terrain.WrapChunkKey({k.x, k.y - kChunkSpan}), terrain.WrapChunkKey({k.x, k.y + kChunkSpan})};
    std::array<MutexBase*, 5> stripes{};
    for (size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = &terrain.chunkBlockMutexes[TerrainRecords::GetChunkStripe(around.keys[i])];
    MULTILOCK hold(std::span<MutexBase* const>(stripes), 0);
    if (!hold.IsHeld())
        return false;
    size_t ready = 0;
    {
        SHAREDLOCK map(terrain.chunksLock);
        auto own = terrain.chunks.find(key);
        if (own == terrain.chunks.end())
            return false;
        for (size_t i = 0; i < around.keys.size(); ++i) {
            auto found = terrain.chunks.find(ChunkMapKey_t{around.keys[i], key.y});
            if (found == terrain.chunks.end())
                continue;
            around.chunks[i] = &found->second;
            if (found->second.state.load() == ChunkContainer_t::kStateComplete)
                ++ready;
        }
    }
    ChunkContainer_t& chunk = *around.chunks[0];
    CheckModelVariations(terrain, chunk, now);
    if (ready != around.keys.size())
        return false;
    if (!chunk.lastWorldTickSet) {
        chunk.lastWorldTick = terrain.worldTickCounter;
        chunk.lastWorldTickSet = true;
    }
    if (terrain.worldTickCounter < chunk.lastWorldTick)
        terrain.worldTickCounter = chunk.lastWorldTick;
    WorldTickPass_t pass{terrain, queue, chunk, random, terrain.worldTickCounter, chunk.lastWorldTick, {}};
    TickModels(pass, elapsedMs, growth, deactivation);
    RemoveExpiredEffects(pass, now);
    TickCells(pass, around);
    chunk.lastWorldTick = terrain.worldTickCounter;
    return true;
}

/// The player of an edit that nobody makes. Never destroyed: a player handle may only be dropped
/// where the player class is known, which the terrain is not.
const SharedPointer<Player_t>& NoPlayer() {
    static const SharedPointer<Player_t>* none = new SharedPointer<Player_t>();
    return *none;
}

void ApplyBlockUpdates(Terrain& terrain, BlockUpdateQueue& queue) {
    for (size_t applied = 0; applied < WorldTick::kMaxUpdatesPerTick && !queue.order.empty(); ++applied) {
        const BlockUpdateQueue::Entry_t entry = queue.order.front();
        queue.index.erase(entry.key);
        queue.order.pop_front();
        uint8_t amountUsed = 0;
        // Refused edits are dropped all the same: the cell was changed by somebody else.
        terrain.UpdateBlock(NoPlayer(), entry.key.cell, nullptr, 0, &entry.value, entry.key.phaseId, entry.key.instanceId,
                            amountUsed, Terrain::kPermanentEdit);
    }
}

void ApplyModelChanges(Terrain& terrain, const std::vector<ModelChange_t>& growth,
                       const std::vector<ModelChange_t>& deactivation) {
    for (const ModelChange_t& change : growth) {
        const uint32_t newStage = change.newStage;
        terrain.ChangeModelState(
            change.position, change.model, false,
            [newStage](ModelDesc_t& model) {
                const ItemModel* item = ModelItemOf(model);
                if (!item || GrowthStageOf(model.state) >= newStage || newStage > uint32_t(item->growthStages) - 1)
                    return;
                model.state = (model.state & ~(uint64_t(0xFF) << 8)) | (uint64_t(newStage) << 8);
            },
            change.instanceId, false);
    }
    for (const ModelChange_t& change : deactivation)
        terrain.ChangeModelState(
            change.position, change.model, false,
            [](ModelDesc_t& model) {
                model.state &= ~(kActiveBit | kDeactivationBit);
                model.deactivationTimer = 0;
            },
            change.instanceId, false);
}

} // namespace

const BlockDataType* BlockUpdateQueue::Find(const BlockUpdateKey& key) const {
    auto found = index.find(key);
    return found == index.end() ? nullptr : &found->second->value;
}

void WorldTick::QueueBlockUpdate(BlockUpdateQueue& queue, const VECTOR3<int64_t>& cell, uint64_t phaseId,
                                 BlockDataType value, uint64_t instanceId) {
    const BlockUpdateKey key{cell, instanceId, phaseId};
    if (auto found = queue.index.find(key); found != queue.index.end()) {
        found->second->value = value;
        return;
    }
    queue.order.push_back({key, value});
    queue.index.emplace(key, std::prev(queue.order.end()));
}

bool WorldTick::IsCellTemporarilyChanged(const Terrain& terrain, const PhaseChunkContainer_t& copy,
                                         const Cell_t& cell) {
    if (!terrain.IsValidCell(cell))
        return false;
    const Cell_t wrapped = terrain.WrapCell(cell);
    const Section_t& section = copy.sections[size_t(wrapped.y >> 7)];
    return !section.temporaryOverrides.empty() &&
           section.temporaryOverrides.count(TerrainRecords::LocalCellOf(wrapped)) != 0;
}

bool WorldTick::DoWorldTick(Terrain& terrain, BlockUpdateQueue& queue, uint32_t elapsedMs) {
    if (terrain.released.load())
        return false;
    RunWorldTickSweeps();
    std::vector<ChunkMapKey_t> keys;
    {
        SHAREDLOCK guard(terrain.chunksLock);
        keys.reserve(terrain.chunks.size());
        for (const auto& [key, chunk] : terrain.chunks)
            keys.push_back(key);
    }
    const TIME now = terrain.clock();
    // One value serves every roll of the tick; a clock a test sets gives the same rolls.
    XOrShift_RNG_64 generator(uint64_t(now.ticks));
    const uint64_t random = generator.Next();
    std::vector<ModelChange_t> growth;
    std::vector<ModelChange_t> deactivation;
    for (const ChunkMapKey_t& key : keys)
        TickChunk(terrain, queue, key, now, random, elapsedMs, growth, deactivation);
    DrainSpecialBlocks(terrain);
    ApplyBlockUpdates(terrain, queue);
    ApplyModelChanges(terrain, growth, deactivation);
    if (terrain.worldTickCounter % kCacheReleaseEvery == 0)
        ReleaseIdleMemory(terrain, std::chrono::steady_clock::now());
    ++terrain.worldTickCounter;
    return true;
}
