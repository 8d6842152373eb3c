// Special blocks: the tree rules, the insertion protocol, the world tick's special-block step and
// the activation of the cells their new work reaches.
#include "terrain/SpecialBlocks.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/ServerState.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainSection.h"
#include "terrain/WorldTick.h"

using TerrainRecords::Cell_t;
using TerrainRecords::SpecialBlock_t;
using TerrainRecords::SpecialBlockKey_t;
using TerrainRecords::SpecialBlockList_t;
using TerrainRecords::SpecialBlockResult;
using TerrainRecords::SpecialBlockWork_t;

namespace {

// The cell and instance bits of a block value that belong to the cell, not to what fills it.
constexpr uint32_t kCellOwnBits = 0x18000000;

// Removes the first entry equal to `cell`; whether one was there.
bool EraseFirst(std::vector<Cell_t>& cells, const Cell_t& cell) {
    auto found = std::find(cells.begin(), cells.end(), cell);
    if (found == cells.end())
        return false;
    cells.erase(found);
    return true;
}

// One notice per leaf cell that the log at `logCell` held.
void NoticeLeaves(const std::vector<Cell_t>& leaves, const Cell_t& logCell, SpecialBlockWork_t& work) {
    for (const Cell_t& leaf : leaves)
        work.emplace_back(leaf, std::make_unique<TerrainRecords::SpecialBlockTreeLeavesRemoveLog>(logCell));
}

// Inserts from the front of `work` (starting at `next`) while the budget lasts; the caller holds
// specialBlocksMutex. Returns how many it inserted; `next` ends past the last inserted.
size_t InsertLocked(Terrain& terrain, SpecialBlockWork_t& work, size_t& next, uint64_t instanceId,
                    std::set<Cell_t>* activated, size_t budget) REQUIRES(terrain.specialBlocksMutex) {
    size_t inserted = 0;
    while (next < work.size() && inserted < budget) {
        Cell_t cell = work[next].first;
        std::unique_ptr<SpecialBlock_t> block = std::move(work[next].second);
        ++next;
        ++inserted;
        if (activated)
            activated->insert(cell);
        if (!block)
            continue;
        const SpecialBlockKey_t key{cell, instanceId};
        auto entry = terrain.specialBlocks.try_emplace(key).first;
        SpecialBlockResult result = block->OnInsert(cell, entry->second);
        if (result.code == SpecialBlock_t::kInsertKeep)
            entry->second.push_back(std::move(block));
        // An entry left empty would never be looked at again but by the tick that finds nothing
        // in it: drop it rather than let a long-lived terrain collect them.
        if (entry->second.empty())
            terrain.specialBlocks.erase(entry);
        for (auto& item : result.work)
            work.push_back(std::move(item));
    }
    return inserted;
}

// Carries what the budget left of `work` (from `next`) into the terrain's backlog; `activates`
// when the work's cells are to be activated once it is inserted.
void CarryOver(Terrain& terrain, SpecialBlockWork_t& work, size_t next, uint64_t instanceId, bool activates)
    REQUIRES(terrain.specialBlocksMutex) {
    if (next >= work.size())
        return;
    if (terrain.specialBlockBacklog.empty()) // once until the backlog is worked off
        Log(LOGFILE_ERROR, LOG_WARNING,
            "Special blocks made more work than one world tick inserts; " + std::to_string(work.size() - next) +
                " items wait for the next tick.");
    for (; next < work.size(); ++next)
        terrain.specialBlockBacklog.push_back(
            {SpecialBlockKey_t{work[next].first, instanceId}, std::move(work[next].second), activates});
}

// Opens the insertion budget of tick `worldTick` the first time the tick inserts.
void OpenBudget(Terrain& terrain, uint64_t worldTick) REQUIRES(terrain.specialBlocksMutex) {
    if (terrain.specialBlockBudgetTick == worldTick && terrain.specialBlockBudgetOpen)
        return;
    terrain.specialBlockBudgetTick = worldTick;
    terrain.specialBlockBudgetOpen = true;
    terrain.specialBlockBudget = SpecialBlocks::kInsertionsPerTick;
}

// Puts the cells into the active sets of their sections, later, from a job: the world tick holds
// the chunks' block stripes when it finds them.
void QueueActivation(Terrain& terrain, std::set<Cell_t> cells, uint64_t instanceId) {
    if (cells.empty())
        return;
    SharedPointer<Terrain> self = terrain.self.Lock();
    if (!self)
        return;
    SharedPointer<QueueJob> job(new QueueJobLambda([self, cells = std::move(cells), instanceId] {
        // A cell of a chunk not in memory loads it, and a backlog can name thousands: a stopping
        // server would load (and generate) them for a world tick that never comes, and nothing
        // of an activation is saved.
        for (const Cell_t& cell : cells) {
            if (ServerState::IsStopping())
                return;
            SpecialBlocks::ActivateCell(*self, cell, instanceId);
        }
    }));
    if (terrain.addJob)
        terrain.addJob(job);
    else
        JobManager::AddNewJob(EQueuePriority::Background, job);
}

} // namespace

namespace TerrainRecords {

SpecialBlockResult SpecialBlockTreeLog::OnInsert(const Cell_t& cell, SpecialBlockList_t& list) {
    SpecialBlockResult result;
    for (auto it = list.begin(); it != list.end();) {
        if (*it && (*it)->GetType() == kLog) {
            NoticeLeaves(static_cast<SpecialBlockTreeLog&>(**it).leaves, cell, result.work);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    result.code = kInsertKeep;
    return result;
}

SpecialBlockResult SpecialBlockTreeLog::DoTick(const SharedPointer<Terrain>&, const SpecialBlockKey_t& key, uint64_t,
                                               uint64_t, uint64_t, uint32_t& value) {
    SpecialBlockResult result;
    if (value == logValue)
        return result;
    NoticeLeaves(leaves, key.x, result.work);
    result.code = kTickRemove;
    return result;
}

SpecialBlockResult SpecialBlockTreeLeaves::OnInsert(const Cell_t&, SpecialBlockList_t& list) {
    SpecialBlockResult result;
    bool matched = false;
    for (auto it = list.begin(); it != list.end();) {
        SpecialBlock_t* other = it->get();
        if (other && other->GetType() == kRemoveLogNotice) {
            const auto& notice = static_cast<SpecialBlockTreeLeavesRemoveLog&>(*other);
            if (EraseFirst(logs, notice.logCell)) {
                matched = true;
                it = list.erase(it);
                continue;
            }
            if (matched) {
                it = list.erase(it);
                continue;
            }
        } else if (other && other->GetType() == kLeaves) {
            auto& leaves = static_cast<SpecialBlockTreeLeaves&>(*other);
            leaves.logs.insert(leaves.logs.end(), logs.begin(), logs.end());
            logs.clear();
            result.code = kInsertDrop;
            return result;
        }
        ++it;
    }
    result.code = kInsertKeep;
    return result;
}

SpecialBlockResult SpecialBlockTreeLeaves::DoTick(const SharedPointer<Terrain>& terrain, const SpecialBlockKey_t& key,
                                                  uint64_t random, uint64_t worldTick, uint64_t lastWorldTick,
                                                  uint32_t& value) {
    SpecialBlockResult result;
    if (value != leavesValue) {
        result.code = kTickRemove; // removed or replaced by something else: not ours to touch
        return result;
    }
    if (!logs.empty()) {
        result.code = kTickNothing;
        return result;
    }
    if (WorldTick::RollGrowthStage(*terrain, key.x, 0, 2, kLeafDecayChance, random, worldTick, lastWorldTick) == 1) {
        value &= kCellOwnBits;
        result.code = kTickRemove;
        return result;
    }
    result.code = kTickKeepActive;
    return result;
}

SpecialBlockResult SpecialBlockTreeLeavesRemoveLog::OnInsert(const Cell_t&, SpecialBlockList_t& list) {
    SpecialBlockResult result;
    for (auto& other : list) {
        if (other && other->GetType() == kLeaves && EraseFirst(static_cast<SpecialBlockTreeLeaves&>(*other).logs, logCell)) {
            result.code = kInsertDrop;
            return result;
        }
    }
    result.code = kInsertKeep;
    return result;
}

} // namespace TerrainRecords

namespace SpecialBlocks {

size_t InsertSpecialBlocks(Terrain& terrain, SpecialBlockWork_t work, uint64_t instanceId, std::set<Cell_t>* activated,
                           size_t budget) {
    if (work.empty())
        return 0;
    LOCK guard(terrain.specialBlocksMutex);
    size_t next = 0;
    const size_t inserted = InsertLocked(terrain, work, next, instanceId, activated, budget);
    CarryOver(terrain, work, next, instanceId, activated != nullptr);
    return inserted;
}

void DrainBacklog(Terrain& terrain, uint64_t worldTick) {
    std::map<uint64_t, std::set<Cell_t>> activated;
    {
        LOCK guard(terrain.specialBlocksMutex);
        OpenBudget(terrain, worldTick);
        if (terrain.specialBlockBacklog.empty() || terrain.specialBlockBudget == 0)
            return;
        auto backlog = std::move(terrain.specialBlockBacklog);
        terrain.specialBlockBacklog.clear();
        // The backlog's items keep their order; each run of one instance and one kind of work
        // (activating or not) goes in as one work list.
        size_t i = 0;
        while (i < backlog.size()) {
            const uint64_t instanceId = backlog[i].key.y;
            const bool activates = backlog[i].activates;
            SpecialBlockWork_t work;
            for (; i < backlog.size() && backlog[i].key.y == instanceId && backlog[i].activates == activates; ++i)
                work.emplace_back(backlog[i].key.x, std::move(backlog[i].block));
            size_t next = 0;
            terrain.specialBlockBudget -= InsertLocked(terrain, work, next, instanceId,
                                                       activates ? &activated[instanceId] : nullptr,
                                                       terrain.specialBlockBudget);
            if (next < work.size()) {
                // Out of budget: what is left, and the backlog behind it, waits in order.
                for (; next < work.size(); ++next)
                    terrain.specialBlockBacklog.push_back(
                        {SpecialBlockKey_t{work[next].first, instanceId}, std::move(work[next].second), activates});
                for (; i < backlog.size(); ++i)
                    terrain.specialBlockBacklog.push_back(std::move(backlog[i]));
            }
        }
    }
    for (auto& [instanceId, cells] : activated)
        QueueActivation(terrain, std::move(cells), instanceId);
}

bool DoSpecialBlockStep(Terrain& terrain, const TerrainRecords::SpecialBlockTick_t& tick, const Cell_t& cell,
                        uint32_t value) {
    bool keep = false;
    std::set<Cell_t> activated;
    {
        LOCK guard(terrain.specialBlocksMutex);
        auto entry = terrain.specialBlocks.find(SpecialBlockKey_t{cell, tick.instanceId});
        if (entry == terrain.specialBlocks.end())
            return false;
        SharedPointer<Terrain> self = terrain.self.Lock();
        if (!self)
            return false;
        const SpecialBlockKey_t key = entry->first;
        SpecialBlockWork_t work;
        SpecialBlockList_t& list = entry->second;
        for (size_t i = 0; i < list.size();) {
            uint32_t changed = value; // every rule sees the value the tick read
            SpecialBlockResult result =
                list[i]->DoTick(self, key, tick.random, tick.worldTick, tick.lastWorldTick, changed);
            if (changed != value)
                tick.queueUpdate(cell, changed);
            for (auto& item : result.work)
                work.push_back(std::move(item));
            if (result.code == SpecialBlock_t::kTickKeepActive)
                keep = true;
            if (result.code == SpecialBlock_t::kTickRemove)
                list.erase(list.begin() + ptrdiff_t(i));
            else
                ++i;
        }
        if (list.empty())
            terrain.specialBlocks.erase(entry);
        OpenBudget(terrain, tick.worldTick);
        size_t next = 0;
        // Behind a backlog the new work waits too, so that insertions keep their order.
        if (terrain.specialBlockBacklog.empty())
            terrain.specialBlockBudget -=
                InsertLocked(terrain, work, next, tick.instanceId, &activated, terrain.specialBlockBudget);
        CarryOver(terrain, work, next, tick.instanceId, true);
    }
    QueueActivation(terrain, std::move(activated), tick.instanceId);
    return keep;
}

bool ActivateCell(Terrain& terrain, const Cell_t& cell, uint64_t instanceId) {
    TerrainRecords::LockSlot_t lock;
    TerrainRecords::ChunkContainer_t* chunk = terrain.GetChunkToEditCell(cell, lock, instanceId);
    if (!chunk)
        return false;
    const Cell_t wrapped = terrain.WrapCell(cell);
    const TerrainRecords::LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
    for (auto& [index, copy] : chunk->phaseCopies)
        copy.sections[size_t(wrapped.y >> 7)].cellsToReexamine.insert(local);
    return true;
}

size_t DropChunkBlocks(Terrain& terrain, const TerrainRecords::ChunkKey_t& key, uint64_t instanceId) {
    // The map runs in x first: the chunk's 128 columns of x are one range of it, in which the
    // cells of other chunks' z and of other instances are passed over.
    const auto inChunk = [&](const SpecialBlockKey_t& at) {
        return at.y == instanceId && TerrainRecords::ChunkKeyOfWrappedColumn(at.x.x, at.x.z) == key;
    };
    const int64_t firstX = 2 * key.x;
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    size_t dropped = 0;
    LOCK guard(terrain.specialBlocksMutex);
    auto it = terrain.specialBlocks.lower_bound(SpecialBlockKey_t{Cell_t{firstX, kLowest, kLowest}, 0});
    const auto end = terrain.specialBlocks.lower_bound(SpecialBlockKey_t{Cell_t{firstX + 128, kLowest, kLowest}, 0});
    while (it != end) {
        if (inChunk(it->first)) {
            it = terrain.specialBlocks.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    std::erase_if(terrain.specialBlockBacklog,
                  [&](const auto& item) { return inChunk(item.key); });
    return dropped;
}

size_t CountCells(Terrain& terrain) {
    LOCK guard(terrain.specialBlocksMutex);
    return terrain.specialBlocks.size();
}

size_t CountBacklog(Terrain& terrain) {
    LOCK guard(terrain.specialBlocksMutex);
    return terrain.specialBlockBacklog.size();
}

} // namespace SpecialBlocks

bool WorldTick::RunSpecialBlockStep(WorldTickPass_t& pass, const Cell_t& cell, TerrainRecords::BlockDataType value) {
    if (!pass.specialBlocksHandled.insert(cell).second)
        return false;
    const uint64_t instanceId = pass.chunk.instanceId;
    auto queue = [&](const Cell_t& at, uint32_t changed) {
        WorldTick::QueueBlockUpdate(pass.queue, at, BlockUpdateKey::kEveryPhase, changed, instanceId);
    };
    const TerrainRecords::SpecialBlockTick_t tick{.instanceId = instanceId,
                                                  .random = pass.random,
                                                  .worldTick = pass.worldTick,
                                                  .lastWorldTick = pass.lastWorldTick,
                                                  .queueUpdate = queue};
    return SpecialBlocks::DoSpecialBlockStep(pass.terrain, tick, cell, value);
}

void WorldTick::DrainSpecialBlocks(Terrain& terrain) { SpecialBlocks::DrainBacklog(terrain, terrain.worldTickCounter); }
