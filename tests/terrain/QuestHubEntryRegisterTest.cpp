/*
 * Checks how repeated Add calls fold into one entry per id and index, while the main entry is kept
 * apart from that merging.
 */
#include <gtest/gtest.h>

#include "terrain/QuestHubEntryRegister.h"

namespace {

using Value = QuestHubEntryRegister::Value_t;

TEST(QuestHubEntryRegister, RepeatedEntriesMergeFlagsAndKeepTheFirstName) {
    QuestHubEntryRegister hub;
    hub.Add(7, 0x1, 1, "", false);
    hub.Add(7, 0x4, 1, "well", false);
    hub.Add(7, 0x8, 1, "tower", false); // a name, once set, stays
    hub.Add(7, 0x2, 0, "gate", false);
    hub.Add(3, 0x0, 9, "camp", false);
    // For id 7, index 1 the flags give 0x1 | 0x4 | 0x8 = 0xD, and the empty first name is filled
    // by the next one; index 0 is a separate key, so its 0x2 stays out.
    const std::map<std::pair<uint64_t, uint16_t>, Value> want{
        {{3, 9}, {0x0, "camp"}}, {{7, 0}, {0x2, "gate"}}, {{7, 1}, {0xD, "well"}}};
    EXPECT_EQ(hub.entries, want) << "ordered by id, then index";
    EXPECT_EQ(hub.main, QuestHubEntryRegister::Main_t{}) << "no main entry was named";
}

TEST(QuestHubEntryRegister, TheLastMainEntryWinsAsGiven) {
    QuestHubEntryRegister hub;
    hub.Add(7, 0x1, 1, "well", true);
    hub.Add(7, 0x6, 2, "tower", true);
    hub.Add(8, 0x1, 0, "camp", false);
    hub.Add(7, 0x8, 1, "other", true); // merged into the entry, but the main entry is the call's own
    EXPECT_EQ(hub.main, (QuestHubEntryRegister::Main_t{7, 0x8, 1, "other"}));
    // The stored entry accumulates 0x1 | 0x8 = 0x9 under its first name, unlike the main entry's
    // bare 0x8.
    EXPECT_EQ(hub.entries.at({7, 1}), (Value{0x9, "well"}));
}

} // namespace
