#include <gtest/gtest.h>

#include <memory>

#include "tests/support/TerrainStandIns.h"

namespace {

// The server's stand-ins for the terrain's hosts and those the item loader asks (tests that load
// the sample items), and thread contexts with empty slots, for the whole program; tests that fake
// a host install theirs over them.
class TerrainHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { standIns = std::make_unique<TerrainProgramHosts>(); }
    void TearDown() override { standIns.reset(); }

private:
    std::unique_ptr<TerrainProgramHosts> standIns;
};

[[maybe_unused]] ::testing::Environment* const terrainHosts =
    ::testing::AddGlobalTestEnvironment(new TerrainHostsEnvironment);

} // namespace
