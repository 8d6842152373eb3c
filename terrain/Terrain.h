#pragma once
// The block world of one planet, space ship or space station.
//
// Coordinates: a cell is the unit of block storage, two cells to a world unit, addressed by
// signed 64-bit (x, y, z) with y the height (valid 0 to 4095). A chunk covers 128 x 128 cell
// columns over the whole height and is keyed by its origin in world units (multiples of 64); a
// big chunk covers 8 x 8 chunks (keys are multiples of 512). A section is the 128-cell vertical
// slice i (0 to 31) of a chunk; a local cell is a cell relative to its section (x, y, z & 127).
//
// Locks of a terrain, in the order a thread may take them (it never waits for one that stands
// earlier while it holds a later one):
//   0. npcMoveGate                            (NPCs changing chunk, shared; a save, exclusive)
//   1. a chunk's stripe of chunkLoadMutexes   (creation and loading of chunks)
//   2. its stripe of chunkBlockMutexes        (blocks, models and sections of the chunk)
//   3. its stripe of chunkEntityMutexes       (characters, players and effects at the chunk)
//   4. chunksLock                             (the chunk map)
//   5. bigChunksMutex                         (the big-chunk map)
//   6. specialBlocksMutex                     (the special blocks; taken under chunk stripes)
// Players' locks (core/GlobalObjects.h) come after all of these: the NPC tick and the chunk
// answers lock players while they hold chunk stripes, so code that holds a player's lock never
// waits for a chunk stripe (the release of a player's chunks asserts it).
// A chunk file's write lock (ChunkFileOrder_t::writing) is taken with or without the chunk's
// stripes and held only for that file's writes; chunkFileOrdersMutex is a leaf.
// A stripe is one of 32 x 32 locks chosen by a chunk key (GetChunkStripe). Several chunks'
// stripes of one table are taken together, in ascending address order, by one multi-lock.
// LockChunk and GetChunk take a chunk's stripes in one of the modes of EChunkLock. A loaded
// chunk names its own entity and block stripes (GetEntityMutex, GetBlockMutex): code that takes
// them through the chunk is followed by the thread-safety analysis.
//
// This header declares the terrain. Its value types and records live in namespace TerrainRecords
// (terrain/TerrainRecords.h; Terrain names each as an alias), defined in headers of their own:
//   terrain/TerrainModel.h        placed models (ModelDesc_t, ModelInfo_t) and their extra data
//   terrain/TerrainSection.h      sections, their bricks and runs, and change records
//   terrain/TerrainColumnIndex.h  the records of the column index (spans, entries, contacts)
//   terrain/TerrainChunk.h        the chunk container, its phase copies and base slices
//   terrain/TerrainGeneration.h   generation buffers, special blocks and generated objects
//   terrain/BigChunk.h            big chunks and the model records they place
//   terrain/NpcSpawnRecord.h      the NPC spawn records of a chunk
//   terrain/BlockCursor.h         the cursor of GetBlock
//   terrain/TerrainGlobals.h      the records of the globals file
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/ForcedMovement.h"
#include "terrain/BlockData.h"
#include "core/TerrainModelPosition.h"
#include "terrain/TerrainQuestSpawnInfo.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"

namespace Network {
struct CBuffer_t;
class ByteWriter;
}
struct TerrainPacket_t;
struct Matrix4x4f;
struct ModelFaceCell_t;
class Player_t;
class TerrainEffect;
class ChunkNpc;
class ChunkVehicle;
class Character_t;
class Ability;
struct NpcCreation_t;
struct VehicleCreation_t;
namespace platform {
class Event;
}
class TickEvent;
class QueueJob;
class NetworkPacket;
struct QueueThreadMemory_t;
class XOrShift_RNG_64;
class Item;
struct QuadVector3_t;
struct InventoryItem_t;
struct VoxelModel_t;


/// Extra data of a placed model (terrain/TerrainModel.h).
class AdditionalModelData_t;

/// The block world of one planet, ship or station. Abstract: planets, ship and station
/// terrains and instances derive from it. Held by SharedPointer; every operation may run on any
/// thread and takes the locks its contract names.
class Terrain {
public:
    using BlockDataType = TerrainRecords::BlockDataType;
    using ChunkKey_t = TerrainRecords::ChunkKey_t;
    using Cell_t = TerrainRecords::Cell_t;
    using PhaseSet_t = TerrainRecords::PhaseSet_t;
    using PhaseGroup_t = TerrainRecords::PhaseGroup_t;
    using LocalCell_t = TerrainRecords::LocalCell_t;
    using LocalCellHash = TerrainRecords::LocalCellHash;
    using ModelIndexEntry_t = TerrainRecords::ModelIndexEntry_t;
    using ModelIndex_t = TerrainRecords::ModelIndex_t;
    using QuestInfo_t = TerrainRecords::QuestInfo_t;
    static constexpr int64_t kMaxHeight = TerrainRecords::kMaxHeight;
    static constexpr int32_t kSectionCount = TerrainRecords::kSectionCount;
    static constexpr int32_t kSectionCells = TerrainRecords::kSectionCells;
    static constexpr uint32_t kStripeCount = TerrainRecords::kStripeCount;
    static constexpr uint64_t kOpenWorld = TerrainRecords::kOpenWorld;
    static constexpr int32_t kBricksPerSection = TerrainRecords::kBricksPerSection;
    static constexpr int32_t kCellsPerBrick = TerrainRecords::kCellsPerBrick;

    // --- placed models (terrain/TerrainModel.h) ---
    /// A placed model.
    using ModelDesc_t = TerrainRecords::ModelDesc_t;
    using ModelMap_t = TerrainRecords::ModelMap_t;
    /// What a block lookup hands out for a model that covers a cell.
    using ModelInfo_t = TerrainRecords::ModelInfo_t;
    /// The saved state of a generated model, as the chunk file keeps it.
    using ModelStateOverride_t = TerrainRecords::ModelStateOverride_t;

    // --- section storage (terrain/TerrainSection.h) ---
    /// One edit of a box of cells.
    using BlockChange_t = TerrainRecords::BlockChange_t;
    /// A run of equal cells of a brick.
    using SectionRun_t = TerrainRecords::SectionRun_t;
    /// The runs of one brick.
    using RunList_t = TerrainRecords::RunList_t;
    /// The cells of a dense brick.
    using DenseBrick_t = TerrainRecords::DenseBrick_t;
    /// A cell as a lookup found it.
    using CellLookup_t = TerrainRecords::CellLookup_t;
    /// One 128-cell vertical slice of a phase copy.
    using Section_t = TerrainRecords::Section_t;

    // --- chunks (terrain/TerrainChunk.h) ---
    /// A loaded chunk.
    using ChunkContainer_t = TerrainRecords::ChunkContainer_t;
    /// One copy of a chunk's blocks and models for one phase group.
    using PhaseChunkContainer_t = TerrainRecords::PhaseChunkContainer_t;
    using ReceiverSet_t = TerrainRecords::ReceiverSet_t;
    /// The records of a chunk's side file that no owner read back.
    using SideFileRecords_t = TerrainRecords::SideFileRecords_t;
    /// A chunk's files as a save encoded them, to be written once the chunk's stripes are free.
    using ChunkSave_t = TerrainRecords::ChunkSave_t;
    using ChunkFileOrder_t = TerrainRecords::ChunkFileOrder_t;
    /// The per-chunk content of a terrain kind (points of interest and the like).
    using ChunkContainerBase_t = TerrainRecords::ChunkContainerBase_t;
    /// The chunk's own records of one section, shared by its phase copies.
    using BaseSlice_t = TerrainRecords::BaseSlice_t;

    // --- NPC spawn records of a chunk (terrain/NpcSpawnRecord.h) ---
    using NpcSpawnInstanceEntry_t = TerrainRecords::NpcSpawnInstanceEntry_t;
    using NpcSpawnElement_t = TerrainRecords::NpcSpawnElement_t;
    using NpcSpawnGroup_t = TerrainRecords::NpcSpawnGroup_t;
    using NpcSpawnRecord_t = TerrainRecords::NpcSpawnRecord_t;
    /// A free spot found for an element.
    using SpawnCandidate_t = TerrainRecords::SpawnCandidate_t;

    // --- the column index (terrain/TerrainColumnIndex.h) ---
    /// An open span of a column, in sixteenths of a cell, both ends inclusive.
    using ColumnSpan_t = TerrainRecords::ColumnSpan_t;
    /// A model's contact with the levels of a column.
    using ContactRecord_t = TerrainRecords::ContactRecord_t;
    /// What a run of levels of a column touches.
    using ColumnEntry_t = TerrainRecords::ColumnEntry_t;
    /// A model that takes part in the column index update of a cell.
    using ColumnModel_t = TerrainRecords::ColumnModel_t;

    // --- generation (terrain/TerrainGeneration.h) ---
    /// An object the generator creates with a section.
    using GeneratedObject_t = TerrainRecords::GeneratedObject_t;
    /// A rule for a block that changes over time.
    using SpecialBlock_t = TerrainRecords::SpecialBlock_t;
    /// The tree rules among them.
    using SpecialBlockTreeLog = TerrainRecords::SpecialBlockTreeLog;
    using SpecialBlockTreeLeaves = TerrainRecords::SpecialBlockTreeLeaves;
    using SpecialBlockTreeLeavesRemoveLog = TerrainRecords::SpecialBlockTreeLeavesRemoveLog;
    /// The generation buffer of one section.
    using FullChunk_t = TerrainRecords::FullChunk_t;
    /// The scratch of chunk generation that each generating thread keeps.
    using GenerationWorkspace_t = TerrainRecords::GenerationWorkspace_t;
    using ColumnSpanBuilder = TerrainRecords::ColumnSpanBuilder;

    // --- big chunks (terrain/BigChunk.h) ---
    /// Where a big-chunk model record puts its model in a chunk.
    using BigChunkPlacement_t = TerrainRecords::BigChunkPlacement_t;
    /// A model that a big chunk places into the chunks it covers, with its placements.
    using BigChunkModelRecord_t = TerrainRecords::BigChunkModelRecord_t;
    /// The record of one big chunk.
    using BigChunkContainer_t = TerrainRecords::BigChunkContainer_t;
    /// The big-chunk object of a terrain kind (a planet's generation state), owned by its record.
    using BigChunkContainerBase_t = TerrainRecords::BigChunkContainerBase_t;
    /// One box that generation committed to a big chunk for good, and the lists of a bucket.
    using BigChunkRegion_t = TerrainRecords::BigChunkRegion_t;
    using BigChunkPlacedRegions_t = TerrainRecords::BigChunkPlacedRegions_t;

    /// A terrain-wide record of the globals file (terrain/TerrainGlobals.h).
    using Globals = TerrainRecords::Globals;
    using GlobalsAlreadyGeneratedQuests = TerrainRecords::GlobalsAlreadyGeneratedQuests;
    using GlobalsAlreadyGeneratedPoIs = TerrainRecords::GlobalsAlreadyGeneratedPoIs;
    using GlobalsNPCTickCounter = TerrainRecords::GlobalsNPCTickCounter;

    using EGetBlockResult = TerrainRecords::EGetBlockResult;

    /// The caller's record that GetBlock keeps between calls (terrain/BlockCursor.h).
    using BlockCursor_t = TerrainRecords::BlockCursor_t;

    using SectionKey_t = TerrainRecords::SectionKey_t;

    using BlockVisitor = TerrainBlocks::BlockVisitor;
    using BlockRunVisitor = TerrainBlocks::BlockRunVisitor;

    using LockSlot_t = TerrainRecords::LockSlot_t;
    using ChunkRequest_t = TerrainRecords::ChunkRequest_t;
    using ChunkMapKey_t = TerrainRecords::ChunkMapKey_t;
    /// One step of a movement the server imposes on a character or a vehicle (leaving a ship
    /// through its exit, crowd control, a script's move-to): terrain/ForcedMovement.h.
    using MovementStep_t = ForcedMovement;

    // --- spawn position search (TerrainSpawnSearch::FindSpawnPosition, terrain/TerrainSpawnSearch.h) ---
    using SpawnLocation_t = TerrainRecords::SpawnLocation_t;
    using SpawnExclusion_t = TerrainRecords::SpawnExclusion_t;
    // --- end of the spawn position search ---------------------------------------------------

    /// Sets the members (stripe tables, empty maps, counters) and reads the terrain's saved
    /// state through LoadState. Derived terrains call it with their folder, owner and floor.
    Terrain(std::string saveFolder, SpaceLocationKey ownerLocation, uint64_t ownerId, bool solidBelowZero);
    virtual ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    // --- virtual operations, in slot order ---
    virtual bool IsPlanetFlagA() const { return false; }
    virtual bool IsBigChunkContainerGenerated(const ChunkKey_t&) const { return false; }
    virtual void InitializeGeneration() {}
    virtual int32_t GetTerrainType() const = 0;
    /// The step that takes a character standing at `position` (its feet) with `halfExtents` out
    /// of the object through its exit; empty for a terrain without exits (a planet).
    virtual std::vector<MovementStep_t> GetExitPoints(const VECTOR3<double>& position,
                                                      const VECTOR3<double>& halfExtents) const = 0;
    /// The step onto the exit whose box holds `position`; empty when none does.
    virtual std::vector<MovementStep_t> GetExitPointsAt(const VECTOR3<double>& position) const = 0;
    virtual bool IsPlanetFlagB() const = 0;
    virtual bool IsPlanetFlagC() const = 0;
    virtual bool TestObjectBounds(const VECTOR3<double>& position, uint32_t flag) const = 0;
    /// How far the segment from `from` to `to` (quad precision, relative to the object) runs
    /// before it meets the object's bounds; +infinity when it never does.
    virtual double GetDistanceToObjectBounds(const QuadVector3_t& from, const QuadVector3_t& to) const = 0;
    virtual Cell_t WrapCell(const Cell_t& cell) const { return cell; }
    virtual VECTOR2<int64_t> WrapCell2D(int64_t x, int64_t z) const { return {x, z}; }
    virtual VECTOR3<double> WrapPosition(const VECTOR3<double>& position) const { return position; }
    /// b - a.
    virtual VECTOR3<double> GetPositionDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const;
    /// b - a over (x, z).
    virtual VECTOR2<int64_t> GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const;
    virtual std::pair<uint16_t, uint16_t> GetLevelRange() const { return {1, 50}; }
    /// Sends the player the terrain kind's generated data of the phase copy (a planet: its
    /// generated objects and caves). Called under the chunk's block stripe and the player's lock.
    virtual void SendGeneratedChunkData(PhaseChunkContainer_t& /*copy*/, const SharedPointer<Player_t>& /*player*/) {}
    /// One generation step of the centre of `around` (3 x 3 big chunks, row-major, rows along z);
    /// `wide` holds the 5 x 5 around it or nothing. Called with the stripes of `around` held.
    virtual void GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const> around, QueueThreadMemory_t& memory,
                                               std::span<BigChunkContainer_t* const> wide, uint8_t flags,
                                               uint32_t step) = 0;
    /// Loads what exists of a big chunk; called with its stripe held.
    virtual void LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t& memory, uint8_t ringBits) = 0;
    virtual float GetGravity() const = 0;
    virtual ChunkKey_t WrapChunkKey(const ChunkKey_t& key) const { return key; }
    virtual ChunkKey_t WrapBigChunkKey(const ChunkKey_t& key) const { return key; }
    /// WrapChunkKey, then the low nine bits of x and z cleared.
    virtual ChunkKey_t GetBigChunkKey(const ChunkKey_t& key) const;
    /// IsValidColumn(x, z) and 0 <= y <= 4095.
    virtual bool IsValidCell(const Cell_t& cell) const;
    virtual bool IsValidColumn(int64_t /*x*/, int64_t /*z*/) const { return true; }
    virtual bool CheckOptionFlag() const { return true; }
    virtual void RollChunkContent(ChunkContainer_t& /*chunk*/, uint64_t /*seed*/) {}
    /// Rolls the ore veins of the generation buffer's section at `density` times the usual
    /// count into `ores`, with `heights` as the ground of its columns (empty: the terrain's
    /// own). Terrains without ore roll nothing. Reads only fixed state; any thread.
    virtual void RollSectionContent(const FullChunk_t& /*buffer*/, TerrainRecords::RolledContent_t& /*ores*/,
                                    const TerrainRecords::ColumnHeightSource_t& /*heights*/,
                                    double /*density*/) const {}
    /// The terrain's own places to put characters (FindSpawnPosition with UseSpawnPoints).
    virtual std::vector<SpawnLocation_t> GetSpawnPoints() const { return {}; }
    /// Builds the chunk's per-chunk content from the nine big chunks around it.
    virtual void BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const> bigChunks,
                                     QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace,
                                     const ChunkKey_t& key, uint32_t flags) = 0;
    virtual int32_t GetNumGenerationSteps() const = 0;
    virtual uint8_t AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const> bigChunks) const = 0;
    /// Fills `buffer` (whose origin is set) with one section of `chunk`; false when the section
    /// has no content, so its cells need no per-cell encoding (only each brick's first cell is
    /// read). `hint` is false when the section below had no content.
    virtual bool GenerateFullChunk(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace,
                                   FullChunk_t& buffer, const Cell_t& origin, ChunkContainer_t& chunk,
                                   uint64_t copyIndex, bool hint) = 0;
    /// Indexes the NPC side files of the terrain's folder into `npcFileChunks`, then reads the
    /// globals file into `globals` and restores `npcTickCounter` from it.
    virtual void LoadState();
    virtual uint32_t GetPlanetParameter() const = 0;
    virtual void UnloadBigChunk(const ChunkKey_t& bigChunkKey) = 0;
    virtual std::vector<PhaseGroup_t> GetBigChunkRecordsC(const ChunkContainer_t& chunk) const = 0;
    /// The models that the big chunks place into the chunk; none by default (planets list theirs).
    virtual std::vector<BigChunkModelRecord_t> GetBigChunkRecordsB(const ChunkContainer_t& chunk) const;
    /// The NPC spawn records of the chunk; none by default (planets list theirs).
    virtual std::vector<NpcSpawnRecord_t> GetBigChunkRecordsA(const ChunkContainer_t& chunk) const;
    virtual std::pair<uint8_t, uint8_t> GetLevelRangeBytes(const ChunkContainer_t& chunk, const Cell_t& cell) const = 0;
    virtual void AddExploredChunk(uint64_t /*characterId*/, const ChunkKey_t& /*key*/) {}
    virtual void TouchExploration(uint64_t /*characterId*/) {}
    virtual void ReleaseExploration(uint64_t /*characterId*/) {}
    virtual void SaveExploration() {}

    /// (x, z) through GetCellDifference2D, y as b.y - a.y.
    Cell_t GetCellDifference(const Cell_t& a, const Cell_t& b) const;

    // --- keys (block kinds and the stripes of keys: terrain/TerrainRecords.h) ---
    /// Key of the chunk that holds a world position (x, z): cells floor(2x), floor(2z).
    ChunkKey_t GetChunkKey(double x, double z) const;
    /// The wrapped keys of the chunks that the square of half side `r` around (x, z) touches, x
    /// outer and z inner (entry ix x countZ + iz); a key repeats where the square wraps around
    /// the terrain. The caller keeps the coordinates far enough inside 64 bits.
    std::vector<ChunkKey_t> GetChunkKeysAround(double x, double z, double r, int64_t& countZ) const;
    /// Key of the chunk that holds a cell column, after WrapCell2D.
    ChunkKey_t GetChunkKeyOfCell(int64_t x, int64_t z) const;
    /// Chunk key and height key of a cell's section; invalid (all 0) when y is outside 0..4095.
    SectionKey_t GetSectionKey(const Cell_t& cell) const;

    // --- model cells ---
    /// Origin of the model that an index entry `anchor` at `cell` belongs to, with `layer` as index.
    TerrainModelPosition_t GetModelPositionOfCell(uint32_t anchor, uint8_t layer, const Cell_t& cell) const;
    /// The model an index entry at `cell` belongs to: for a column anchor a description built from
    /// the anchor alone; otherwise a copy of the one in `models`, or an empty description.
    ModelDesc_t GetModelDescOfCell(uint32_t anchor, uint8_t layer, const ModelMap_t& models, const Cell_t& cell) const;
    /// Places a generated model with its anchor cell at `anchor` into the generation buffer:
    /// its description (source kGenerated, taking over a saved state of that anchor but for its
    /// orientation bits, else given `templateStacks`), and an index entry on every footprint cell
    /// inside the buffer's section. Nothing is placed when no footprint cell lies in the section,
    /// when a covered cell holds a model that may not be replaced (state bit 33 clear) or a
    /// protected entry (anchor bit 28) unless `mayCoverProtected` or `coverProtected`.
    /// `protect` marks its own entries protected, `plantsMayOverlap` sets their bit 29. A model
    /// without state bit 33 first removes the models of the cells it covers (forced with
    /// `mayCoverProtected`). True when placed. Needs both the voxel model and the item.
    bool PlaceGeneratedModels(FullChunk_t& buffer, const TerrainModelPosition_t& anchor,
                              const SharedPointer<VoxelModel_t>& model, const SharedPointer<const Item>& item,
                              uint64_t state, const std::vector<uint8_t>& data,
                              const std::vector<InventoryItem_t>& templateStacks, bool mayCoverProtected,
                              bool protect, bool coverProtected, bool plantsMayOverlap) const;
    /// GetModelDescOfCell over the phase copy's snapshot of models.
    ModelDesc_t GetModelDescForEntry(const ModelIndexEntry_t& entry, const PhaseChunkContainer_t& copy,
                                     const Cell_t& cell) const;

    // Section storage: terrain/TerrainSection.h.
    using ColumnRun_t = TerrainRecords::ColumnRun_t;

    // --- chunk and block access ---
    /// A new lock object on the key's stripes in `mode`, taken waiting without limit; null for
    /// EChunkLock::None and any value outside the enumeration. Destroying it releases the stripes.
    std::unique_ptr<Lockable> LockChunk(const ChunkKey_t& key, EChunkLock mode);
    /// The chunk of (key, request.instanceId), or null. Without `load` a missing chunk (or, with
    /// `requireComplete`, one not complete) gives null and leaves `lockSlot` as it was.
    /// With `load` a missing chunk is created and initialised under the key's load stripe; this
    /// path never gives null. On success with a lock slot, the lock of `request.lock` moves into
    /// it (destroying its previous lock); without a slot the lock is released before returning.
    ChunkContainer_t* GetChunk(const ChunkKey_t& key, const ChunkRequest_t& request);
    /// GetChunk for the chunk of a cell column (wrapped first).
    ChunkContainer_t* GetChunkAtCell(int64_t x, int64_t z, const ChunkRequest_t& request);
    /// The complete chunk of a valid cell, loaded or generated first, with its block stripe held
    /// exclusively in `lock`, as a cell edit needs it; null for an invalid cell.
    ChunkContainer_t* GetChunkToEditCell(const Cell_t& cell, LockSlot_t& lock, uint64_t instanceId);
    // Releasing an NPC's occupied-cell claim: terrain/CellClaims.h.
    /// The section holding `cell` in the phase copy for `phases` of a complete chunk, or null.
    Section_t* GetChunkSection(const Cell_t& cell, bool load, LockSlot_t* lockSlot, EChunkLock lock,
                               const PhaseSet_t& phases, uint64_t instanceId);
    // --- block edits (terrain/BlockUpdate.cpp) ---------------------------------------------
    using BlockEdit = TerrainRecords::BlockEdit;
    /// Explicit values of UpdateBlock and its owner and copy for every phase (terrain/TerrainRecords.h).
    static constexpr BlockDataType kRestorePreEditValue = TerrainRecords::kRestorePreEditValue;
    static constexpr BlockDataType kWithdrawOverride = TerrainRecords::kWithdrawOverride;
    static constexpr uint64_t kPermanentEdit = TerrainRecords::kPermanentEdit;
    static constexpr uint64_t kEveryPhaseCopy = TerrainRecords::kEveryPhaseCopy;
    /// Send queues: the change to the chunk's holders, the correction to the editor alone.
    static constexpr int kBlockChangeQueue = 5;
    static constexpr int kBlockCorrectionQueue = 3;
    /// Changes one cell of the (loaded or generated) chunk of `cell`, in the phase copy
    /// `copyIndex` or in every one (kEveryPhaseCopy), with the value `value` (null: from `item`,
    /// or air without one) under the edit `flags` (BlockEdit); `owner` other than
    /// kPermanentEdit makes the edit temporary, withdrawn later with kWithdrawOverride. Every
    /// copy is checked before any is written. On success {true, the cell's value before}: the
    /// chunk's holders that see a changed copy are sent the change (type 19, 114 when
    /// temporary), the cell and its 26 neighbours are marked for the world tick and the model
    /// variation queue, and `amountUsed` receives what the item gave. {false, 0} on refusal;
    /// once the cell was read, `player` alone is sent the cell's true value. Takes the chunk's
    /// block stripe exclusively and its entity stripe shared, then one neighbour's block stripe
    /// at a time; the caller holds no stripe of this terrain and no character's lock.
    std::pair<bool, BlockDataType> UpdateBlock(const SharedPointer<Player_t>& player, const Cell_t& cell,
                                               const Item* item, uint64_t flags, const BlockDataType* value,
                                               uint64_t copyIndex, uint64_t instanceId, uint8_t& amountUsed,
                                               uint64_t owner);
    /// The payload of a block change (types 19 and 114): the terrain's location and owner id, one
    /// element of the cell and its value.
    TerrainPacket_t BuildBlockChange(const Cell_t& cell, BlockDataType value, bool temporary) const;
    /// Whether a holder of the chunk or one of its present NPCs overlaps the box (centre, half
    /// sizes in world units) by more than 1/2048 on every axis. The caller holds the chunk's
    /// entity stripe; each character's lock is taken in turn.
    bool BoxHoldsCharacter(ChunkContainer_t& chunk, const VECTOR3<double>& centre, const VECTOR3<double>& half);
    /// The neighbour pass of an edit: the 26 cells around `cell` and the cell itself are marked
    /// for the world tick (face neighbours) and the variation queue, each neighbouring section
    /// gets `record` rebased once, each chunk's variation job is queued once. Loads missing
    /// chunks; takes one chunk's block stripe at a time.
    void MarkNeighboursOfEdit(const Cell_t& cell, const BlockChange_t& record, bool temporary, uint64_t instanceId);
    // --- end of block edits ---------------------------------------------------------------

    /// Reads one cell (`position`'s x, y, z). With `models`, *count holds the array's capacity on
    /// entry; on return it counts every model that covers the cell and matches `position`'s index
    /// (-1: any), even beyond the capacity, while only the first capacity elements are filled.
    EGetBlockResult GetBlock(const TerrainModelPosition_t& position, BlockDataType* block, ModelInfo_t* models,
                             uint32_t* count, LockSlot_t* lockSlot, EChunkLock lock, BlockCursor_t& cursor);
    // The model query of a player's request: TerrainBlocks::FindModelAt (terrain/TerrainBlocks.h).
    /// Calls `visit` once per cell of min <= cell < max (x outer, then z, then y), once per model
    /// for a cell that models cover. Cells are passed unwrapped. Holds one chunk's block stripe
    /// shared at a time.
    void ForEachBlockInBox(const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                           uint64_t instanceId, BlockVisitor visit);
    /// ForEachBlockInBox by vertical runs: each call stands for `count` cells from the first
    /// one upward in its column that ForEachBlockInBox would visit one by one with the same
    /// result and block value and no model; a cell that models cover comes alone, once per
    /// model. Same order, same cells, same locks.
    void ForEachBlockRunInBox(const Cell_t& min, const Cell_t& max, bool load, const PhaseSet_t& phases,
                              uint64_t instanceId, BlockRunVisitor visit);
    /// Puts the cell into cellsToReexamine of every phase copy of its loaded chunk.
    void MarkCellToReexamine(const Cell_t& cell, uint64_t ignored, uint64_t instanceId);
    /// Lowest height (cells) at which every column of the area is open up to the top; 4096 when
    /// a column is closed at the top, 0xFFFF for an empty area.
    uint16_t GetLowestOpenHeight(int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ, const PhaseSet_t& phases,
                                 uint64_t instanceId, bool includeLiquids);
    /// Highest such height over the area; 0 for an empty area.
    uint16_t GetHighestOpenHeight(int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ, const PhaseSet_t& phases,
                                  uint64_t instanceId, bool includeLiquids);

    /// Brings a chunk to its first level (state 1: phase copies, big-chunk models, the chunk
    /// file) and, with `full`, to its second (state 2: sections generated with the stored edits
    /// laid over them, NPC side file, column spans, terrain effects). The caller holds the
    /// chunk's load stripe. `keepWorkspace` keeps the thread's generation scratch for life.
    void InitializeChunk(ChunkContainer_t& chunk, QueueThreadMemory_t& memory, const ChunkKey_t& key, bool full,
                         uint64_t instanceId, bool keepWorkspace);
    /// References the 13 x 13 big chunks around the chunk's own (once per chunk), loads and steps
    /// what `mode` (bit 0 complete wanted, bit 1 first initialisation) needs and returns the
    /// chunk's big chunk; null for mode 0. A request finding the same mode under way waits for it.
    BigChunkContainer_t* GenerateBigChunkContainer(const ChunkKey_t& key, QueueThreadMemory_t& memory, uint8_t mode,
                                                   ChunkContainer_t& chunk);
    /// The terrain's phase groups for the chunk; one group {{-1}} when it gives none.
    std::vector<PhaseGroup_t> GetChunkPhaseGroups(const ChunkContainer_t& chunk) const;
    /// Queues the chunk's model-variation job unless one is queued already, to run `delayMs`
    /// later.
    void QueueModelVariationJob(ChunkContainer_t& chunk, uint32_t delayMs = 0);
    /// How long cells a job run had to put back wait for the next run.
    static constexpr uint32_t kVariationRetryDelayMs = 1000;
    /// Drains the model-variation queues of the chunk's phase copies (the job of
    /// QueueModelVariationJob) and clears its job flag. Holds the chunk's load stripe, the load
    /// stripes of the neighbours it can take at once, and the block stripes of them all.
    void ProcessModelVariationQueue(const ChunkKey_t& key, uint64_t instanceId);
    /// Recomputes the variation values, collision boxes and harvest flags of the models at the
    /// cell from the cells around them, then the cell's column index. False when a cell around a
    /// model lies in a chunk outside `heldKeys` (sorted, block stripes held) or cannot be read:
    /// the cell is to be tried again.
    bool ProcessModelVariationUpdate(const Cell_t& cell, PhaseChunkContainer_t& copy, Section_t& section,
                                     const PhaseSet_t& phases, std::span<const ChunkKey_t> heldKeys,
                                     uint64_t instanceId);
    /// What a model sees through one cell of its faces: one model (kind 3, its origin and type
    /// name), a solid block (1), air (2) or anything else (0). False when the cell lies outside
    /// `heldKeys` or is not loaded.
    bool ReadFaceCell(ModelFaceCell_t& face, const Cell_t& cell, const PhaseSet_t& phases,
                      std::span<const ChunkKey_t> heldKeys, uint64_t instanceId);

    // --- terrain effects ---
    /// Removes and returns the effects registered for a chunk place.
    static std::map<uint64_t, SharedPointer<TerrainEffect>> TakeChunkEffects(const SpaceLocationKey& ownerLocation,
                                                                             uint64_t ownerId, const ChunkKey_t& key,
                                                                             uint64_t instanceId);
    /// Removes one effect from the registry, and its chunk place when that became empty.
    static void UnregisterEffect(uint64_t effectId, const SpaceLocationKey& ownerLocation, uint64_t ownerId,
                                 const ChunkKey_t& key, uint64_t instanceId);

    // --- chunk files ---
    static constexpr uint32_t kChunkFileVersion = 6;
    static constexpr uint32_t kSideFileVersion = 10;

    /// The folder of the terrain's chunks for `instanceId`, ending with "/": the terrain's folder,
    /// or "instance/<id>/" inside it for a terrain instance.
    std::string GetSaveFolder(uint64_t instanceId) const;
    /// The chunk file of a complete chunk: normalises its changes first. The bytes of a save.
    std::vector<uint8_t> EncodeChunkFile(ChunkContainer_t& chunk);
    /// Writes the chunk file and, when `npcDataPresent` is set, the NPC side file, each under the
    /// backup rule: a file that could not be written whole is replaced by its previous version.
    /// True for a chunk that is not complete (nothing to save). False when either file failed.
    /// The caller holds the chunk's stripes, its entity stripe at least shared (the definition
    /// states it for the analysis), through the writes: EncodeChunkSave, then WriteChunkSave.
    bool SaveChunk(ChunkContainer_t& chunk);
    /// The part of a save that reads the chunk: its chunk file and NPC side file encoded into
    /// `save`, its vehicles collected, the encoding numbered in the terrain's save order.
    /// Nothing for a chunk that is not complete. The caller holds the chunk's stripes, its
    /// entity stripe at least shared.
    void EncodeChunkSave(ChunkContainer_t& chunk, ChunkSave_t& save);
    /// Writes what EncodeChunkSave encoded, each file under the backup rule, then stores the
    /// vehicles; needs no lock of the chunk. Writes of one file follow one another, and an
    /// encoding older than one already written to it is skipped: the newer bytes stay. False
    /// when a file failed (logged with its cause) or a side-file record could not be encoded:
    /// the chunk's state stays in memory for the next save.
    bool WriteChunkSave(ChunkSave_t& save);
    /// The periodic save's step for one loaded chunk: takes its stripes, encodes it
    /// (EncodeChunkSave), schedules the removal of a chunk that nobody uses, and releases the
    /// stripes. False when the chunk is not loaded.
    bool EncodeLoadedChunk(const ChunkMapKey_t& key, ChunkSave_t& save);
    /// Reads a whole chunk file into the chunk and its existing phase copies, appending to their
    /// lists. Never fails: it reads as far as the data go. False when the bytes ended inside a
    /// record or a count promised more records than the bytes hold (a damaged file).
    bool ParseChunkFile(ChunkContainer_t& chunk, std::span<const uint8_t> bytes);
    /// Reads the chunk's NPC side file at `chunkPath` + ".npcs" (a left-over backup first) under
    /// the chunk's block and entity stripes; sets `npcDataPresent` when the file opened. False
    /// when there was no file.
    bool LoadNpcSideFile(ChunkContainer_t& chunk, const std::string& chunkPath);
    /// The side file's bytes: its NPCs, item stacks and vehicles through their owners, the
    /// kept records after them. False when a record could not be written. The caller holds the
    /// chunk's entity stripe at least shared.
    bool EncodeNpcSideFile(ChunkContainer_t& chunk, std::vector<uint8_t>& out);

    // --- NPCs, item stacks and vehicles of a chunk ---
    /// Makes the temporary NPCs that the items of the phase copy's models list, for the models
    /// whose cell lies in the chunk, and clears the spawn flag (bit 36, with bit 2) of every
    /// model that has it.
    void SpawnModelNpcs(ChunkContainer_t& chunk, PhaseChunkContainer_t& copy, XOrShift_RNG_64& rng);
    /// Spawns the NPCs of the chunk's spawn records into a phase copy seen by `phaseIds`, on free
    /// spots of `summary` (the copy's spawn summary). The same world gives the same spots.
    /// Takes the chunk's block and entity stripes for the spawning itself.
    void SpawnChunkNpcs(ChunkContainer_t& chunk, const PhaseSet_t& phaseIds, std::span<const NpcSpawnRecord_t> records,
                        std::span<const uint8_t> summary, XOrShift_RNG_64& rng);
    /// Adds the vehicles registered for this terrain that stand in the chunk to its `vehicles`.
    void CollectChunkVehicles(ChunkContainer_t& chunk);

    // --- saving and unloading ---
    static constexpr int32_t kChunkRemovalDelayMs = 15000;
    static constexpr int32_t kTerrainSaveIntervalMs = 120000;
    // Saving the whole terrain and whether it is empty: terrain/TerrainSaving.h.
    /// The action of a chunk's removal event: saves and unloads the chunk when it has no live
    /// receiver and `event` is still its removal event. A chunk whose save failed stays loaded.
    void UnloadChunk(const ChunkKey_t& key, uint64_t instanceId, const TickEvent* event);
    /// Files a removal event for the chunk, due kChunkRemovalDelayMs later, and records it as
    /// the chunk's removalEvent. The caller holds the chunk's entity stripe or load stripe.
    void ScheduleChunkRemoval(ChunkContainer_t& chunk);
    /// 0 when the player's id is in `players`, 1 when in `leavingPlayers`, 2 otherwise or when
    /// the player is gone. The caller holds playersMutex.
    uint8_t GetPlayerPresence(uint64_t playerId, const WeakPointer<Player_t>& player) const REQUIRES(playersMutex);
    /// The world tick's release of cached big-chunk data: every big chunk whose stripe can be
    /// taken at once and whose object exists is asked to ReleaseCache. Holds bigChunksMutex;
    /// never waits for a stripe (a taken one is left for the next round).
    void ReleaseBigChunkCaches();
    /// Files an event of this terrain at clock(): through fileTickEvent when set, else on the
    /// slow scheduler.
    void FileTickEvent(const SharedPointer<TickEvent>& event);
    /// Writes the globals file from `globals` (the NPC tick counter record renewed first). The
    /// caller holds globalsLock exclusively. False when it could not be written whole; the
    /// previous file is back in place then.
    bool WriteGlobalsFile() REQUIRES(globalsLock);
    /// The record stored under (type, key 0), or empty. Takes globalsLock shared.
    SharedPointer<Globals> FindGlobal(uint32_t type);
    /// Stores `record` under its (type, key), replacing a record stored there. When the record
    /// asks for it (Globals::ShouldApplyOnAdd), a terrain job then applies it to every player on
    /// the terrain and leaving it. Takes globalsLock exclusively.
    void AddGlobal(const SharedPointer<Globals>& record);

    // --- model placement and state (terrain/ModelPlacement.cpp) -----------------------------
    /// The queue of model changes sent to the chunks' holders.
    static constexpr int kModelChangeQueue = 5;
    /// Puts a model into the terrain, replaces the one stored under `position`, or removes it.
    /// `model` empty and `itemId` 0: removal of the model of the position's index (a column
    /// model, a plant, is found through its plant id). `model` empty and `itemId` set: a column
    /// model (a plant) whose height and plant id `state` holds (bits 24-31, 4-11). An index of
    /// 256 or more asks for a new model: the lowest index free on every covered cell is chosen
    /// and written back into `position`; any other model on a covered cell refuses it. `force`
    /// changes sticky cells and removes models whose storage is locked; `testCharacters` refuses
    /// a new model that overlaps a player or NPC. `quests` is moved into the model. On success
    /// {true, the model's item id}; the covered cells carry the model flag (removal: while
    /// another model covers them), the chunks' holders are sent the change (type 31) and the
    /// cells around are queued for the variation update. {false, 0} changes nothing. Loads the
    /// chunks around the model, then takes their load, block and entity stripes and
    /// interactionMutex; the caller holds no stripe of this terrain and no character's lock.
    std::pair<bool, uint64_t> SetModel(TerrainModelPosition_t& position, const SharedPointer<VoxelModel_t>& model,
                                       const SharedPointer<const Item>& itemModel, uint64_t state, uint64_t itemId,
                                       bool force, const std::vector<uint8_t>& data, uint64_t instanceId,
                                       bool testCharacters, QuestInfo_t& quests);
    /// Runs `change` on every stored copy of the model at `position` whose item and rotation are
    /// `model`'s (and on the chunk's own record), queues the cells in and around it for the
    /// variation update and, when a copy's state word or data changed (or the model tracks
    /// interactions, bit 34), sends the holders the model as each sees it (`viewFlag` in bit
    /// 35). False for a column model or when a chunk of its footprint is missing (`load`
    /// loads them first); true otherwise, whether or not a copy matched. Takes the footprint's
    /// load, block and entity stripes; `change` runs under them and takes no lock.
    bool ChangeModelState(const TerrainModelPosition_t& position, const ModelDesc_t& model, bool load,
                          FunctionRef<void(ModelDesc_t&)> change, uint64_t instanceId, bool viewFlag);
    /// ChangeModelState with ToggleModel, the footprint loaded, the view flag set.
    bool ToggleModelActive(const TerrainModelPosition_t& position, const ModelDesc_t& model, uint64_t instanceId);
    /// The payload of a model change (type 31): location, position, item id, the viewer's state
    /// word, present flag, the quest text entries, then `data` to the end.
    TerrainPacket_t BuildModelUpdate(const TerrainModelPosition_t& position, uint64_t itemId, uint64_t viewerState,
                                     bool present, const QuestInfo_t& quests, std::span<const uint8_t> data) const;
    /// Sends the model change to the distinct holders of the chunks, each with its own view of
    /// the state word. The caller holds the chunks' block stripes.
    void SendModelUpdate(const std::vector<ChunkContainer_t*>& chunks, const TerrainModelPosition_t& position,
                         const ModelDesc_t& model, uint64_t itemId, bool present, bool viewFlag);

    using ModelInteractor_t = TerrainRecords::ModelInteractor_t;
    using InteractionSpot_t = TerrainRecords::InteractionSpot_t;
    static constexpr int kInteractionQueue = 0;
    /// The character takes the first free of `spotCount` spots of the model (the register
    /// follows the latest count): its index, or -1 when it holds one already or none is free.
    int64_t StartInteractingWithModel(const TerrainModelPosition_t& position, const ModelInteractor_t& character,
                                      uint64_t spotCount, const SharedPointer<const Item>& item, uint64_t instanceId);
    /// Frees the character's spot: the item it used, or empty when it did not hold that spot.
    /// With `notify` the viewers of the model's chunk are told, later, from a job.
    SharedPointer<const Item> StopInteractingWithModel(const TerrainModelPosition_t& position,
                                                       const ModelInteractor_t& character, uint64_t spot, bool notify,
                                                       uint64_t instanceId);
    /// Tells the viewers of the model's chunk whether the character holds the spot (type 72).
    void SendModelInteraction(const TerrainModelPosition_t& position, const ModelInteractor_t& character,
                              uint64_t spot, uint64_t instanceId);
    /// Whether a spot of the model is held by a character that still exists. The caller holds
    /// interactionMutex.
    bool AnyInteractionSpotTaken(const TerrainModelPosition_t& position, uint64_t instanceId);

    // --- model interfaces open for players (positionMap, under interactionMutex) ---
    /// {x, z, y, model index} of a model's position and the terrain instance id.
    using PositionMapKey_t = std::tuple<int64_t, int64_t, int32_t, int32_t, uint64_t>;
    static PositionMapKey_t GetPositionMapKey(const TerrainModelPosition_t& position, uint64_t instanceId) {
        return {position.x, position.z, position.y, position.index, instanceId};
    }
    /// Records that `player` (whose object is at `address`) has the interface of the model at
    /// `position` open, so that packets about that model reach it; once per player. Takes
    /// interactionMutex.
    void AddPlayerToPositionMap(const TerrainModelPosition_t& position, const Player_t* address,
                                const WeakPointer<Player_t>& player, uint64_t instanceId);
    /// Takes the player whose object is at `address` off the model's entry; an entry left
    /// without players is erased. Nothing when the model has no entry. Takes interactionMutex.
    void RemovePlayerFromPositionMap(const TerrainModelPosition_t& position, const Player_t* address,
                                     uint64_t instanceId);
    /// The players recorded with the interface of the model at `position` open (some may be
    /// gone), in the order of their objects' addresses. Takes interactionMutex.
    std::vector<WeakPointer<Player_t>> GetModelViewers(const TerrainModelPosition_t& position, uint64_t instanceId);

    // --- players on the terrain and chunk sending (terrain/TerrainPlayers.cpp; the operations
    // that take a handle of the terrain are in terrain/TerrainPresence.h) ---
    // The player is reached through the TerrainPlayerHost (terrain/TerrainPlayerHost.h). Lock
    // order: the player's lock before playersMutex; a chunk answer takes the chunk's load stripe
    // first, the player's lock only after the chunk map lock and the block stripe.
    static constexpr int kChunkAnswerQueue = 5;
    /// The chunks of the terrain (all instances) whose terrainReceivers hold the player.
    uint32_t GetHeldChunkCount(const SharedPointer<Player_t>& player);
    /// One chunk fewer held by the player of that owner key. The caller holds playersMutex.
    void ForgetHeldChunk(const void* owner) REQUIRES(playersMutex);
    /// Writes the terrain's identification as packets carry it: sector x, y, z, object index.
    void WriteOwnerLocation(Network::ByteWriter& out) const;
    /// The state word of a model as `viewer` is shown it (loot, origin, change flag, quest hit,
    /// interaction bits). The caller holds the viewer's lock.
    uint64_t GetModelStateForPlayer(const ModelDesc_t& model, const TerrainModelPosition_t& position,
                                    const Player_t& viewer, bool changeFlag) const;
    /// The payload of NetworkPacketEditedBlocks for a phase copy of the chunk at `key`, as
    /// `viewer` sees it. The caller holds the chunk's block stripe and the viewer's lock.
    TerrainPacket_t BuildEditedBlocks(const ChunkKey_t& key, const PhaseChunkContainer_t& copy,
                                      const Player_t& viewer) const;
    /// The payload of the echo that ends a chunk answer.
    TerrainPacket_t BuildChunkAnswerEnd(const ChunkKey_t& key) const;

    // Vehicles entering, leaving and moving between chunks: terrain/ChunkVehicleMoves.h.

    // --- chunk viewers and sending to nearby players (terrain/ChunkViewers.cpp) ---
    // A chunk's viewers (characterReceivers) see its NPCs, vehicles, item stacks and effects.
    // Sending holds the chunk's entity stripe shared; admitting or dropping a viewer holds it
    // exclusively, then each object's own lock, then the player's.
    /// Viewers a send skips, by the owner key of their weak reference.
    using ViewerExclusion_t = std::set<const void*>;
    /// Sends `packet` to the viewers of the chunk that holds `position` (x and z), except
    /// `excluded` (may be empty). A chunk that is not loaded gets nothing and is not loaded.
    void SendPacketsToNearbyPlayers(const VECTOR3<double>& position, uint64_t instanceId,
                                    const SharedPointer<NetworkPacket>& packet, int queue,
                                    const SharedPointer<Player_t>& excluded);
    /// Sends the packets, in order, to every viewer but `excluded` of the chunk of the cell.
    void SendPacketsToChunkPlayersExcept(const VECTOR2<int64_t>& cell, uint64_t instanceId,
                                         std::span<const SharedPointer<NetworkPacket>> packets, int queue,
                                         const SharedPointer<Player_t>& excluded);
    /// Sends the packets, in order, viewer by viewer, to the viewers of the chunk of the cell
    /// (wrapped) that `excluded` does not name.
    void SendPacketsToChunkPlayers(const VECTOR2<int64_t>& cell, uint64_t instanceId,
                                   std::span<const SharedPointer<NetworkPacket>> packets, int queue,
                                   const ViewerExclusion_t& excluded);
    /// Makes the player a viewer of the chunk (loaded when `create`) and sends it the chunk's
    /// content its phases show: one position packet (type 34) of the NPCs, vehicles and item
    /// stacks, then the information of the chunk's effects. False when the chunk is not loaded.
    bool AddChunkViewer(const ChunkKey_t& key, const SharedPointer<Player_t>& player, bool create, uint64_t instanceId,
                        const PhaseSet_t& phases);
    /// Tells the player that the chunk's NPCs and effects left its view. The caller removed it
    /// from the viewers and holds the chunk's entity stripe.
    void SendChunkLeftView(ChunkContainer_t& chunk, const SharedPointer<Player_t>& player, const PhaseSet_t& phases);
    /// Whether the terrain has players on it or holding it.
    bool HasPlayers();
    /// Queues a job of this terrain at `priority` (follow-up chunk work at 2, notifications at 0):
    /// through addJob when set.
    void AddTerrainJob(const SharedPointer<QueueJob>& job, EQueuePriority priority = EQueuePriority::Low);

    // Area queries, terrain effects in chunks, teleport targets and required models nearby:
    // terrain/TerrainArea.h.
    using ChunkContainerFindResult_t = TerrainRecords::ChunkContainerFindResult_t;

    // Spawning NPCs and vehicles into chunks: terrain/ChunkSpawning.h.

    /// Keeps the handle through which operations make the SharedPointer that jobs hold; set by the
    /// creator right after construction.
    void SetSelf(const SharedPointer<Terrain>& terrain) { self = terrain; }

    // --- members ---
    const bool solidBelowZero;
    SharedMutex globalsLock;
    std::array<MUTEX, kStripeCount> bigChunkMutexes;
    std::array<MUTEX, kStripeCount> chunkLoadMutexes;
    std::array<SharedMutex, kStripeCount> chunkBlockMutexes;
    std::array<SharedMutex, kStripeCount> chunkEntityMutexes;
    SharedMutex chunksLock;
    MUTEX bigChunksMutex;
    /// Held shared by an NPC's move from one chunk to another and exclusively while a save
    /// encodes the chunks, so that the save sees every NPC in exactly one chunk.
    SharedMutex npcMoveGate;
    MUTEX npcFileMutex;
    /// Chunk files with an encoded save not written yet, by path (ChunkFileOrder_t); a leaf lock.
    MUTEX chunkFileOrdersMutex;
    std::map<std::string, std::unique_ptr<ChunkFileOrder_t>> chunkFileOrders GUARDED_BY(chunkFileOrdersMutex);
    /// The number of the latest chunk save encoded on this terrain (EncodeChunkSave).
    std::atomic<uint64_t> chunkSaveSequence{0};
    std::map<ChunkMapKey_t, ChunkContainer_t> chunks GUARDED_BY(chunksLock);
    std::map<ChunkKey_t, SharedPointer<BigChunkContainer_t>> bigChunks GUARDED_BY(bigChunksMutex);
    std::set<ChunkKey_t> npcFileChunks;
    MUTEX playersMutex;
    std::atomic<uint64_t> useCount{0};
    std::atomic<uint64_t> npcTickCounter{0};
    /// Moves on after every change of what movement collides with: a cell edited, a model placed,
    /// taken or varied, a chunk completed or let go. A mover at rest keeps resting while it stays.
    std::atomic<uint64_t> shapeRevision{0};
    const uint64_t ownerId;
    const SpaceLocationKey ownerLocation;
    const std::string saveFolder;
    std::atomic<bool> released{false};
    WeakPointer<Terrain> self;
    uint64_t worldTickCounter = 1;
    MUTEX interactionMutex;
    /// Per model, its interaction spots.
    std::map<PositionMapKey_t, std::vector<InteractionSpot_t>> interactionSpots GUARDED_BY(interactionMutex);
    /// Per model, the players that have its interface open, by object address.
    std::map<PositionMapKey_t, std::map<const Player_t*, WeakPointer<Player_t>>> positionMap
        GUARDED_BY(interactionMutex);
    /// The special blocks by (cell, instance id) (terrain/SpecialBlocks.h); a cell without rules
    /// has no entry.
    MUTEX specialBlocksMutex;
    std::map<VECTOR2<Cell_t, uint64_t>, std::vector<std::unique_ptr<SpecialBlock_t>>> specialBlocks
        GUARDED_BY(specialBlocksMutex);
    /// A special block on its way to its cell that an insertion budget left over. Only the world
    /// tick's work activates the cells it reaches; a generated chunk's hand-over activates none,
    /// late or not (activating a cell loads its chunk, and a tree's leaves reach the next one).
    struct SpecialBlockBacklogItem_t {
        VECTOR2<Cell_t, uint64_t> key; // cell, instance id
        std::unique_ptr<SpecialBlock_t> block;
        bool activates = true;
    };
    /// Special blocks that an insertion budget left over, in order; the next world tick inserts
    /// them first.
    std::vector<SpecialBlockBacklogItem_t> specialBlockBacklog GUARDED_BY(specialBlocksMutex);
    size_t specialBlockBudget GUARDED_BY(specialBlocksMutex) = 0;
    uint64_t specialBlockBudgetTick GUARDED_BY(specialBlocksMutex) = 0;
    bool specialBlockBudgetOpen GUARDED_BY(specialBlocksMutex) = false;
    std::map<std::pair<int32_t, uint64_t>, SharedPointer<Globals>> globals GUARDED_BY(globalsLock);
    /// Player id -> player, of players on the terrain and of those leaving it; playersMutex.
    std::map<uint64_t, WeakPointer<Player_t>> players GUARDED_BY(playersMutex);
    std::map<uint64_t, WeakPointer<Player_t>> leavingPlayers GUARDED_BY(playersMutex);
    /// Per player (by its owner key), the chunks whose terrainReceivers hold it; playersMutex.
    std::map<const void*, uint32_t> heldChunkCounts GUARDED_BY(playersMutex);
    /// Files this terrain's tick events on the slow scheduler at the given time; tests replace
    /// both to run them on a clock of their own.
    std::function<void(const SharedPointer<TickEvent>& event, TIME now)> fileTickEvent;
    std::function<TIME()> clock = [] { return TIME::Now(); };
    /// Queues the terrain's jobs; tests replace it to run them when they choose.
    std::function<void(const SharedPointer<QueueJob>& job)> addJob;

protected:
    /// Generates, finishes and encodes the 32 sections of a phase copy, bottom to top, with the
    /// two buffers in turn; builds its column spans when `validColumn`. A terrain whose copies
    /// come from a template may copy them instead.
    virtual void GenerateSections(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace,
                                  ChunkContainer_t& chunk, PhaseChunkContainer_t& copy, const PhaseSet_t& phaseIds,
                                  bool validColumn);

private:
    void InitializeChunkBlocks(ChunkContainer_t& chunk, QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace,
                               const ChunkKey_t& key, bool full, uint64_t instanceId,
                               std::span<BigChunkContainer_t* const> around);
    void PlaceRecordModel(PhaseChunkContainer_t& copy, const BigChunkModelRecord_t& record,
                          const BigChunkPlacement_t& placement, const ChunkKey_t& key);
    /// Whether a conditional placement of the record belongs in the instance of that name.
    static bool IsPlacedInInstance(const BigChunkModelRecord_t& record, const std::string& instanceName);
    void FinishSection(Section_t& section, FullChunk_t& buffer, GenerationWorkspace_t& workspace,
                       ColumnSpanBuilder* spans);
    void DrainSpecialBlocks(FullChunk_t& buffer, uint64_t instanceId);
    /// The value below the floor (y < 0).
    BlockDataType BelowFloorValue() const { return solidBelowZero ? TerrainBlock::kSolidFloor : TerrainBlock::kAir; }
    /// Steps 7 to 10 of GetBlock on a found section: the cell and the models that cover it.
    EGetBlockResult ReadCell(const Section_t& section, const Cell_t& wrapped, int32_t index, BlockDataType* block,
                             ModelInfo_t* models, uint32_t* count, uint32_t capacity) const;
    /// Fills `info` for an index entry at `wrapped` (a cell of `copy`'s chunk).
    void FillModelInfo(ModelInfo_t& info, const ModelIndexEntry_t& entry, const PhaseChunkContainer_t& copy,
                       const Cell_t& wrapped) const;
    /// ForEachBlockRunInBox's walk up the stored heights [low, high) of column (x, z), a valid
    /// column of `copy`'s chunk `key`; `info` takes the models it reports.
    void VisitStoredColumn(const PhaseChunkContainer_t& copy, const ChunkKey_t& key, int64_t x, int64_t z,
                           int64_t low, int64_t high, ModelInfo_t& info, BlockRunVisitor visit) const;
    template <bool Lowest>
    uint16_t GetOpenHeight(int64_t x, int64_t z, int64_t sizeX, int64_t sizeZ, const PhaseSet_t& phases,
                           uint64_t instanceId, bool includeLiquids);
};