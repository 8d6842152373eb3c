#include <gtest/gtest.h>

#include <random>

#include "terrain/NpcSpawning.h"
#include "terrain/objects/CombinedSearch.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

using Ids = std::vector<uint64_t>;

/// Parts: 1 the start (points e and n), 2 a link (entry w, point e), 3 an end (entry w), 4 a long
/// east part that reaches over the north side, 5 a short east part, 6 a wide north part (entry s).
class CombinedSearch : public CombinedFixture {
protected:
    CombinedSearch() {
        Part(1, {4, 4, 4}, {{"e", DirPosX}, {"n", DirPosZ}});
        Part(2, {4, 4, 4}, {{"e", DirPosX}}, {"w"});
        Part(3, {4, 4, 4}, {}, {"w"});
        Part(4, {4, 4, 20}, {}, {"w"});
        Part(5, {4, 4, 4}, {}, {"w"});
        refusing = &Part(7, {4, 4, 4}, {}, {"w"});
        refusing->refuse = true;
        Part(6, {12, 4, 4}, {}, {"s"});
    }
    /// A chain of links from the start, ended by part 3, under `limits`.
    static std::string Chain(uint64_t id, const std::string& limits, const std::string& parts = "2") {
        std::string objects;
        for (char c : parts) objects += std::string("<object ID=\"") + c + "\"><connection Name=\"w\" Category=\"in\"/>" +
                                        (c == '2' ? "<connection Name=\"e\" Category=\"link\"/>" : "") + "</object>";
        return "<o ID=\"" + std::to_string(id) + "\" Type=\"combined\">" +
               "<object Position=\"start\" ID=\"1\"><connection Name=\"e\" Category=\"link\"/></object>" + objects +
               "<object ID=\"3\"><connection Name=\"w\" Category=\"in\"/></object>"
               "<objectConnection><from Category=\"link\"/><to Category=\"in\"/></objectConnection>" +
               limits + "</o>";
    }
    const TerrainObjectCombined& Combined(uint64_t id) { return *Get<TerrainObjectCombined>(id); }
    bool Generate(uint64_t id, uint64_t seed, std::vector<TerrainObjectGenerateInfo>& out, uint32_t mode = 0) {
        TerrainObject::TryGenerateArgs_t args = Args(seed);
        args.mode = mode;
        return Combined(id).TryGenerate(args, out);
    }

    FakePart* refusing = nullptr;
    static constexpr const char* kBacktracking = R"(<o ID="50" Type="combined">
        <object Position="start" ID="1"><connection Name="e" Category="east"/><connection Name="n" Category="north"/></object>
        <object ID="4"><connection Name="w" Category="eastPart"/></object>
        <object ID="5"><connection Name="w" Category="eastPart"/></object>
        <object ID="6"><connection Name="s" Category="northPart"/></object>
        <objectConnection><from Category="east"/><to Category="eastPart"/></objectConnection>
        <objectConnection><from Category="north"/><to Category="northPart"/></objectConnection>
        <stage Name="Start"/></o>)";
};

// The placed parts of a table of definitions, from the stages, limits and groups alone.
TEST_F(CombinedSearch, DefinitionsGiveThePartsTheirLimitsAllow) {
    struct Case {
        const char* what;
        std::string definition;
        Ids want; ///< empty: never generates
    };
    const std::vector<Case> cases{
        {"one group served by the end part", Chain(60, "<stage Name=\"Start\"/>", ""), {1, 3}},
        {"a stage path limit of exactly two links",
         Chain(61, R"(<stage Name="Start"><limit Type="Path" Min="2" Max="2"><object ID="2"/></limit></stage>)"),
         {1, 2, 2, 3}},
        {"a global path limit of exactly one link",
         Chain(62, R"(<stage Name="Start"/><limit Type="Path" Min="1" Max="1"><object ID="2"/></limit>)"), {1, 2, 3}},
        {"a limit without Max forbids its objects",
         Chain(63, R"(<stage Name="Start"/><limit Type="All"><object ID="2"/></limit>)"), {1, 3}},
        {"a minimum no maximum allows is never met",
         Chain(64, R"(<stage Name="Start"/><limit Type="All" Min="1"><object ID="2"/></limit>)"), {}},
        {"links entering a stage that is not defined are refused",
         Chain(65, R"(<stage Name="Start"><transition Object="2" Stage="Nowhere"/></stage>)"), {1, 3}},
        {"no start part", R"(<o ID="66" Type="combined"><object ID="3"/><stage Name="Start"/></o>)", {}},
        {"the long east part collides with the north part: the search goes back", kBacktracking, {1, 5, 6}},
    };
    std::string all;
    for (const Case& c : cases) all += c.definition;
    LoadTypes(all);
    uint64_t id = 60;
    for (const Case& c : cases) {
        const uint64_t objectId = c.definition == kBacktracking ? 50 : id++;
        ASSERT_NE(Get<TerrainObjectCombined>(objectId), nullptr) << c.what;
        for (uint64_t seed : {1u, 2u, 3u, 99u}) {
            std::vector<TerrainObjectGenerateInfo> out{TerrainObjectGenerateInfo{}};
            const bool made = Generate(objectId, seed, out);
            EXPECT_EQ(made, !c.want.empty()) << c.what << " seed " << seed;
            Ids got = PlacedIds(out);
            got.erase(got.begin()); // the record that was there before
            if (c.definition == kBacktracking) std::sort(got.begin() + 1, got.end());
            EXPECT_EQ(got, c.want) << c.what << " seed " << seed;
        }
    }
}

// Links lie flush one after another; the long part was tried and undone on some seed, and the
// same seed always gives the same structure.
TEST_F(CombinedSearch, BacktrackingIsExactAndRepeatable) {
    LoadTypes(std::string(kBacktracking) +
              Chain(61, R"(<stage Name="Start"><limit Type="Path" Min="2" Max="2"><object ID="2"/></limit></stage>)"));
    std::vector<TerrainObjectGenerateInfo> chain;
    ASSERT_TRUE(Generate(61, 5, chain));
    ASSERT_EQ(chain.size(), 4u);
    for (size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(chain[i].position, (VECTOR3<int64_t>{int64_t(4 * i), 10, 0})) << i;

    const FakePart& longPart = dynamic_cast<const FakePart&>(*generator.Find(4));
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        std::vector<TerrainObjectGenerateInfo> a, b;
        ASSERT_TRUE(Generate(50, seed, a));
        ASSERT_TRUE(Generate(50, seed, b));
        EXPECT_EQ(a, b) << seed;
    }
    EXPECT_GT(longPart.tries.load(), 0) << "some seed draws the long part first";
}

// Mode 0 spends 512 attempt units: one per failed start placement, 32 per start whose structure
// fails; a non-zero mode tries each start candidate once.
TEST_F(CombinedSearch, AttemptUnits) {
    LoadTypes(R"(<o ID="70" Type="combined">
        <object Position="start" ID="1"><connection Name="e" Category="link"/></object>
        <object ID="7"><connection Name="w" Category="in"/></object>
        <objectConnection><from Category="link"/><to Category="in"/></objectConnection>
        <stage Name="Start"/></o>)");
    const FakePart& start = dynamic_cast<const FakePart&>(*generator.Find(1));
    std::vector<TerrainObjectGenerateInfo> out;
    EXPECT_FALSE(Generate(70, 3, out));
    EXPECT_EQ(start.tries.load(), 16);
    EXPECT_TRUE(out.empty());
    start.tries = 0;
    EXPECT_FALSE(Generate(70, 3, out, 2));
    EXPECT_EQ(start.tries.load(), 1);
    const_cast<FakePart&>(start).refuse = true;
    start.tries = 0;
    EXPECT_FALSE(Generate(70, 3, out));
    EXPECT_EQ(start.tries.load(), 512);
}

bool SameBookkeeping(const CombinedConnectionData_t& a, const CombinedConnectionData_t& b) {
    return a.parts == b.parts && a.objectCounts == b.objectCounts && a.stageCounts == b.stageCounts;
}

// A multi-group expansion that fails in its second group leaves the grid, the output, the
// part's records, the bookkeeping and the key counter exactly as they were; budget rules for
// dead ends.
TEST_F(CombinedSearch, FailedBranchLeavesNoTrace) {
    LoadTypes(R"(<o ID="80" Type="combined">
        <object Position="start" ID="1"><connection Name="e" Category="east"/><connection Name="n" Category="north"/></object>
        <object ID="5"><connection Name="w" Category="eastPart"/></object>
        <object ID="7"><connection Name="w" Category="northPart"/></object>
        <objectConnection><from Category="east"/><to Category="eastPart"/></objectConnection>
        <objectConnection><from Category="north"/><to Category="northPart"/></objectConnection>
        <stage Name="Start"/></o>)");
    const TerrainObjectCombined& combined = Combined(80);
    std::mt19937_64 random(4);
    CombinedSearchCounters_t counters;
    CombinedSearch_t search{&combined, terrain.get(), &generator, &ground, &ground, &biomes, &random, true,
                            TerrainObjectCombined::MakeHooks(), &counters};
    const auto start = combined.ByPosition().at("start").front();
    const uint64_t copies = PlacementGrid_t::FullCopiesOnThisThread();
    for (uint64_t seed = 0; seed < 8; ++seed) {
        random.seed(seed);
        PlacementGrid_t attempt = PlacementGrid_t::ChildOf(grid);
        attempt.AddWithTag({100, 0, 100}, {2, 2, 2}, 1, 9);
        std::vector<TerrainObjectGenerateInfo> placed{Placed(1, {0, 10, 0}, {4, 4, 4})};
        std::vector<TerrainObjectGenerateInfo> out{Placed(99, {50, 0, 50}, {1, 1, 1})};
        CombinedConnectionData_t data;
        data.settings = &combined.stages;
        (void)TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 0, 1, 0);
        const CombinedConnectionData_t before = data;
        const auto entries = attempt.GetEntries();
        const auto placedBefore = placed, outBefore = out;
        uint64_t counter = 7, budget = 100;
        EXPECT_FALSE(ExpandPart(search, false, start, placed, attempt, out, budget, 0, counter, data, false));
        EXPECT_EQ(attempt.GetEntries(), entries);
        EXPECT_EQ(out, outBefore);
        EXPECT_EQ(placed, placedBefore);
        EXPECT_TRUE(SameBookkeeping(data, before));
        EXPECT_EQ(counter, 7u);
        EXPECT_LT(budget, 100u) << "the refused group is a dead end";
    }
    EXPECT_EQ(PlacementGrid_t::FullCopiesOnThisThread(), copies) << "frames layer child grids, never copies";
    EXPECT_GT(counters.childGrids, 0u);

    // Budget: nothing at all on an empty pool; one unit for a group without a matching point.
    std::vector<TerrainObjectGenerateInfo> placed{Placed(1, {0, 10, 0}, {4, 4, 4})}, out;
    CombinedConnectionData_t data;
    data.settings = &combined.stages;
    uint64_t counter = 0, budget = 0;
    EXPECT_FALSE(ExpandPart(search, false, start, placed, grid, out, budget, 0, counter, data, false));
    const auto deaf = std::make_shared<InternalObject_t>(1, false);
    deaf->connections["east"] = {"nothing"};
    budget = 5;
    EXPECT_FALSE(ExpandPart(search, false, deaf, placed, grid, out, budget, 0, counter, data, false));
    EXPECT_EQ(budget, 4u);
}

// The step records an attachment and its undo restores every count and the parent; transitions
// open a new stage instance each time.
TEST(CombinedBookkeeping, StepUndoAndStageInstances) {
    StageSettings_t settings;
    settings.stages["Start"].transitions[2] = "Room";
    settings.stages["Room"];
    CombinedConnectionData_t data;
    data.settings = &settings;
    (void)TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 0, 1, 0);
    const auto firstRoom = TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 1, 2, 2);
    const CombinedConnectionData_t withOne = data;
    const auto secondRoom = TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 2, 2, 3);
    EXPECT_EQ(data.parts.at(1).stageInstance, 0u);
    EXPECT_EQ(data.parts.at(2).stageInstance, 1u);
    EXPECT_EQ(data.parts.at(0).groupCount, 3u);
    EXPECT_EQ(data.parts.at(0).children, (std::unordered_set<uint64_t>{1, 2}));
    EXPECT_EQ(data.stageCounts.at("Room").size(), 2u);
    const auto third = TerrainObjectCombined::GenerateConnectionStepFunction(data, 1, 3, 3, 1);
    EXPECT_EQ(data.parts.at(3).stage, "Room") << "a part without a transition stays in its parent's stage";
    third(data, 1, 3, 3, 1);
    secondRoom(data, 0, 2, 2, 3);
    EXPECT_TRUE(SameBookkeeping(data, withOne));
    firstRoom(data, 0, 1, 2, 2);
    EXPECT_EQ(data.parts.size(), 1u);
    EXPECT_EQ(data.parts.at(0).groupCount, 0u);
    EXPECT_TRUE(data.parts.at(0).children.empty());
    EXPECT_EQ(data.objectCounts, (std::unordered_map<uint64_t, uint64_t>{{1, 1}}));
    EXPECT_FALSE(data.stageCounts.count("Room"));
}

// Unmet minimums weigh 5 and hide the stage's frequencies; once met the frequency counts.
TEST(CombinedBookkeeping, ConnectionWeights) {
    StageSettings_t settings;
    Stage_t& start = settings.stages["Start"];
    start.limits.push_back({1, 5, Limit_t::All, {3}});
    start.objects[2].Frequency = 0.25;
    CombinedConnectionData_t data;
    data.settings = &settings;
    (void)TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 0, 1, 0);
    EXPECT_EQ(TerrainObjectCombined::GetConnectionWeight(data, 0, 2), 5.0);
    EXPECT_EQ(TerrainObjectCombined::GetConnectionWeight(data, 9, 2), 1.0) << "no such parent";
    (void)TerrainObjectCombined::GenerateConnectionStepFunction(data, 0, 1, 3, 1);
    EXPECT_EQ(TerrainObjectCombined::GetConnectionWeight(data, 0, 2), 0.25);
    EXPECT_EQ(TerrainObjectCombined::GetConnectionWeight(data, 0, 4), 1.0);
    settings.globalLimits.push_back({1, 2, Limit_t::All, {4}});
    settings.globalLimitIndex[4] = {0};
    EXPECT_EQ(TerrainObjectCombined::GetConnectionWeight(data, 0, 4), 5.0);
}

// Weighted picks follow the weights and shrink the running total; both helpers refuse an empty
// list with their own message.
TEST(CombinedDraws, WeightedAndUniformPicks) {
    int first = 0, uniformFirst = 0;
    constexpr int kRounds = 6000;
    for (int seed = 0; seed < kRounds; ++seed) {
        std::mt19937_64 random(seed);
        std::vector<std::pair<char, double>> list{{'a', 5.0}, {'b', 1.0}};
        double total = 0;
        const auto weightOf = [](const std::pair<char, double>& c) { return c.second; };
        const auto picked = GetRandomElementFromVectorWeighted(list, random, total, weightOf);
        first += picked.first == 'a';
        EXPECT_EQ(total, 6.0 - picked.second);
        EXPECT_EQ(list.size(), 1u);
        std::vector<char> plain{'a', 'b'};
        uniformFirst += NpcSpawning::GetRandomElementFromVector(plain, random) == 'a';
    }
    EXPECT_NEAR(first / double(kRounds), 5.0 / 6.0, 0.02);
    EXPECT_NEAR(uniformFirst / double(kRounds), 0.5, 0.03);
    std::mt19937_64 random(1);
    std::vector<int> empty;
    double total = 0;
    try {
        GetRandomElementFromVectorWeighted(empty, random, total, [](int) { return 1.0; });
        ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GetRandomElementFromVectorWeighted: Vector was empty.");
    }
}

// A rule with a connection piece puts the piece against the parent and the part against the
// piece's far end; the piece is re-fitted by that attachment.
TEST_F(CombinedSearch, AConnectionPieceJoinsTwoParts) {
    LoadTypes(R"(<o ID="9" Type="connection"><slice Size="2,1,1"/><sliceConnection Offset="0,0,0" Direction="+X"/>
            <connection Name="door" Slice="Start" Direction="-X" Size="1,1,1"/>
            <connection Name="far" Slice="End" Direction="+X" Size="1,1,1" Offset="1,0,0"/></o>
        <o ID="90" Type="combined">
            <object Position="start" ID="1"><connection Name="e" Category="link"/></object>
            <object ID="3"><connection Name="w" Category="in"/></object>
            <objectConnection><from Category="link" Name="door"/><to Category="in" Name="far"/><object ID="9"/></objectConnection>
            <stage Name="Start"/></o>)");
    std::vector<TerrainObjectGenerateInfo> out;
    ASSERT_TRUE(Generate(90, 8, out));
    ASSERT_EQ(PlacedIds(out), (Ids{1, 9, 3}));
    EXPECT_EQ(out[1].position, (VECTOR3<int64_t>{5, 10, 0})) << "beyond the parent's opening";
    EXPECT_EQ(out[1].size, (VECTOR3<int64_t>{2, 1, 1}));
    EXPECT_EQ(out[1].instanceWord, TerrainObjectConnection::kStartLowX | TerrainObjectConnection::kStartLowY |
                                       TerrainObjectConnection::kStartLowZ | TerrainObjectConnection::kFitted);
    EXPECT_EQ(out[2].position, (VECTOR3<int64_t>{6, 10, 0})) << "at the piece's far end";
}

// The start part must stand inside the planet's rows and the height map, and on the start biome
// when it checks the biome.
TEST_F(CombinedSearch, StartPartPlacementRules) {
    LoadTypes(R"(<o ID="95" Type="combined"><object Position="start" ID="3" CheckBiome="1"/><stage Name="Start"/></o>
        <o ID="96" Type="combined"><object Position="start" ID="3" CheckBiome="0"/><stage Name="Start"/></o>)");
    biomes.own[{2, 1}] = 3;
    struct Case {
        uint64_t id;
        VECTOR3<int64_t> position;
        bool placed;
        const char* what;
    };
    for (const Case& c : std::initializer_list<Case>{{95, {0, 10, 0}, false, "a column of another biome"},
                                                     {96, {0, 10, 0}, true, "the biome is not checked"},
                                                     {95, {20, 10, 20}, true, "one biome under the part"},
                                                     {96, {0, 10, -2}, false, "below the planet's first row"},
                                                     {96, {498, 10, 0}, false, "past the height map's edge"}}) {
        TerrainObject::TryGenerateArgs_t args = Args(2);
        args.mode = 1;
        args.position = c.position;
        std::vector<TerrainObjectGenerateInfo> out;
        EXPECT_EQ(Combined(c.id).TryGenerate(args, out), c.placed) << c.what;
        EXPECT_EQ(out.size(), c.placed ? 1u : 0u) << c.what;
    }
}

// A combined object's spacing and reference point come from its start part.
TEST_F(CombinedSearch, GenerationInfoAndPartBounds) {
    LoadTypes(Chain(60, "<stage Name=\"Start\"/>", "") + R"(<o ID="67" Type="combined"><object ID="3"/></o>)");
    EXPECT_EQ(Combined(60).GetGenerationInfo(generator, 3), (TerrainObject::GenerationInfo_t{4, false}));
    EXPECT_EQ(Combined(67).GetGenerationInfo(generator, 3), (TerrainObject::GenerationInfo_t{0, false}));
    const std::vector<TerrainObjectGenerateInfo> placed{Placed(1, {0, 10, 0}, {5, 3, 4}), Placed(3, {9, 9, 9}, {1, 1, 1})};
    const TerrainObject::PartBounds_t bounds = Combined(60).GetPartBounds(generator, placed);
    EXPECT_TRUE(bounds.valid);
    EXPECT_EQ((VECTOR3<int64_t>{bounds.x, bounds.y, bounds.z}), (VECTOR3<int64_t>{2, 11, 2})) << "odd sizes round down";
    EXPECT_FALSE(Combined(60).GetPartBounds(generator, {}).valid);
}

} // namespace
