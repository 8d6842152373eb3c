#include <gtest/gtest.h>

#include <memory>

#include "tests/support/TerrainStandIns.h"

namespace {

// The terrain program's hosts (chunk loading asks them), installed once for the whole program.
class PathTerrainHosts : public ::testing::Environment {
public:
    void SetUp() override { hosts = std::make_unique<TerrainProgramHosts>(); }
    void TearDown() override { hosts.reset(); }

private:
    std::unique_ptr<TerrainProgramHosts> hosts;
};

[[maybe_unused]] ::testing::Environment* const pathTerrainHosts =
    ::testing::AddGlobalTestEnvironment(new PathTerrainHosts);

} // namespace
