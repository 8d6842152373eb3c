/*
 * Turns a character's position into per-gate crossing flags, then uses those flags to pick the
 * test each gate gets. Update sets a flag once the box clears the gate's plane, and the inside
 * check reads it without changing it. Flags and gates are matched by index, so both calls need the
 * same definition. A new crossing counts in the check only after Update has run for that position.
 */
#include "terrain/instances/EncounterBoundaries.h"

#include <cmath>

#include "terrain/Terrain.h"

namespace {

using Gate_t = TerrainInstance::Encounter_t::Threshold_t;

// `to` minus `from`, across a planet's wrap seam when the terrain is known.
VECTOR3<double> Difference(const Terrain* terrain, const VECTOR3<double>& from, const VECTOR3<double>& to) {
    if (terrain)
        return terrain->GetPositionDifference(from, to);
    return {to.x - from.x, to.y - from.y, to.z - from.z};
}

// How far the whole box stands in front of the gate's plane; negative while any part is behind.
double Clearance(const Gate_t& gate, const VECTOR3<double>& position, const VECTOR3<double>& e, const Terrain* terrain) {
    const VECTOR3<double> centre{position.x, position.y + e.y, position.z};
    const VECTOR3<double> d = Difference(terrain, gate.point, centre);
    const VECTOR3<double>& n = gate.normal;
    return n.x * d.x + n.y * d.y + n.z * d.z - std::fabs(e.x * n.x + e.y * n.y + e.z * n.z);
}

} // namespace

// The size is read before `def` is moved from, because `crossed` is declared before `definition`
// in the struct; swapping the members would leave no flags.
EncounterBoundaryCrossing_t::EncounterBoundaryCrossing_t(std::shared_ptr<const TerrainInstance::Encounter_t> def)
    : crossed(def ? def->thresholds.size() : 0, false), definition(std::move(def)) {}

void EncounterBoundaryCrossing_t::Update(const VECTOR3<double>& position, const VECTOR3<double>& halfExtents,
                                         const Terrain* terrain) {
    if (!definition)
        return;
    const auto& gates = definition->thresholds;
    crossed.resize(gates.size(), false);
    // A crossed gate is never measured again, so stepping back behind its plane does not undo the
    // crossing.
    for (size_t i = 0; i < gates.size(); ++i)
        if (!crossed[i] && Clearance(gates[i], position, halfExtents, terrain) >= 0)
            crossed[i] = true;
}

bool IsInsideEncounterBoundaries(const TerrainInstance::Encounter_t& definition, const VECTOR3<double>& position,
                                 const VECTOR3<double>& e, const Terrain* terrain,
                                 const EncounterBoundaryCrossing_t& crossing, bool countUncrossed) {
    const auto& gates = definition.thresholds;
    for (size_t i = 0; i < gates.size(); ++i) {
        const Gate_t& gate = gates[i];
        if (i < crossing.crossed.size() && crossing.crossed[i]) {
            const VECTOR3<double> d = Difference(terrain, gate.centre, position);
            // Overlap on all three axes is needed: with half extents 2 and 0.5, a distance of 2.4
            // overlaps on that axis and 2.5 does not.
            if (std::fabs(d.x) < gate.halfExtents.x + e.x && std::fabs(d.y) < gate.halfExtents.y + e.y &&
                std::fabs(d.z) < gate.halfExtents.z + e.z)
                return false;
        } else if (countUncrossed && Clearance(gate, position, e, terrain) < 0) {
            return false;
        }
    }
    return true;
}
