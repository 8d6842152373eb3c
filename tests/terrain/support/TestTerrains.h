#pragma once
// The test terrains for tests and benchmarks that only hand "a terrain" to the code they check:
// made behind these functions, so that such callers never compile the terrain class. Tests that
// call a terrain's own members include tests/terrain/FlatTerrain.h or tests/physics/TestTerrain.h
// and make the class themselves.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/TerrainModelPosition.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"

class FlatTerrain;
class Item;
class Player_t;
class QueueJob;
struct TerrainPacket_t;

/// A model position: cell (x, y, z) and index (-1: any model).
inline TerrainModelPosition_t ModelPosition(int64_t x, int32_t y, int64_t z, int32_t index = -1) {
    return {.x = x, .z = z, .y = y, .index = index};
}

/// Where a flat terrain keeps its files unless told otherwise.
inline constexpr const char* kFlatTerrainFolder = "flat/";
/// Cells of a flat terrain's plain ground below this height are ground; its top lies at half of
/// it in world units.
inline constexpr int64_t kFlatTerrainGroundHeight = 40;
/// The sector and object index of a flat terrain unless told otherwise.
inline constexpr SpaceLocationKey kFlatTerrainLocation{{1, 2, 3}, 4};

/// A FlatTerrain (tests/terrain/FlatTerrain.h says what its arguments mean), made with its own
/// generator; the caller owns it through the handle.
SharedPointer<Terrain> MakeFlatTerrain(bool solidBelowZero, int64_t circumferenceCells = 0,
                                       const std::string& folder = kFlatTerrainFolder,
                                       const SpaceLocationKey& location = kFlatTerrainLocation);

/// A flat terrain solid below whose tick events are filed nowhere, its own terrain (SetSelf):
/// the terrain of the NPC tick's tests (tests/terrain/NpcTickTerrain.h).
SharedPointer<Terrain> MakeTickedFlatTerrain(const std::string& folder);
/// A flat terrain solid below (MakeFlatTerrain) whose x wraps around `circumferenceCells`, and
/// whose cell differences take x the short way round, as a planet's do.
SharedPointer<Terrain> MakeShortWayFlatTerrain(int64_t circumferenceCells);
/// The complete chunk at `key` of the open world, loaded when it is not.
TerrainRecords::ChunkContainer_t* LoadCompleteChunk(Terrain& terrain, const TerrainRecords::ChunkKey_t& key);
/// A terrain made by MakeFlatTerrain or MakeTickedFlatTerrain as the flat terrain it is, for
/// callers that set its generation (they include tests/terrain/FlatTerrain.h).
FlatTerrain& AsFlatTerrain(Terrain& terrain);
/// Gives a terrain made by MakeFlatTerrain or MakeTickedFlatTerrain plain ground (FlatTerrain's
/// `plain`); before its first chunk loads.
void UsePlainGround(Terrain& terrain);
/// The terrain's jobs go to `addJob` (its `addJob`), for tests that keep, run or drop them.
void RouteTerrainJobs(Terrain& terrain, std::function<void(const SharedPointer<QueueJob>& job)> addJob);
/// The terrain's clock (its `clock`), for tests that set the time.
void SetTerrainClock(Terrain& terrain, std::function<TIME()> clock);

/// Files `record` among the terrain's globals under its type and key (its `globals`) as a loaded
/// globals file would, without applying it to anyone.
void StoreTerrainGlobal(Terrain& terrain, const SharedPointer<TerrainRecords::Globals>& record);
/// Makes `record` the terrain's big chunk at its key (its `bigChunks`), as generation would.
void StoreBigChunk(Terrain& terrain, const SharedPointer<TerrainRecords::BigChunkContainer_t>& record);
/// Whether the terrain holds any chunk record (its `chunks`), of any instance.
bool HasChunkRecords(Terrain& terrain);
/// As Terrain::BuildEditedBlocks: the edited blocks of a phase copy of the chunk at `key` as
/// `viewer` sees them. The caller holds the chunk's block stripe and the viewer's lock.
TerrainPacket_t BuildEditedBlocks(const Terrain& terrain, const TerrainRecords::ChunkKey_t& key,
                                  const TerrainRecords::PhaseChunkContainer_t& copy, const Player_t& viewer);
/// As Terrain::ProcessModelVariationQueue: runs the chunk's queued model variations.
void ProcessModelVariationQueue(Terrain& terrain, const TerrainRecords::ChunkKey_t& key, uint64_t instanceId);
/// As Terrain::UnregisterEffect for an effect of this terrain: takes it off the registry.
void UnregisterTerrainEffect(const Terrain& terrain, uint64_t effectId, const TerrainRecords::ChunkKey_t& key,
                             uint64_t instanceId);
/// The number of players with the interface open of the first model (by position) that has any
/// (its `positionMap`); 0 when none has.
size_t FirstModelViewerCount(Terrain& terrain);

/// As Terrain::AddPlayerToPositionMap: records that `player` (object at `address`) has the
/// interface of the model at `position` open.
void AddModelViewer(Terrain& terrain, const TerrainModelPosition_t& position, const Player_t* address,
                    const WeakPointer<Player_t>& player, uint64_t instanceId);
/// As Terrain::GetModelStateForPlayer: the state word of `model` as `viewer` is shown it. The
/// caller holds the viewer's lock.
uint64_t ModelStateForPlayer(const Terrain& terrain, const TerrainRecords::ModelDesc_t& model,
                             const TerrainModelPosition_t& position, const Player_t& viewer, bool changeFlag);
/// As Terrain::BuildModelUpdate: the payload of a model change.
TerrainPacket_t BuildModelUpdate(const Terrain& terrain, const TerrainModelPosition_t& position, uint64_t itemId,
                                 uint64_t viewerState, bool present, const TerrainRecords::QuestInfo_t& quests,
                                 const std::vector<uint8_t>& data);
/// As Terrain::BuildBlockChange: the payload of a block change.
TerrainPacket_t BuildBlockChange(const Terrain& terrain, const TerrainRecords::Cell_t& cell,
                                 TerrainRecords::BlockDataType value, bool temporary);
/// The handle the terrain keeps of itself (its SetSelf) is `terrain`.
void SetTerrainSelf(const SharedPointer<Terrain>& terrain);
/// The terrain's armed uses (its `useCount`).
uint64_t TerrainUseCount(const Terrain& terrain);
/// Whether the terrain was released (its `released`).
bool IsTerrainReleased(const Terrain& terrain);
/// The NPC ticks the terrain has run (its `npcTickCounter`).
uint64_t TerrainNpcTickCount(const Terrain& terrain);
/// The levels of what the terrain generates (Terrain::GetLevelRange).
std::pair<uint16_t, uint16_t> TerrainLevelRange(const Terrain& terrain);

/// As Terrain::StartInteractingWithModel: the index of the spot `character` takes, or -1.
int64_t StartInteractingWithModel(Terrain& terrain, const TerrainModelPosition_t& position,
                                  const TerrainRecords::ModelInteractor_t& character, uint64_t spotCount,
                                  const SharedPointer<const Item>& item, uint64_t instanceId);
/// As Terrain::StopInteractingWithModel: frees the character's spot.
SharedPointer<const Item> StopInteractingWithModel(Terrain& terrain, const TerrainModelPosition_t& position,
                                                   const TerrainRecords::ModelInteractor_t& character, uint64_t spot,
                                                   bool notify, uint64_t instanceId);
/// As Terrain::UnregisterEffect: takes the effect off the registry of the terrain at `ownerLocation`.
void UnregisterEffect(uint64_t effectId, const SpaceLocationKey& ownerLocation, uint64_t ownerId,
                      const TerrainRecords::ChunkKey_t& key, uint64_t instanceId);

/// The synthetic ground of the physics tests (tests/physics/TestTerrain.h) without its class:
/// a solid floor below cell height kFloorCells and air above, open below like a ship. Features
/// are laid cell by cell before their chunks are generated. Converts to the terrain it owns, so
/// that it goes wherever a terrain is asked for.
class TestGround {
public:
    static constexpr uint32_t kStone = 0x20000001; // solid block 1 of the sample data
    static constexpr int64_t kFloorCells = 8;      // cells 0 to 7 are floor
    static constexpr double kFloorTop = 4.0;       // world height of the floor's top

    static constexpr const char* kFolder = "physics-test-terrain/";
    static constexpr SpaceLocationKey kOwner{{7, 7, 7}, 1};

    explicit TestGround(const std::string& folder = kFolder, const SpaceLocationKey& owner = kOwner);

    /// Sets one cell (before its chunk is generated).
    void Set(int64_t x, int64_t y, int64_t z, uint32_t value);
    /// Fills the cells min <= cell < max.
    void Fill(VECTOR3<int64_t> min, VECTOR3<int64_t> max, uint32_t value);
    /// Generates the chunk that holds the cell column now.
    void Load(int64_t x, int64_t z);

    Terrain& Get() const { return *terrain_; }
    operator Terrain&() const { return *terrain_; }
    /// The handle of the terrain: it outlives this object while a copy is held.
    const SharedPointer<Terrain>& Handle() const { return terrain_; }

private:
    SharedPointer<Terrain> terrain_;
};

/// A physics test terrain of a planet, which forbids shuttles unless `allowShuttles`.
SharedPointer<Terrain> MakeTestPlanetTerrain(const std::string& folder, bool allowShuttles);
/// A physics test terrain (TestGround's ground) whose position differences take x the short way
/// round `circumference` units, as a planet's do.
SharedPointer<Terrain> MakeWrappingTestTerrain(const std::string& folder, const SpaceLocationKey& owner,
                                               double circumference);
/// A physics test terrain in TestGround's folder, of terrain type `kind` and owned by `owner`,
/// which allows shuttles when `allowShuttles`.
SharedPointer<Terrain> MakeKindTestTerrain(int32_t kind, const SpaceLocationKey& owner, bool allowShuttles);
