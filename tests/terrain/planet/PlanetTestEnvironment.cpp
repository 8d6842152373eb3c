#include <gtest/gtest.h>

#include <memory>

#include "tests/support/CoreTestHosts.h"

namespace {

// Thread contexts with empty slots for the whole program: the big-chunk driver runs its load
// and step jobs on worker threads, which make them.
class PlanetHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { hosts = std::make_unique<CoreTestHosts>(); }
    void TearDown() override { hosts.reset(); }

private:
    std::unique_ptr<CoreTestHosts> hosts;
};

[[maybe_unused]] ::testing::Environment* const planetHosts =
    ::testing::AddGlobalTestEnvironment(new PlanetHostsEnvironment);

} // namespace
