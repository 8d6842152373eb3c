#include "formulas/SmallMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

template <class K, class V>
std::vector<K> InlineKeys(const SmallMap<K, V>& map) {
    std::vector<K> keys;
    for (const auto& entry : map.InlineEntries())
        keys.push_back(entry.key);
    return keys;
}

} // namespace

TEST(SmallMap, KeepsFourKeysInlineAndSorted) {
    SmallMap<uint16_t, uint16_t> map;
    EXPECT_EQ(map.Find(0), nullptr);
    for (uint16_t key : {5, 1, 3})
        EXPECT_TRUE(map.Insert(key, uint16_t(key * 10)).second);
    EXPECT_EQ(InlineKeys(map), (std::vector<uint16_t>{1, 3, 5}));
    EXPECT_EQ(map.Find(9), nullptr); // larger than every inline key, fewer than four
    EXPECT_EQ(map.Find(2), nullptr);

    auto [value, inserted] = map.Insert(3, 99);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(*value, 30);

    map.Insert(7, 70);
    map.Insert(4, 40); // pushes 7 into the overflow
    EXPECT_EQ(InlineKeys(map), (std::vector<uint16_t>{1, 3, 4, 5}));
    EXPECT_EQ(map.OverflowCount(), 1u);
    ASSERT_NE(map.Find(7), nullptr);
    EXPECT_EQ(*map.Find(7), 70);

    map.Insert(100, 1); // larger than all four: straight into the overflow
    map.Insert(0, 2);   // smallest: 5 moves over
    EXPECT_EQ(InlineKeys(map), (std::vector<uint16_t>{0, 1, 3, 4}));
    EXPECT_EQ(map.OverflowCount(), 3u);
    for (uint16_t key : {0, 1, 3, 4, 5, 7, 100})
        EXPECT_NE(map.Find(key), nullptr) << key;
    EXPECT_EQ(*map.Find(5), 50);
    EXPECT_FALSE(map.Insert(7, 1).second);
    EXPECT_FALSE(map.Insert(5, 1).second);
    EXPECT_EQ(map.Find(6), nullptr);

    // Counting, as the biome counts are built.
    SmallMap<uint16_t, uint16_t> counts;
    EXPECT_EQ(counts.GetOrInsert(8), 0);
    ++counts.GetOrInsert(8);
    for (uint16_t key = 0; key < 10; ++key)
        ++counts.GetOrInsert(key);
    EXPECT_EQ(*counts.Find(8), 2);
    EXPECT_EQ(*counts.Find(9), 1);
    EXPECT_EQ(counts.OverflowCount(), 6u);
}

TEST(SmallMap, ComparesKeysAsUnsigned) {
    SmallMap<uint64_t, double> ratios;
    ratios.Insert(uint64_t(1) << 63, 0.5);
    ratios.Insert(1, 0.25);
    EXPECT_EQ(InlineKeys(ratios), (std::vector<uint64_t>{1, uint64_t(1) << 63}));
    ratios.Insert(1, 0.75);
    EXPECT_EQ(*ratios.Find(1), 0.25);
    EXPECT_EQ(ratios.Find(2), nullptr);
}
