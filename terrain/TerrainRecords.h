#pragma once
// The value types and records of a terrain, at namespace level so that headers which only pass
// them along need not see the terrain itself. Terrain names each of them as a member alias
// (Terrain::ChunkKey_t is TerrainRecords::ChunkKey_t); the records are defined in their own
// headers (terrain/TerrainChunk.h, TerrainSection.h, TerrainModel.h and the others).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "terrain/BlockData.h"
#include "terrain/TerrainQuestSpawnInfo.h"

class Player_t;
class ChunkNpc;
class Item;

/// The stripes of a chunk that LockChunk takes (numbered as the modes are stored and logged).
enum class EChunkLock : uint32_t {
    None = 0,
    BlockShared = 1,
    BlockExclusive = 2,
    EntityShared = 3,
    EntityExclusive = 4,
    BothShared = 5,                 // both stripes, in address order
    BothExclusive = 6,              // both stripes, in address order
    BlockExclusiveEntityShared = 7, // the block stripe exclusive, then the entity stripe shared
};

/// How far a chunk is loaded: just made by the chunk map, at its first level (phase copies,
/// big-chunk models and the chunk file read), or complete (readers may use its blocks).
enum class EChunkState : uint32_t {
    New = 0,
    BlocksLoaded = 1,
    Complete = 2,
};

/// Orders model positions by x, then y, then z, then index (index compared as signed).
struct TerrainModelPositionLess {
    bool operator()(const TerrainModelPosition_t& a, const TerrainModelPosition_t& b) const {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        if (a.z != b.z)
            return a.z < b.z;
        return a.index < b.index;
    }
};

namespace TerrainRecords {

struct ModelDesc_t;
struct ModelInfo_t;
struct ModelStateOverride_t;
struct BlockChange_t;
struct SectionRun_t;
struct RunList_t;
struct DenseBrick_t;
struct SectionBricks_t;
struct CellLookup_t;
struct Section_t;
struct ChunkContainer_t;
struct PhaseChunkContainer_t;
struct SideFileRecords_t;
struct ChunkSave_t;
struct ChunkContainerBase_t;
struct BaseSlice_t;
struct NpcSpawnInstanceEntry_t;
struct NpcSpawnElement_t;
struct NpcSpawnGroup_t;
struct NpcSpawnRecord_t;
struct SpawnCandidate_t;
struct ColumnSpan_t;
struct ContactRecord_t;
struct ColumnEntry_t;
struct ColumnModel_t;
struct GeneratedObject_t;
class SpecialBlock_t;
class SpecialBlockTreeLog;
class SpecialBlockTreeLeaves;
class SpecialBlockTreeLeavesRemoveLog;
struct FullChunk_t;
struct GenerationWorkspace_t;
class ColumnSpanBuilder;
struct BigChunkPlacement_t;
struct BigChunkModelRecord_t;
struct BigChunkContainer_t;
struct BigChunkContainerBase_t;
struct BigChunkRegion_t;
struct BigChunkPlacedRegions_t;
class Globals;
class GlobalsAlreadyGeneratedQuests;
class GlobalsAlreadyGeneratedPoIs;
class GlobalsNPCTickCounter;
struct BlockCursor_t;

using BlockDataType = TerrainBlock::Value_t;
/// A chunk key: x in .x, z in .y (world units, multiples of 64).
using ChunkKey_t = VECTOR2<int64_t>;
using Cell_t = VECTOR3<int64_t>;
/// Phase ids a character holds; selects the phase copy of a chunk it sees.
using PhaseSet_t = ::PhaseSet_t;
/// A phase group: lists of phase ids; a list is satisfied when a set holds one of its ids.
using PhaseGroup_t = std::vector<std::vector<int64_t>>;

inline constexpr int64_t kMaxHeight = 4096;
inline constexpr int32_t kSectionCount = 32;
inline constexpr int32_t kSectionCells = 128;
inline constexpr uint32_t kStripeCount = 1024;
inline constexpr uint64_t kOpenWorld = UINT64_MAX;
inline constexpr int32_t kBricksPerSection = 256;
inline constexpr int32_t kCellsPerBrick = 8192;
/// Explicit values of a cell edit: back to the value before the cell's first edit; the owner's
/// temporary value withdrawn.
inline constexpr BlockDataType kRestorePreEditValue = 0xFFFFFFFFu;
inline constexpr BlockDataType kWithdrawOverride = 0xFFFFFFFEu;
/// The owner of a permanent edit; the copy index that edits every phase copy.
inline constexpr uint64_t kPermanentEdit = UINT64_MAX;
inline constexpr uint64_t kEveryPhaseCopy = UINT64_MAX;

/// A cell relative to its section, each coordinate 0 to 127.
struct LocalCell_t {
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t z = 0;
    friend constexpr bool operator==(const LocalCell_t&, const LocalCell_t&) = default;
    friend constexpr auto operator<=>(const LocalCell_t&, const LocalCell_t&) = default;
};
/// 64-bit FNV-1a over the bytes z, y, x, 0 of (x << 16) | (y << 8) | z.
struct LocalCellHash {
    size_t operator()(const LocalCell_t& c) const noexcept {
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint8_t byte : {c.z, c.y, c.x, uint8_t(0)})
            h = (h ^ byte) * 0x100000001b3ull;
        return size_t(h);
    }
};

/// The ore byte of local cells of a section, as the terrain's ore veins roll it.
using RolledContent_t = std::unordered_map<LocalCell_t, uint8_t, LocalCellHash>;
/// The ground of a section's column (local x, z) in cells above the section's lowest cell, or
/// 2147483647 where there is none; an empty function gives no value anywhere.
using ColumnHeightSource_t = std::function<int32_t(uint8_t, uint8_t)>;

/// One model index entry: which model covers a cell.
/// anchor bit 31 clear: bits 16-23, 8-15, 0-7 are dx, dy, dz from the model's origin cell;
///   bit 28 marks a model that RemoveModelsAt keeps unless forced; bit 29 a placer's flag.
/// anchor bit 31 set (column model, a plant): bits 0-7 dy, bits 8-19 bits 0-11 of the state
///   word, bits 20-27 the column height - 1.
struct ModelIndexEntry_t {
    uint32_t anchor = 0;
    uint8_t placed = 0;         // 1 when written by model placement
    uint8_t modelIndexByte = 0; // the `index` of the model's position
    friend constexpr bool operator==(const ModelIndexEntry_t&, const ModelIndexEntry_t&) = default;
};
/// The brick of a local cell (bricks are 32 x 8 x 32 cells, 256 to a section) and a brick's
/// first cell.
constexpr uint8_t BrickIndexOf(LocalCell_t c) { return uint8_t((c.x >> 5) * 64 + (c.y >> 3) * 4 + (c.z >> 5)); }
constexpr LocalCell_t BrickOriginOf(uint8_t b) {
    return {uint8_t((b >> 6) * 32), uint8_t(((b >> 2) & 15) * 8), uint8_t((b & 3) * 32)};
}

using ModelIndex_t = std::unordered_multimap<LocalCell_t, ModelIndexEntry_t, LocalCellHash>;

/// Quest id -> objective index -> the quest information of a quest model.
using QuestInfo_t = std::map<uint64_t, std::map<uint16_t, TerrainQuestSpawnInfo::NpcQuestInfo_t>>;
/// The placed models of a chunk or a generation buffer by position.
using ModelMap_t = std::map<TerrainModelPosition_t, ModelDesc_t, TerrainModelPositionLess>;

/// Weak references to players, keyed by their shared bookkeeping: a player that no longer
/// exists is still found and removed by its key.
using ReceiverSet_t = std::map<const void*, WeakPointer<Player_t>>;

/// The order of one chunk file's writes: one writer at a time, the number of the newest
/// encoding whose write was made, and how many encodings wait to be written (under
/// chunkFileOrdersMutex).
struct ChunkFileOrder_t {
    MUTEX writing;
    uint64_t written GUARDED_BY(writing) = 0;
    uint32_t pending = 0;
};

enum class EGetBlockResult : int32_t {
    Block = 0,           // the cell was read
    BlockWithModels = 1, // the cell was read and models were reported
    NotLoaded = 2,       // the chunk, section or cell is not available
};

/// Answer of GetSectionKey: chunk key, height key (64 x section index), validity.
struct SectionKey_t {
    int64_t x = 0;
    int64_t y = 0;
    int64_t z = 0;
    bool valid = false;
    friend constexpr bool operator==(const SectionKey_t&, const SectionKey_t&) = default;
};

using LockSlot_t = std::unique_ptr<Lockable>;
/// What GetChunk looks for and what it hands back locked, e.g.
/// GetChunkAtCell(x, z, {.load = true, .requireComplete = true, .lock = EChunkLock::BlockExclusive,
///                       .lockSlot = &lock, .instanceId = id}).
struct ChunkRequest_t {
    /// Create and initialise a missing chunk under the key's load stripe (never null then).
    bool load = false;
    /// Only a complete chunk counts; with `load` one that is not complete yet is completed.
    bool requireComplete = false;
    /// The stripes taken; on success they move into `lockSlot` (destroying its previous
    /// lock), otherwise they are released before GetChunk returns.
    EChunkLock lock = EChunkLock::None;
    LockSlot_t* lockSlot = nullptr;
    uint64_t instanceId = kOpenWorld;
};
using ChunkMapKey_t = VECTOR2<ChunkKey_t, uint64_t>; // (chunk key, instance id)

/// A place to put a character: its position in world units and its facing angle in
/// radians. Also one of a terrain's own spawn points (GetSpawnPoints).
struct SpawnLocation_t {
    VECTOR3<double> Position{0, 0, 0};
    double Angle = 0;
    friend constexpr bool operator==(const SpawnLocation_t&, const SpawnLocation_t&) = default;
};
/// A circle (centre, radius in world units) that no search result lies in horizontally.
struct SpawnExclusion_t {
    VECTOR3<double> centre{0, 0, 0};
    double radius = 0;
};

/// LookupCellExact's value, and how many cells from `cell` upward (same column, same
/// brick) are sure to hold it: 1 in a dense brick, else as far as the covering run reaches.
struct ColumnRun_t {
    const uint32_t* value = nullptr;
    uint32_t rows = 0;
};

/// Edit flags of UpdateBlock: the low byte is the amount of a liquid or cover item (1 to 16)
/// or the ore id of a solid block item that can contain ore; bits 16-18 the face the block
/// was placed against (0 to 5).
struct BlockEdit {
    static constexpr uint64_t kAmountMask = 0xFF;
    static constexpr uint32_t kFaceShift = 16;
    /// Refused on a solid, transparent or semi-transparent cell or a full cover.
    static constexpr uint64_t kNotFull = 1ull << 32;
    /// Refused on a liquid cell.
    static constexpr uint64_t kNotLiquid = 1ull << 33;
    /// Strict placement: a model cell is refused, a liquid or cover goes only where it
    /// belongs, any other block only into air or liquid.
    static constexpr uint64_t kStrict = 1ull << 34;
    /// The liquid and cover placement rules without their strict parts.
    static constexpr uint64_t kLiquidCoverRules = 1ull << 35;
    /// Sticky cells (bit 28) may be changed.
    static constexpr uint64_t kChangeSticky = 1ull << 36;
    /// A block that is neither air nor liquid is refused where it would overlap a character.
    static constexpr uint64_t kTestCharacters = 1ull << 37;
};

/// A character as an interaction spot holds it: its bookkeeping key (WeakPointer::OwnerKey),
/// whether it still exists, its id and whether it is an NPC.
struct ModelInteractor_t {
    const void* key = nullptr;
    std::function<bool()> alive;
    uint64_t id = 0;
    bool npc = false;
};
/// One spot: its occupant (none when `key` is null or the occupant is gone) and the model
/// item the occupant uses.
struct InteractionSpot_t {
    ModelInteractor_t occupant;
    SharedPointer<const Item> item;
    bool Occupied() const { return occupant.key && occupant.alive && occupant.alive(); }
};
/// A character an area query found: a player (held weakly: the terrain keeps no player
/// handle of its own) or an NPC; the other one is empty.
struct AreaCharacter_t {
    WeakPointer<Player_t> player;
    SharedPointer<ChunkNpc> npc;
};

/// What the terrain reads of a dungeon's encounter record: its number within the dungeon and its
/// name. The instance's full record (TerrainInstance::Encounter_t, terrain/instances) derives
/// from it; made once when the dungeon is generated and shared read-only.
struct DungeonEncounterRecord_t {
    DungeonEncounterRecord_t(uint64_t index, std::string name) : index(index), name(std::move(name)) {}
    virtual ~DungeonEncounterRecord_t() = default;
    uint64_t index;
    std::string name;
};

/// What a chunk content answers when asked for a teleport target (a portal's destination):
/// nothing found unless `found` is set. A dungeon's portal fills the rest: where its instance
/// is entered and who may enter it.
struct ChunkContainerFindResult_t {
    bool found = false;
    std::string name;
    std::vector<VECTOR3<double>> positions;
    SpaceLocationKey location{{0, 0, 0}, 0}; ///< the terrain's place in space
    VECTOR3<int64_t> origin{0, 0, 0};         ///< the dungeon's minimum cell
    VECTOR3<double> entryPosition{0, 0, 0};   ///< world units
    uint8_t level = 0;
    uint64_t minPlayers = 0, maxPlayers = 0;
    int64_t instanceId = 0;   ///< -1 in a found target: no instance chosen yet
    uint16_t instanceSlot = 0; ///< 0xFFFF in a found target
    uint64_t objectId = 0;
    std::vector<SharedPointer<const DungeonEncounterRecord_t>> linkedRecords;
};

// --- block kinds: the top three bits of a block value ---
constexpr bool IsBlockKind0(const BlockDataType& v) { return (v & 0xE0000000u) == 0x00000000u; }
constexpr bool IsBlockKind1(const BlockDataType& v) { return (v & 0xE0000000u) == 0x20000000u; }
constexpr bool IsBlockKind2(const BlockDataType& v) { return (v & 0xE0000000u) == 0x40000000u; }
constexpr bool IsBlockKind3(const BlockDataType& v) { return (v & 0xE0000000u) == 0x60000000u; }
constexpr bool IsBlockKind4(const BlockDataType& v) { return (v & 0xE0000000u) == 0x80000000u; }
constexpr bool IsBlockKind5(const BlockDataType& v) { return (v & 0xE0000000u) == 0xA0000000u; }
/// Kinds 0 to 3: bit 31 clear.
constexpr bool IsBlockKindBelow4(const BlockDataType& v) { return (v & 0x80000000u) == 0; }
/// Stripe of a chunk key (x, z held in .x, .y): row (x >> 6) & 31, column (z >> 6) & 31, index row x 32 + column.
constexpr uint32_t GetChunkStripe(const ChunkKey_t& key) {
    return uint32_t(((key.x >> 6) & 31) * 32 + ((key.y >> 6) & 31));
}
/// Stripe of a wrapped big-chunk key: (key >> 9) & 31 per axis.
constexpr uint32_t GetBigChunkStripe(const ChunkKey_t& bigKey) {
    return uint32_t(((bigKey.x >> 9) & 31) * 32 + ((bigKey.y >> 9) & 31));
}
/// Key of the chunk that holds an already wrapped cell column: (c >> 7) << 6 per axis.
constexpr ChunkKey_t ChunkKeyOfWrappedColumn(int64_t x, int64_t z) {
    return {(x >> 7) * 64, (z >> 7) * 64};
}
/// Whether a local cell lies in a 128-cell section: index entries read from elsewhere may
/// carry coordinates up to 255.
constexpr bool IsInsideSection(LocalCell_t c) { return c.x < 128 && c.y < 128 && c.z < 128; }
constexpr LocalCell_t LocalCellOf(const Cell_t& wrapped) {
    return {uint8_t(wrapped.x & 127), uint8_t(wrapped.y & 127), uint8_t(wrapped.z & 127)};
}

// --- file names ---
/// "x_<x / 64>_z_<z / 64>.chunk" for a chunk origin (signed quotients, truncated).
std::string GetChunkFileName(const ChunkKey_t& key);
/// "x_<x / 512>_z_<z / 512>.bigchunk" for a big-chunk origin (signed quotients, truncated);
/// its side files append their own suffix.
std::string GetBigChunkFileName(const ChunkKey_t& bigKey);

} // namespace TerrainRecords
