// Every test of this program runs with the hosts start-up installs (tests/support/StandInHosts.h),
// the links to other game servers included.
#include "handlers/OtherServerPackets.h"
#include "tests/support/StandInHosts.h"

namespace {
class HandlerHostsEnvironment final : public TestHosts::StandInHostsEnvironment {
public:
    void SetUp() override {
        StandInHostsEnvironment::SetUp();
        Host<LinkedPlayerHost>::Install(&links);
        Host<PlayerLinkHost>::Install(&links);
    }

private:
    OtherServerLinks links;
};
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new HandlerHostsEnvironment);
} // namespace
