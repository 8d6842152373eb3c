#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/JobManager.h"
#include "terrain/planet/QuestHubs.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using PlanetQuestHubs::QuestHubOpenWorld_t;
using PlanetQuestHubs::QuestHubPoI_t;

std::vector<std::pair<uint16_t, uint16_t>> Ranges(const std::vector<HeightInterval_t*>& found) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const HeightInterval_t* interval : found)
        out.emplace_back(interval->low, interval->high);
    return out;
}

TEST(QuestHubHeightIntervals, OverlapsAreFoundBothEndsInclusiveAndOnlyGapsAreAdded) {
    using Ranges_t = std::vector<std::pair<uint16_t, uint16_t>>;
    HeightIntervalList_t list;
    const std::vector<HeightInterval_t*> first = list.GetOrAdd(5, 9);
    ASSERT_EQ(Ranges(first), (Ranges_t{{5, 9}}));
    EXPECT_EQ(first[0]->flag, 0);
    EXPECT_TRUE(first[0]->ids.empty());
    EXPECT_EQ(first[0]->value, 0u);
    EXPECT_EQ(Ranges(list.Find(9, 20)), (Ranges_t{{5, 9}}));
    EXPECT_TRUE(list.Find(10, 20).empty());
    EXPECT_TRUE(list.Find(0, 4).empty());

    EXPECT_EQ(Ranges(list.GetOrAdd(2, 6)), (Ranges_t{{5, 9}})) << "an overlap is returned, nothing added";
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(Ranges(list.GetOrAdd(0, 3)), (Ranges_t{{0, 3}}));
    EXPECT_EQ(Ranges(list.Find(3, 5)), (Ranges_t{{5, 9}, {0, 3}})) << "list order, not height order";
    EXPECT_EQ(Ranges(list.Find(0, 65535)).size(), 2u);

    // What a query returned stays valid while the list grows.
    first[0]->value = 77;
    for (uint16_t h = 100; h < 1100; h += 2)
        list.GetOrAdd(h, h);
    EXPECT_EQ(list.Find(7, 7).front(), first[0]);
    EXPECT_EQ(first[0]->value, 77u);
}

TEST(QuestHubHeightIntervals, HeightRuleBoundsAreInclusive) {
    const HeightRule rule{.lowestOffset = -4, .highestOffset = 10, .largestSpan = 6};
    struct Case {
        uint16_t lowest, highest, ground;
        bool want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {96, 100, 100, true},   // lowest exactly at the lowest offset
             {95, 100, 100, false},  // one below
             {104, 110, 100, true},  // highest exactly at the highest offset, span exactly the largest
             {105, 111, 100, false}, // one above
             {100, 107, 100, false}, // span one too wide
             {5, 5, 0, true},
             {1000, 1003, 998, true},
             {10, 9, 8, false}}) {   // highest below lowest: the unsigned span is huge
        QuestAreaCell area;
        area.lowestSurface = c.lowest;
        area.highestSurface = c.highest;
        EXPECT_EQ(rule.Fits(area, c.ground), c.want) << c.lowest << ".." << c.highest << " over " << c.ground;
    }
    QuestAreaCell area;
    area.SetReferences(3, 4);
    EXPECT_EQ(area.referenceA, 3u);
    EXPECT_EQ(area.referenceB, 4u);
}

/// Offers found through a table of two names per id; ids fall back along a graph.
struct OfferFixture {
    QuestOfferName_t wolves{"wolves", "den"}, bandits{"bandits", "camp"}, fallback{"any", "where"};
    QuestOfferTable_t table;
    // 10 and 11 fall back to 1 (wolves); 12 to 2 (bandits); 13 walks a cycle without an entry.
    QuestIdGraph_t graph{{10, {1}}, {11, {1}}, {12, {2}}, {13, {14}}, {14, {13}}};
    QuestOfferIndex_t index;
    OfferFixture() {
        table.byId = {{1, &wolves}, {2, &bandits}, {3, &fallback}};
        table.defaultEntry = &fallback;
        index[{"wolves", "den"}][{7, 0}] = {{"kill", 1}, {"skin", 2}};
        index[{"wolves", "den"}][{8, 1}] = {{"kill", 3}};
        index[{"bandits", "camp"}][{9, 0}] = {{"rob", 4}};
        index[{"any", "where"}][{6, 0}] = {{"kill", 5}};
    }
};

TEST(QuestHubOffers, HasIDOutside) {
    const std::set<uint64_t> any{kAnyQuestId};
    struct Case {
        std::set<uint64_t> a, b;
        bool want;
    };
    for (const Case& c : std::initializer_list<Case>{{any, {}, false},
                                                     {any, {1, 2}, false},
                                                     {{}, {1}, false},
                                                     {{3}, {}, true},
                                                     {{1, 2}, {1, 2, 3}, false},
                                                     {{1, 4}, {1, 2, 3}, true},
                                                     {{kAnyQuestId, 1}, {1}, true}}) // "any" alone only
        EXPECT_EQ(HasIDOutside(c.a, c.b), c.want) << c.a.size() << " " << c.b.size();
}

TEST(QuestHubOffers, LookupCommonEntryNeedsOneEntryForAllIds) {
    const OfferFixture f;
    struct Case {
        std::set<uint64_t> ids;
        const QuestOfferName_t* want;
    };
    for (const Case& c : std::initializer_list<Case>{{{}, &f.fallback},
                                                     {{1}, &f.wolves},
                                                     {{10, 11}, &f.wolves}, // both fall back to the same entry
                                                     {{1, 12}, nullptr},    // two different entries
                                                     {{12}, &f.bandits},
                                                     {{13}, nullptr},       // a cycle with no entry ends
                                                     {{40}, nullptr},
                                                     {{40, 41}, nullptr}})
        EXPECT_EQ(LookupCommonEntry(f.table, c.ids, f.graph), c.want) << c.ids.size();
}

TEST(QuestHubOffers, FilterIDMapKeepsAllowedOffersByName) {
    const OfferFixture f;
    const QuestHubIdMap_t offers{
        {{6, 0}, {{}}},                // no ids: the default entry's offers
        {{7, 0}, {{10, 11}}},          // both ids allowed, through the graph to "wolves"
        {{8, 1}, {{kAnyQuestId}}},     // "any": allowed, but no entry for it
        {{9, 0}, {{12, 99}}},          // 99 is not allowed
        {{9, 1}, {{12}}},              // "bandits" has no offer under this key
    };
    const QuestFilteredOffers_t result = FilterIDMap(offers, f.table, {10, 11, 12}, f.graph, f.index);
    std::map<std::string, std::vector<uint64_t>> values;
    for (const auto& [name, elements] : result)
        for (const QuestOfferElement_t* element : elements)
            values[name].push_back(element->value);
    EXPECT_EQ(values, (std::map<std::string, std::vector<uint64_t>>{{"kill", {5, 1}}, {"skin", {2}}}))
        << "offers in key order, each name's list in the order met";
    EXPECT_EQ(result.at("skin").front(), &f.index.at({"wolves", "den"}).at({7, 0})[1]) << "references into the index";

    EXPECT_TRUE(FilterIDMap(offers, f.table, {}, f.graph, f.index).count("skin") == 0) << "nothing allowed";
}

TEST(QuestHubs, OpenWorldHubOffersItsOneCandidate) {
    const QuestHubQuestPart_t part{.kind = 2, .value = 55, .entityNames = {}, .requiredSlots = 0};
    QuestHubCandidate_t candidate = QuestHubCandidate_t::Make(17, &part);
    EXPECT_TRUE(candidate.startsQuestPart);
    EXPECT_EQ(candidate.value, 55u);
    EXPECT_EQ(candidate.kind, 0);
    const QuestHubQuestPart_t objective{.kind = 3, .value = 0, .entityNames = {}, .requiredSlots = 0};
    EXPECT_FALSE(QuestHubCandidate_t::Make(1, &objective).startsQuestPart);
    candidate.entries = {1, 2};

    QuestHubOpenWorld_t hub(candidate, 900, {4, 5, 6});
    EXPECT_EQ(hub.idValue, 900u);
    EXPECT_EQ(hub.position, (VECTOR3<int64_t>{4, 5, 6}));
    EXPECT_EQ(hub.GetPosition(), (VECTOR2<int64_t>{-1, -1}));
    EXPECT_EQ(hub.GetAvailableIDs(), (std::set<uint64_t>{17}));
    const std::vector<QuestHubCandidate_t> got = hub.GetCandidates(17, &part);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].entries, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(got[0].questPart, &part);
    // Another quest: one default candidate, but none for a start bound to a structure's places
    // (models 3, 4, NPCs 10, loot NPCs 11), which the open world has not; a point of interest
    // gives none for kind 4 either (it serves 3, 10 and 11 from its own places).
    QuestHubPoI_t poi(nullptr, nullptr, {1, 2, 3}, 1, {8, 9}, 0, 0, {}, 0);
    for (const uint8_t kind : {0, 1, 2, 3, 4, 5, 10, 11, 12}) {
        const QuestHubQuestPart_t other{.kind = kind, .value = 0, .entityNames = {}, .requiredSlots = 0};
        const bool bound = kind == 3 || kind == 4 || kind == 10 || kind == 11;
        EXPECT_EQ(hub.GetCandidates(18, &other).size(), bound ? 0u : 1u) << int(kind);
        if (kind == 4 || !bound) {
            EXPECT_EQ(poi.GetCandidates(18, &other).size(), bound ? 0u : 1u) << int(kind);
        }
    }
    const OfferFixture f;
    EXPECT_TRUE(hub.GetIDMapA().empty() && hub.GetIDMapB().empty() && hub.GetIDMapC().empty());
    EXPECT_TRUE(hub.FilterIDMapA(f.table, {}, f.graph, f.index).empty());
    EXPECT_TRUE(hub.GetKeyedObjects().empty() && hub.GetEntryList().empty());
    EXPECT_EQ(hub.GetEntryValue(), 0u);
    EXPECT_FALSE(hub.IsUsed(17));
    hub.MarkUsed(17);
    EXPECT_TRUE(hub.IsUsed(17));
}

TEST(QuestHubs, PointOfInterestHubServesItsOwnOffersAndRecords) {
    QuestHubPoI_t hub(nullptr, nullptr, {1, 2, 3}, 1, {8, 9}, 1, 4, {0, 2, 7}, 5);
    hub.allIds = {3, 4, 5};
    hub.MarkUsed(4);
    hub.MarkUsed(99);
    EXPECT_EQ(hub.GetAvailableIDs(), (std::set<uint64_t>{3, 5}));
    EXPECT_EQ(hub.GetPosition(), (VECTOR2<int64_t>{8, 9}));

    // Each filter slot reads its own map.
    const OfferFixture f;
    hub.idMapA = {{{7, 0}, {{10}}}};
    hub.idMapB = {{{9, 0}, {{12}}}};
    EXPECT_EQ(hub.FilterIDMapA(f.table, {10, 12}, f.graph, f.index).count("kill"), 1u);
    EXPECT_EQ(hub.FilterIDMapB(f.table, {10, 12}, f.graph, f.index).count("rob"), 1u);
    EXPECT_TRUE(hub.FilterIDMapC(f.table, {10, 12}, f.graph, f.index).empty());
    EXPECT_EQ(&hub.GetIDMapB(), &hub.idMapB);

    // Category 1's list has 3 records: the range 1 .. 4 stops at its end; extra index 7 is past
    // the extra list's end.
    auto record = [](uint64_t id) {
        TerrainObjectGenerateInfo info;
        info.objectId = id;
        return info;
    };
    const std::vector<std::vector<TerrainObjectGenerateInfo>> lists{{record(1)}, {record(10), record(11), record(12)}};
    const std::vector<std::vector<TerrainObjectGenerateInfo>> extra{{}, {record(20), record(21), record(22)}};
    std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> visited;
    hub.ForEachRecord(lists, extra, [&](const TerrainObjectGenerateInfo& info, uint64_t i, uint8_t family) {
        visited.emplace_back(info.objectId, i, family);
    });
    EXPECT_EQ(visited, (std::vector<std::tuple<uint64_t, uint64_t, uint8_t>>{
                           {11, 1, 0}, {12, 2, 0}, {20, 0, 1}, {22, 2, 1}}));
    visited.clear();
    hub.ForEachRecord({}, {}, [&](const TerrainObjectGenerateInfo& info, uint64_t i, uint8_t family) {
        visited.emplace_back(info.objectId, i, family);
    });
    EXPECT_TRUE(visited.empty()) << "no list for the category";

    // The object walk sees the same objects, the extra ones as those of the second list; a
    // missing visitor is refused before anything is visited.
    std::vector<std::tuple<uint64_t, uint64_t, bool>> objects;
    hub.ForEachObject(lists, extra, [&](const TerrainObjectGenerateInfo& info, uint64_t i, bool second) {
        objects.emplace_back(info.objectId, i, second);
    });
    EXPECT_EQ(objects, (std::vector<std::tuple<uint64_t, uint64_t, bool>>{
                           {11, 1, false}, {12, 2, false}, {20, 0, true}, {22, 2, true}}));
    EXPECT_THROW(hub.ForEachObject(lists, extra, {}), std::bad_function_call);
}

TEST(QuestHubs, StepContextKeepsTheStepsItStartedWith) {
    TempFolder folder;
    SharedPointer<TestPlanet> planet{new TestPlanet(16384, folder.Path(""))};
    std::array<Terrain::BigChunkContainer_t, 9> containers;
    std::array<Terrain::BigChunkContainer_t*, 9> block{};
    for (size_t i = 0; i < 9; ++i) {
        containers[i].key = {int64_t(i % 3) * 512, 1024 + int64_t(i / 3) * 512};
        planet->LoadBigChunkContainer(containers[i], GetQueueThreadMemory(), 0xF0);
        block[i] = &containers[i];
    }
    PlanetBigChunks::Get(block[2])->RaiseStep(4);
    QuestStepContext context(*planet, block);
    PlanetBigChunks::Get(block[2])->RaiseStep(6);
    EXPECT_EQ(context.centre, (Terrain::ChunkKey_t{512, 1536}));
    EXPECT_EQ(context.stepsAtStart[2], 4u);
    EXPECT_EQ(context.stepsAtStart[0], PlanetBigChunks::Get(block[0])->stage.load());
    EXPECT_EQ(context.bigChunks[8], block[8]);
}

TEST(QuestStepRecords, PackedModelReference) {
    struct Case {
        uint32_t first;
        uint64_t word;
        uint64_t id;
        uint64_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {0x1FF, 0, 0xABCDE, 0xABCDE1FF},
             {0xFFFFFE00, 0, 0x123456, 0x23456000},       // only the low 20 id bits, the low 9 first bits
             {0, 0x2003, 1, 0x1000 | 0x200 | 0xC00},      // bit 13 to bit 9, bits 0-1 to bits 10-11
             {0x1FF, 0x1234567800020000, 5, 0x12345678}}) // bit 17: the high half
        EXPECT_EQ((PackedModelReference{c.first, c.word, false}.Compute(c.id)), c.want) << std::hex << c.word;

    PackedModelReference ref{0, uint64_t(1) << 18, true};
    ref.Set(0xF0000);
    EXPECT_EQ(ref.word, 0xC0000u | 0x30000u) << "bit 18 kept, bit 19 from the extra data";
    ref = {0, 0, false};
    ref.Set(0xFFFFF);
    EXPECT_EQ(ref.word, 0x3FFFFu) << "bits 18 and 19 of the value are not taken";
}

TEST(QuestStepRecords, KeyOrder) {
    auto key = [](std::array<uint16_t, 6> values, std::set<uint64_t> ids, uint8_t byte) {
        return QuestStepKey_t{values, std::move(ids), byte};
    };
    struct Case {
        QuestStepKey_t a, b;
        bool less;
    };
    const std::array<uint16_t, 6> v{1, 2, 3, 4, 5, 6}, w{1, 2, 3, 4, 5, 7};
    for (const Case& c : std::initializer_list<Case>{
             {key(v, {9}, 9), key(w, {}, 0), true},    // values first
             {key(w, {}, 0), key(v, {9}, 9), false},
             {key(v, {1, 2}, 5), key(v, {1, 3}, 0), true},
             {key(v, {1}, 5), key(v, {1, 2}, 0), true}, // a proper prefix first
             {key(v, {1, 2}, 0), key(v, {1}, 5), false},
             {key(v, {4}, 1), key(v, {4}, 2), true},    // then the byte
             {key(v, {4}, 2), key(v, {4}, 2), false}})
        EXPECT_EQ(QuestStepKeyLess(c.a, c.b), c.less);
}

} // namespace
