// Every test of this program runs with the quiet character hosts installed.
#include "tests/world/characters/QuietHosts.h"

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
    }

private:
    QuietCharacterHosts hosts;
};
::testing::Environment* const kHosts = ::testing::AddGlobalTestEnvironment(new QuietHostsEnvironment);
} // namespace
