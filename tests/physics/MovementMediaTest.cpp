#include <gtest/gtest.h>

#include "items/BlockTables.h"
#include "physics/MovementMedia.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

constexpr TIME kNow = TIME::FromMilliseconds(1000000);

bool Same(const MovementMedium& a, const MovementMedium& b) {
    return a.Acceleration == b.Acceleration && a.SpeedFactor == b.SpeedFactor && a.AirSpeedFactor == b.AirSpeedFactor &&
           a.SpeedOffset == b.SpeedOffset;
}

std::vector<MovementMedium> Media(const SharedPointer<Entity>& character) {
    std::vector<MovementMedium> table;
    GetMovementMedia(table, character, kNow);
    return table;
}

TEST(MovementMedia, DefaultsPerGroundType) {
    auto character = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    const std::vector<MovementMedium> table = Media(character);
    size_t registered = 0;
    while (GetGroundType(registered))
        ++registered;
    ASSERT_EQ(table.size(), registered);
    // The sample data registers each fixed medium (frost is snow, the dune sand sand, the rope
    // ladder a ladder, brine liquid) besides its own stone and soil; none falls into record 0,
    // so plain ground keeps the full run speed.
    const struct {
        const char* name;
        MovementMedium values;
    } cases[] = {
        {"air", {2.5, 0.0, 1.0, 0.0}},    {"liquid", {5.0, 0.625, 0.0, 0.0}}, {"ladder", {15.0, 0.625, 0.0, 0.0}},
        {"ice", {5.0, 1.0, 0.0, 0.0}},    {"snow", {40.0, 0.75, 0.0, 0.0}},   {"sand", {40.0, 0.75, 0.0, 0.0}},
        {"stone", {40.0, 1.0, 0.0, 0.0}}, {"soil", {40.0, 1.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const uint64_t index = FindGroundType(c.name);
        ASSERT_NE(index, 0u) << c.name << " is registered by a sample item";
        ASSERT_LT(index, table.size()) << c.name;
        EXPECT_TRUE(Same(table[index], c.values)) << c.name;
    }
    EXPECT_TRUE(Same(table[0], {40.0, 1.0, 0.0, 0.0})) << "plain ground walks at the full speed";
}

TEST(MovementMedia, OwnValuesAndBuffsChangeOnlyTheirGroundType) {
    auto character = MakeCharacter(BUFFCAUSER_PLAYER, 2);
    const uint64_t ice = FindGroundType("ice");
    const uint64_t stone = FindGroundType("stone");
    // The key is built from the display name: the first letter raised.
    character->ownKey = "Movement.GroundType.Ice.Acceleration";
    character->ownValue = 9;
    std::vector<MovementMedium> table = Media(character);
    EXPECT_TRUE(Same(table[ice], {9.0, 1.0, 0.0, 0.0}));
    EXPECT_TRUE(Same(table[stone], {40.0, 1.0, 0.0, 0.0}));

    auto definition = MakeDefinition(1);
    definition->modifiers = {{"Movement.GroundType.Stone.SpeedFactor", {modifierPercent, 50}},
                             {"Movement.GroundType.Stone.SpeedOffset", {0, 2}}};
    Entity::AddBuff(character, kSharedBuffCauser, MakeBuff(definition, character, 0, kNow));
    table = Media(character);
    EXPECT_TRUE(Same(table[stone], {40.0, 1.5, 0.0, 2.0}));
    EXPECT_TRUE(Same(table[ice], {9.0, 1.0, 0.0, 0.0}));
    // Record 0, the unnamed ground, is never evaluated.
    EXPECT_TRUE(Same(table[0], {40.0, 1.0, 0.0, 0.0}));
}

TEST(MovementMedia, SpeedRuleCarriesTheSpeedFromTheGround) {
    auto character = MakeCharacter(BUFFCAUSER_PLAYER, 3);
    const std::vector<MovementMedium> table = Media(character);
    const uint64_t air = FindGroundType("air");
    const uint64_t stone = FindGroundType("stone");
    float carried = 0;
    // On the ground: base speed times the factor; the target is carried.
    EXPECT_EQ(GetMediumSpeed(table, stone, 6.0, carried, true), (std::pair{40.0, 6.0}));
    EXPECT_EQ(carried, 6.0f);
    // In the air the carried speed is kept and steered with acceleration 2.5, and not carried on.
    EXPECT_EQ(GetMediumSpeed(table, air, 9.0, carried, false), (std::pair{2.5, 6.0}));
    EXPECT_EQ(carried, 6.0f);
    // A medium beyond the table.
    EXPECT_EQ(GetMediumSpeed(table, table.size(), 7.5, carried, true), (std::pair{40.0, 7.5}));
    EXPECT_EQ(carried, 7.5f);
}

} // namespace
