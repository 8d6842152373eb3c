// The flags of a generated loot stack: bonus tier, rank, level, source and the named-source bit.
#include <gtest/gtest.h>

#include <initializer_list>

#include "game/combat/Loot.h"

namespace {

TEST(LootFlags, MakeItemFlagsPacksTierRankLevelAndSource) {
    struct Case {
        bool named;
        uint8_t level, rank, tier;
        uint16_t source;
        uint16_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {false, 50, 3, 2, 0, 0x101A},   // level 50: bit 12 alone, no level bits
             {false, 12, 2, 0, 0, 0x02D0},   // level 11 in bits 6-11, rank 2 in bits 3-5
             {true, 12, 2, 0, 0, 0x82D0},    // a named source sets bit 15
             {false, 12, 2, 0, 2, 0x42D0},   // source 2 in bits 13-15
             {false, 1, 9, 13, 0, 0x0D},     // level 1 adds nothing; rank and tier keep three bits
             {false, 50, 0xFF, 7, 0, 0x17FF}, // level 50 keeps the whole rank byte
             {false, 64, 0, 0, 7, 0xEFC0}}) { // 64 × 64 − 1 leaves the six level bits set
        EXPECT_EQ(Loot::MakeItemFlags(c.named, c.level, c.rank, c.tier, c.source), c.want)
            << "level " << int(c.level) << " rank " << int(c.rank) << " tier " << int(c.tier) << " source "
            << c.source << (c.named ? " named" : "");
    }
}

} // namespace
