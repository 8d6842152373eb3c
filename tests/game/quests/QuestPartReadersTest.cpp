// The readers the parts of the quest file share: distance requirements, reuse references, entry
// lists shared by hub name, hub descriptions, references to other quests' terrain objects and
// the NPCs listed inside quest terrain objects, each with its values and its log lines.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestHub.h"
#include "game/quests/QuestPartReaders.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "world/npcs/definitions/Species.h"

namespace {

// Expected wherever an element leaves out its quest id, and as the maximum of requirements and
// roles that have no Max.
constexpr uint64_t kAllOnes = ~uint64_t(0);

// The smallest concrete identifier the registry accepts. GetBiome hands out the address of a
// member, so that pointer is good only while the identifier itself lives.
class QuestReaderTestBiome final : public ObjectBiomeIdentifier {
public:
    using ObjectBiomeIdentifier::ObjectBiomeIdentifier;
    BiomeBase_t* GetBiome() override { return &biome; }
    BiomeBase_t biome;
};

/// The terrain-object biome "QuestReaderTest.Grotto", registered once for the process.
const BiomeIdentifier* Grotto() {
    // The initialiser of a static local runs once, on the first call, so the SetUp of each test
    // can call Grotto() without registering the name again.
    static const BiomeIdentifier* grotto = [] {
        RegisterTerrainObjectBiome(std::make_shared<QuestReaderTestBiome>("QuestReaderTest.Grotto"));
        // The pointer taken with get() does not own anything; it stays valid because the
        // registration holds the identifier, and the tests compare and hash this same address.
        return FindBiomeByName("QuestReaderTest.Grotto").get();
    }();
    return grotto;
}

// Shared ground of the reader tests: a quest with a known id, a registered biome and XML documents
// that stay alive until the test ends.
class QuestPartReaders : public testing::Test {
protected:
    void SetUp() override {
        TestLogFolder();
        // The number appears in the expected log lines, and one reuse case names 140 on purpose to
        // refer to the quest itself.
        quest->id = 140;
        // Registers the biome before an element can name it. A fatal failure in SetUp keeps the
        // test body from running with a null pointer.
        ASSERT_NE(Grotto(), nullptr);
    }

    /// Parses `xml` and keeps the document alive for the test.
    pugi::xml_node Element(const std::string& xml) {
        // An xml_node is only a handle into its document. Each document sits behind its own
        // unique_ptr, so handles given out earlier stay valid when the vector grows.
        documents.emplace_back(std::make_unique<pugi::xml_document>());
        // ASSERT_TRUE needs a function returning void, so a parse error is recorded here and the
        // test carries on with whatever node there is.
        EXPECT_TRUE(documents.back()->load_string(xml.c_str())) << xml;
        return documents.back()->first_child();
    }

    SharedPointer<Quest> quest{new Quest};
    std::vector<std::unique_ptr<pugi::xml_document>> documents;
};

// --- distance requirements ---------------------------------------------------------------------

TEST_F(QuestPartReaders, DistanceRequirementsByType) {
    using T = EQuestDistanceType;
    using M = EDistanceMeasurement;
    const double inf = std::numeric_limits<double>::infinity();
    // One element and the record it must produce. `id` is compared with questId, which for a
    // QuestHubTerrainObject distance holds the terrain object id instead (17 in its case).
    struct Case {
        const char* xml;
        T type;
        uint16_t index;
        uint64_t id;
        double min, max;
        M measurement;
        std::set<std::string> hubs;
        std::set<uint64_t> ids;
        const char* log;
    };
    // Shared by two cases: a missing Objective and an explicit 65535 give the same index and the
    // same warning, so 65535 cannot be used as a real objective index.
    const char* objectiveWarning = "[WARNING]: Distance to quest objective requires objective ID. Quest ID: 140\n";
    // Indices keep 16 bits: 70000 - 65536 = 4464. Type and measurement names are case-sensitive,
    // and an unknown one falls back to the default without a log line. Hubs and ids are collected
    // only by the types that use them, so a poi inside a QuestStart distance leaves the set empty.
    // An absent Max is infinity, but an empty one reads as 0.
    for (const Case& c : std::initializer_list<Case>{
             {"<distance/>", T::QuestStart, 0, kAllOnes, 0.0, inf, M::CenterToCenterLine, {}, {}, ""},
             {"<distance QuestID='0x1F' Min='2.5' Max='9' Measurement='CenterToCenter'/>", T::QuestStart, 0, 31, 2.5, 9.0,
              M::CenterToCenter, {}, {}, ""},
             {"<distance Type='QuestObjective' QuestID='4'/>", T::QuestObjective, 65535, 4, 0.0, inf,
              M::CenterToCenterLine, {}, {}, objectiveWarning},
             {"<distance Type='QuestObjective' QuestID='4' Objective='65535'/>", T::QuestObjective, 65535, 4, 0.0, inf,
              M::CenterToCenterLine, {}, {}, objectiveWarning},
             {"<distance Type='QuestObjective' Objective='70000' Measurement='BoundingBoxToBoundingBox'/>",
              T::QuestObjective, 4464, kAllOnes, 0.0, inf, M::BoundingBoxToBoundingBox, {}, {}, ""},
             {"<distance Type='QuestEnd' QuestID='6'/>", T::QuestEnd, 0, 6, 0.0, inf, M::CenterToCenterLine, {}, {}, ""},
             {"<distance Type='QuestEnd' DecisionBranchID='3' Objective='9'/>", T::QuestEnd, 3, kAllOnes, 0.0, inf,
              M::CenterToCenterLine, {}, {}, ""},
             {"<distance Type='Phasing' QuestID='8'/>", T::Phasing, 0, kAllOnes, 0.0, inf, M::CenterToCenterLine, {}, {},
              ""},
             {"<distance Type='QuestHub' Measurement='CenterToBoundingBox'><hub Name='Camp'/><startHub/><poi ID='3'/>"
              "</distance>",
              T::QuestHub, 0, kAllOnes, 0.0, inf, M::CenterToBoundingBox, {"", "Camp"}, {}, ""},
             {"<distance Type='QuestHubTerrainObject' TerrainObjectID='17'><startHub/></distance>",
              T::QuestHubTerrainObject, 0, 17, 0.0, inf, M::CenterToCenterLine, {""}, {}, ""},
             {"<distance Type='QuestHubTerrainObject' QuestID='5'/>", T::QuestHubTerrainObject, 0, 0, 0.0, inf,
              M::CenterToCenterLine, {}, {},
              "[WARNING]: Distance to quest hub terrain object requires terrain object ID. Quest ID: 140\n"},
             {"<distance Type='PointOfInterest'><poi ID='3'/><poi ID='3'/><terrainObject ID='4'/></distance>",
              T::PointOfInterest, 0, kAllOnes, 0.0, inf, M::CenterToCenterLine, {}, {3}, ""},
             {"<distance Type='TerrainObject' Max=''><terrainObject ID='4' ID='5'/><poi ID='3'/></distance>",
              T::TerrainObject, 0, kAllOnes, 0.0, 0.0, M::CenterToCenterLine, {}, {4, 5}, ""},
             {"<distance Type='QuestStart'><poi ID='3'/></distance>", T::QuestStart, 0, kAllOnes, 0.0, inf,
              M::CenterToCenterLine, {}, {}, ""},
             {"<distance Type='questend' Measurement='centertocenter' QuestID='2'/>", T::QuestStart, 0, 2, 0.0, inf,
              M::CenterToCenterLine, {}, {}, ""},
         }) {
        QuestDistanceRequirements_t list(1); // an earlier requirement stays in front
        // A new watch for each case, so that a warning of one case does not show up in the empty
        // log expected of the next.
        const LogWatch log(LOGFILE_INITIALIZATION);
        ReadQuestDistance(*quest, Element(c.xml), list);
        // Must be fatal: with one entry missing, list[1] below would read past the end.
        ASSERT_EQ(list.size(), 2u) << c.xml;
        const QuestDistanceRequirement_t& r = list[1];
        EXPECT_EQ(r.type, c.type) << c.xml;
        EXPECT_EQ(r.index, c.index) << c.xml;
        EXPECT_EQ(r.questId, c.id) << c.xml;
        EXPECT_EQ(r.min, c.min) << c.xml;
        // Exact comparison is fine here: infinity equals itself, and 2.5 and 9 have exact binary
        // forms.
        EXPECT_EQ(r.max, c.max) << c.xml;
        EXPECT_EQ(r.measurement, c.measurement) << c.xml;
        EXPECT_EQ(r.hubNames, c.hubs) << c.xml;
        // Being a set, the ids drop duplicates: two poi elements with ID 3 give {3}. A repeated ID
        // attribute on one element counts twice instead: ID='4' ID='5' gives {4, 5}.
        EXPECT_EQ(r.ids, c.ids) << c.xml;
        EXPECT_EQ(log.Lines(), c.log) << c.xml;
    }
}

// --- reuse references --------------------------------------------------------------------------

TEST_F(QuestPartReaders, ReuseRecordsAndTheirWarnings) {
    using R = EQuestReuseType;
    // The meaning of `index` follows the type: objective, decision branch, phasing index or entity
    // index. FromQuestStart has none and keeps 0 even when an Objective is given.
    struct Case {
        const char* xml;
        R type;
        uint16_t index;
        uint64_t questId;
        const char* log;
    };
    // A warning does not drop the record: it is still appended with its type and with 0xFFFF for a
    // missing objective, phasing or entity index. FromQuestEnd takes branch 0 without complaint
    // but warns when the quest id is missing or is the quest's own. A second Type that is unknown
    // leaves the first in force, while of two EntityIndex values the later one, 4, counts.
    for (const Case& c : std::initializer_list<Case>{
             {"<reuse/>", R::FromQuestStart, 0, kAllOnes, ""},
             {"<reuse QuestID='9' Objective='4'/>", R::FromQuestStart, 0, 9, ""},
             {"<reuse Type='FromQuestObjective' QuestID='9' Objective='0x10'/>", R::FromQuestObjective, 16, 9, ""},
             {"<reuse Type='FromQuestObjective' Objective='70000'/>", R::FromQuestObjective, 4464, kAllOnes, ""},
             {"<reuse Type='FromQuestObjective' QuestID='9' Objective='65535'/>", R::FromQuestObjective, 0xFFFF, 9,
              "[WARNING]: Reuse type \"FromQuestObjective\" requires objective ID. Quest ID: 140\n"},
             {"<reuse Type='FromQuestEnd' QuestID='9'/>", R::FromQuestEnd, 0, 9, ""},
             {"<reuse Type='FromQuestEnd' QuestID='9' DecisionBranchID='2' Objective='5'/>", R::FromQuestEnd, 2, 9, ""},
             {"<reuse Type='FromQuestEnd' DecisionBranchID='2'/>", R::FromQuestEnd, 2, kAllOnes,
              "[WARNING]: Reuse type \"FromQuestEnd\" requires QuestID to be specified. Quest ID: 140\n"},
             {"<reuse Type='FromQuestEnd' QuestID='140'/>", R::FromQuestEnd, 0, 140,
              "[WARNING]: Reuse type \"FromQuestEnd\" requires QuestID to be different from the current Quest ID. "
              "Quest ID: 140\n"},
             {"<reuse Type='FromQuestPhasing' QuestID='9'/>", R::FromQuestPhasing, 0xFFFF, 9,
              "[WARNING]: Reuse type \"FromQuestPhasing\" requires phasing index. Quest ID: 140\n"},
             {"<reuse Type='FromQuestPhasing' PhasingIndex='1'/>", R::FromQuestPhasing, 1, kAllOnes, ""},
             {"<reuse Type='FromQuestEntity' QuestID='9'/>", R::FromQuestEntity, 0xFFFF, 9,
              "[WARNING]: Reuse type \"FromQuestEntity\" requires entity ID. Quest ID: 140\n"},
             {"<reuse Type='FromQuestEntity' EntityIndex='3' EntityIndex='4'/>", R::FromQuestEntity, 4, kAllOnes, ""},
             {"<reuse Type='fromquestend' QuestID='9' DecisionBranchID='2'/>", R::FromQuestStart, 0, 9, ""},
             {"<reuse Type='FromQuestEnd' Type='Other' QuestID='9'/>", R::FromQuestEnd, 0, 9, ""},
         }) {
        // The list form: a new record goes behind the earlier ones.
        std::vector<QuestReuse_t> list(1);
        const LogWatch log(LOGFILE_INITIALIZATION);
        AppendQuestReuse(*quest, Element(c.xml), list);
        ASSERT_EQ(list.size(), 2u) << c.xml;
        EXPECT_EQ(list[1].Type, c.type) << c.xml;
        EXPECT_EQ(list[1].Index, c.index) << c.xml;
        EXPECT_EQ(list[1].QuestID, c.questId) << c.xml;
        EXPECT_EQ(log.Lines(), c.log) << c.xml;
    }

    // The in-place form: each element fills the same record again, the last one wins whole.
    QuestReuse_t start;
    // Leaves type FromQuestObjective, index 2 and quest 3 in the record, all different from what
    // the next element must produce.
    ParseQuestReuse(*quest, Element("<start Type='FromQuestObjective' QuestID='3' Objective='2'/>"), start);
    ParseQuestReuse(*quest, Element("<start QuestID='5'/>"), start);
    // The second element names neither a type nor an objective, so both must return to their
    // defaults; a reader that set only the attributes present would leave FromQuestObjective and 2
    // here.
    EXPECT_EQ(start.Type, R::FromQuestStart);
    EXPECT_EQ(start.Index, 0);
    EXPECT_EQ(start.QuestID, 5u);
}

// --- entry lists by hub name -------------------------------------------------------------------

TEST(QuestEntryListsByHub, TheFirstGroupNamingAHubWinsIt) {
    using Groups = std::vector<QuestHubGroup_t<int>>;
    // The function empties the groups it is given, so it wants a modifiable object. Dereferencing
    // the temporary unique_ptr supplies one that lives until the end of the statement.
    EXPECT_TRUE(ShareListsByHubName(*std::make_unique<Groups>()).empty());

    // Each group is its hub names followed by its entries. A group without names is filed under
    // the empty name, so these two compete for one key.
    Groups unnamed{{{}, {1, 2, 3}}, {{}, {4}}};
    const auto byUnnamed = ShareListsByHubName(unnamed);
    ASSERT_EQ(byUnnamed.size(), 1u);
    EXPECT_EQ(*byUnnamed.at(""), (std::vector<int>{1, 2, 3})) << "the second group without names is dropped";

    // The second group's only name is already taken by the first, so its {8} ends up nowhere. The
    // keys left are A, B, C and the empty name, four in all.
    Groups named{{{"A", "B"}, {7}}, {{"B"}, {8}}, {{"C", ""}, {9}}};
    const auto byName = ShareListsByHubName(named);
    ASSERT_EQ(byName.size(), 4u);
    // Compares addresses, not contents: two equal copies would fail. A change made through one
    // name is therefore seen through the other.
    EXPECT_EQ(byName.at("A").get(), byName.at("B").get()) << "names of one group share one list";
    EXPECT_EQ(*byName.at("B"), std::vector<int>{7});
    EXPECT_EQ(*byName.at("C"), std::vector<int>{9});
    EXPECT_EQ(byName.at("").get(), byName.at("C").get()) << "the start's hub is a name like any other";
    for (const Groups* groups : {&unnamed, &named})
        for (const auto& group : *groups)
            EXPECT_TRUE(group.Entries.empty()) << "every group's entries are moved out";
}

// --- quest hub descriptions --------------------------------------------------------------------

TEST_F(QuestPartReaders, HubDescriptions) {
    // The same description is filled again by the later steps, each of which checks the part that
    // its own element sets.
    PossibleQuestHubDesc_t hub;
    ASSERT_TRUE(ParseQuestHub(Element("<hub Name='Camp'/>"), 140, hub));
    EXPECT_EQ(hub.name, "Camp");
    EXPECT_FALSE(hub.anyHub);
    EXPECT_TRUE(hub.hubKeys.empty() && hub.requirements.empty() && hub.roles.empty());

    // The explicit pair in front fixes the element type as const char* and bool; the braced
    // entries after it convert to that. An attribute that is present but empty counts as false.
    for (const auto& [value, want] : {std::pair{"yes", true}, {"True", true}, {"0", false}, {"", false}}) {
        ASSERT_TRUE(ParseQuestHub(Element(std::string("<hub AllowReuse='") + value + "'/>"), 140, hub));
        EXPECT_EQ(hub.anyHub, want) << value;
    }

    // Five locations give four keys, since the two equal ones fall together in the set. The
    // unknown biome in the last one does no harm because a known one follows it in the same
    // element.
    ASSERT_TRUE(ParseQuestHub(Element(R"(<hub>
        <location Biome="QuestReaderTest.Grotto" PoI="4"/><location Biome="QuestReaderTest.Grotto" PoI="4"/>
        <location PoI="9"/><location/><location Biome="Nowhere" PoI="1" Biome="QuestReaderTest.Grotto" PoI="2"/></hub>)"),
                              140, hub));
    // A biome's half of the key is the address of its registered identifier as an integer, so it
    // differs between runs and has to be computed here. A location without a biome has 0.
    const uint64_t grotto = uint64_t(reinterpret_cast<uintptr_t>(Grotto()));
    EXPECT_EQ(hub.hubKeys, (std::set<std::pair<uint64_t, uint64_t>>{{0, 0}, {0, 9}, {grotto, 2}, {grotto, 4}}))
        << "the last of a repeated attribute wins";

    // Object requirements: an element's own reference goes first when it names a child point
    // of interest, after its children's references when it names only an id.
    ASSERT_TRUE(ParseQuestHub(Element(R"(<hub>
        <objects ID="Any" Min="2"><o ID="5"/><o/></objects>
        <objects ChildPoI="Any" ID="7" Max="3"><o ChildPoI="12" ID="Any"/></objects>
        <objects><o ChildPoI="0x10"/></objects></hub>)"),
                              140, hub));
    ASSERT_EQ(hub.requirements.size(), 3u);
    using Ref = HubContentRequirement_t::Count_t;
    // Flattens the entries into tuples, which compare as a whole and in order; the order of the
    // references is part of what is checked.
    const auto refs = [](const HubContentRequirement_t& r) {
        std::vector<std::tuple<uint64_t, uint64_t, int32_t>> out;
        for (const Ref& ref : r.entries)
            out.emplace_back(ref.typeKey, ref.subObjectKey, ref.kind);
        return out;
    };
    using Refs = std::vector<std::tuple<uint64_t, uint64_t, int32_t>>;
    // The two children come first, 5 and then the empty one as zeros, and the element's own "Any"
    // follows, also read as 0. All three have kind 0.
    EXPECT_EQ(refs(hub.requirements[0]), (Refs{{5, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(hub.requirements[0].minimum, 2u);
    EXPECT_EQ(hub.requirements[0].maximum, kAllOnes);
    // The element's own reference leads because it has a ChildPoI: "Any" gives kind 2 and key 0.
    // Its child names point 12, which gives kind 1, and the child's ID "Any" becomes 0.
    EXPECT_EQ(refs(hub.requirements[1]), (Refs{{7, 0, 2}, {0, 12, 1}}));
    EXPECT_EQ(hub.requirements[1].maximum, 3u);
    // An outer element with neither ID nor ChildPoI adds no entry of its own, unlike an empty
    // child, which added zeros to the first requirement. 0x10 is read as 16.
    EXPECT_EQ(refs(hub.requirements[2]), (Refs{{0, 16, 1}}));

    // Object roles: "All" holds only while no "Max" limits the role.
    ASSERT_TRUE(ParseQuestHub(Element(R"(<hub>
        <objectModifiers Max="3" All="true" NPC="Guard" Object="Door" Min="1"/>
        <objectModifiers ID="9" ID="4"><x ID="9"/><x ID="2" Other="5"/></objectModifiers>
        <objectModifiers All="false"/></hub>)"),
                              140, hub));
    ASSERT_EQ(hub.roles.size(), 3u);
    EXPECT_TRUE(hub.roles[0].named) << "a role limited by Max competes with other quests";
    EXPECT_EQ(hub.roles[0].names, (HubRoleNames_t{"Guard", "Door"}));
    EXPECT_EQ(hub.roles[0].maximum, 3u);
    EXPECT_EQ(hub.roles[0].needed, 1u);
    EXPECT_FALSE(hub.roles[1].named) << "no Max and no All: every object";
    // The ids of the element (9, 4) and of its children (9, 2) are merged, sorted and freed of
    // duplicates; the attribute Other is ignored.
    EXPECT_EQ(hub.roles[1].typeKeys, (std::vector<uint64_t>{2, 4, 9}));
    EXPECT_EQ(hub.roles[1].maximum, kAllOnes);
    // An explicit All="false" makes the role named even without a Max, whereas leaving All out
    // does not.
    EXPECT_TRUE(hub.roles[2].named);
}

// One child stands before the failing location and one after it; the later one shows whether
// reading stopped there. A caller has to check the result, since a failed read may leave the
// description partly filled.
TEST_F(QuestPartReaders, AHubLocationOfAnUnknownBiomeFailsTheWholeHub) {
    PossibleQuestHubDesc_t hub;
    const LogWatch log(LOGFILE_INITIALIZATION);
    EXPECT_FALSE(ParseQuestHub(Element(R"(<hub><objects ID="3"/><location Biome="Nowhere Land"/>
        <objectModifiers Max="1"/></hub>)"),
                               140, hub));
    EXPECT_EQ(log.Lines(), "[ERROR]: Unknown biome \"Nowhere Land\" in quest hub. Quest ID: 140\n");
    EXPECT_TRUE(hub.roles.empty()) << "children after the failing location are not read";
}

// --- references to the terrain objects of other quests -----------------------------------------

TEST_F(QuestPartReaders, TerrainObjectReferences) {
    // What the callback was given, kept so that the tests can tell both whether it was asked and
    // with which biome and id.
    struct Call {
        const BiomeIdentifier* biome;
        uint64_t terrainObjectId;
    };
    std::vector<Call> calls;
    // Captured by reference like `calls`, so changing it later changes what the existing callback
    // returns.
    bool answer = true;
    const QuestNpcCallback_t callback = [&](const pugi::xml_node&, const BiomeIdentifier* biome, uint64_t id) {
        calls.push_back({biome, id});
        return answer;
    };

    std::vector<QuestTerrainObjectReference_t> list;
    ASSERT_TRUE(AppendTerrainObjectReference(*quest, Element("<terrainObjectFromQuest QuestID='12'/>"), callback, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].questId, 12u);
    // A reference with only a quest id succeeds with these defaults: terrain object 0, index 65535
    // for none, and the objective kind.
    EXPECT_EQ(list[0].terrainObjectId, 0u);
    EXPECT_EQ(list[0].index, 65535);
    EXPECT_EQ(list[0].partKind, QuestPartObjective);
    EXPECT_FALSE(list[0].hasModifier);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].biome, nullptr);

    struct Case {
        const char* xml;
        uint16_t index;
        uint8_t kind;
    };
    // An EntityIndex makes the reference an entity one even though Type says End, while an
    // ObjectiveIndex leaves the End kind alone. An unknown later Type falls back to the objective
    // kind, and 65537 wraps to 1 in 16 bits.
    for (const Case& c : std::initializer_list<Case>{
             {"<t QuestID='1' ObjectiveIndex='2' Type='End'/>", 2, QuestPartEnd},
             {"<t QuestID='1' Type='End' EntityIndex='1'/>", 1, QuestPartEntity},
             {"<t QuestID='1' Type='Start'/>", 65535, QuestPartStart},
             {"<t QuestID='1' Type='Objective'/>", 65535, QuestPartObjective},
             {"<t QuestID='1' Type='Entity' Type='Something'/>", 65535, QuestPartObjective},
             {"<t QuestID='1' ObjectiveIndex='65537'/>", 1, QuestPartObjective},
         }) {
        QuestTerrainObjectReference_t r;
        // The braces pass an empty callback, which the reader must accept: the reference is still
        // read and reported as good.
        ASSERT_TRUE(ReadTerrainObjectReference(*quest, Element(c.xml), {}, r)) << c.xml;
        EXPECT_EQ(r.index, c.index) << c.xml;
        EXPECT_EQ(r.partKind, c.kind) << c.xml;
    }

    QuestTerrainObjectReference_t r;
    ASSERT_TRUE(ReadTerrainObjectReference(
        *quest, Element("<t QuestID='3' ID='0x20' Biome='QuestReaderTest.Grotto' NpcModifier='Camp'/>"), callback, r));
    // One modifier is enough to set the flag; the other name stays empty.
    EXPECT_TRUE(r.hasModifier);
    EXPECT_EQ(r.npcModifier, "Camp");
    EXPECT_EQ(r.terrainModifier, "");
    EXPECT_EQ(r.terrainObjectId, 32u);
    // One call came from the first reference and one from this; the cases between them passed no
    // callback.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].biome, Grotto()) << "a terrain object type's identifier is passed on";
    EXPECT_EQ(calls[1].terrainObjectId, 32u);
    EXPECT_TRUE(ReadTerrainObjectReference(*quest, Element("<t QuestID='3' Biome=''/>"), {}, r)) << "no biome";

    // Failures: nothing is appended and the callback is not asked.
    calls.clear();
    const LogWatch log(LOGFILE_INITIALIZATION);
    EXPECT_FALSE(AppendTerrainObjectReference(*quest, Element("<t Biome='Nowhere'/>"), callback, list));
    // Read before the next failing call, so only the line of the unknown biome can be in it.
    EXPECT_EQ(log.Lines(), "[WARNING]: Unknown biome \"Nowhere\". Quest ID: 140\n")
        << "the unknown biome is reported before the missing quest id is noticed";
    EXPECT_FALSE(AppendTerrainObjectReference(*quest, Element("<t ID='4'/>"), callback, list));
    EXPECT_TRUE(calls.empty());
    answer = false;
    EXPECT_FALSE(AppendTerrainObjectReference(*quest, Element("<t QuestID='5'/>"), callback, list));
    // The callback was asked this time, unlike in the two failures before, and its refusal alone
    // kept the reference out: the list still holds just the first one.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(list.size(), 1u);
}

// --- NPCs inside quest terrain objects ---------------------------------------------------------

/// Species 63 (default AI 77, slots Hair of 3 bits and Coat of 5) and 64 (default AI 0).
class QuestTerrainObjectNpcs : public QuestPartReaders {
protected:
    // The base set-up comes first for the quest id and the biome. The species table is global, so
    // it is emptied before loading, and the file has to be written before Initialize reads it.
    void SetUp() override {
        QuestPartReaders::SetUp();
        Species::ClearAll();
        folder.Put("characters.xml", R"(<characters>
            <npc ID="63" AI="77"><variations SlotName="Hair" Bits="3"/><variations SlotName="Coat" Bits="5"/></npc>
            <npc ID="64"/></characters>)");
        std::vector<std::function<void()>> deferred;
        ASSERT_TRUE(Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets));
    }
    // Takes the species out of the global table so that later tests do not find them. This runs
    // before the fixture's folder and tables are destroyed.
    void TearDown() override { Species::ClearAll(); }

    /// Reads one NPC element as `kind` and returns its single description.
    QuestTerrainObjectNpcDesc_t One(EQuestTerrainObjectNpcKind kind, const std::string& npc, uint64_t count = 0) {
        TerrainObjectNpcTable_t table;
        const bool read = MakeTerrainObjectNpcCallback(kind, *quest, table, count)(Element("<o>" + npc + "</o>"), nullptr, 1);
        EXPECT_TRUE(read) << npc;
        // Guards the [0] below. Looking up a missing key creates an empty list, so a read that
        // filed nothing is reported here instead of reading out of range.
        if (table[nullptr][1].size() != 1) {
            ADD_FAILURE() << npc;
            return {};
        }
        // Returned by value, since the table ends with this function.
        return table[nullptr][1][0];
    }

    TempFolder folder{"tessaroth-quest-readers-"};
    BiomeTable biomes;
    PlanetTypeTables planets;
};

TEST_F(QuestTerrainObjectNpcs, NpcFlagsByKind) {
    using K = EQuestTerrainObjectNpcKind;
    struct Case {
        K kind;
        const char* npc;
        uint64_t count, flags;
    };
    // Some cases differ in one input only: the same Elite element gives 0x1006 for a count of 1
    // and 0x6 for 2. Unknown Strength or Attitude words add no bit. Repeated Strength depends on
    // order: Weak then Elite gives 0x6, Elite then Weak 0xE. NpcEnd gets nothing from Attitude
    // 'Hostile', where InteractNpcs shows 0x2.
    for (const Case& c : std::initializer_list<Case>{
             {K::KillNpcs, "<n ID='63' Strength='Elite'/>", 1, 0x1006},
             {K::KillNpcs, "<n ID='63' Strength='Elite'/>", 2, 0x6},
             {K::LootStart, "<n ID='63' Strength='Boss' Attitude='Friendly' Attackable='false'/>", 0, 0x100A},
             {K::NpcStart, "<n ID='63' Strength='Boss'/>", 1, 0x8},
             {K::NpcEnd, "<n ID='63' Strength='Elite' Attitude='Hostile'/>", 1, 0x4},
             {K::KillNpcs, "<n ID='63' Strength='Weak' Strength='Elite'/>", 2, 0x6},
             {K::KillNpcs, "<n ID='63' Strength='Elite' Strength='Weak'/>", 2, 0xE},
             {K::KillNpcs, "<n ID='63' Strength='Mighty' Attitude='Grumpy'/>", 1, 0x2},
             {K::CollectItemDrop, "<n ID='63' Attitude='Neutral' AllowNpcAttack='true'/>", 1, 0x1},
             {K::InteractNpcs, "<n ID='63' Attackable='false' AllowNpcAttack='true'/>", 1, 0x1040000},
             {K::InteractNpcs, "<n ID='63' Attackable='true' Attitude='Hostile'/>", 1, 0x2},
             {K::InteractNpcs, "<n ID='63' AttackableByPlayer=''/>", 1, 0x8000000},
             {K::TalkToNpcs, "<n ID='63' Attitude='Unsure' Strength='Boss'/>", 1, 0x1008},
         }) {
        EXPECT_EQ(One(c.kind, c.npc, c.count).npcFlags, c.flags) << c.npc;
    }
}

TEST_F(QuestTerrainObjectNpcs, DescriptionValues) {
    using K = EQuestTerrainObjectNpcKind;
    QuestTerrainObjectNpcDesc_t d =
        One(K::CollectItemDrop, R"(<n ID="63" Faction="3" LevelOffset="300" UseHubAI="yes" DropChance="0.25">
            <spawn Type="Guard" Type="Sentry"/><spawn/><variation Name="Coat" Value="7"/><variation Name="Hair" Value="9"/>
        </n>)");
    EXPECT_EQ(d.aiId, 77u) << "the species' default AI";
    EXPECT_EQ(d.factionId, 3u);
    // The offset is kept in a signed byte: 300 - 256 = 44, while the -3 below fits unchanged.
    EXPECT_EQ(d.levelOffset, 44);
    EXPECT_TRUE(d.useHubAI);
    EXPECT_EQ(d.dropChance, 0.25);
    // Both Type attributes of one spawn element are taken, and the spawn element without a Type
    // adds nothing.
    EXPECT_EQ(d.spawnTypes, (std::vector<std::string>{"Guard", "Sentry"}));
    // Slots are packed from the low bits in the species' order, not the order of the element:
    // Hair's 9 (0b1001) keeps 0b001 in bits 0 to 2, and Coat's 7 fills the five bits above as
    // 0b00111. The last array entry marks the eight bits that were set.
    EXPECT_EQ(d.variation, (std::array<uint64_t, 4>{0, 0b00111001, 0, 0b11111111})) << "9 cut to 3 bits, then 7";

    d = One(K::KillNpcs, R"(<n ID="63" AI="0" LevelOffset="-3" DropChance="0.5"/>)");
    EXPECT_EQ(d.aiId, 0u) << "an AI of 0 is kept";
    EXPECT_EQ(d.levelOffset, -3);
    EXPECT_EQ(d.dropChance, 1.0) << "only the drop kinds read a drop chance";
    // An empty attribute on a drop kind reads as 0, not as the 1.0 that stands when no chance is
    // read.
    EXPECT_EQ(One(K::LootStart, R"(<n ID="63" DropChance=""/>)").dropChance, 0.0);

    d = One(K::TalkToNpcs, R"(<n ID="64"><spawn/><spawn Type="A" Type="B" All="yes"/></n>)");
    // For this kind each spawn element gives one entry, even without a Type, and of two Types the
    // last one counts. The other kinds gather names in spawnTypes, which stays empty here.
    EXPECT_EQ(d.talkSpawns, (std::vector<std::pair<std::string, bool>>{{"", false}, {"B", true}}));
    EXPECT_TRUE(d.spawnTypes.empty());
}

TEST_F(QuestTerrainObjectNpcs, AnInvalidSpeciesEndsTheListWithTheKindsLine) {
    using K = EQuestTerrainObjectNpcKind;
    struct Case {
        K kind;
        const char* line;
    };
    for (const Case& c : std::initializer_list<Case>{
             {K::LootStart, "Invalid quest start \"loot\" with source \"NpcInQuestTerrainObject\" - invalid Species ID."},
             {K::NpcStart, "Invalid quest start \"npcInQuestTerrainObject\" - invalid Species ID."},
             {K::NpcEnd, "Invalid quest end \"NpcTerrainObject\" - invalid Species ID."},
             {K::KillNpcs, "Invalid quest objective \"KillNpcsTerrainObject\" - invalid Species ID."},
             {K::CollectItemDrop, "Invalid quest objective \"CollectItemDropTerrainObject\" - invalid Species ID."},
             {K::InteractNpcs, "Invalid quest objective \"InteractNpcsTerrainObject\" - invalid Species ID."},
             {K::TalkToNpcs, "Invalid quest objective \"TalkToNpcsTerrainObject\" - invalid Species ID."},
         }) {
        // A fresh table for each kind: all cases file under the same biome and id, so a shared one
        // would add up their NPCs.
        TerrainObjectNpcTable_t table;
        const LogWatch log(LOGFILE_INITIALIZATION);
        const QuestNpcCallback_t read = MakeTerrainObjectNpcCallback(c.kind, *quest, table, 1);
        // The middle element has no ID and is the invalid one. The valid 64 behind it is there to
        // show that reading ends at the first failure.
        EXPECT_FALSE(read(Element("<o><n ID='63'/><n/><n ID='64'/></o>"), Grotto(), 5)) << c.line;
        EXPECT_EQ(log.Lines(), std::string("[ERROR]: ") + c.line + " Quest ID: 140\n");
        // A failure does not undo what was already filed, so the table can hold part of a list
        // whose callback returned false.
        ASSERT_EQ(table[Grotto()][5].size(), 1u) << "the first NPC stays, the third is not read";
        EXPECT_EQ(table[Grotto()][5][0].speciesId, 63u);
    }
    TerrainObjectNpcTable_t table;
    // The count is left to its default here. An id that is present but unknown fails just as a
    // missing one does.
    EXPECT_FALSE(MakeTerrainObjectNpcCallback(K::KillNpcs, *quest, table)(Element("<o><n ID='99'/></o>"), nullptr, 1))
        << "no species has the id";
    EXPECT_TRUE(MakeTerrainObjectNpcCallback(K::KillNpcs, *quest, table)(Element("<o/>"), nullptr, 1))
        << "an element without NPCs";
}

TEST_F(QuestTerrainObjectNpcs, ReferencesFileTheirNpcsThroughTheCallback) {
    // A reference's callback files under (biome, terrain object id); two elements of one
    // terrain object share its list, and a failing NPC leaves the reference out.
    TerrainObjectNpcTable_t table;
    std::vector<QuestTerrainObjectReference_t> list;
    const QuestNpcCallback_t npcs = MakeTerrainObjectNpcCallback(EQuestTerrainObjectNpcKind::NpcStart, *quest, table);
    // The key is the biome and the terrain object id, without the quest id, so the NPCs of quests
    // 2 and 3 land in one list in the order they were read.
    ASSERT_TRUE(AppendTerrainObjectReference(*quest, Element("<t QuestID='2' ID='8'><n ID='63'/></t>"), npcs, list));
    ASSERT_TRUE(AppendTerrainObjectReference(*quest, Element("<t QuestID='3' ID='8'><n ID='64'/></t>"), npcs, list));
    EXPECT_FALSE(AppendTerrainObjectReference(*quest, Element("<t QuestID='4' ID='9'><n ID='5'/></t>"), npcs, list));
    EXPECT_EQ(list.size(), 2u);
    ASSERT_EQ(table[nullptr][8].size(), 2u);
    EXPECT_EQ(table[nullptr][8][1].speciesId, 64u);

    // The spawn-type collector of "changeNpcs": one list per reference, in reference order.
    std::vector<std::vector<std::string>> spawnTypes;
    std::vector<QuestTerrainObjectReference_t> changes;
    // The collector writes into spawnTypes, which therefore has to outlive it.
    const QuestNpcCallback_t collect = MakeSpawnTypeCollector(spawnTypes);
    ASSERT_TRUE(AppendTerrainObjectReference(
        *quest, Element("<t QuestID='2'><spawn Type='A' Type='B'/><other Type='C'/><spawn/></t>"), collect, changes));
    // Without a quest id the collector is not asked, so neither list grows. Entry n of spawnTypes
    // belongs to entry n of changes, and a stray "D" would shift the ones after it.
    EXPECT_FALSE(AppendTerrainObjectReference(*quest, Element("<t><spawn Type='D'/></t>"), collect, changes));
    ASSERT_TRUE(AppendTerrainObjectReference(*quest, Element("<t QuestID='3'/>"), collect, changes));
    // The last reference has no spawn children but still gets an empty list, which keeps the two
    // lists the same length. Type 'C' is missing because its element is not a spawn.
    EXPECT_EQ(spawnTypes, (std::vector<std::vector<std::string>>{{"A", "B"}, {}}));
}

} // namespace
