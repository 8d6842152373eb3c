#include <gtest/gtest.h>

#include <memory>

#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "world/npcs/NpcStandIns.h"

namespace {

// The server's stand-ins for the terrain's hosts and those the item loader asks (tests that load
// the sample items), and thread contexts with empty slots, for the whole program; tests that fake
// a host install theirs over them.
class TerrainHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { standIns = std::make_unique<StandIns>(); }
    void TearDown() override { standIns.reset(); }

private:
    struct StandIns {
        TerrainStandIns terrain;
        CoreTestHosts core;
        NoSpawnVariations spawnVariations;
        NoLootLists lootLists;
        ScopedHost<SpawnVariationHost> spawnVariationHost{spawnVariations};
        ScopedHost<LootListHost> lootListHost{lootLists};
    };
    std::unique_ptr<StandIns> standIns;
};

[[maybe_unused]] ::testing::Environment* const terrainHosts =
    ::testing::AddGlobalTestEnvironment(new TerrainHostsEnvironment);

} // namespace
