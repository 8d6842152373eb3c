#pragma once
// One sector of space and the generation of its stars, planets, moons and stations.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/Vector.h"
#include "universe/SectorCells.h"

class SpaceObject;

/// A sector in memory. Its objects and object cells are written only by Generate, before the
/// sector is published in the universe's sector map, and read without a lock afterwards; the
/// sector owns its objects and deletes them with itself. Held by SharedPointer.
class Sector {
public:
    /// The in-sector range of star and station offsets (1/256 steps): 1.1e13 units from each face.
    static constexpr uint64_t kMinOffset = 2816000000000000ull;
    static constexpr uint64_t kMaxOffset = 9220556036854775807ull;

    explicit Sector(const VECTOR3<int64_t>& coordinates);
    ~Sector();
    Sector(const Sector&) = delete;
    Sector& operator=(const Sector&) = delete;

    /// Fills the sector from `seed`, its coordinates and the version's type tables (through the
    /// SpaceTypePickHost): the same inputs give the same objects, in the same order, bit for bit.
    /// Called once, right after construction.
    void Generate(uint64_t versionIndex, uint64_t seed);

    /// The stationary objects filed in the cells around the offset's cell (its own and the
    /// neighbours on every axis, inside the sector), then every moving object.
    std::vector<SpaceObject*> GetObjectsNear(const VECTOR3<uint64_t>& offset) const;

    /// The sector's tick: ticks the ships and item stacks filed here, spawns a convoy of NPC
    /// ships into every coarse cell that players observe and no NPC ship is in, and unloads the
    /// ships that are done. True while its coarse cells hold ships (the sector then stays loaded).
    /// Takes the sector's stripe lock itself; the caller holds none.
    bool DoNpcTick(uint64_t runCount);
    /// The same with the spawn draws seeded from `seed`.
    bool DoNpcTick(uint64_t runCount, uint64_t seed);
    /// Whether anything is filed or observed in the sector's cells. Under the stripe lock.
    bool HasFiledPlayersOrShips() const;

    /// Remove the fine cell of `position` under the key's index when it holds nothing, then the
    /// index's entry when it has no cell left; the coarse cell at `anchor` likewise. Under the
    /// stripe lock.
    void PruneFineCell(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position);
    void PruneCoarseCell(const UniversePosition_t& anchor);
    /// Takes `player` out of every cell of the sector. Under the stripe lock.
    void RemovePlayerFromCells(const NetworkPeer* player);
    /// The anchor of a location in this sector for the coarse grid: the position of the object
    /// the key names at time 0, else the position itself.
    UniversePosition_t GetAnchor(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position) const;

    /// The players, ships, vehicles and item stacks in space here; guarded by the stripe lock.
    SectorCellMaps_t cells;

    const VECTOR3<int64_t>& GetCoordinates() const { return coordinates; }
    /// Every star, planet, moon and station; the index is the object's id.
    const std::vector<std::unique_ptr<SpaceObject>>& GetObjects() const { return objects; }
    SpaceObject* GetObject(uint64_t index) const {
        return index < objects.size() ? objects[size_t(index)].get() : nullptr;
    }

private:
    template <class Draws> bool RunNpcTick(uint64_t runCount, Draws& draws);

    std::vector<std::unique_ptr<SpaceObject>> objects;
    const VECTOR3<int64_t> coordinates;
    std::map<VECTOR3<uint8_t>, std::vector<SpaceObject*>> objectCells;
    std::vector<SpaceObject*> movingObjects;
};
