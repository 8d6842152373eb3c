// Bringing a chunk to life: its first level (phase copies, big-chunk models, the chunk file) and
// its second level (the sections generated with the stored edits laid over them, the NPC side
// file, the column spans, the terrain effects).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/MemoryRelease.h"
#include "core/ServerInfo.h"
#include "core/ServerStop.h"
#include "items/ItemHandle.h"
#include "platform/Event.h"
#include "terrain/BigChunk.h"
#include "terrain/ColumnSpanBuilder.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/NpcSpawning.h"
#include "terrain/StepJobTally.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainCacheSweeps.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainFiles.h"
#include "terrain/TerrainHosts.h"
#include "terrain/SpecialBlocks.h"
#include "terrain/TerrainSection.h"
#include "terrain/UnawaitedGeneration.h"

StepJobTally_t& StepJobTally() {
    static StepJobTally_t tally;
    return tally;
}

namespace {

using Cell_t = Terrain::Cell_t;
using LocalCell_t = Terrain::LocalCell_t;

constexpr uint32_t kColumnAnchor = 0x80000000;
constexpr uint32_t kKeepFlagAnchor = 0x40000000;
constexpr uint32_t kStickyFlag = 0x10000000;
// A big-chunk model's stored state with bit 36 does not outlive a load; its active bit goes too.
constexpr uint64_t kStateLoadedOnly = 1ull << 36;
constexpr uint64_t kStateClearOnLoad = kStateLoadedOnly | (1ull << 2);

/// The generation scratch of the calling thread. Threads that keep it (those answering chunk
/// requests) hold it for life, without the section buffers; a chunk whose sections are
/// generated borrows a workspace with buffers from the pool.
thread_local std::unique_ptr<Terrain::GenerationWorkspace_t> t_workspace;
/// The column span builder's state per column, kept by each generating thread for its next chunk.
thread_local std::vector<uint32_t> t_spanScratch;

/// The positions a section's change records may name: its 128 cells a side and the border
/// just outside on each (0 and 129). Saved records never overlap, so a file whose records of
/// one section together name more cells than this was not written by a save.
constexpr uint64_t kSectionRecordCells = uint64_t(130) * 130 * 130;

/// The cells of `change` within a section's positions.
uint64_t RecordCells(const Terrain::BlockChange_t& change) {
    auto side = [](uint32_t at, uint32_t size) { return at > 129 ? 0 : std::min(at + size, 130u) - at; };
    return uint64_t(side(change.x, change.sizeX)) * side(change.y, change.sizeY) * side(change.z, change.sizeZ);
}

/// Whether the change records a chunk file gave every section of `chunk` (the base's, and
/// with them each phase copy's own) name no more cells than the section holds: what bounds the
/// work of laying them over the generated cells.
bool ChangeRecordsFitSections(const Terrain::ChunkContainer_t& chunk) {
    auto cells = [](const std::vector<Terrain::BlockChange_t>& changes) {
        uint64_t sum = 0;
        for (const Terrain::BlockChange_t& change : changes)
            sum += RecordCells(change);
        return sum;
    };
    for (int32_t i = 0; i < Terrain::kSectionCount; ++i) {
        const uint64_t base = cells(chunk.baseSlices[size_t(i)].changes);
        if (base > kSectionRecordCells)
            return false;
        for (const auto& [index, copy] : chunk.phaseCopies)
            if (base + cells(copy.sections[size_t(i)].phaseOnlyChanges) > kSectionRecordCells)
                return false;
    }
    return true;
}

/// The lengths of a chunk's change lists: what they held before its file was read.
struct ChangeListLengths_t {
    std::vector<size_t> lengths;
    template <class Visit> static void Walk(Terrain::ChunkContainer_t& chunk, Visit visit) {
        for (Terrain::BaseSlice_t& slice : chunk.baseSlices)
            visit(slice.changes);
        for (auto& [index, copy] : chunk.phaseCopies)
            for (Terrain::Section_t& section : copy.sections) {
                visit(section.allChanges);
                visit(section.phaseOnlyChanges);
            }
    }
    explicit ChangeListLengths_t(Terrain::ChunkContainer_t& chunk) {
        Walk(chunk, [this](const std::vector<Terrain::BlockChange_t>& list) { lengths.push_back(list.size()); });
    }
    /// Drops the records read since.
    void Restore(Terrain::ChunkContainer_t& chunk) const {
        size_t i = 0;
        Walk(chunk, [&](std::vector<Terrain::BlockChange_t>& list) { list.resize(std::min(list.size(), lengths[i++])); });
    }
};

/// A workspace; with `sectionBuffers` the two section buffers (16 MiB, written through), which
/// only the generation of a chunk's sections uses.
std::unique_ptr<Terrain::GenerationWorkspace_t> NewWorkspace(bool sectionBuffers) {
    auto workspace = std::make_unique<Terrain::GenerationWorkspace_t>();
    if (!sectionBuffers)
        return workspace;
    for (auto& buffer : workspace->buffers)
        buffer = std::make_unique<Terrain::FullChunk_t>();
    return workspace;
}

// Workspaces given back after a chunk, so the next chunk on any worker reuses their buffers
// instead of allocating and clearing them again. The pool keeps as many as were ever in use at
// once, at most kPooledWorkspaces; those beyond it are freed, and their memory returns to the
// system (the process keeps large blocks returnable). A burst of generation (players landing on
// a planet) leaves up to kPooledWorkspaces × 26 MiB behind, so a workspace that nobody took for
// kIdleWorkspaceTime goes too: the world tick's sweep frees it.
constexpr size_t kPooledWorkspaces = 16;
constexpr std::chrono::seconds kIdleWorkspaceTime{5};
struct PoolEntry_t {
    std::unique_ptr<Terrain::GenerationWorkspace_t> workspace;
    std::chrono::steady_clock::time_point returned;
};
MUTEX g_workspacePoolLock;
/// Oldest given back first: a new chunk takes the one given back last.
std::vector<PoolEntry_t> g_workspacePool GUARDED_BY(g_workspacePoolLock);

/// A workspace of the pool, or a new one when the pool is empty; it goes back when this ends.
class PooledWorkspace {
public:
    PooledWorkspace() {
        {
            LOCK guard(g_workspacePoolLock);
            if (!g_workspacePool.empty()) {
                workspace_ = std::move(g_workspacePool.back().workspace);
                g_workspacePool.pop_back();
            }
        }
        if (!workspace_)
            workspace_ = NewWorkspace(true);
    }
    ~PooledWorkspace() {
        workspace_->bigChunk = nullptr;
        workspace_->fillSpawnSummary = false;
        LOCK guard(g_workspacePoolLock);
        if (g_workspacePool.size() < kPooledWorkspaces)
            g_workspacePool.push_back({std::move(workspace_), std::chrono::steady_clock::now()});
    }
    PooledWorkspace(const PooledWorkspace&) = delete;
    PooledWorkspace& operator=(const PooledWorkspace&) = delete;
    Terrain::GenerationWorkspace_t& Get() { return *workspace_; }

private:
    std::unique_ptr<Terrain::GenerationWorkspace_t> workspace_;
};

} // namespace

namespace {

/// Signals an event when it goes out of scope, on every way out of a generation.
struct SignalOnExit {
    std::shared_ptr<platform::Event> event;
    ~SignalOnExit() {
        if (event)
            event->Set();
    }
};

/// Waits for every job: passively where that is safe, else by running them here.
void WaitForJobs(const std::vector<SharedPointer<QueueJob>>& jobs) {
    for (const SharedPointer<QueueJob>& job : jobs)
        if (JobManager::WaitForJob(job) == EJobWait::MustHelp)
            JobManager::WaitForJobAndHelp(job);
}

// The jobs a big chunk's generation has queued and waits for, by the event that ends it: a
// request that needs the same big chunk runs them too instead of holding its worker idle.
MUTEX g_offeredJobsLock;
std::map<const platform::Event*, std::vector<SharedPointer<QueueJob>>> g_offeredJobs GUARDED_BY(g_offeredJobsLock);

thread_local bool t_unawaitedGeneration = false;

/// Queues `jobs` and offers them to the requests that wait on `event`, then waits for them.
/// A generation nobody waits for hands them to no worker: it runs them itself, helped by the
/// requests that come to wait on `event`.
void RunOffered(const platform::Event* event, const std::vector<SharedPointer<QueueJob>>& jobs) {
    {
        LOCK guard(g_offeredJobsLock);
        g_offeredJobs[event] = jobs;
    }
    if (t_unawaitedGeneration) {
        for (const auto& job : jobs)
            JobManager::AddRunForHelpers(EQueuePriority::Generation, job);
        for (const auto& job : jobs)
            JobManager::WaitForJobAndHelp(job);
        return;
    }
    for (const auto& job : jobs)
        JobManager::AddNewJob(EQueuePriority::Generation, job);
    WaitForJobs(jobs);
}

/// Ends the offer of a generation's jobs when it returns, however it returns.
struct WithdrawOffer {
    const platform::Event* event;
    ~WithdrawOffer() {
        LOCK guard(g_offeredJobsLock);
        g_offeredJobs.erase(event);
    }
};

/// Waits for another request's generation of a big chunk, helping with the jobs it offers.
void WaitHelping(platform::Event& event) {
    constexpr uint32_t kPollMs = 2;
    while (!event.Wait(kPollMs)) {
        std::vector<SharedPointer<QueueJob>> offered;
        {
            LOCK guard(g_offeredJobsLock);
            if (auto it = g_offeredJobs.find(&event); it != g_offeredJobs.end())
                offered = it->second;
        }
        for (const SharedPointer<QueueJob>& job : offered)
            if (job->waiting.load() > 0)
                JobManager::WaitForJobAndHelp(job);
    }
}


/// The big chunks a request reaches: 6 on each side of its own, 13 by 13.
constexpr int kBlockSide = 13;

/// The 13 x 13 big-chunk records around a request's own (rows along z, the request's at row and
/// column 6) and the stripe of each, filled once under the big-chunk map's lock.
struct RequestBlock_t {
    std::array<Terrain::BigChunkContainer_t*, kBlockSide * kBlockSide> records{};
    std::array<MutexBase*, kBlockSide * kBlockSide> stripes{};

    Terrain::BigChunkContainer_t* At(int row, int column) const { return records[size_t(row * kBlockSide + column)]; }
    /// The (2 radius + 1)² records around (row, column), rows outer.
    std::vector<Terrain::BigChunkContainer_t*> Neighbourhood(int row, int column, int radius) const {
        std::vector<Terrain::BigChunkContainer_t*> out;
        for (int r = row - radius; r <= row + radius; ++r)
            for (int c = column - radius; c <= column + radius; ++c)
                out.push_back(At(r, c));
        return out;
    }
    /// The 5 x 5 block a step reads beside its 3 x 3: x outer, z inner (entry 5 x ix + iz).
    std::vector<Terrain::BigChunkContainer_t*> WideBlock(int row, int column) const {
        std::vector<Terrain::BigChunkContainer_t*> out;
        for (int c = column - 2; c <= column + 2; ++c)
            for (int r = row - 2; r <= row + 2; ++r)
                out.push_back(At(r, c));
        return out;
    }
    /// The stripes of Neighbourhood(row, column, radius), in address order.
    std::vector<MutexBase*> StripesOf(int row, int column, int radius) const {
        std::vector<MutexBase*> out;
        for (int r = row - radius; r <= row + radius; ++r)
            for (int c = column - radius; c <= column + radius; ++c)
                out.push_back(stripes[size_t(r * kBlockSide + c)]);
        // Near the seam and the poles several positions wrap to one big chunk: each stripe is
        // listed once, so that the hold never depends on the lock being recursive.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
};

/// The ring bits of the entry (row, column): one per ring of distance 1 to 4 it lies within.
uint8_t RingBits(int row, int column) {
    const int d = std::max(std::abs(row - 6), std::abs(column - 6));
    return uint8_t((d <= 1 ? 0x10 : 0) | (d <= 2 ? 0x20 : 0) | (d <= 3 ? 0x40 : 0) | (d <= 4 ? 0x80 : 0));
}

/// Files the request's 13 x 13 records (made where missing, each counted once for `chunk`) and
/// takes the request's event for `mode`. True when another request generates the big chunk for
/// this mode already: `event` is its, to wait on. Takes the big-chunk map's lock.
bool ReserveBlock(Terrain& terrain, const Terrain::ChunkKey_t& centre, uint8_t mode, Terrain::ChunkContainer_t& chunk,
                  RequestBlock_t& block, std::shared_ptr<platform::Event>& event) {
    LOCK guard(terrain.bigChunksMutex);
    for (int row = 0; row < kBlockSide; ++row)
        for (int column = 0; column < kBlockSide; ++column) {
            const size_t i = size_t(row * kBlockSide + column);
            const Terrain::ChunkKey_t wrapped =
                terrain.WrapBigChunkKey({centre.x + (column - 6) * 512, centre.y + (row - 6) * 512});
            block.stripes[i] = &terrain.bigChunkMutexes[TerrainRecords::GetBigChunkStripe(wrapped)];
            SharedPointer<Terrain::BigChunkContainer_t>& record = terrain.bigChunks[wrapped];
            if (!record)
                record = SharedPointer<Terrain::BigChunkContainer_t>(new Terrain::BigChunkContainer_t);
            if (!chunk.bigChunkRefs[i]) {
                record->useCount.fetch_add(1);
                chunk.bigChunkRefs[i] = 1;
            }
            record->key = wrapped;
            block.records[i] = record.get();
        }
    Terrain::BigChunkContainer_t& middle = *block.At(6, 6);
    auto found = middle.events.find(mode);
    if (found != middle.events.end()) {
        event = found->second;
        return true;
    }
    middle.events.emplace(mode, std::make_shared<platform::Event>(true));
    event = middle.events.at(mode);
    return false;
}

/// What the loads computed is held until this request's steps are done: on a loaded machine the
/// loads and the step waves take far longer than a cached block lives unused, and each step would
/// compute its neighbours' blocks again. The jobs may outlive the request (the queue lets go of
/// them later): they fill the holds through this shared record, and every way out of the request
/// empties it.
struct BlockHolds_t {
    std::mutex mutex;
    std::array<std::shared_ptr<const void>, kBlockSide * kBlockSide> blocks;
    void Clear() {
        std::array<std::shared_ptr<const void>, kBlockSide * kBlockSide> gone;
        {
            std::lock_guard guard(mutex);
            gone.swap(blocks);
        }
    }
};
struct ClearHoldsOnExit {
    std::shared_ptr<BlockHolds_t> holds;
    ~ClearHoldsOnExit() { holds->Clear(); }
};

/// The load job of the block's entry (row, column), loading its record under its stripe with the
/// ring bits `ring` and holding what it computed; its record, stripe and hold share the index.
SharedPointer<QueueJob> LoadJob(Terrain& terrain, const RequestBlock_t& block, const std::shared_ptr<BlockHolds_t>& holds,
                                int row, int column, uint8_t ring) {
    const size_t index = size_t(row * kBlockSide + column);
    Terrain::BigChunkContainer_t* const record = block.records[index];
    MutexBase* const stripe = block.stripes[index];
    Terrain* const self = &terrain;
    return SharedPointer<QueueJob>(new QueueJobLambda([self, record, stripe, ring, holds, index] {
        LOCK guard(*stripe);
        self->LoadBigChunkContainer(*record, GetQueueThreadMemory(), ring);
        if (record->bigChunk) {
            std::shared_ptr<const void> block = record->bigChunk->HoldCache();
            std::lock_guard hold(holds->mutex);
            holds->blocks[index] = std::move(block);
        }
    }));
}

/// The job of one generation step of the block's entry (row, column) over its 3 x 3 (and, within
/// four of the centre, its 5 x 5). It runs once it holds every stripe of its 3 x 3; while another
/// request's load or step holds one, it tries again a little later, queued again where a worker
/// runs it, unless the server stops.
SharedPointer<QueueJob> StepJob(Terrain& terrain, const RequestBlock_t& block, int row, int column, uint8_t mode,
                                int32_t step) {
    const bool within9 = std::max(std::abs(row - 6), std::abs(column - 6)) <= 4;
    Terrain* const self = &terrain;
    return SharedPointer<QueueJob>(new QueueJobLambda(
        [self, own = block.Neighbourhood(row, column, 1), locks = block.StripesOf(row, column, 1),
         wide = within9 ? block.WideBlock(row, column) : std::vector<Terrain::BigChunkContainer_t*>{},
         flags = uint8_t(mode | RingBits(row, column)), step, retried = false,
         unawaited = t_unawaitedGeneration]() mutable {
            QueueThreadMemory_t& running = GetQueueThreadMemory();
            for (;;) {
                MULTILOCK guard(locks, 0);
                if (guard.IsHeld()) {
                    self->GenerateBigChunkContainerStep(own, running, wide, flags, uint32_t(step));
                    StepJobTally().jobs.fetch_add(1, std::memory_order_relaxed);
                    if (retried)
                        StepJobTally().retried.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
                retried = true;
                if (GetStopState() != STOP_STATE_RUNNING)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (running.currentJob) {
                    // Whoever runs a step of a generation nobody waits for, its retry stays
                    // off the workers too.
                    if (unawaited)
                        JobManager::AddRunForHelpers(EQueuePriority::Generation, running.currentJob);
                    else
                        JobManager::AddNewJob(EQueuePriority::Generation, running.currentJob);
                    return;
                }
            }
        }));
}

/// The step waves over the inner (n + 6)² entries from s + 1 on, each step in nine classes.
///
/// A step reads what its neighbours' earlier steps left and, where they have run it already,
/// what their own run of this step left; which of two neighbours goes first must therefore not
/// be left to the workers' timing. The big chunks of a wave go in nine classes by their
/// position mod 3 along x and along z, counted on the planet (unwrapped within the block, so
/// that a block across the seam keeps three big chunks between members of a class): members of
/// a class lie three big chunks apart and never share a big chunk of their 3 x 3, and each
/// class runs only once the one before it has ended, so of any two neighbours the one of the
/// lower class always goes first, on one worker as on many and however loaded the machine is.
void RunStepWaves(Terrain& terrain, const RequestBlock_t& block, const platform::Event* event, uint8_t mode, int n, int s,
                  std::vector<SharedPointer<QueueJob>>& jobs) {
    const Terrain::ChunkKey_t& middleKey = block.At(6, 6)->key;
    const int64_t centreColumn = middleKey.x / 512, centreRow = middleKey.y / 512;
    auto classOf = [](int64_t index) { return int((index % 3 + 3) % 3); };
    for (int32_t step = 0; step < terrain.GetNumGenerationSteps(); ++step) {
        for (int rowClass = 0; rowClass < 3; ++rowClass)
            for (int columnClass = 0; columnClass < 3; ++columnClass) {
                jobs.clear();
                for (int inner = s; inner <= n + 5; ++inner) {
                    if (classOf(centreRow + inner - 5) != rowClass)
                        continue;
                    for (int innerColumn = s; innerColumn <= n + 5; ++innerColumn) {
                        if (classOf(centreColumn + innerColumn - 5) != columnClass)
                            continue;
                        jobs.push_back(StepJob(terrain, block, inner + 1, innerColumn + 1, mode, step));
                    }
                }
                if (!jobs.empty())
                    RunOffered(event, jobs);
            }
    }
}

} // namespace

UnawaitedGenerationScope::UnawaitedGenerationScope() : previous_(t_unawaitedGeneration) { t_unawaitedGeneration = true; }

UnawaitedGenerationScope::~UnawaitedGenerationScope() { t_unawaitedGeneration = previous_; }

// --- levels of a cell ---

uint32_t TerrainRecords::FilledLevels(BlockDataType v) {
    switch (TerrainBlock::GetKind(v)) {
    case TerrainBlock::KindAir:
        return (v & 0x1000) ? 16 : 0;
    case TerrainBlock::KindLiquid:
        return (v & 0x1200) == 0x1200 ? 16 : 0;
    case TerrainBlock::KindCover:
        return TerrainBlock::GetLevel(v);
    default:
        return 16;
    }
}

// --- phase copies ---

std::vector<Terrain::PhaseGroup_t> Terrain::GetChunkPhaseGroups(const ChunkContainer_t& chunk) const {
    std::vector<PhaseGroup_t> groups = GetBigChunkRecordsC(chunk);
    if (groups.empty())
        groups.push_back(PhaseGroup_t{std::vector<int64_t>{-1}});
    return groups;
}

// --- the model-variation job ---

void Terrain::QueueModelVariationJob(ChunkContainer_t& chunk, uint32_t delayMs) {
    uint8_t expected = 0;
    if (!chunk.modelVariationQueued.compare_exchange_strong(expected, 1))
        return;
    SharedPointer<Terrain> terrain = self.Lock();
    const ChunkKey_t key = chunk.key;
    const uint64_t instanceId = chunk.instanceId;
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([terrain, key, instanceId] {
        if (terrain)
            terrain->ProcessModelVariationQueue(key, instanceId);
    })), delayMs);
}

// --- big chunks ---

Terrain::BigChunkContainer_t* Terrain::GenerateBigChunkContainer(const ChunkKey_t& key, QueueThreadMemory_t& memory,
                                                                 uint8_t mode, ChunkContainer_t& chunk) {
    if (mode == 0)
        return nullptr;
    const ChunkKey_t centre = GetBigChunkKey(key);
    RequestBlock_t block;
    std::shared_ptr<platform::Event> event;
    if (ReserveBlock(*this, centre, mode, chunk, block, event)) {
        // Another request generates this big chunk for this mode: its event ends the wait, and
        // its jobs are run here meanwhile.
        WaitHelping(*event);
        return block.At(6, 6);
    }
    // Every way out of here wakes the requests that wait for this one.
    SignalOnExit signal{event};
    WithdrawOffer withdraw{event.get()};
    const ClearHoldsOnExit held{std::make_shared<BlockHolds_t>()};

    // The centre's 3 x 3 is loaded first; how many of its neighbours are ready decides how far
    // the rest reaches.
    std::vector<SharedPointer<QueueJob>> jobs;
    for (int row = 5; row <= 7; ++row)
        for (int column = 5; column <= 7; ++column)
            jobs.push_back(LoadJob(*this, block, held.holds, row, column, 0xF0));
    RunOffered(event.get(), jobs);
    uint8_t ready;
    {
        MULTILOCK guard(block.StripesOf(6, 6, 1));
        ready = AreNeighbourBigChunksReady(block.Neighbourhood(6, 6, 1));
    }
    const int n = std::min<int>(ready, 5);
    const int s = 5 - n;

    jobs.clear();
    for (int row = s; row <= n + 7; ++row)
        for (int column = s; column <= n + 7; ++column)
            if (row < 5 || row > 7 || column < 5 || column > 7)
                jobs.push_back(LoadJob(*this, block, held.holds, row, column, RingBits(row, column)));
    RunOffered(event.get(), jobs);
    RunStepWaves(*this, block, event.get(), mode, n, s, jobs);

    {
        MULTILOCK guard(block.StripesOf(6, 6, 2));
        GenerateBigChunkContainerStep(block.Neighbourhood(6, 6, 1), memory,
                                      n == 0 ? std::vector<BigChunkContainer_t*>{} : block.WideBlock(6, 6),
                                      uint8_t(mode | 0xF4), 0);
    }
    if (mode & 1) {
        LOCK stripe(*block.stripes[6 * kBlockSide + 6]);
        LOCK guard(npcFileMutex);
        npcFileChunks.insert(key);
    }
    return block.At(6, 6);
}

// --- initialisation ---

void Terrain::InitializeChunk(ChunkContainer_t& chunk, QueueThreadMemory_t& memory, const ChunkKey_t& key, bool full,
                              uint64_t instanceId, bool keepWorkspace) {
    const EChunkState entryState = chunk.state.load();
    std::optional<PooledWorkspace> pooled;
    // Every worker answers chunk requests sooner or later: were the section buffers kept with
    // each of them, the server's memory would grow by 24 MiB per worker as players arrive.
    if (!t_workspace && keepWorkspace)
        t_workspace = NewWorkspace(false);
    if (!t_workspace || full)
        pooled.emplace();
    GenerationWorkspace_t& workspace = pooled ? pooled->Get() : *t_workspace;

    const uint8_t request = uint8_t((entryState == ChunkContainer_t::kStateNew ? 2 : 0) + (full ? 1 : 0));
    workspace.bigChunk = GenerateBigChunkContainer(key, memory, request, chunk);
    const ChunkKey_t big = GetBigChunkKey(key);
    auto nineBigChunks = [&] {
        std::array<BigChunkContainer_t*, 9> around{};
        LOCK guard(bigChunksMutex);
        size_t i = 0;
        for (int64_t dz = -512; dz <= 512; dz += 512)
            for (int64_t dx = -512; dx <= 512; dx += 512) {
                SharedPointer<BigChunkContainer_t>& record = bigChunks[WrapBigChunkKey({big.x + dx, big.y + dz})];
                if (!record)
                    record = SharedPointer<BigChunkContainer_t>(new BigChunkContainer_t);
                around[i++] = record.get();
            }
        return around;
    };

    if (entryState == ChunkContainer_t::kStateNew)
        InitializeChunkBlocks(chunk, memory, workspace, key, full, instanceId, nineBigChunks());

    if (full && chunk.state.load() == ChunkContainer_t::kStateBlocksLoaded) {
        if (entryState != ChunkContainer_t::kStateNew)
            BuildChunkContainer(chunk, nineBigChunks(), memory, workspace, key, 1);
        const std::string chunkPath = GetSaveFolder(instanceId) + TerrainRecords::GetChunkFileName(key);
        bool sideFileRead = false;
        const bool validColumn = IsValidColumn(2 * key.x, 2 * key.y);
        XOrShift_RNG_64 rng; // from the clock: model variations and heights in liquid differ per load
        const std::vector<NpcSpawnRecord_t> spawnRecords = validColumn ? GetBigChunkRecordsA(chunk)
                                                                       : std::vector<NpcSpawnRecord_t>{};
        for (auto& [index, copy] : chunk.phaseCopies) {
            PhaseSet_t phaseIds;
            for (const std::vector<int64_t>& list : copy.group)
                phaseIds.insert(list.begin(), list.end());
            if (index == chunk.phaseCopies.begin()->first)
                phaseIds.insert(-1);
            // The spawn search reads a summary of the copy's cells, made while its sections finish.
            workspace.fillSpawnSummary = validColumn && !spawnRecords.empty() && !chunk.npcsFromFile;
            if (workspace.fillSpawnSummary)
                workspace.spawnSummary.resize(NpcSpawning::kSummaryBytes);
            GenerateSections(memory, workspace, chunk, copy, phaseIds, validColumn);
            SpawnModelNpcs(chunk, copy, rng);
            if (!validColumn)
                continue;
            if (!sideFileRead) {
                sideFileRead = true;
                if (LoadNpcSideFile(chunk, chunkPath))
                    chunk.npcsFromFile = 1;
            }
            if (!chunk.npcsFromFile && workspace.fillSpawnSummary)
                SpawnChunkNpcs(chunk, phaseIds, spawnRecords, workspace.spawnSummary, rng);
        }
        workspace.fillSpawnSummary = false;
        CollectChunkVehicles(chunk);
        const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
        LOCK block(chunkBlockMutexes[stripe]);
        LOCK entity(chunkEntityMutexes[stripe]);
        chunk.npcDataPresent = 1;
        SaveServerInfo();
        chunk.state.exchange(ChunkContainer_t::kStateComplete);
        shapeRevision.fetch_add(1);
        QueueModelVariationJob(chunk);
        auto effects = TakeChunkEffects(ownerLocation, ownerId, key, instanceId);
        std::vector<std::pair<SharedPointer<TerrainEffect>, uint64_t>> generated = std::move(workspace.generatedEffects);
        workspace.generatedEffects.clear();
        if (!effects.empty() || !generated.empty())
            // Added (again) off this thread: adding takes the chunk's entity stripe, held here.
            AddTerrainJob(SharedPointer<QueueJob>(new QueueJobLambda(
                [terrain = self.Lock(), effects = std::move(effects), generated = std::move(generated), instanceId] {
                    if (!terrain)
                        return;
                    for (const auto& [id, effect] : effects)
                        TerrainArea::AddTerrainEffect(*terrain, effect, instanceId);
                    for (const auto& [effect, instance] : generated)
                        TerrainArea::AddTerrainEffect(*terrain, effect, instance);
                })));
    }
    workspace.bigChunk = nullptr;
    workspace.generatedEffects.clear(); // a chunk that did not complete generates them again
}

void Terrain::InitializeChunkBlocks(ChunkContainer_t& chunk, QueueThreadMemory_t& memory,
                                    GenerationWorkspace_t& workspace, const ChunkKey_t& key, bool full,
                                    uint64_t instanceId, std::span<BigChunkContainer_t* const> around) {
    chunk.key = key;
    chunk.instanceId = instanceId;
    BuildChunkContainer(chunk, around, memory, workspace, key, 2 + (full ? 1 : 0));

    for (const PhaseGroup_t& group : GetChunkPhaseGroups(chunk)) {
        const uint64_t index = chunk.groups.size();
        if (!chunk.groups.emplace(group, index).second)
            continue;
        PhaseChunkContainer_t& copy = chunk.phaseCopies.try_emplace(index).first->second;
        copy.copyIndex = index;
        copy.group = group;
        copy.key = key;
        copy.created = TIME::Now();
        for (int32_t i = 0; i < kSectionCount; ++i) {
            Section_t& section = copy.sections[size_t(i)];
            section.origin = {key.x, int64_t(i) * 64, key.y};
            section.chunk = &chunk;
            section.copy = &copy;
        }
    }

    // Conditional placements belong to the instance that plays one of the record's scenario steps.
    const std::vector<BigChunkModelRecord_t> records = GetBigChunkRecordsB(chunk);
    const std::optional<TerrainInstanceInfo_t> instance = FindTerrainInstance(instanceId);
    std::vector<uint8_t> inInstance(records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i)
        inInstance[i] = instance && IsPlacedInInstance(records[i], instance->name);
    for (auto& [index, copy] : chunk.phaseCopies)
        for (size_t i = 0; i < records.size(); ++i)
            for (const BigChunkModelRecord_t::Placement_t& placement : records[i].placements)
                if (placement.unconditional || inInstance[i])
                    PlaceRecordModel(copy, records[i], placement, key);

    const std::string path = GetSaveFolder(instanceId) + TerrainRecords::GetChunkFileName(key);
    if (TerrainFiles::ReadWithBackup(path, chunk.fileBuffer, 4096)) {
        const ChangeListLengths_t beforeFile(chunk);
        if (!ParseChunkFile(chunk, chunk.fileBuffer))
            TerrainFiles::ReportDamaged("The chunk file", path, "what could be read of it is used");
        if (!ChangeRecordsFitSections(chunk)) {
            beforeFile.Restore(chunk);
            TerrainFiles::ReportDamaged("The chunk file", path,
                                        "its block changes, which name more cells than its sections hold, are not used");
        }
    }
    chunk.fileBuffer.clear();
    chunk.fileBuffer.shrink_to_fit();

    for (auto& [index, copy] : chunk.phaseCopies) {
        for (const auto& [position, stored] : copy.modelStateOverrides) {
            auto it = copy.models.find(position);
            if (it == copy.models.end())
                continue;
            ModelDesc_t& model = it->second;
            model.ApplyStoredState(stored, chunk.fileVersion);
            if (model.state & kStateLoadedOnly)
                model.state &= ~kStateClearOnLoad;
        }
        copy.modelsSnapshot = copy.models;
    }

    const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
    LOCK block(chunkBlockMutexes[stripe]);
    LOCK entity(chunkEntityMutexes[stripe]);
    chunk.state.exchange(ChunkContainer_t::kStateBlocksLoaded);
}

void Terrain::PlaceRecordModel(PhaseChunkContainer_t& copy, const BigChunkModelRecord_t& record,
                               const BigChunkModelRecord_t::Placement_t& placement, const ChunkKey_t& key) {
    const Cell_t origin = WrapCell({placement.offset.x + 2 * key.x, placement.offset.y, placement.offset.z + 2 * key.y});
    const Cell_t box = TerrainRecords::GetModelCellBox(record.extents, placement.state & 1);
    std::vector<std::pair<Section_t*, LocalCell_t>> added;
    const int64_t first = std::max<int64_t>(0, origin.y / 128);
    const int64_t last = std::min<int64_t>(31, (origin.y + box.y - 1) / 128);
    for (int64_t s = first; s <= last; ++s) {
        Section_t& section = copy.sections[size_t(s)];
        for (int64_t dx = 0; dx < box.x; ++dx)
            for (int64_t dy = 0; dy < box.y; ++dy)
                for (int64_t dz = 0; dz < box.z; ++dz) {
                    const Cell_t cell{origin.x + dx, origin.y + dy, origin.z + dz};
                    if (cell.y < 0 || cell.y >= kMaxHeight || (cell.y >> 7) != s)
                        continue;
                    const Cell_t wrapped = WrapCell(cell);
                    if (TerrainRecords::ChunkKeyOfWrappedColumn(wrapped.x, wrapped.z) != key)
                        continue;
                    const LocalCell_t local = TerrainRecords::LocalCellOf(wrapped);
                    auto [begin, end] = section.modelIndex.equal_range(local);
                    const bool taken = std::any_of(begin, end, [](const auto& e) {
                        return e.second.modelIndexByte == 0 && !(e.second.anchor & kColumnAnchor);
                    });
                    if (taken) {
                        // A cell of another model: none of this placement's entries stays.
                        for (auto& [other, at] : added) {
                            for (ModelIndex_t* index : {&other->modelIndex, &other->modelIndexAll}) {
                                auto [b, e] = index->equal_range(at);
                                for (auto it = b; it != e; ++it)
                                    if (it->second.placed == 2) {
                                        index->erase(it);
                                        break;
                                    }
                            }
                        }
                        return;
                    }
                    const ModelIndexEntry_t entry{uint32_t((dx << 16) | (dy << 8) | dz), 2, 0};
                    section.modelIndex.emplace(local, entry);
                    section.modelIndexAll.emplace(local, entry);
                    added.emplace_back(&section, local);
                }
    }
    for (auto& [section, at] : added)
        for (ModelIndex_t* index : {&section->modelIndex, &section->modelIndexAll}) {
            auto [b, e] = index->equal_range(at);
            for (auto it = b; it != e; ++it)
                if (it->second.placed == 2)
                    it->second.placed = 0;
        }
    if (added.empty())
        return;
    TerrainModelPosition_t position;
    position.x = origin.x;
    position.z = origin.z;
    position.y = int32_t(origin.y);
    position.index = 0;
    copy.models.emplace(position, ModelDesc_t(record.model, record.item, placement.state, record.questInfo,
                                              ModelDesc_t::kSourceBigChunk, record.rawData));
}

// --- the section pipeline ---

void ReleaseIdleGenerationWorkspaces(std::chrono::steady_clock::time_point now) {
    std::vector<PoolEntry_t> idle;
    {
        LOCK guard(g_workspacePoolLock, 0);
        if (!guard)
            return; // a generation gives one back or takes one: the next sweep looks again
        const auto stillUsed = std::find_if(g_workspacePool.begin(), g_workspacePool.end(), [&](const PoolEntry_t& e) {
            return now - e.returned < kIdleWorkspaceTime;
        });
        idle.assign(std::make_move_iterator(g_workspacePool.begin()), std::make_move_iterator(stillUsed));
        g_workspacePool.erase(g_workspacePool.begin(), stillUsed);
    }
    // Freed outside the lock: the buffers are large blocks, each given back to the system; the
    // generation that used them has ended, and what its smaller blocks left in the arenas can go.
    if (!idle.empty())
        MemoryRelease::NoteReleased();
}

size_t PooledGenerationWorkspaces() {
    LOCK guard(g_workspacePoolLock);
    return g_workspacePool.size();
}

void Terrain::GenerateSections(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, ChunkContainer_t& chunk,
                               PhaseChunkContainer_t& copy, const PhaseSet_t& phaseIds, bool validColumn) {
    std::optional<ColumnSpanBuilder> spans;
    if (validColumn)
        spans.emplace(copy, t_spanScratch);
    for (int32_t i = 0; i <= kSectionCount; ++i) {
        FullChunk_t& buffer = *workspace.buffers[size_t(i & 1)];
        FullChunk_t& other = *workspace.buffers[size_t((i + 1) & 1)];
        buffer.below = i > 0 ? &other : nullptr;
        if (i < kSectionCount) {
            Section_t& current = copy.sections[size_t(i)];
            buffer.origin = current.origin;
            buffer.terrain = this;
            buffer.copy = &copy;
            buffer.phaseIds = &phaseIds;
            buffer.bigChunk = workspace.bigChunk;
            buffer.storedModelStates = &copy.modelStateOverrides;
            buffer.storedModelStatesVersion = chunk.fileVersion;
            const bool hint = !(buffer.below && buffer.below->uniform);
            const bool hasContent = GenerateFullChunk(memory, workspace, buffer, current.origin, chunk, copy.copyIndex, hint);
            buffer.uniform = !hasContent && current.allChanges.empty();
        }
        if (i > 0)
            FinishSection(copy.sections[size_t(i - 1)], other, workspace, spans ? &*spans : nullptr);
    }
    if (spans)
        spans->Finish();
}

void Terrain::FinishSection(Section_t& section, FullChunk_t& buffer, GenerationWorkspace_t& workspace,
                            ColumnSpanBuilder* spans) {
    buffer.removedModelCells.clear();
    DrainSpecialBlocks(buffer, section.chunk->instanceId);
    for (SharedPointer<TerrainEffect>& effect : buffer.terrainEffects) {
        // A generator's effect is of the phase copy it was generated for: the phases that
        // copy serves find it, and the players of those phases meet it.
        if (effect && effect->phases.empty() && buffer.phaseIds)
            effect->phases = *buffer.phaseIds;
        workspace.generatedEffects.emplace_back(std::move(effect), section.chunk->instanceId);
    }
    buffer.terrainEffects.clear();
    // The generators' cells of their own (the plants of structures, the fixed cells of ship and
    // station interiors) are references of the cell like a scattered plant's: they join the
    // reference table before the stored edits are laid over it, so an edit clears them, the
    // cells carry the model bit and the variation queue hears of them. A cell keeps the
    // reference it already holds in the same layer.
    for (const auto& [local, special] : buffer.specialCells) {
        auto [begin, end] = buffer.modelIndex.equal_range(local);
        const uint8_t layer = special.extra;
        if (std::none_of(begin, end, [layer](const auto& e) { return e.second.modelIndexByte == layer; }))
            buffer.modelIndex.emplace(local, ModelIndexEntry_t{special.value, special.flag, special.extra});
    }
    buffer.specialCells.clear();
    std::swap(section.cellsToReexamine, buffer.cellsToReexamine);
    buffer.cellsToReexamine.clear();

    const Cell_t base{buffer.origin.x * 2, buffer.origin.y * 2, buffer.origin.z * 2};
    auto removeAnchoredModels = [&](LocalCell_t local) {
        const Cell_t cell{base.x + local.x, base.y + local.y, base.z + local.z};
        for (bool again = true; again;) {
            again = false;
            auto [begin, end] = buffer.modelIndex.equal_range(local);
            for (auto it = begin; it != end; ++it) {
                if (it->second.anchor & kColumnAnchor)
                    continue;
                if (buffer.RemoveModel(GetModelPositionOfCell(it->second.anchor, it->second.modelIndexByte, cell), false)) {
                    again = true;
                    break;
                }
            }
        }
        buffer.modelIndex.erase(local);
    };

    // The stored edits are laid over the generated cells box by box; each box keeps the values
    // it replaced as runs, so the work and memory of a load follow the boxes' volume, which
    // the file's check bounds, never a tree entry per cell.
    section.loadedEditBoxes.clear();
    std::vector<LocalCell_t> anchored;
    for (const BlockChange_t& change : section.allChanges) {
        const uint32_t lowX = std::max<uint32_t>(change.x, 1), lowY = std::max<uint32_t>(change.y, 1),
                       lowZ = std::max<uint32_t>(change.z, 1);
        const uint32_t endX = std::min<uint32_t>(uint32_t(change.x) + change.sizeX, 129),
                       endY = std::min<uint32_t>(uint32_t(change.y) + change.sizeY, 129),
                       endZ = std::min<uint32_t>(uint32_t(change.z) + change.sizeZ, 129);
        if (lowX >= endX || lowY >= endY || lowZ >= endZ)
            continue;
        Section_t::LoadedEditBox_t& box = section.loadedEditBoxes.emplace_back();
        box.low = {uint8_t(lowX - 1), uint8_t(lowY - 1), uint8_t(lowZ - 1)};
        box.high = {uint8_t(endX - 2), uint8_t(endY - 2), uint8_t(endZ - 2)};
        uint32_t index = 0;
        for (uint32_t x = lowX - 1; x < endX - 1; ++x)
            for (uint32_t y = lowY - 1; y < endY - 1; ++y) {
                uint32_t* cell = &buffer.cells[FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), 0})];
                for (uint32_t z = lowZ - 1; z < endZ - 1; ++z, ++index) {
                    if (box.runs.empty() || box.runs.back().first != cell[z])
                        box.runs.emplace_back(cell[z], index + 1);
                    else
                        box.runs.back().second = index + 1;
                    cell[z] = change.value;
                }
            }
        box.runs.shrink_to_fit();
        if (change.value & TerrainBlock::kModelFlag || buffer.modelIndex.empty())
            continue;
        // The models anchored in the box's cells go: looked up per cell in a small box, found
        // by a walk over the index in a large one, in the box's cell order either way.
        anchored.clear();
        const uint64_t volume = uint64_t(endX - lowX) * (endY - lowY) * (endZ - lowZ);
        if (volume <= buffer.modelIndex.size()) {
            for (uint32_t x = lowX - 1; x < endX - 1; ++x)
                for (uint32_t y = lowY - 1; y < endY - 1; ++y)
                    for (uint32_t z = lowZ - 1; z < endZ - 1; ++z)
                        if (buffer.modelIndex.count({uint8_t(x), uint8_t(y), uint8_t(z)}))
                            anchored.push_back({uint8_t(x), uint8_t(y), uint8_t(z)});
        } else {
            for (const auto& entry : buffer.modelIndex)
                if (box.Contains(entry.first))
                    anchored.push_back(entry.first);
            std::sort(anchored.begin(), anchored.end());
            anchored.erase(std::unique(anchored.begin(), anchored.end()), anchored.end());
        }
        for (LocalCell_t local : anchored)
            removeAnchoredModels(local);
    }

    for (const auto& [local, stored] : section.modelIndex) {
        auto [begin, end] = buffer.modelIndex.equal_range(local);
        const uint8_t layer = stored.modelIndexByte;
        auto same = std::find_if(begin, end, [layer](const auto& e) { return e.second.modelIndexByte == layer; });
        if (same == end) {
            buffer.modelIndex.emplace(local, stored);
        } else if (same->second.anchor & kColumnAnchor) {
            same->second.anchor = stored.anchor;
            same->second.placed = stored.placed;
        } else {
            const Cell_t cell{base.x + local.x, base.y + local.y, base.z + local.z};
            buffer.RemoveModel(GetModelPositionOfCell(same->second.anchor, same->second.modelIndexByte, cell), false);
            buffer.modelIndex.emplace(local, stored);
        }
    }

    for (const auto& [local, entry] : buffer.modelIndex) {
        if (!IsInsideSection(local))
            continue;
        uint32_t& value = buffer.cells[FullChunk_t::IndexOf(local)];
        value |= TerrainBlock::kModelFlag;
        if (entry.anchor & kKeepFlagAnchor)
            value |= kStickyFlag;
    }
    // An entry keyed outside the section would name no cell of it.
    section.modelIndex.clear();
    for (const auto& [local, entry] : buffer.modelIndex)
        if (IsInsideSection(local))
            section.modelIndex.emplace(local, entry);
    buffer.modelIndex.clear();

    PhaseChunkContainer_t& copy = *section.copy;
    // A model reaching into the section below sits in both buffers; the copy keeps the
    // description the lower section's finish brought, without building the second one.
    for (auto& [position, desc] : buffer.models) {
        copy.modelsSnapshot.try_emplace(position, desc);
        copy.models.try_emplace(position, std::move(desc));
    }
    buffer.models.clear();
    copy.generatedObjects.insert(buffer.generatedObjects.begin(), buffer.generatedObjects.end());
    buffer.generatedObjects.clear();
    buffer.uniform = buffer.uniform && section.modelIndex.empty();

    if (spans || workspace.fillSpawnSummary) {
        // The marks are made for the first section that needs them (one that models cover, or
        // whose cells the spawn summary reads one by one) and kept all zero between sections:
        // only the marked cells are set and cleared again.
        const bool marked = std::any_of(section.modelIndex.begin(), section.modelIndex.end(),
                                        [](const auto& e) { return !(e.second.anchor & kColumnAnchor); });
        std::vector<uint8_t>& marks = workspace.modelMarks;
        if (marks.size() != FullChunk_t::kCellCount && (marked || (workspace.fillSpawnSummary && !buffer.uniform)))
            marks.assign(FullChunk_t::kCellCount, 0);
        if (marked)
            for (const auto& [local, entry] : section.modelIndex)
                if (!(entry.anchor & kColumnAnchor))
                    marks[FullChunk_t::IndexOf(local)] = 1;
        if (spans)
            spans->AddSection(buffer, section.origin.y * 2, marked ? marks.data() : nullptr);
        if (workspace.fillSpawnSummary)
            NpcSpawning::FillSection(workspace.spawnSummary, buffer, uint32_t(section.origin.y * 2), marks);
        if (marked)
            for (const auto& [local, entry] : section.modelIndex)
                marks[FullChunk_t::IndexOf(local)] = 0;
    }

    for (const auto& [local, entry] : section.modelIndex)
        copy.AddToModelVariationQueue(*this, {base.x + local.x, base.y + local.y, base.z + local.z});

    EncodeSection(section, workspace.densePool, buffer, buffer.uniform);
    section.denseBricks.assign(workspace.densePool.begin(), workspace.densePool.begin() + section.denseBrickCount);
    BuildDenseBrickIndex(section);
}

void Terrain::DrainSpecialBlocks(FullChunk_t& buffer, uint64_t instanceId) {
    if (buffer.pendingSpecialBlocks.empty())
        return;
    // In cell order, each cell's rules in the order the generator made them.
    TerrainRecords::SpecialBlockWork_t work;
    for (auto& [cell, rules] : buffer.pendingSpecialBlocks)
        for (std::unique_ptr<SpecialBlock_t>& rule : rules)
            work.emplace_back(cell, std::move(rule));
    buffer.pendingSpecialBlocks.clear();
    SpecialBlocks::InsertSpecialBlocks(*this, std::move(work), instanceId, nullptr, SpecialBlocks::kInsertionsPerTick);
}

TerrainRecords::BigChunkModelRecord_t::BigChunkModelRecord_t() = default;
TerrainRecords::BigChunkModelRecord_t::BigChunkModelRecord_t(const BigChunkModelRecord_t&) = default;
TerrainRecords::BigChunkModelRecord_t::BigChunkModelRecord_t(BigChunkModelRecord_t&&) noexcept = default;
TerrainRecords::BigChunkModelRecord_t& TerrainRecords::BigChunkModelRecord_t::operator=(const BigChunkModelRecord_t&) = default;
TerrainRecords::BigChunkModelRecord_t& TerrainRecords::BigChunkModelRecord_t::operator=(BigChunkModelRecord_t&&) noexcept = default;
TerrainRecords::BigChunkModelRecord_t::~BigChunkModelRecord_t() = default;
