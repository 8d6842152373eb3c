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
    // Its own quest, whatever start is asked: the stored candidate unchanged.
    for (const QuestHubQuestPart_t* asked : {&part, &objective}) {
        const std::vector<QuestHubCandidate_t> got = hub.GetCandidates(17, asked, {});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].entries, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(got[0].questPart, &part);
        EXPECT_EQ(got[0].value, 55u);
    }
    // Another quest gets the default candidates, at either kind of hub: none for a start bound
    // to a structure's places (models 3, 4, NPCs 10, loot NPCs 11) or of no known kind; one for
    // the others, sourced and placed only for the NPC kinds 0 to 2.
    QuestHubPoI_t poi(nullptr, nullptr, {1, 2, 3}, 1, {8, 9}, 0, 0, {}, 0);
    for (const uint8_t kind : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}) {
        SCOPED_TRACE(int(kind));
        const QuestHubQuestPart_t other{.kind = kind, .value = 40, .entityNames = {}, .requiredSlots = 0};
        const bool bound = kind == 3 || kind == 4 || kind == 10 || kind == 11 || kind == 15;
        const bool npc = kind <= 2;
        for (const PlanetTerrainQuestHub_t* at : {static_cast<const PlanetTerrainQuestHub_t*>(&hub),
                                                  static_cast<const PlanetTerrainQuestHub_t*>(&poi)}) {
            if (at == &poi && (kind == 3 || kind == 10 || kind == 11))
                continue; // a point of interest answers these from its places
            const std::vector<QuestHubCandidate_t> got = at->GetCandidates(18, &other, {});
            ASSERT_EQ(got.size(), bound ? 0u : 1u);
            if (bound)
                continue;
            EXPECT_EQ(got[0].id, 18u);
            EXPECT_EQ(got[0].questPart, &other);
            EXPECT_EQ(got[0].value, npc ? 40u : 0u);
            EXPECT_EQ(got[0].placed, npc);
            EXPECT_TRUE(got[0].spawnSlots.empty());
        }
    }
    EXPECT_TRUE(hub.GetNpcSpawnPlaceMap().empty() && hub.GetModelSpawnPlaceMap().empty() &&
                hub.GetExtraSpawnPlaceMap().empty());
    QuestHubOpenWorld_t second(candidate, 1, {0, 0, 0});
    EXPECT_EQ(&hub.GetNpcSpawnPlaceMap(), &second.GetExtraSpawnPlaceMap()) << "one shared empty map";
    EXPECT_TRUE(hub.GetNpcSpawnPlaces({{{0, 0}, {}}}, {}, {}, {}).empty());
    EXPECT_TRUE(hub.GetKeyedObjects().empty() && hub.GetEntryList().empty());
    EXPECT_EQ(hub.GetEntryValue(), 0u);
    EXPECT_FALSE(hub.IsUsed(17));
    hub.MarkQuestUsed(17);
    EXPECT_TRUE(hub.IsQuestUsed(17));
    EXPECT_EQ(hub.GetOfferedQuests(), (std::vector<uint64_t>{17})) << "its own quest, used or not";
}

// A start that follows an element of an earlier quest stands where that element was placed, and
// nowhere while it was not.
TEST(QuestHubs, FollowingStartsStandWhereTheEarlierQuestsElementWasPlaced) {
    QuestHubQuestPart_t earlierStart{.kind = 10, .value = 5, .entityNames = {"Camp"}, .requiredSlots = 0};
    QuestHubCandidate_t stored = QuestHubCandidate_t::Make(70, &earlierStart);
    stored.placed = true;
    stored.spawnSlots.emplace_back().position = {3, 4, 5};
    const QuestHubPlacedElements_t placed{{{0, 0, 70}, stored}, {{2, 1, 70}, stored}, {{1, 2, 70}, stored},
                                          {{4, 3, 70}, stored}};
    struct Case {
        uint8_t kind;
        uint16_t index;
        bool found;
    };
    QuestHubOpenWorld_t open(QuestHubCandidate_t::Make(99, &earlierStart), 0, {0, 0, 0});
    QuestHubPoI_t poi(nullptr, nullptr, {1, 2, 3}, 1, {8, 9}, 0, 0, {}, 0);
    for (const Case& c : std::initializer_list<Case>{{6, 7, true},  // the start: index 0 whatever is stored
                                                     {7, 1, true},  // objective 1
                                                     {7, 2, false}, // an objective never placed
                                                     {8, 2, true},  // end 2
                                                     {8, 1, false},
                                                     {9, 3, true},  // entity 3
                                                     {9, 1, false}}) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << c.index);
        QuestHubQuestPart_t start{.kind = c.kind, .value = 0, .entityNames = {}, .requiredSlots = 0};
        start.previousQuest = 70;
        start.elementIndex = c.index;
        for (const PlanetTerrainQuestHub_t* hub : {static_cast<const PlanetTerrainQuestHub_t*>(&open),
                                                   static_cast<const PlanetTerrainQuestHub_t*>(&poi)}) {
            const std::vector<QuestHubCandidate_t> got = hub->GetCandidates(71, &start, {.placed = &placed});
            ASSERT_EQ(got.size(), c.found ? 1u : 0u);
            if (!c.found)
                continue;
            EXPECT_EQ(got[0].id, 71u);
            EXPECT_EQ(got[0].questPart, &start);
            EXPECT_EQ(got[0].value, 70u) << "the source is the earlier quest";
            EXPECT_TRUE(got[0].placed);
            ASSERT_EQ(got[0].spawnSlots.size(), 1u);
            EXPECT_EQ(got[0].spawnSlots[0].position, (std::array<int16_t, 3>{3, 4, 5}));
        }
        // Another earlier quest's elements do not serve.
        start.previousQuest = 69;
        EXPECT_TRUE(poi.GetCandidates(71, &start, {.placed = &placed}).empty());
    }
}

/// A point-of-interest hub whose object 0 offers places in the unnamed group and object 1 in
/// the group "camp"/"cook" and the unnamed one; object 2's places are in the group "camp"/"guard".
struct PlacesFixture {
    QuestHubPoI_t hub{nullptr, nullptr, {1, 2, 3}, 1, {8, 9}, 0, 3, {}, 0};
    const QuestHubNamePair_t cook{"camp", "cook"}, guard{"camp", "guard"};
    PlacesFixture() {
        for (uint64_t i = 0; i < 3; ++i)
            hub.keyedObjects[{i, 0}];
        const auto place = [](int16_t x, uint64_t reference) {
            QuestHubSpawnPlace_t p;
            p.position = {x, 0, 0};
            p.reference = reference;
            return p;
        };
        hub.npcPlaces[{}][{0, 0}]["Camp"] = {place(1, 0), place(2, 0)};
        hub.npcPlaces[{}][{1, 0}]["Camp"] = {place(3, 0)};
        hub.npcPlaces[cook][{1, 0}]["Camp"] = {place(4, 0)};
        hub.npcPlaces[cook][{1, 0}]["Fire"] = {place(5, 0)};
        hub.npcPlaces[guard][{2, 0}]["Camp"] = {place(6, 0)};
        hub.modelPlaces[{}][{0, 0}]["Camp"] = {place(7, 300)};
        hub.modelPlaces[{}][{1, 0}]["Camp"] = {place(8, 301)};
        hub.extraPlaces[cook][{1, 0}]["Gate"] = {place(9, 0)};
    }
    /// The x of each candidate's slots.
    std::vector<std::vector<int16_t>> Xs(const std::vector<QuestHubCandidate_t>& candidates) const {
        std::vector<std::vector<int16_t>> out;
        for (const QuestHubCandidate_t& c : candidates) {
            std::vector<int16_t>& xs = out.emplace_back();
            for (const QuestHubSpawnSlot_t& slot : c.spawnSlots) {
                xs.push_back(slot.position[0]);
                EXPECT_EQ(slot.bigChunk, (VECTOR2<int64_t>{8, 9}));
            }
            EXPECT_TRUE(c.placed);
        }
        return out;
    }
};

// The structure starts stand at the places of the group each quest object plays for the variant:
// an object without roles plays the unnamed group for every variant; one bound to other variants
// serves none; model starts keep off the objects that exclude them.
TEST(QuestHubs, StructureStartsStandAtTheGroupTheirObjectsPlayForTheVariant) {
    const PlacesFixture f;
    using Xs_t = std::vector<std::vector<int16_t>>;
    const QuestHubQuestPart_t npc{.kind = 10, .value = 10, .entityNames = {"Camp", "Fire"}, .requiredSlots = 0};
    QuestHubQuestObjects_t objects;
    objects[{0, 0}];                                       // fresh: every variant, unnamed
    objects[{1, 0}].variants = {{5, f.cook}, {7, f.cook}}; // the cook for variants 5 and 7
    objects[{2, 0}].variants = {{kAnyQuestId, f.guard}};   // every variant, but only through a link
    const QuestIdGraph_t links{{8, {kAnyQuestId}}};
    struct Case {
        uint64_t variant;
        Xs_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {5, {{1}, {2}, {4}, {5}}}, // object 1 plays the cook: its cook places, not its unnamed one
             {6, {{1}, {2}}},           // object 1 is bound to 5 and 7
             {8, {{1}, {2}, {6}}}}) {   // 8 reaches every-variant: object 2 plays the guard
        SCOPED_TRACE(c.variant);
        const std::vector<QuestHubCandidate_t> got =
            f.hub.GetCandidates(40, &npc, {.questObjects = &objects, .variant = c.variant, .variantGraph = &links});
        EXPECT_EQ(f.Xs(got), c.want);
        for (const QuestHubCandidate_t& candidate : got)
            EXPECT_EQ(candidate.value, 10u) << "an NPC start's own reference";
    }
    // Without the quest's objects every object is fresh.
    EXPECT_EQ(f.Xs(f.hub.GetCandidates(40, &npc, {})), (Xs_t{{1}, {2}, {3}}));

    // Loot NPCs take every place together, when there are enough.
    QuestHubQuestPart_t loot{.kind = 11, .value = 963, .entityNames = {"Camp"}, .requiredSlots = 3};
    EXPECT_EQ(f.Xs(f.hub.GetCandidates(41, &loot, {.questObjects = &objects, .variant = 5})), (Xs_t{{1, 2, 4}}));
    EXPECT_TRUE(f.hub.GetCandidates(41, &loot, {.questObjects = &objects, .variant = 6}).empty())
        << "two camps for a start that needs three";

    // Models: from the places' references, not at an object that excludes them.
    const QuestHubQuestPart_t model{.kind = 3, .value = 0, .entityNames = {"Camp"}, .requiredSlots = 0};
    QuestHubQuestObjects_t fresh{{{0, 0}, {}}, {{1, 0}, {}}};
    std::vector<QuestHubCandidate_t> models = f.hub.GetCandidates(42, &model, {.questObjects = &fresh, .variant = 5});
    EXPECT_EQ(f.Xs(models), (Xs_t{{7}, {8}}));
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].value, 301u);
    fresh[{0, 0}].excluded = 1;
    EXPECT_EQ(f.Xs(f.hub.GetCandidates(42, &model, {.questObjects = &fresh, .variant = 5})), (Xs_t{{8}}));
    EXPECT_EQ(f.Xs(f.hub.GetCandidates(40, &npc, {.questObjects = &fresh, .variant = 5})), (Xs_t{{1}, {2}, {3}}))
        << "the exclusion is the model starts' only";
}

// The filtered views list, by spawn name, the place lists of the group each object plays for all
// the variants asked, leaving out objects bound to a variant outside the allowed ones.
TEST(QuestHubs, SpawnPlaceViewsFollowTheGroupAnObjectPlaysForEveryVariantAsked) {
    const PlacesFixture f;
    QuestHubQuestObjects_t objects;
    objects[{0, 0}];
    objects[{1, 0}].variants = {{5, f.cook}, {7, f.cook}, {9, {}}};
    const auto names = [](const QuestHubSpawnPlaceView_t& view) {
        std::map<std::string, size_t> out;
        for (const auto& [name, lists] : view)
            out[name] = lists.size();
        return out;
    };
    using Names_t = std::map<std::string, size_t>;
    const std::set<uint64_t> all{5, 7, 9};
    EXPECT_EQ(names(f.hub.GetNpcSpawnPlaces(objects, {5, 7}, {}, all)), (Names_t{{"Camp", 2}, {"Fire", 1}}));
    EXPECT_EQ(names(f.hub.GetNpcSpawnPlaces(objects, {5, 9}, {}, all)), (Names_t{{"Camp", 1}}))
        << "object 1 plays two groups for 5 and 9";
    EXPECT_EQ(names(f.hub.GetNpcSpawnPlaces(objects, {}, {}, all)), (Names_t{{"Camp", 2}})) << "no variant: unnamed";
    EXPECT_EQ(names(f.hub.GetNpcSpawnPlaces(objects, {5}, {}, {5, 7})), (Names_t{{"Camp", 1}}))
        << "variant 9 of object 1 is not allowed";
    const QuestHubSpawnPlaceView_t view = f.hub.GetNpcSpawnPlaces(objects, {5}, {}, all);
    ASSERT_EQ(view.at("Fire").size(), 1u);
    EXPECT_EQ(view.at("Fire")[0], &f.hub.GetNpcSpawnPlaceMap().at(f.cook).at({1, 0}).at("Fire")) << "the hub's own list";
    EXPECT_EQ(names(f.hub.GetModelSpawnPlaces(objects, {7}, {}, all)), (Names_t{{"Camp", 1}}));
    EXPECT_EQ(names(f.hub.GetExtraSpawnPlaces(objects, {7}, {}, all)), (Names_t{{"Gate", 1}}));
    EXPECT_EQ(&f.hub.GetExtraSpawnPlaceMap(), &f.hub.extraPlaces);
}

TEST(QuestHubs, PointOfInterestHubServesItsOwnOffersAndRecords) {
    QuestHubPoI_t hub(nullptr, nullptr, {1, 2, 3}, 1, {8, 9}, 1, 4, {0, 2, 7}, 5);
    hub.allIds = {3, 4, 5};
    hub.MarkUsed(4);
    hub.MarkUsed(99);
    EXPECT_EQ(hub.GetAvailableIDs(), (std::set<uint64_t>{3, 5}));
    EXPECT_EQ(hub.GetPosition(), (VECTOR2<int64_t>{8, 9}));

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
