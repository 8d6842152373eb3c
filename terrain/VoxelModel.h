#pragma once
// Least implementation until the block-model file reader is built: the fields of a block model
// that the terrain reads. The reader of "3dmodexp" files fills them and caches models per file.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Vector.h"

/// A block model, shared through SharedPointer; read-only once loaded.
struct VoxelModel_t {
    /// A named part of the mesh with its boxes; corners in 1/128 of a cell, both inclusive.
    struct MeshPart_t {
        std::string name;
        struct Box_t {
            VECTOR3<int32_t> min;
            VECTOR3<int32_t> max;
        };
        std::vector<Box_t> boxes;
    };

    VECTOR3<double> size;
    VECTOR3<double> pivot;
    VECTOR3<double> placementOffset;
    std::vector<MeshPart_t> meshParts;
};
