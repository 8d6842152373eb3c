/*
 * Checks the list of level ranges: lookup and insertion by overlap, then the rules by which a
 * range admits a newcomer. Each rule case builds a fresh list with one range and asks both IsFree
 * and AcceptsRange, which must agree wherever exactly one range overlaps.
 */
#include "terrain/planet/LevelRangeList.h"

#include <gtest/gtest.h>

TEST(LevelRangeList, GetOrAddFindsOverlapsAndAddsOnlyWhenNoneOverlaps) {
    LevelRangeList_t list;
    ASSERT_EQ(list.GetOrAdd(10, 20).size(), 1u);
    list.GetOrAdd(30, 40);
    // Both ends of a range are inclusive, so 20 to 30 meets 10 to 20 at 20 and 30 to 40 at 30.
    EXPECT_EQ(list.GetOrAdd(20, 30).size(), 2u); // touches both ends, adds nothing
    EXPECT_EQ(list.ranges.size(), 2u);
    EXPECT_TRUE(list.Find(21, 29).empty());
    EXPECT_EQ(list.GetOrAdd(21, 29)[0]->min, 21);
    EXPECT_EQ(list.ranges.size(), 3u);
}

TEST(LevelRangeList, IsFreeAndAcceptsRangeOverATable) {
    const std::set<uint64_t> none, any{LevelRangeList_t::kAnyTag}, tag7{7}, allow9{9};
    struct Case {
        const char* name;
        uint16_t flags;
        std::map<uint64_t, uint16_t> keys;
        uint8_t blocked;
        const std::set<uint64_t>* tags;
        uint16_t mask;
        const std::set<uint64_t>* allowed;
        bool admits;
    };
    // With specific tags the range's low flag byte blocks whatever the mask says, and the high
    // byte is ignored. A key under the newcomer's own tag is tested against the mask; a foreign
    // key passes only if listed as allowed.
    for (const Case& c : std::initializer_list<Case>{
             {"free range", 0, {}, 0, &none, 0xFFFF, &none, true},
             {"flags share the mask", 0x0001, {}, 0, &any, 0x0001, &none, false},
             {"flags miss the mask", 0x0100, {}, 0, &none, 0x0001, &none, true},
             {"specific tags see the low byte", 0x0001, {}, 0, &tag7, 0x0100, &none, false},
             {"specific tags ignore the high byte", 0x0100, {}, 0, &tag7, 0x0100, &none, true},
             {"blocked by a cave", 0, {}, 1, &none, 0, &none, false},
             {"keys need specific tags", 0, {{7, 0}}, 0, &any, 0, &none, false},
             {"own tag with free flags", 0, {{7, 0x10}}, 0, &tag7, 0x01, &none, true},
             {"own tag sharing the mask", 0, {{7, 0x01}}, 0, &tag7, 0x01, &none, false},
             {"foreign key allowed", 0, {{9, 0xFF}}, 0, &tag7, 0x01, &allow9, true},
             {"foreign key not allowed", 0, {{9, 0xFF}}, 0, &tag7, 0x01, &none, false},
         }) {
        LevelRangeList_t list;
        LevelRange_t& r = *list.GetOrAdd(10, 20)[0];
        r.flags = c.flags;
        r.keys = c.keys;
        r.blocked = c.blocked;
        EXPECT_EQ(list.IsFree(15, 25, *c.tags, c.mask, *c.allowed), c.admits) << c.name;
        EXPECT_EQ(list.AcceptsRange(*c.tags, *c.allowed, c.mask, 15, 25), c.admits) << c.name;
        EXPECT_TRUE(list.AcceptsRange(*c.tags, *c.allowed, c.mask, 21, 25)) << c.name << ": no overlap";
    }
    LevelRangeList_t empty;
    // With no overlapping range the two differ: IsFree needs one to exist, AcceptsRange does not.
    EXPECT_FALSE(empty.IsFree(1, 2, none, 0, none));
    EXPECT_TRUE(empty.AcceptsRange(none, none, 0, 1, 2));
    LevelRangeList_t two;
    two.GetOrAdd(1, 2);
    two.GetOrAdd(4, 5);
    // A span that meets two ranges is refused even though neither carries flags, keys or a block.
    EXPECT_FALSE(two.AcceptsRange(none, none, 0, 0, 10));
}
