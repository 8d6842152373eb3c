// Every test of this program runs with the quiet character hosts installed, and with thread
// contexts (of the buff ticks' workers) with empty slots.
#include "tests/world/characters/QuietHosts.h"
#include "tests/support/CoreTestHosts.h"

#include <gtest/gtest.h>

namespace {
class QuietHostsEnvironment final : public ::testing::Environment {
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
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new QuietHostsEnvironment);
} // namespace
