#pragma once
// Block models ("3dmodexp" files): what the server needs of a model (its extents and its named
// parts with their boxes), read once per file name and shared from a process-wide cache.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

/// A block model; read-only once loaded, shared through SharedPointer between threads.
struct VoxelModel_t {
    /// Inclusive cell bounds.
    struct Box_t {
        VECTOR3<int64_t> min;
        VECTOR3<int64_t> max;
    };
    /// A named part: its boxes per part-box id, in file order.
    struct Part_t {
        std::string name;
        std::map<uint32_t, std::vector<Box_t>> boxes;
    };

    /// The model of the file at `fileName` (used unchanged as a path), loaded on the first
    /// request and then served from the cache; empty when the file cannot be opened or is not a
    /// valid model file (nothing is cached then, so the next request tries again).
    static SharedPointer<VoxelModel_t> Load(const std::string& fileName);
    /// Load for a model file named by a data file: `name` resolved under `dataFolder` (ending
    /// with "/") by ResolveGameDataFile; a name it refuses (one that could leave the game data,
    /// a link included) is refused with an ERROR line naming `dataFile`.
    static SharedPointer<VoxelModel_t> LoadFromData(const std::string& dataFolder, const std::string& name,
                                                    const std::string& dataFile);

    VECTOR3<double> Extents;   // half-extents in world units
    // Both zero: the model files carry no pivot or placement offset, so model boxes are placed by
    // the quarter turns and shifts alone.
    VECTOR3<double> Pivot;
    VECTOR3<double> Offset;
    VECTOR3<int64_t> TripleA;  // stored as read, for the model's users
    VECTOR3<int64_t> TripleB;  // stored as read, for the model's users
    std::string FileName;
    std::map<std::string, Part_t> NamedParts;
};
