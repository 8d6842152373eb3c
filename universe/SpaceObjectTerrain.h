#pragma once
// The interior of a ship or a station: a terrain served from its "shipterr" file rather than
// generated from noise. The constructor reads the file's named records (markers), the object's
// cell bounds and its centre; a chunk's stored content (box fills, cells of their own, models) is
// read from the file when no interior of the same file holds it, and the ships or stations of one
// type copy the sections the first of them generated from it; player changes are kept by the
// terrain's own files in its save folder, never written back into the "shipterr" file.
//
// Everything read by the constructor is fixed afterwards, so the queries need no lock. A chunk
// load opens its own file handle and writes only the chunk's own container, so loads of
// different chunks run in parallel.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/Terrain.h"
#include "terrain/planet/PlanetType.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "universe/ShipTerrainFile.h"
#include "universe/SpaceObjectInteriors.h"
#include "universe/SpaceShipType.h"

class SpaceObjectTerrain : public Terrain {
public:
    /// A named record of the file: position and size in cells, kind in bits 0-2 and direction
    /// in bits 3-5 of its flags.
    using Marker_t = ShipTerrainPoint;

    /// A phase copy's sections (their brick storage) and column spans as generating the stored
    /// content of a chunk makes them, where nothing of the interior's own lies over the content.
    struct PreparedSections_t;
    /// Where the stored content keeps its prepared sections once a copy made them. A copy of the
    /// content starts without: they are a cache of the content, never part of it.
    struct PreparedSlot_t {
        PreparedSlot_t() = default;
        PreparedSlot_t(const PreparedSlot_t&) {}
        PreparedSlot_t& operator=(const PreparedSlot_t&) { return *this; }
        std::atomic<std::shared_ptr<const PreparedSections_t>> sections;
    };

    /// The stored content of one chunk, made when the chunk is built.
    struct ChunkContainerSpaceObject_t : ChunkContainerBase_t {
        ShipTerrainChunkData_t data;
        /// The models of the chunk's model records whose items are model items.
        ModelMap_t models;
        /// Kept from the first phase copy generated from the content, copied into the next ones
        /// (the content is shared by every interior of the same file).
        mutable PreparedSlot_t prepared;
    };

    /// Reads the header and markers of `filePath` (a path already resolved under the game data;
    /// empty reads nothing), then the bounds and centre. A missing or damaged file leaves an
    /// object without markers, with empty bounds and the centre (0, 40, 0); nothing is logged.
    SpaceObjectTerrain(std::string saveFolder, std::string filePath, const SpaceLocationKey& key);
    ~SpaceObjectTerrain() override;

    const std::map<std::string, Marker_t>& GetMarkers() const { return markers_; }
    const VECTOR3<int64_t>& GetBoundsMin() const { return boundsMin_; }
    const VECTOR3<int64_t>& GetBoundsMax() const { return boundsMax_; }
    const VECTOR3<double>& GetCentre() const { return centre_; }
    /// Where the chunk directory starts (0 when the file could not be read).
    int64_t GetDataOffset() const { return dataOffset_; }
    /// How many sections the terrain's chunks generated cell by cell (GenerateFullChunk), not
    /// copied from their type's prepared sections.
    uint64_t GetGeneratedSectionCount() const { return generatedSections_.load(std::memory_order_relaxed); }
    const std::string& GetFilePath() const { return filePath_; }

    /// A marker's half-extent in world units, size × 0.25 (its centre is `Marker_t::Centre`, its
    /// bottom position.y × 0.5).
    static VECTOR3<double> MarkerHalfExtent(const Marker_t& m);

    /// Reads the stored content of chunk `key` from the file into `container` (replacing what it
    /// held). A chunk without a directory entry keeps an empty container; an entry whose block
    /// lies outside the file or above kMaxShipTerrainChunkBytes is refused with one WARNING per
    /// terrain.
    void LoadChunkContent(const ChunkKey_t& key, ChunkContainerSpaceObject_t& container) const;
    /// The stored content of chunk `key` as LoadChunkContent reads it, shared with every other
    /// interior of the same file that has the chunk loaded (read from the file when none has).
    SharedPointer<ChunkContainerBase_t> SharedChunkContent(const ChunkKey_t& key) const;

    /// The exit boxes of one chunk (`chunkOrigin` in world units): per exit marker with a
    /// direction, in name order, the box (centre, full size) in front of its doorway and the
    /// direction back into the object, when the centre lies in the chunk's 64-unit box.
    struct ExitEffectBox_t {
        VECTOR3<double> centre;
        VECTOR3<double> size;
        VECTOR3<double> direction;
        friend bool operator==(const ExitEffectBox_t&, const ExitEffectBox_t&) = default;
    };
    std::vector<ExitEffectBox_t> GetExitEffectBoxes(const Cell_t& chunkOrigin) const;

    // --- the terrain's operations ---
    std::vector<MovementStep_t> GetExitPoints(const VECTOR3<double>& position,
                                              const VECTOR3<double>& halfExtents) const override;
    std::vector<MovementStep_t> GetExitPointsAt(const VECTOR3<double>& position) const override;
    bool IsPlanetFlagB() const override { return false; }
    bool IsPlanetFlagC() const override { return false; }
    /// Flag 0: inside the bounds (true without bounds); otherwise well outside them (10 units
    /// beyond; false without bounds).
    bool TestObjectBounds(const VECTOR3<double>& position, uint32_t outside) const override;
    double GetDistanceToObjectBounds(const QuadVector3_t& from, const QuadVector3_t& to) const override;
    void GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const>, QueueThreadMemory_t&,
                                       std::span<BigChunkContainer_t* const>, uint8_t, uint32_t) override {}
    void LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t& memory, uint8_t ringBits) override;
    float GetGravity() const override { return 10.0f; }
    std::vector<SpawnLocation_t> GetSpawnPoints() const override;
    /// Flag bit 0: a container with the chunk's stored content (SharedChunkContent).
    void BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const> bigChunks,
                             QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, const ChunkKey_t& key,
                             uint32_t flags) override;
    int32_t GetNumGenerationSteps() const override { return 0; }
    uint8_t AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const>) const override { return 0; }
    bool GenerateFullChunk(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, FullChunk_t& buffer,
                           const Cell_t& origin, ChunkContainer_t& chunk, uint64_t copyIndex, bool hint) override;
    uint32_t GetPlanetParameter() const override { return 0; }
    void UnloadBigChunk(const ChunkKey_t&) override {}
    std::vector<PhaseGroup_t> GetBigChunkRecordsC(const ChunkContainer_t&) const override { return {}; }
    std::pair<uint8_t, uint8_t> GetLevelRangeBytes(const ChunkContainer_t&, const Cell_t&) const override {
        return {1, 50};
    }

    /// Fills `buffer` with section origin.y / 64 of the chunk's stored content: its box fills,
    /// its models and its cells of their own. False when the section has no box fill.
    bool FillSection(FullChunk_t& buffer, const Cell_t& origin, const ChunkContainerSpaceObject_t* container) const;
    /// Whether the section's buffer takes any cell of its own: a box fill, a fixed cell or a
    /// model of the interior, or an edit or model reference stored with the chunk.
    bool WritesAnyCell(const FullChunk_t& buffer, int64_t section, const ChunkContainerSpaceObject_t& container) const;
    /// The exit effects of the interior's openings that lie in the section at `origin`.
    void AddExitEffects(FullChunk_t& buffer, const Cell_t& origin) const;

protected:
    /// The exit effects that lie in the section at `origin`, unregistered and of no phase.
    std::vector<SharedPointer<TerrainEffect>> MakeExitEffects(const Cell_t& origin) const;
    /// The stored content the chunk's cells come from (SharedChunkContent), null before the chunk
    /// has one: a ship's chunk holds it as its content.
    virtual const ChunkContainerSpaceObject_t* StoredContentOf(const ChunkContainer_t& chunk) const;
    /// The interiors of one file share their chunks' stored content: a copy over it with nothing
    /// of the interior's own (no stored edit, model or model state, no model or cell of its own
    /// in the content, no spawn search over its cells) takes the sections and column spans the
    /// content's first such copy generated; any other copy is generated section by section.
    void GenerateSections(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, ChunkContainer_t& chunk,
                          PhaseChunkContainer_t& copy, const PhaseSet_t& phaseIds, bool validColumn) override;

private:
    const std::string filePath_;
    std::map<std::string, Marker_t> markers_;
    int64_t dataOffset_ = 0;
    ShipTerrainHeader_t header_;
    VECTOR3<int64_t> boundsMin_{INT64_MAX, INT64_MAX, INT64_MAX};
    VECTOR3<int64_t> boundsMax_{INT64_MIN, INT64_MIN, INT64_MIN};
    VECTOR3<double> centre_{0.0, 40.0, 0.0};
    mutable std::atomic<bool> refusedBlockLogged_{false};
    std::atomic<uint64_t> generatedSections_{0};
};

/// The interior of one ship.
class SpaceShipTerrain final : public SpaceObjectTerrain {
public:
    /// `locationIndex` is the ship's location index (its id); the terrain saves under
    /// "<world>/SpaceShips/<locationIndex>/", which `createFolders` makes.
    SpaceShipTerrain(const std::string& filePath, uint64_t locationIndex, bool createFolders);
    int32_t GetTerrainType() const override { return 1; }
    /// The save folder of a ship's interior in `worldFolder`.
    static std::string SaveFolderOf(const std::string& worldFolder, uint64_t locationIndex);
    /// The folder that holds every ship's save folder: `worldFolder` + "SpaceShips/".
    static std::string ShipsFolderOf(const std::string& worldFolder);
};

/// What a station's NPC placement needs of a species: none when the species is unknown or has
/// no block model; otherwise a draw of its random model variation.
struct StationSpawnSpecies_t {
    std::function<ModelVariationValue(XOrShift_RNG_64&)> randomVariation;
};
using StationSpeciesLookup_t = std::function<std::optional<StationSpawnSpecies_t>(uint64_t npcId)>;

/// The interior of one station, with the NPCs its named markers hold.
class SpaceStationTerrain final : public SpaceObjectTerrain {
public:
    /// The station's placement state and, per chunk of the big chunk (index 8 × ix + iz, 64-unit
    /// steps from its origin), the NPC spawn records placed there.
    struct BigSpaceStationChunk_t : BigChunkContainerBase_t {
        uint32_t state = 0; ///< 0 not placed yet, 1 placed
        std::array<std::vector<NpcSpawnRecord_t>, 64> lists;
        void ReleaseCache() override {}
    };
    /// A station chunk's content: the chunk's stored content, shared with every station of the
    /// same type (SharedChunkContent), and the station's own spawn records of the chunk copied
    /// from its big chunk when the chunk was built (a copy, so the chunk never points into a
    /// freed big chunk).
    struct ChunkContainerSpaceStation_t : ChunkContainerBase_t {
        SharedPointer<ChunkContainerBase_t> stored;
        std::vector<NpcSpawnRecord_t> spawnRecords;
    };

    /// `spawns` is the station type's spawn table (read-only for the process; null: none).
    SpaceStationTerrain(std::string saveFolder, std::string filePath, const SpaceLocationKey& key,
                        const StationSpawns* spawns = nullptr);
    int32_t GetTerrainType() const override { return 3; }

    /// Progress to 1, then places the station's NPCs once per big-chunk object, with a generator
    /// seeded from the current time.
    void LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t& memory, uint8_t ringBits) override;
    /// Flag bit 1: a fresh station container; bit 0: the chunk's spawn records and stored content
    /// (a chunk without a station container gets one first).
    void BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const> bigChunks,
                             QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, const ChunkKey_t& key,
                             uint32_t flags) override;
    std::vector<NpcSpawnRecord_t> GetBigChunkRecordsA(const ChunkContainer_t& chunk) const override;

    /// Places the NPCs of the spawn table into the big chunk's object (made when missing) unless
    /// it was placed before: per modifier group and named marker in name order, one candidate of
    /// the marker's spawn name drawn with `rng`, at the marker when the marker lies in the big chunk
    /// and its box is free in the big chunk's placed boxes (then taken, category 16).
    void PlaceStationSpawns(BigChunkContainer_t& bigChunk, XOrShift_RNG_64& rng,
                            const StationSpeciesLookup_t& species) const;
    /// An index in 0 .. n - 1 drawn from `rng` without bias (multiply and reject); n > 0.
    static uint64_t DrawIndex(XOrShift_RNG_64& rng, uint64_t n);

protected:
    const ChunkContainerSpaceObject_t* StoredContentOf(const ChunkContainer_t& chunk) const override;

private:
    const StationSpawns* spawns_;
};
