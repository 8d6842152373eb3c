#pragma once
// A loaded chunk: its container in the terrain's chunk map, the phase copies of its blocks and
// models, the base slices its copies share and the side-file records kept for it.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainSection.h"

class Terrain;
class TickEvent;

/// The records of a chunk's side file that no owner read back: the records of `firstKind`
/// and of every kind after it (NPCs, then item stacks, then vehicles), kept as their bytes
/// with their file's version and those kinds' counts, and written back unchanged.
struct TerrainRecords::SideFileRecords_t {
    static constexpr uint8_t kKindNpc = 0;
    static constexpr uint8_t kKindItem = 1;
    static constexpr uint8_t kKindVehicle = 2;
    static constexpr uint8_t kNothingKept = 3;
    uint8_t firstKind = kNothingKept;
    uint32_t version = 10;
    uint32_t npcCount = 0;
    uint32_t itemCount = 0;
    uint32_t vehicleCount = 0;
    std::vector<uint8_t> bytes;
};

/// One copy of a chunk's blocks and models for one phase group.
struct TerrainRecords::PhaseChunkContainer_t {
    PhaseChunkContainer_t();
    PhaseChunkContainer_t(const PhaseChunkContainer_t&) = delete;
    PhaseChunkContainer_t& operator=(const PhaseChunkContainer_t&) = delete;

    ChunkKey_t key;
    std::array<Section_t, kSectionCount> sections;
    ModelMap_t modelsSnapshot; // read by lookups
    ModelMap_t models;         // written to the chunk file
    std::map<TerrainModelPosition_t, ModelStateOverride_t, TerrainModelPositionLess> modelStateOverrides;
    ColumnTable<ColumnSpan_t> walkableSpans; // index x x 128 + z
    ColumnTable<ColumnEntry_t> liquidSpans;  // index x x 128 + z
    PhaseGroup_t group;
    uint64_t copyIndex = 0;
    TIME created;
    std::set<SharedPointer<GeneratedObject_t>> generatedObjects;
    /// The terrain effects in the copy by id; those never registered under keys of their own
    /// (TerrainEffect::IsUnregisteredKey), which are not announced.
    /// Changed under the chunk's entity stripe.
    std::map<uint64_t, SharedPointer<TerrainEffect>> effects;

    /// Cells whose models' variations are to be recomputed, oldest first, each at most once.
    /// Changed under the chunk's block stripe.
    std::deque<Cell_t> variationQueue;
    std::set<Cell_t> variationQueued;
    /// When the world tick last asked for the variation job of the chunk because of this copy's
    /// queue (the world tick's thread alone).
    TIME lastModelVariation;
    /// Queues a cell (wrapped first) unless it lies in another chunk or is queued already.
    void AddToModelVariationQueue(const Terrain& terrain, const Cell_t& cell);
    /// After a change of `cell` (of this copy's chunk, whose block stripe the caller holds):
    /// queues the cell here, and for every model at the cell whose footprint reaches into other
    /// loaded chunks, the footprint's cells at the model's height in every copy of those chunks.
    /// A stripe another thread holds is not waited for: that part runs as a job.
    void AddToModelVariationQueueModifiedTerrain(const SharedPointer<Terrain>& terrain, const Cell_t& cell);

    // The column index: per column (x, z) the free spans and the entries of what the levels
    // touch, in sixteenths of a cell (a cell of height y holds levels 16 y to 16 y + 15).
    // Read and changed under the chunk's block stripe, which the caller holds.
    /// Recomputes the 16 levels of the cell (x, z local, y its height) in both tables from
    /// its new value and the model index entries of the cell.
    void UpdateColumnIndexAtCell(const Terrain& terrain, uint16_t x, uint16_t y, uint16_t z, BlockDataType value,
                                 std::span<const ModelIndexEntry_t> references);
    /// UpdateColumnIndexAtCell with the entries `section`'s model index holds for the cell
    /// (`local` in `section`, `y` its height).
    void UpdateColumnIndexFromSection(const Terrain& terrain, const Section_t& section, LocalCell_t local, uint16_t y,
                                      BlockDataType value);
    /// The same from the models that cover the cell (those with an item and not inline take part).
    void UpdateColumnLevels(const Terrain& terrain, uint16_t x, uint16_t y, uint16_t z, BlockDataType value,
                            std::span<const ColumnModel_t> models);
    /// Copies of the spans (entries) that overlap [lo, hi], in order; empty when hi < lo.
    std::vector<ColumnSpan_t> GetColumnSpansInRange(uint16_t x, uint16_t z, uint32_t lo, uint32_t hi) const;
    std::vector<ColumnEntry_t> GetColumnEntriesInRange(uint16_t x, uint16_t z, uint32_t lo, uint32_t hi) const;
    /// The span that holds the level, or none.
    std::optional<ColumnSpan_t> FindColumnSpan(uint16_t x, uint16_t z, uint32_t level) const;

    // Occupied cells: the destination cell an NPC's path search claimed, so that NPCs spread out
    // instead of gathering on one spot. Under `claimMutex` alone (never taken under an NPC's lock).
    using CellClaimKey_t = std::array<uint16_t, 3>;
    /// Records the NPC under `key`. Refused (false) while another NPC holds the key, unless
    /// `force`; on success the NPC's previous key loses it.
    bool ClaimCell(const CellClaimKey_t& key, const SharedPointer<ChunkNpc>& npc, bool force);
    /// Erases the NPC's claim; nothing when it holds none.
    void ReleaseCellClaim(uint64_t npcId);
    /// The ids of the NPCs that hold `key`, ascending.
    std::vector<uint64_t> GetCellClaimants(const CellClaimKey_t& key) const;
    /// Drops the claims of NPCs that are no longer in the world, with their handles. Takes each
    /// claimant's own lock shared under the claim lock.
    void PurgeCellClaims();

private:
    mutable MUTEX claimMutex_;
    std::map<CellClaimKey_t, std::map<uint64_t, SharedPointer<ChunkNpc>>> cellClaims_ GUARDED_BY(claimMutex_);
    std::map<uint64_t, CellClaimKey_t> claimOfNpc_ GUARDED_BY(claimMutex_);
};

/// A chunk's files as one save encoded them under the chunk's stripes (Terrain::EncodeChunkSave),
/// for Terrain::WriteChunkSave to write once the stripes are released. Owned by the saving thread.
struct TerrainRecords::ChunkSave_t {
    ChunkSave_t() = default;
    ChunkSave_t(const ChunkSave_t&) = delete;
    ChunkSave_t& operator=(const ChunkSave_t&) = delete;

    /// The folder and the chunk file's path; empty when there is nothing to write.
    std::string folder;
    std::string path;
    /// The chunk's run (kOpenWorld for the open world).
    uint64_t instanceId = kOpenWorld;
    /// This encoding's place in the terrain's save order, and its file's write order (held
    /// until written).
    uint64_t sequence = 0;
    ChunkFileOrder_t* order = nullptr;
    std::vector<uint8_t> chunkBytes;
    /// Whether the chunk has an NPC side file, and whether every record of it was encoded (a
    /// side file with a record missing is not written: the previous one stays).
    bool npcFile = false;
    bool npcEncoded = false;
    std::vector<uint8_t> npcBytes;
    /// Stored through their owners after the files.
    std::vector<SharedPointer<ChunkVehicle>> vehicles;
};

/// The per-chunk content of a terrain kind (points of interest and the like).
struct TerrainRecords::ChunkContainerBase_t {
    virtual ~ChunkContainerBase_t() = default;

    /// The answer of FindNearestPoI that leaves the place to the search, and the one that
    /// refuses it.
    static constexpr double kNoOpinion = std::numeric_limits<double>::infinity();
    static constexpr double kRefused = -std::numeric_limits<double>::infinity();
    /// What the chunk's content says about putting a box of `boxCells` (width, height, depth)
    /// whose low corner is `cell` into the chunk's phase copy `copy`: a location whose Angle is
    /// kNoOpinion (the search decides), kRefused (not here), or any other value (put it at that
    /// Position, facing that Angle). `useSpawnPoints` lets the content's points of interest offer
    /// their own places; `testNoSpawnBoxes` refuses a box that overlaps one of its no-spawn
    /// boxes. Called with the chunk's block stripe held shared, from several threads at once.
    /// The default, for contents without places or no-spawn boxes: no opinion anywhere.
    virtual SpawnLocation_t FindNearestPoI(Terrain& /*terrain*/, const Cell_t& /*cell*/, const Cell_t& /*boxCells*/,
                                           PhaseChunkContainer_t& /*copy*/, bool /*useSpawnPoints*/,
                                           bool /*testNoSpawnBoxes*/) const {
        return {{0, 0, 0}, kNoOpinion};
    }
    /// The teleport target the content offers around `position` for an area of `size`; `flags`
    /// is 0 for a portal's question. Called with the chunk's block stripe held shared.
    /// The default, for contents without points of interest, finds nothing.
    virtual ChunkContainerFindResult_t GetTeleportTarget(Terrain& /*terrain*/, const VECTOR3<double>& /*position*/,
                                                         const VECTOR3<double>& /*size*/, uint32_t /*flags*/) const {
        return {};
    }
};

/// The chunk's own records of one section, shared by its phase copies.
struct TerrainRecords::BaseSlice_t {
    ChunkContainer_t* chunk = nullptr;
    ModelIndex_t modelIndex;
    std::vector<BlockChange_t> changes;
    std::set<LocalCell_t> cells;
};

/// A loaded chunk. Made by the chunk map in state 0; readers use its blocks only in state 2.
struct TerrainRecords::ChunkContainer_t {
private:
    // The terrain's stripes of the chunk's key, bound where the chunk map makes the chunk (a
    // chunk made on its own, as in tests, brings stripes of its own).
    SharedMutex& entityStripe_;
    SharedMutex& blockStripe_;

public:
    static constexpr EChunkState kStateNew = EChunkState::New;
    static constexpr EChunkState kStateBlocksLoaded = EChunkState::BlocksLoaded;
    static constexpr EChunkState kStateComplete = EChunkState::Complete;
    static constexpr int kBigChunkRefCount = 13 * 13;

    ChunkContainer_t(SharedMutex& entityStripe, SharedMutex& blockStripe);
    ChunkContainer_t(const ChunkContainer_t&) = delete;
    ChunkContainer_t& operator=(const ChunkContainer_t&) = delete;

    /// The phase copy that a character with `phases` sees: the copy of the group whose lists
    /// the set satisfies most (the earliest group on a tie; the first group when none scores);
    /// null when the chunk has no phase copy.
    PhaseChunkContainer_t* GetPhaseCopy(const PhaseSet_t& phases);
    PhaseChunkContainer_t* FindPhaseChunkContainer(const PhaseSet_t& phases) { return GetPhaseCopy(phases); }

    /// The chunk's stripe of the terrain's entity stripes (its NPCs, item stacks and vehicles).
    SharedMutex& GetEntityMutex() const RETURN_CAPABILITY(entityStripe_) { return entityStripe_; }
    /// The chunk's stripe of the terrain's block stripes (its blocks, models and sections).
    SharedMutex& GetBlockMutex() const RETURN_CAPABILITY(blockStripe_) { return blockStripe_; }

    ChunkKey_t key;
    uint64_t instanceId = kOpenWorld;
    SharedPointer<ChunkContainerBase_t> content;
    std::array<BaseSlice_t, kSectionCount> baseSlices;
    /// The fingerprint of the change lists as the last normalisation left them (0: none yet):
    /// lists that still match it are not normalised again (Terrain::NormalizeChunkChanges).
    uint64_t normalizedChanges = 0;
    std::map<PhaseGroup_t, uint64_t> groups;
    std::map<uint64_t, PhaseChunkContainer_t> phaseCopies;
    ModelMap_t models;
    std::vector<uint8_t> fileBuffer;
    uint32_t fileVersion = 0;
    std::atomic<uint8_t> modelVariationQueued{0};
    uint8_t npcDataPresent = 0;
    uint8_t npcsFromFile = 0;
    uint8_t fresh = 1;
    /// The terrain's world tick count when the world tick last worked through the chunk (kept in
    /// the chunk file); what grows or decays catches up the ticks since. Unset until the chunk's
    /// first world tick or until read from its file.
    uint64_t lastWorldTick = 0;
    bool lastWorldTickSet = false;
    std::array<uint8_t, kBigChunkRefCount> bigChunkRefs{};
    std::atomic<EChunkState> state{kStateNew};
    /// The chunk's NPCs by id, the item stacks lying in it and the vehicles in it (by their
    /// shared bookkeeping). Changed under the chunk's entity stripe.
    std::unordered_map<uint64_t, SharedPointer<ChunkNpc>> npcs GUARDED_BY(entityStripe_);
    std::vector<SharedPointer<ChunkDroppedItem>> droppedItems GUARDED_BY(entityStripe_);
    std::map<const void*, WeakPointer<ChunkVehicle>> vehicles GUARDED_BY(entityStripe_);
    /// Side-file records that no owner's reader took.
    SideFileRecords_t sideRecords;
    /// Players sent the chunk's blocks, and those sent its characters.
    ReceiverSet_t terrainReceivers;
    ReceiverSet_t characterReceivers;
    /// Set by the NPC tick that found the chunk without viewers (after gathering it once more).
    std::atomic<uint8_t> npcTickIdle{0};
    /// The pending removal; only this event may unload the chunk.
    WeakPointer<TickEvent> removalEvent;
};

namespace TerrainRecords {

/// Moves changes that hold in every phase copy to the base slices and the others to the
/// copies' phaseOnlyChanges, then compacts every list; lists unchanged since the chunk's
/// last normalisation are left as they are. The caller holds the block stripe.
void NormalizeChunkChanges(ChunkContainer_t& chunk);

} // namespace TerrainRecords
