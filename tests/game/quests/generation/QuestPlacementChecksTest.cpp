/*
 * Exercises the rules that accept or refuse a place for a quest part: measuring distances,
 * checking distance requirements, finding the big chunk an object belongs to and judging ground
 * flatness. The requirement tests walk tables of cases and build a fresh Fixture for each one, so
 * a part filed for one case can't influence the next. Whatever a candidate is measured against is
 * put straight into the generation state before the check is called. Distances come out as half
 * the coordinate difference, so parts 40 units apart are at distance 20.
 */
#include "game/quests/generation/QuestPlacementChecks.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/game/quests/generation/SyntheticBigChunk.h"

using namespace QuestGenerationTest;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

QuestDistanceRequirement_t Requirement(EQuestDistanceType type, double min, double max,
                                       EDistanceMeasurement m = EDistanceMeasurement::CenterToCenter) {
    QuestDistanceRequirement_t r;
    r.type = type;
    r.min = min;
    r.max = max;
    r.measurement = m;
    return r;
}

/// Adds a part of the quest being generated under (kind, index) with its box.
void AddOwnPart(QuestGenerationState_t& state, EQuestPartKind kind, uint16_t index, VECTOR3<int64_t> position,
                VECTOR3<uint32_t> size) {
    GeneratedQuestPart_t part;
    part.entity.position = position;
    part.entity.size = size;
    // The index is taken before the push, so it names the slot the part is about to fill. With the
    // two statements swapped it would point one past the end.
    state.ownPartIndex[{uint8_t(kind), index}] = {QuestPartSource_t{}, state.parts.size()};
    state.parts.push_back(part);
}

} // namespace

TEST(QuestDistanceMeasure, EachMeasurementOverATable) {
    struct Case {
        EDistanceMeasurement m;
        VECTOR3<int64_t> a, sa, b, sb;
        double want;
    };
    using M = EDistanceMeasurement;
    // A box reaches from its position by its size, so its centre is position plus half the size.
    // In the CenterToBoundingBox row the box starts 6 units from the point, giving 3; in the last
    // box-to-box row the gap from 10 to 30 is 20, giving 10. A measurement value outside the four
    // named ones yields 0, whatever the positions.
    for (const Case& c : std::initializer_list<Case>{
             {M::CenterToCenter, {0, 0, 0}, {0, 0, 0}, {20, 0, 0}, {0, 0, 0}, 10.0},         // halved
             {M::CenterToCenter, {0, 0, 0}, {4, 4, 4}, {0, 6, 8}, {4, 4, 4}, 5.0},          // 6-8-10, halved
             {M::CenterToCenterLine, {0, 0, 0}, {2, 2, 2}, {1, -10, 1}, {0, 20, 0}, 0.0},   // centre inside the column
             {M::CenterToCenterLine, {0, 30, 0}, {0, 0, 0}, {0, 0, 0}, {0, 20, 0}, 5.0},    // 10 above the top
             {M::CenterToBoundingBox, {0, 0, 0}, {0, 0, 0}, {6, 0, 0}, {10, 10, 10}, 3.0},
             {M::BoundingBoxToBoundingBox, {0, 0, 0}, {10, 10, 10}, {5, 5, 5}, {10, 10, 10}, 0.0}, // overlap
             {M::BoundingBoxToBoundingBox, {0, 0, 0}, {10, 0, 0}, {30, 0, 0}, {10, 0, 0}, 10.0},
             {EDistanceMeasurement(4), {0, 0, 0}, {0, 0, 0}, {100, 0, 0}, {0, 0, 0}, 0.0},
         })
        EXPECT_DOUBLE_EQ(Measure(c.m, c.a, c.sa, c.b, c.sb), c.want) << int(c.m) << " " << c.b.x;
}

TEST(QuestDistanceMeasure, TheOtherBoxIsReachedTheShortWayAcrossTheSeam) {
    Fixture f;
    // 10 units west of the seam to 10 units east of it: 20 apart, not 4076.
    EXPECT_DOUBLE_EQ(MeasureFrom(f.terrain, EDistanceMeasurement::CenterToCenter, {4086, 0, 0}, {0, 0, 0}, {10, 0, 0},
                                 {0, 0, 0}),
                     10.0);
}

TEST(QuestDistanceRequirements, PartsOfQuestsOverATable) {
    struct Case {
        const char* name;
        QuestDistanceRequirement_t r;
        bool pass;
    };
    auto objective = [](uint16_t index, uint64_t quest, double min, double max) {
        QuestDistanceRequirement_t r = Requirement(EQuestDistanceType::QuestObjective, min, max);
        r.index = index;
        // An all-ones id means the quest being generated and leads to its own parts; another id is
        // looked up in the registry. A part found in neither place puts no limit on the candidate,
        // so even a range of 0 to 1 passes.
        r.questId = quest;
        return r;
    };
    // The candidate sits at 0; objective 1 of the quest at 40 units (distance 20); objective 2 of
    // quest 77 in the registry at 200 (distance 100).
    for (const Case& c : std::initializer_list<Case>{
             {"within", objective(1, ~uint64_t(0), 10, 30), true},
             {"too near", objective(1, ~uint64_t(0), 25, kInf), false},
             {"too far", objective(1, ~uint64_t(0), 0, 15), false},
             {"own part not generated yet", objective(9, ~uint64_t(0), 0, 1), true},
             {"other quest not in the registry", objective(3, 77, 0, 1), true},
             {"registry part", objective(2, 77, 90, 110), true},
             {"registry part too far", objective(2, 77, 0, 50), false},
         }) {
        Fixture f;
        AddOwnPart(f.state, EQuestPartKind::Objective, 1, {1064, 40, 1024}, {0, 0, 0});
        PartRegistryEntry_t entry;
        entry.part.entity.position = {1224, 40, 1024};
        f.state.partRegistry[{uint8_t(EQuestPartKind::Objective), 2, 77}] = entry;
        EXPECT_EQ(CheckDistanceRequirements(f.state, 2, 0, std::vector{c.r}, {1024, 40, 1024}, {0, 0, 0}, nullptr), c.pass)
            << c.name;
    }
}

TEST(QuestDistanceRequirements, HubsPointsOfInterestAndTerrainObjects) {
    struct Case {
        const char* name;
        QuestDistanceRequirement_t r;
        bool pass;
    };
    // For QuestHubTerrainObject the quest id field carries the kind of object looked for, such as
    // 71. An empty id set lets any terrain object count. Unlike a quest part not generated yet, a
    // hub object that can't be found fails the requirement, because the nearest distance stays
    // infinite. Object 72 has its centre at (1236, 1204), so it is 116 and 84 units off, 143.2 in
    // a straight line and 71.6 halved, just over the maximum of 70.
    auto with = [](QuestDistanceRequirement_t r, std::set<std::string> hubs, std::set<uint64_t> ids, uint64_t quest = ~uint64_t(0)) {
        r.hubNames = std::move(hubs);
        r.ids = std::move(ids);
        r.questId = quest;
        return r;
    };
    using T = EQuestDistanceType;
    // The candidate at (1120, 40, 1120); the village's objects are 62.2 and 71.6 units away.
    for (const Case& c : std::initializer_list<Case>{
             {"hub within", with(Requirement(T::QuestHub, 0, 120), {"village"}, {}), true},
             {"hub too near", with(Requirement(T::QuestHub, 95, kInf), {"village"}, {}), false},
             {"no hub object: nearest stays infinite", with(Requirement(T::QuestHub, 0, 500), {"camp"}, {}), false},
             {"hub object kind", with(Requirement(T::QuestHubTerrainObject, 0, 95), {}, {}, 71), true},
             {"hub object kind absent", with(Requirement(T::QuestHubTerrainObject, 0, 1000), {}, {}, 99), false},
             {"point of interest", with(Requirement(T::PointOfInterest, 0, 95), {}, {70}), true},
             {"point of interest too near", with(Requirement(T::PointOfInterest, 100, kInf), {}, {70}), false},
             {"terrain object", with(Requirement(T::TerrainObject, 0, 70), {}, {72}), false},
             {"any terrain object", with(Requirement(T::TerrainObject, 0, 95), {}, {}), true},
         }) {
        Fixture f;
        EXPECT_EQ(CheckDistanceRequirements(f.state, 0, 0, std::vector{c.r}, {1120, 40, 1120}, {0, 0, 0}, nullptr), c.pass)
            << c.name;
    }
}

TEST(QuestDistanceRequirements, FarOffAndStartFlagsAndSpacing) {
    struct Case {
        double max;
        int64_t distanceUnits; // doubled distance
        bool farOff;
    };
    // All three cases fail, but the far-off flag is raised only by a place well beyond the
    // maximum. With a maximum of 10, 280 units (distance 140) sets it and 278 units (distance 139)
    // doesn't.
    for (const Case& c : std::initializer_list<Case>{{10, 280, true}, {10, 278, false}, {kInf, 100000, false}}) {
        Fixture f;
        AddOwnPart(f.state, EQuestPartKind::Objective, 1, {1024 + c.distanceUnits, 40, 1024}, {0, 0, 0});
        // An infinite maximum can't be exceeded, so this row fails through its minimum instead:
        // distance 50000 is below 1e9. Being too near never counts as far off here.
        QuestDistanceRequirement_t r = Requirement(EQuestDistanceType::QuestObjective, c.max == kInf ? 1e9 : 0, c.max);
        r.index = 1;
        bool farOff = false;
        EXPECT_FALSE(CheckDistanceRequirements(f.state, 2, 0, std::vector{r}, {1024, 40, 1024}, {0, 0, 0}, &farOff));
        EXPECT_EQ(farOff, c.farOff) << c.max << " " << c.distanceUnits;
    }
    // The start lies at distance 200, so both limits refuse the candidate. The start flag is set
    // only for the limit below 50, and 50.0 itself already leaves it clear.
    for (double max : {49.5, 50.0}) {
        Fixture f;
        AddOwnPart(f.state, EQuestPartKind::Start, 0, {1024 + 400, 40, 1024}, {0, 0, 0});
        QuestDistanceRequirement_t r = Requirement(EQuestDistanceType::QuestStart, 0, max);
        EXPECT_FALSE(CheckDistanceRequirements(f.state, 2, 0, std::vector{r}, {1024, 40, 1024}, {0, 0, 0}, nullptr));
        EXPECT_EQ(f.state.startFlag, max < 50) << max;
    }
    // Spacing: an earlier instance 30 units away with DistanceBetweenQuests 16 (stored 4 x 256).
    Fixture f;
    // The stored value is the square of the doubled spacing, (2 x 16) squared = 1024, and compares
    // with squared unit distances. The candidate 30 units away gives 900 and is refused; the one
    // 40 units away gives 1600 and passes.
    f.state.spacing = 4 * 16 * 16;
    GeneratedQuest::QuestObjective_t earlier;
    earlier.position = {1024 + 30, 40, 1024};
    f.state.spacingIndex[{0, 0, f.state.questId}] = {earlier};
    EXPECT_FALSE(CheckDistanceRequirements(f.state, 0, 0, {}, {1024, 40, 1024}, {0, 0, 0}, nullptr));
    EXPECT_TRUE(CheckDistanceRequirements(f.state, 0, 0, {}, {1024 - 10, 40, 1024}, {0, 0, 0}, nullptr));
    // The same crowded place passes once the second argument is 2 instead of 0, so the spacing
    // rule doesn't apply to that call.
    EXPECT_TRUE(CheckDistanceRequirements(f.state, 2, 0, {}, {1024, 40, 1024}, {0, 0, 0}, nullptr));
}

TEST(QuestObjectOrigin, NeighbourFlagsPickTheNeighbourElseTheGeneratedBigChunk) {
    Fixture f;
    f.state.neighbourIndex[{1, 0, 5}] = 5;
    TerrainObjectGenerateInfo o = Object(1, {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(GetObjectBigChunkOrigin(f.state, o), f.state.bigChunks[0].origin);
    // The two-bit fields at bits 5 and 7 hold the neighbour offsets plus one: 2 and 1 stand for 1
    // and 0. The value from bit 9 up is the third part of the key, so these flags look up {1, 0,
    // 5}, the entry made above.
    o.flags = 0x8 | (2u << 5) | (1u << 7) | (5u << 9);
    EXPECT_EQ(GetObjectBigChunkOrigin(f.state, o), f.state.bigChunks[5].origin);
    // No neighbour is filed under {1, 0, 6}, so the lookup falls back to the big chunk being
    // generated.
    o.flags = 0x8 | (2u << 5) | (1u << 7) | (6u << 9);
    EXPECT_EQ(GetObjectBigChunkOrigin(f.state, o), f.state.bigChunks[0].origin);
}

TEST(QuestGroundFlatness, SamplesAtTheTopGroundDecide) {
    struct Case {
        int high;       // samples of 16 at ground 11, the rest at 10
        bool wet;
        uint16_t liquid;
        bool flat;
    };
    for (const Case& c : std::initializer_list<Case>{{12, false, 0, true}, {11, false, 0, false}, {16, true, 20, false},
                                                     {16, true, 11, true}, {16, false, 20, true}}) {
        int seen = 0;
        auto sample = [&](int64_t, int64_t) {
            // Counting calls makes the first c.high samples high whatever order the cells are
            // visited in. Twelve high samples of 16 are enough and eleven are not.
            const bool high = seen++ < c.high;
            return QuestGroundColumn_t{uint16_t(high ? 11 : 10), false, c.wet};
        };
        uint16_t top = 0, step = 0;
        EXPECT_EQ(CheckGroundFlatness({0, 0}, 8, {4, 0, 4}, {1, 1}, 0, 0, sample, c.liquid, top, step), c.flat)
            << c.high << " " << c.wet;
        // The top is one above the highest ground, 11 + 1, and is written for refused places as
        // well. Liquid matters only over wet columns: level 20 spoils the place, while 11 stays
        // below the top.
        EXPECT_EQ(top, 12);
        EXPECT_EQ(step, 0);
    }
    uint16_t top = 0, step = 0;
    auto covered = [](int64_t, int64_t) { return QuestGroundColumn_t{10, true, false}; };
    EXPECT_TRUE(CheckGroundFlatness({0, 0}, 8, {2, 0, 2}, {0, 0}, 0, 0, covered, 0, top, step));
    EXPECT_EQ(step, 1); // the cover block is a step above the ground
    // The second argument is a 16-bit draw spread over the weights. They sum to 0.75 here, yet the
    // highest draw still lands on the last entry and 0 on the first.
    EXPECT_EQ(PickCoverMaterial(std::vector<std::pair<uint16_t, double>>{{5, 0.25}, {6, 0.5}}, 65535), 6);
    EXPECT_EQ(PickCoverMaterial(std::vector<std::pair<uint16_t, double>>{{5, 0.25}, {6, 0.5}}, 0), 5);
}
