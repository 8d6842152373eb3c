#pragma once
// Big chunks (8 x 8 chunks): the record each keeps, which the planet subsystem derives with its
// generated data and step state, and the models a big chunk places into the chunks it covers
// (which hold their item definitions).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/VoxelModel.h"

/// Where a big-chunk model record puts its model in a chunk.
struct Terrain::BigChunkPlacement_t {
    bool unconditional = true; // else only in instances of the record's scenario steps
    Cell_t offset;             // from the chunk's origin cell
    uint64_t state = 0;
};

/// A model that a big chunk places into the chunks it covers, with its placements.
struct Terrain::BigChunkModelRecord_t {
    using Placement_t = BigChunkPlacement_t;
    SharedPointer<VoxelModel_t> model;
    SharedPointer<const Item> item;
    VECTOR3<double> extents;   // world units; cells are ceil(4 x) along each axis
    QuestInfo_t questInfo;
    std::vector<uint8_t> rawData;
    std::vector<Placement_t> placements;
};

/// The record of one big chunk; the planet subsystem derives its own with its generated
/// data and step state.
struct Terrain::BigChunkContainer_t {
    virtual ~BigChunkContainer_t() = default;
    /// References of chunks on this big chunk (each chunk at most one, see bigChunkRefs).
    std::atomic<int64_t> useCount{0};
    ChunkKey_t key;
    /// Per request mode: signalled once the big chunks that mode needs are generated.
    std::map<uint8_t, std::shared_ptr<platform::Event>> events;
    /// How far the generation stages of the big chunk have come, 0 to 1 (1 once generated); only
    /// ever raised, by the stages. Players waiting for chunks are told the sum of it.
    std::atomic<float> generationProgress{0.0f};
};
