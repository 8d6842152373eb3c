#pragma once
// The gates that keep an encounter's NPCs inside their area: a plane an NPC crosses once on its
// way in, and the gate's opening, a box a crossed NPC must not stand in. Each NPC keeps which
// gates it has crossed.
#include <memory>
#include <vector>

#include "core/Vector.h"
#include "terrain/instances/TerrainInstance.h"

class Terrain;

/// Which gates of its encounter one NPC has crossed; set bits are never cleared. Owned by the
/// NPC and touched under its lock.
struct EncounterBoundaryCrossing_t {
    /// No gate crossed yet.
    explicit EncounterBoundaryCrossing_t(std::shared_ptr<const TerrainInstance::Encounter_t> definition);

    /// Marks every gate whose plane the character box (base `position`, half extents
    /// `halfExtents`) now lies wholly in front of (touching counts). Differences are taken
    /// through `terrain` (wrapping a planet's x axis) when given.
    void Update(const VECTOR3<double>& position, const VECTOR3<double>& halfExtents, const Terrain* terrain);

    std::vector<bool> crossed; ///< one per gate of the definition
    std::shared_ptr<const TerrainInstance::Encounter_t> definition;
};

/// False when the character box violates a gate of `definition`: it stands in the opening of a
/// crossed gate (the edge counts as outside the opening), or, with `countUncrossed`, it has not
/// yet wholly passed the plane of an uncrossed one. True for a definition without gates.
bool IsInsideEncounterBoundaries(const TerrainInstance::Encounter_t& definition, const VECTOR3<double>& position,
                                 const VECTOR3<double>& halfExtents, const Terrain* terrain,
                                 const EncounterBoundaryCrossing_t& crossing, bool countUncrossed);
