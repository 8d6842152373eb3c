#pragma once
// The terrain's spawn search asks the movement layer whether a box stands at a place; this is
// the answer of Physics::TestSpawnPoint, which server/Wiring.cpp installs.
#include "terrain/TerrainSpawnSearch.h"

namespace Physics {

/// Answers SpawnPointTestHost with TestSpawnPoint. Keeps no state: safe from any thread.
class PhysicsSpawnPointTest final : public SpawnPointTestHost {
public:
    Answer_t TestSpawnPoint(Terrain& terrain, const VECTOR3<double>& centre, const VECTOR3<double>& halfExtents,
                            const VECTOR3<double>& probeHalfExtents, const VECTOR3<double>& probeOffset,
                            const SharedPointer<Player_t>& player, TIME time, const TerrainRecords::PhaseSet_t& phases,
                            uint64_t instanceId) override;
};

} // namespace Physics
