#pragma once
// The content of one planet chunk beside its blocks: the caves that cross it, the points of
// interest around it, its phase variants with their terrain objects per vertical slice, the boxes
// in which nothing may spawn, the landscape maps objects stand on, and per column the
// temperature offset and cover block that section generation reads.
//
// Filled once on one worker thread while the chunk's big-chunk data stripe is held (the planet's
// BuildChunkContainer); afterwards read-only and shared through the chunk's content handle, so
// its queries may run on any number of threads. Only the per-column data, the landscape maps and
// the spawn-list link are written again, by the thread that completes the chunk, before its
// sections are generated; nothing else reads them meanwhile.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/CaveRecords.h"
#include "terrain/planet/ChunkPreparation.h"
#include "terrain/planet/GeneratedChunkPackets.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Terrain;

class ChunkContainerPlanet_t final : public TerrainRecords::ChunkContainerBase_t {
public:
    static constexpr size_t kSlices = 32;
    static constexpr int64_t kSide = 128; ///< columns along x and z
    static constexpr size_t kColumns = size_t(kSide * kSide);

    /// A terrain object as one phase variant of the chunk lists it in a slice.
    struct SliceObject_t {
        TerrainObjectGenerateInfo record;
        /// Nothing fills the table of phase ids, so every listed object carries -1.
        int32_t phaseId = -1;
        std::string phaseName; ///< empty outside every phase
    };
    using SliceList_t = std::vector<SliceObject_t>;
    /// (dx, dz) of the providing object's big chunk from the chunk's big chunk, and its index.
    using LandscapeKey_t = std::array<int64_t, 3>;
    /// Minimum x, y, z and maximum x, y, z in cells (the maximum is the box's end, as the objects
    /// give it); x and z relative to the chunk's first cell.
    using NoSpawnBox_t = std::array<int64_t, 6>;
    /// A phase variant: its elements, each a list of phase-entry keys.
    using PhaseVariant_t = std::vector<std::vector<uint64_t>>;

    /// Per slice of 128 cells, the caves crossing it by liquid kind.
    ChunkSectionCaves tunnelGroups;
    /// Per phase variant, the objects of each slice.
    std::map<uint64_t, std::array<SliceList_t, kSlices>> variantObjects;
    /// The chunk's entries in its big chunk's per-chunk lists; null until linked.
    const std::vector<TerrainRecords::NpcSpawnRecord_t>* spawnListLink = nullptr;
    const std::vector<TerrainRecords::BigChunkModelRecord_t>* modelListLink = nullptr;
    std::vector<PhaseVariant_t> phaseVariants;
    /// The landscapes objects of the chunk stand on, prepared by their providers when the chunk's
    /// column data are built.
    std::map<LandscapeKey_t, ChunkPreparation_t> landscapeMaps;
    std::vector<SharedPointer<GeneratedPoI>> pointsOfInterest;
    std::vector<NoSpawnBox_t> noSpawnBoxes;
    /// Kelvin relative to the planet's temperature, column x * 128 + z.
    std::array<double, kColumns> temperatureOffsets{};
    /// Column x * 128 + z; 0 is no cover.
    std::array<TerrainRecords::BlockDataType, kColumns> coverBlocks{};
    /// The cave and object packets sent to the chunk's receivers (GeneratedObjects.h).
    GeneratedChunkPackets_t sentPackets;

    /// The first point of interest (in list order) with an opinion on a box of `boxCells` at
    /// `cell`; without one, no opinion, or kRefused when `testNoSpawnBoxes` and the box (made
    /// relative to the chunk's first cell) overlaps a no-spawn box.
    TerrainRecords::SpawnLocation_t FindNearestPoI(Terrain& terrain, const TerrainRecords::Cell_t& cell, const TerrainRecords::Cell_t& boxCells,
                                            TerrainRecords::PhaseChunkContainer_t& copy, bool useSpawnPoints,
                                            bool testNoSpawnBoxes) const override;
    /// The target of the first point of interest that reports one; else nothing found.
    TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain& terrain, const VECTOR3<double>& position,
                                                          const VECTOR3<double>& size, uint32_t flags) const override;
    /// The first point of interest whose element keys hold `key`, or empty.
    SharedPointer<GeneratedPoI> FindPoI(const std::array<int64_t, 3>& key) const;
    /// Whether a box of `size` cells at `position` (x and z relative to the chunk's first cell,
    /// y absolute) overlaps a no-spawn box: on every axis each minimum lies below the other's end.
    bool OverlapsNoSpawnBox(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size) const;
};
