#include <gtest/gtest.h>

#include <string>

#include "terrain/planet/BreadthFirstFind.h"

namespace {

TEST(BreadthFirstFind, NearestTableEntryLevelByLevel) {
    const std::map<uint64_t, std::set<uint64_t>> graph{{1, {3, 2}}, {2, {4}}, {3, {5}}, {6, {7}}, {7, {6}}, {8, {9, 8}}};
    const std::map<uint64_t, std::string> table{{4, "four"}, {5, "five"}, {9, "nine"}};
    struct Case {
        uint64_t start;
        const char* want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {5, "five"},  // the start itself, without the graph
             {1, "four"},  // 2's successors are queued before 3's
             {3, "five"},
             {42, ""},     // in neither map
             {6, ""},      // a cycle without a table entry ends
             {8, "nine"}}) // a loop onto itself is walked once
        EXPECT_EQ(BreadthFirstFind(table, c.start, graph), c.want) << c.start;
}

} // namespace
