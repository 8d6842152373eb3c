// Every test of this program runs with the damage evaluation's hosts installed.
#include "tests/damage/DamageTestHosts.h"

#include <gtest/gtest.h>

#include "damage/CharacterDamageVariables.h"
#include "physics/Physics.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/world/characters/QuietHosts.h"
#include "universe/ShipQueryHost.h"
#include "world/players/Player.h"

double FakeDamageView::SweepThroughTerrain(const SharedPointer<CharacterBase>&, Terrain& terrain,
                                           const CollisionRay<double>& ray, double length, TIME time,
                                           const std::set<int64_t>& phases, uint64_t instanceId,
                                           bool holdChunkLocks) {
    ++rays;
    Terrain::Cell_t cell{};
    uint8_t face = 0;
    Terrain::BlockDataType block = 0;
    Physics::ChunkLockHolder_t holder;
    const double travelled =
        Physics::SweepThroughTerrain(terrain, ray, 0.0, length, Physics::CollectBlockBoxes, cell, face, block, {}, time,
                                     phases, instanceId, holdChunkLocks, &holder);
    holder.lock.reset();
    return travelled;
}

namespace {

class DamageHostsEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        Host<PlayerEntityHost>::Install(&characters);
        Host<NpcObserverHost>::Install(&characters);
        Host<NpcHost>::Install(&characters);
        Host<QuestAreaHost>::Install(&characters);
        Host<CombatHost>::Install(&characters);
        Host<QueueThreadMemoryHost>::Install(&threadMemory);
        Host<AbilityDamageVariableHost>::Install(&variables);
        Host<DamageCharacterHost>::Install(&DamageTestView());
        Host<ShipQueryHost>::Install(&ships);
    }

private:
    QuietCharacterHosts characters;
    EmptyThreadMemory threadMemory;
    CharacterDamageVariables variables;
    NoShips ships;
};
::testing::Environment* const kDamageHosts = ::testing::AddGlobalTestEnvironment(new DamageHostsEnvironment);

} // namespace

FakeDamageView& DamageTestView() {
    static FakeDamageView view;
    return view;
}
