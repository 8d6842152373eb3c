// Every test of this program runs with the hosts start-up installs (tests/support/StandInHosts.h),
// the links to other game servers included, and a character store that holds no character.
#include "handlers/OtherServerPackets.h"
#include "tests/handlers/HandlerTestStore.h"
#include "tests/support/StandInHosts.h"

namespace {

class HandlerHostsEnvironment final : public TestHosts::StandInHostsEnvironment {
public:
    void SetUp() override {
        StandInHostsEnvironment::SetUp();
        Host<LinkedPlayerHost>::Install(&links);
        Host<PlayerLinkHost>::Install(&links);
        Host<PlayerStore>::Install(&store);
    }

private:
    OtherServerLinks links;
    // No character is stored: information about a character that is not online finds none.
    HandlerTestStore store{EPlayerSave::NoRow};
};
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new HandlerHostsEnvironment);
} // namespace
