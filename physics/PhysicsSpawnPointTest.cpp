/*
 * Adapts the free spawn test to the host interface, packing centre and half-extents into one box
 * and reducing the state to two flags.
 */
#include "physics/PhysicsSpawnPointTest.h"

#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"

namespace Physics {

SpawnPointTestHost::Answer_t PhysicsSpawnPointTest::TestSpawnPoint(
    Terrain& terrain, const VECTOR3<double>& centre, const VECTOR3<double>& halfExtents,
    const VECTOR3<double>& probeHalfExtents, const VECTOR3<double>& probeOffset, const SharedPointer<Player_t>& player,
    TIME time, const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) {
    // The qualifier is needed: the bare name would find this method instead.
    const State_t state = Physics::TestSpawnPoint(terrain, CollisionAABB{centre, halfExtents}, probeHalfExtents,
                                                  probeOffset, player, time, phases, instanceId);
    // The liquid flag is dropped.
    return {state.onGround, state.blocked};
}

} // namespace Physics
