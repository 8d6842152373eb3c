// The state tests of an accepted quest: which states are being worked on and which are still open.
#include <gtest/gtest.h>

#include <initializer_list>

#include "quests/PlayerQuestState.h"

namespace {

TEST(AcceptedQuest, StateTestsReadTheLowByteOfTheStateWord) {
    struct Case {
        uint64_t state;
        bool active, open;
    };
    for (const Case& c : std::initializer_list<Case>{{0, true, true},    {1, false, false}, {3, false, false},
                                                     {4, true, true},    {6, false, true},  {7, false, true},
                                                     {8, false, false},  {9, false, true},  {0x104, true, true},
                                                     {0x1008, false, false}}) {
        AcceptedQuest_t quest;
        quest.state = c.state;
        bool active = !c.active;
        EXPECT_EQ(quest.IsStateOpen(active), c.open) << c.state;
        EXPECT_EQ(active, c.active) << c.state;
        EXPECT_EQ(quest.IsStateActive(), c.active) << c.state;
    }
}

} // namespace
