#include <gtest/gtest.h>

#include <memory>

#include "tests/support/CoreTestHosts.h"

namespace {

// Thread contexts with empty slots for the whole program (the pool's workers and the schedulers'
// threads make one each); a test of the context's host installs its own over it.
class CoreHostsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { hosts = std::make_unique<CoreTestHosts>(); }
    void TearDown() override { hosts.reset(); }

private:
    std::unique_ptr<CoreTestHosts> hosts;
};

[[maybe_unused]] ::testing::Environment* const coreHosts = ::testing::AddGlobalTestEnvironment(new CoreHostsEnvironment);

} // namespace
