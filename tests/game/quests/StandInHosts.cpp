// Every test of this program runs with the hosts start-up installs (tests/support/StandInHosts.h):
// the quest requests place items and send packets through the players' own hosts.
#include "tests/support/StandInHosts.h"

namespace {
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new TestHosts::StandInHostsEnvironment);
} // namespace
