#pragma once
// The terrain-effect types, as structure generation makes the effects of its markers: the table
// of types belongs to the terrain instances and effects, which sit above the terrain objects.
// Start-up installs their implementation (game/instances/); tests install fakes with ScopedHost.
#include <cstdint>
#include <optional>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class TerrainEffect;

/// Safe for concurrent calls from the generating threads.
class TerrainEffectTypeHost {
public:
    /// Where and how a new effect stands: centre and size in world units, the way it faces.
    struct Placement_t {
        uint64_t effectId = 0;
        VECTOR3<double> centre{0, 0, 0};
        VECTOR3<double> size{0, 0, 0};
        VECTOR3<double> direction{0, 0, 0};
        /// When set, the effect faces its type's own direction turned by this many quarter turns
        /// about the vertical axis, and `direction` is not used.
        std::optional<uint32_t> typeDirectionTurns;
        uint64_t owner = 0;
        TIME start{};
    };
    virtual ~TerrainEffectTypeHost() = default;
    /// Whether a type has the id `typeId`.
    virtual bool HasType(uint64_t typeId) = 0;
    /// A new effect of the type `typeId` placed as `placement`; empty when no type has that id.
    virtual SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t typeId, const Placement_t& placement) = 0;
};
