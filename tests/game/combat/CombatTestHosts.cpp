// Every test of this program runs with the quiet character hosts installed (no player stored
// elsewhere, no quest areas, no factions), and with empty thread contexts for the workers.
#include <gtest/gtest.h>

#include "tests/support/CoreTestHosts.h"
#include "tests/world/characters/QuietHosts.h"

namespace {
class CombatHostsEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        Host<PlayerEntityHost>::Install(&hosts);
        Host<NpcObserverHost>::Install(&hosts);
        Host<NpcHost>::Install(&hosts);
        Host<QuestAreaHost>::Install(&hosts);
        Host<CombatHost>::Install(&hosts);
        Host<QueueThreadMemoryHost>::Install(&threadMemory);
    }

private:
    QuietCharacterHosts hosts;
    EmptyThreadMemory threadMemory;
};
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new CombatHostsEnvironment);
} // namespace
