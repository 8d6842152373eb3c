/*
 * Checks how planet-type XML is loaded: biome nodes, changes between biomes, transition rules,
 * rivers, weights, stations, client packets and log lines. A fixture test writes its files into a
 * temporary world folder, then calls Load, which reads them against a small biome table and fills
 * the fixture's tables; the checks read those tables. Googletest builds a new fixture for each
 * test, so no files or tables pass from one test to the next. The last two tests work without the
 * fixture: one checks a movement limit, the other loads the sample data of the source tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/UniversePackets.h"
#include "terrain/planet/PlanetType.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/planet/PlanetTestItems.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"

namespace {

// Biomes for the planet types below; A and S..U carry ranges for the changes and their checks.
constexpr const char* kPlanetTypeTestBiomes = R"(<Biomes>
  <biome Name="Forest"><defaultMaterial ID="1"/></biome>
  <biome Name="Desert"><defaultMaterial ID="1"/></biome>
  <biome Name="Ice"><defaultMaterial ID="1"/></biome>
  <biome Name="A" MinHeight="10"><defaultMaterial ID="1"/></biome>
  <biome Name="B" MinHeight="10"><defaultMaterial ID="1"/></biome>
  <biome Name="C" MaxHeight="20"><defaultMaterial ID="1"/></biome>
  <biome Name="S" MinTemperature="300"><defaultMaterial ID="1"/></biome>
  <biome Name="T" MaxTemperature="299"><defaultMaterial ID="1"/></biome>
  <biome Name="U" MaxTemperature="298"><defaultMaterial ID="1"/></biome>
  <biome Name="River"><defaultMaterial ID="1"/></biome>
  <biome Name="Beach"><defaultMaterial ID="1"/></biome>
</Biomes>)";

// Planet-type files in a world folder, loaded against the test biomes into fresh tables.
class PlanetTypeFiles : public ::testing::Test {
protected:
    // The biome file has to be written before it is loaded, and the biomes have to be loaded
    // before a test calls Load, which looks its biome names up in them. Googletest allows no
    // ASSERT in a constructor, so a failure here is reported but the test body still runs.
    PlanetTypeFiles() {
        ItemLogFolder();
        folder.Put("biomes.xml", kPlanetTypeTestBiomes);
        EXPECT_TRUE(LoadBiomeFile(folder.Path("biomes.xml"), biomes, &LookUpSolidBlockOne));
        std::filesystem::create_directories(folder.Dir() / "planettypes");
        std::filesystem::create_directories(folder.Dir() / "data");
        // The station tests name this file. It may be empty because they only need the name to
        // resolve to a file in the data folder.
        folder.Put("data/station_small", "");
    }
    // Writes the file of key {a, b}: PutFile(1, 4, ...) makes planettypes/1_4.xml, which Load
    // reads for the key {1, 4}. The body goes inside the root element, so a test passes only the
    // planetType and spaceStation elements.
    void PutFile(uint32_t a, uint32_t b, const std::string& body) const {
        folder.Put("planettypes/" + std::to_string(a) + "_" + std::to_string(b) + ".xml", "<PlanetTypes>" + body + "</PlanetTypes>");
    }
    // The outer list holds the generations, the inner lists the keys of their files. Repeated
    // calls in one test fill the same member tables.
    bool Load(const std::vector<PlanetTypeGeneration>& generations) {
        return LoadPlanetTypes(folder.Dir().string() + "/planettypes/", generations, biomes, folder.Dir().string() + "/data/",
                               tables);
    }
    // Uses at(), so a type that was not loaded ends the test with an exception instead of adding
    // an empty entry. The id is the ID attribute and is unique only within its file.
    const PlanetTypeDefinition& Definition(PlanetTypeFileKey file, uint64_t id) const {
        return tables.PlanetTypeTable.at(file).at(id);
    }
    // Indexes in the client records point into the name list of their own file, which biome names
    // and station file names share; they are not node indexes.
    const std::string& NameOf(PlanetTypeFileKey file, uint32_t index) const { return tables.FileInfos.at(file).first.at(index); }

    TempFolder folder;
    BiomeTable biomes;
    // Declared after the biomes, so it is destroyed before the table it was loaded against.
    PlanetTypeTables tables;
};

// Forest is written first, yet Desert becomes node 0 and Forest node 1: the selectable biomes come
// in name order, and the pole biome Ice follows as node 2. SelectableBiomeCount is thus also the
// index of the first node that is not selectable. Biomes the table does not know, Nowhere and
// Unknown, are dropped without failing the load.
TEST_F(PlanetTypeFiles, NodeIndexesSelectableFirstThenPoles) {
    PutFile(0, 0, R"(<planetType ID="3" GeneratorVersion="2" Probability="-2" MinLevel="1">
        <biomeAtPoles Name="Ice"/><biomeAtPoles Name="Nowhere"/>
        <biomes><b Name="Forest" ProbabilityFactor="3"><category>Warm</category><category>Wet</category></b>
                <b Name="Desert"><category>Warm</category></b><b Name="Unknown"><category>Lost</category></b></biomes>
      </planetType>)");
    ASSERT_TRUE(Load({{{0, 0}}}));
    const PlanetType& type = Definition({0, 0}, 3).Generation;
    ASSERT_EQ(type.Biomes.size(), 3u);
    EXPECT_EQ(type.SelectableBiomeCount, 2u);
    EXPECT_EQ(type.Biomes[0].BiomeVersions->GetName(), "Desert");
    EXPECT_EQ(type.Biomes[1].BiomeVersions->GetName(), "Forest");
    EXPECT_EQ(type.Biomes[2].BiomeVersions->GetName(), "Ice");
    EXPECT_EQ(type.PoleBiomes, std::vector<uint16_t>{2});
    // Lost belongs only to the unknown biome and leaves no category behind, so Warm is 0 and Wet
    // is 1 in the id lists of the nodes.
    EXPECT_EQ(type.Categories, (std::vector<std::string>{"Warm", "Wet"}));
    EXPECT_EQ(type.Biomes[1].CategoryIds, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(type.Biomes[1].Weight, 3);
    // Mode 2 marks a node without a river; a node that a river runs through has mode 0.
    EXPECT_EQ(type.Biomes[0].RiverMode, 2);
    // The weight is |Probability| at level factor 1, normalised over the generation.
    EXPECT_EQ(tables.PlanetTypeWeights.at({0, 0, 0}).at(3), 1.0);
    const PlanetTypeInfo& info = tables.FileInfos.at({0, 0}).second.at(0);
    // The record keeps the absolute value of the attribute, 2.0, whereas the weight table above
    // holds the normalised 1.0.
    EXPECT_EQ(info.Probability, 2.0);
    EXPECT_EQ(NameOf({0, 0}, info.PoleNameIndexes.at(0)), "Ice");
    // Default colours as bytes.
    EXPECT_EQ(info.Colours[1], (std::array<uint8_t, 3>{225, 100, 10}));
    EXPECT_EQ(info.Colours[2], (std::array<uint8_t, 3>{0, 128, 255}));
    EXPECT_EQ(info.Colours[3], (std::array<uint8_t, 3>{60, 190, 255}));
    EXPECT_EQ(info.Colours[4], (std::array<uint8_t, 3>{236, 236, 255}));
}

// A node has one change per condition. C lists A and B for +h, so C keeps the change to A and a
// clone of C takes the change to B. The repeated change to A adds nothing, and the condition
// "sideways", which is not known, is ignored.
TEST_F(PlanetTypeFiles, ChangesGetClonesForRepeatedConditions) {
    PutFile(0, 0, R"(<planetType ID="1"><biomes><b Name="C"><changeToBiome Name="A,B" Condition="+h"/>
        <changeToBiome Name="A" Condition="+h"/><changeToBiome Name="A" Condition="sideways"/></b></biomes></planetType>)");
    ASSERT_TRUE(Load({{{0, 0}}}));
    const PlanetType& type = Definition({0, 0}, 1).Generation;
    // A 0, B 1, C 2; the clone of C for its change to B is node 3.
    ASSERT_EQ(type.Biomes.size(), 4u);
    EXPECT_EQ(type.Biomes[3].BiomeVersions->GetName(), "C");
    ASSERT_EQ(type.Biomes[2].Transitions.size(), 1u);
    EXPECT_EQ(type.Biomes[2].Transitions[0].Target, 0);
    // +h is stored as 1, and the change back, -h, as -1.
    EXPECT_EQ(type.Biomes[2].Transitions[0].Condition, 1);
    ASSERT_EQ(type.Biomes[3].Transitions.size(), 1u);
    EXPECT_EQ(type.Biomes[3].Transitions[0].Target, 1);
    ASSERT_EQ(type.Biomes[1].Transitions.size(), 1u);
    // B leads back to the clone, not to node 2, so a walk that returns from B can reach B again.
    // The file never states this way back; the loader adds it.
    EXPECT_EQ(type.Biomes[1].Transitions[0].Target, 3);
    EXPECT_EQ(type.Biomes[1].Transitions[0].Condition, -1);
    EXPECT_EQ(type.Biomes[0].Transitions[0].Target, 2);

    // Walking: inside C's range stays; above it moves to A; below A's range back to C.
    EXPECT_EQ(WalkBiomeTransitions(type, 2, {15, 0, 0.0}), 2);
    // C ends at height 20, so 25 takes its +h change to A, where 25 lies above the minimum of 10
    // and the walk ends. The same height from the clone ends in B.
    EXPECT_EQ(WalkBiomeTransitions(type, 2, {25, 0, 0.0}), 0);
    EXPECT_EQ(WalkBiomeTransitions(type, 3, {25, 0, 0.0}), 1);
    EXPECT_EQ(WalkBiomeTransitions(type, 0, {5, 0, 0.0}), 2);
}

// Version-0 types: every bounded range needs a change for its side, and a change must connect
// the ranges it joins (S at 300 and up meets T up to 299 without a gap, U up to 298 leaves one).
TEST_F(PlanetTypeFiles, ValidationLinesRejectTheTypeAndStopTheLoader) {
    // The watch has to exist before the load whose lines it is to show.
    const LogWatch startup(LOGFILE_STARTUP);
    PutFile(0, 0, R"(<planetType ID="1"><biomes><b Name="S"><changeToBiome Name="T" Condition="+t"/></b></biomes></planetType>)");
    PutFile(0, 1, R"(<planetType ID="2"><biomes><b Name="S"><changeToBiome Name="U" Condition="+t"/></b></biomes></planetType>)");
    PutFile(0, 2, R"(<planetType ID="3"><biomes><b Name="Unknown"/></biomes></planetType>)");
    PutFile(0, 3, R"(<planetType ID="4"><biomes><b Name="C"><changeToBiome Name="A" Condition="+h"/></b></biomes></planetType>)");
    EXPECT_FALSE(Load({{{0, 0}}}));
    // The change gives S its +t and T the -t back, but S is bounded below and T above, so the
    // sides that need a change have none. The ranges themselves join: 300 is not above 299 + 1.
    // Each doubled backslash stands for a backslash and an n inside the message; only the last
    // newline ends the log line.
    EXPECT_EQ(startup.Lines(), "[ERROR]: Planet type ID=1: Biome description contains the following error(s):\\n"
                               "<S> Condition \"-t\" not handled.\\n<T> Condition \"+t\" not handled.\\n\n");
    const LogWatch second(LOGFILE_STARTUP);
    EXPECT_FALSE(Load({{{0, 1}}}));
    // Here the ranges also leave a gap at 299: 300 is above 298 + 1, and seen from U, 298 is below
    // 300 - 1. Both ends report it.
    EXPECT_EQ(second.Lines(), "[ERROR]: Planet type ID=2: Biome description contains the following error(s):\\n"
                              "<S> Condition \"-t\" not handled.\\n<S>.MinTemperature > <U>.MaxTemperature + 1\\n"
                              "<U> Condition \"+t\" not handled.\\n<U>.MaxTemperature < <S>.MinTemperature - 1\\n\n");
    // Rejected types leave no entry, even after two failed loads into the same tables.
    EXPECT_TRUE(tables.PlanetTypeTable.empty());
    // A type without any known biome is rejected too, without a message of its own.
    const LogWatch third(LOGFILE_STARTUP);
    EXPECT_FALSE(Load({{{0, 2}}}));
    EXPECT_EQ(third.Lines(), "");
    // Each range handled, the ranges joined: accepted; the loader stops at the first bad file.
    EXPECT_TRUE(Load({{{0, 3}}}));
    // A bad file in the second generation fails the whole load, though the first generation is
    // good.
    EXPECT_FALSE(Load({{{0, 3}}, {{0, 2}}}));
}

// Names in From and Biomes are comma-separated lists, and "*" in To stands for any neighbour.
// Biomes used only by a rule or a river get nodes after the selectable ones.
TEST_F(PlanetTypeFiles, TransitionRulesAndRivers) {
    PutFile(0, 0, R"(<planetType ID="1" GeneratorVersion="2">
        <biomes><b Name="Forest"/><b Name="Desert" RiverSink="true"/></biomes>
        <biomeTransition><b Name="Beach" Version="0">
          <transition From="Forest,Nowhere" To="*" Size="20" Priority="300"/>
          <transition From="Forest" To="River" Size="5" Priority="1"/>
          <transition From="Forest" To="" Size="2"/></b></biomeTransition>
        <river Name="River" Biomes="Forest,Desert"/>
      </planetType>
      <planetType ID="2" GeneratorVersion="1"><biomes><b Name="Forest" ProbabilityFactor="4"/></biomes>
        <river Name="River" Biomes="Forest"/></planetType>)");
    ASSERT_TRUE(Load({{{0, 0}}}));
    const PlanetType& type = Definition({0, 0}, 1).Generation;
    // Desert 0, Forest 1 (selectable); Beach 2, River 3.
    ASSERT_EQ(type.Biomes.size(), 4u);
    const BiomeTransitionRuleSet& forest = type.TransitionRules.at(1);
    // Rule sizes are limited to 8, so the 20 in the file becomes 8. MaxSize is the largest size
    // after that limit, here of 8 and 5.
    EXPECT_EQ(forest.MaxSize, 8);
    const BiomeTransitionRule& any = forest.rules.at(BiomeTransitionRuleSet::kAnyNeighbour);
    EXPECT_EQ(any.Size, 8);
    // 300 is held at 255 rather than wrapped to a byte, which would give 44.
    EXPECT_EQ(any.Priority, 255);
    EXPECT_EQ(any.TransitionBiome, 2);
    // Rules are keyed by the neighbour's node index; 3 is River.
    EXPECT_EQ(forest.rules.at(3).Size, 5);
    // The river runs through Forest at the width of the rule between them, through Desert at 2.
    EXPECT_EQ(type.Biomes[1].RiverMode, 0);
    EXPECT_EQ(type.Biomes[1].RiverBiome, 3);
    EXPECT_EQ(type.Biomes[1].RiverWidth, 5);
    EXPECT_EQ(type.Biomes[0].RiverMode, 0);
    EXPECT_EQ(type.Biomes[0].RiverWidth, 2);
    EXPECT_EQ(type.Biomes[2].RiverMode, 2);
    // What clients are told: the rules by name index, −1 for any neighbour.
    const PlanetTypeInfo& info = tables.FileInfos.at({0, 0}).second.at(0);
    // Only Forest has a rule set, since the unknown Nowhere in the same From list is skipped.
    ASSERT_EQ(info.TransitionRules.size(), 1u);
    const auto& [from, rules] = *info.TransitionRules.begin();
    EXPECT_EQ(NameOf({0, 0}, from), "Forest");
    // The field is signed because -1 stands for no transition biome, so it needs the cast before
    // it can serve as a name index.
    EXPECT_EQ(NameOf({0, 0}, static_cast<uint32_t>(rules.at(-1).TransitionBiome)), "Beach");
    EXPECT_EQ(rules.at(-1).Priority, 255);
    ASSERT_EQ(info.BiomeEntries.size(), 4u);
    EXPECT_EQ(NameOf({0, 0}, info.BiomeEntries[1].NameIndex), "Forest");
    EXPECT_EQ(info.BiomeEntries[1].RiverWidth, 5);
    EXPECT_TRUE(info.BiomeEntries[0].RiverSink);

    // Version 1: no rivers, every node weighs 1.
    const PlanetType& older = Definition({0, 0}, 2).Generation;
    for (const PlanetTypeBiome& node : older.Biomes) {
        EXPECT_EQ(node.Weight, 1);
        EXPECT_NE(node.RiverMode, 0);
    }
}

// ID 1 occurs in both files without a clash because the weights are keyed by file. The keys of
// PlanetTypeWeights are the generation's position, then the two numbers of the file: {0, 1, 0} is
// file 1_0 in generation 0.
TEST_F(PlanetTypeFiles, WeightsPerGenerationAndLevel) {
    PutFile(0, 0, R"(<planetType ID="1" Probability="0.5"><biomes><b Name="Forest"/></biomes></planetType>)");
    PutFile(1, 0, R"(<planetType ID="1" Probability="1.5"><biomes><b Name="Forest"/></biomes></planetType>
                     <planetType ID="2" Probability="1" MinLevel="20"><biomes><b Name="Forest"/></biomes></planetType>
                     <planetType ID="3" Probability="1" MinLevel="80"><biomes><b Name="Forest"/></biomes></planetType>)");
    PutFile(2, 0, R"(<planetType ID="1" Probability="0"><biomes><b Name="Forest"/></biomes></planetType>)");
    ASSERT_TRUE(Load({{{0, 0}, {1, 0}}, {{0, 0}}}));
    // A higher MinLevel lowers the weight: with Probability 1, level 20 leaves 0.85 and level 80
    // leaves 0.55. FileWeights holds these values before normalising.
    EXPECT_EQ(tables.FileWeights.at({1, 0}).at(2), 0.85);
    EXPECT_EQ(tables.FileWeights.at({1, 0}).at(3), 0.55);
    // The sum is 3.4 and spans both files of the generation, so type 1 of the first file gets
    // about 0.147 and type 1 of the second about 0.441.
    const double sum = 0.5 + 1.5 + 0.85 + 0.55;
    EXPECT_DOUBLE_EQ(tables.PlanetTypeWeights.at({0, 0, 0}).at(1), 0.5 / sum);
    EXPECT_DOUBLE_EQ(tables.PlanetTypeWeights.at({0, 1, 0}).at(1), 1.5 / sum);
    // The second generation holds only the first file again (read once), normalised alone.
    EXPECT_EQ(tables.PlanetTypeWeights.at({1, 0, 0}).at(1), 1.0);

    const LogWatch startup(LOGFILE_STARTUP);
    // Separate tables keep the weights loaded above out of this check.
    PlanetTypeTables fresh;
    EXPECT_FALSE(LoadPlanetTypes(folder.Dir().string() + "/planettypes/", {{{2, 0}}}, biomes, folder.Dir().string() + "/data/", fresh));
    EXPECT_EQ(startup.Lines(), "[ERROR]: Sum of probabilities of planet types must be nonzero.\\n\n");
    // An empty list of generations counts as a failure, not as an empty success.
    EXPECT_FALSE(Load({}));
    EXPECT_FALSE(Load({{{9, 9}}})); // a missing file
}

TEST_F(PlanetTypeFiles, EachFileReadGetsOnePacket) {
    PutFile(0, 0, R"(<planetType ID="1"><biomes><b Name="Forest"/></biomes></planetType>)");
    PutFile(1, 4, R"(<planetType ID="7" GeneratorVersion="2"><biomes><b Name="Desert"/></biomes></planetType>
                     <spaceStation ID="8" Filename="station_small"/>)");
    ASSERT_TRUE(Load({{{0, 0}, {1, 4}}, {{0, 0}}}));
    // The generations name three files, but 0_0 appears twice and is read once, which makes two
    // packets.
    ASSERT_EQ(tables.PlanetTypePackets.size(), 2u);
    const SharedPointer<NetworkPacketPlanetType>& packet = tables.PlanetTypePackets.at({1, 4});
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header.type, 65);
    // The file's key, its two names (the biome, then the station's file), its two records.
    Wire prefix;
    prefix.U32(1).U32(4).U64(2).U64(2).Zero("Desert").Zero("station_small").U64(7);
    const std::vector<uint8_t> payload = Payload(*packet);
    // This must stop the test: with a shorter payload, the range built below would run past its
    // end.
    ASSERT_GE(payload.size(), prefix.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + prefix.bytes.size()), prefix.bytes);
    ASSERT_EQ(packet->records.size(), 2u);
    // The records follow the order in the file, so the station comes second; its value carries the
    // flags.
    EXPECT_EQ(packet->records[1].id, 8u);
    EXPECT_EQ(packet->records[1].value, PlanetTypeInfo::kFlagSpaceStation);
}

// A station with a bad file name costs a warning and is left out, while the load still succeeds.
TEST_F(PlanetTypeFiles, StationsResolveTheirFileUnderTheGameData) {
    const LogWatch startup(LOGFILE_STARTUP);
    PutFile(0, 0, R"(<planetType ID="1"><biomes><b Name="Forest"/></biomes></planetType>
        <spaceStation ID="4" Faction="8589934593" Probability="-0.5" Filename="station_small">
          <npcSpawn NpcID="7" Type="Guard" SpawnName="Entrance" LevelOffset="-2"/>
          <npcSpawn NpcID="0" SpawnName="Entrance"/><npcSpawn NpcID="0" QuestOnly="true" Modifier="Night" SpawnName="Dock"/>
        </spaceStation>
        <spaceStation ID="5" Filename="../outside"/>
        <spaceStation ID="6" Probability="1.5" Filename="station_small"/>)");
    ASSERT_TRUE(Load({{{0, 0}}}));
    EXPECT_EQ(startup.Lines(), "[WARNING]: Space station ID=5: Filename \"../outside\" does not name a file of the game data; "
                               "the station is left out.\n");
    const auto& stations = tables.StationTypeTable.at({0, 0, 0});
    ASSERT_EQ(stations.size(), 2u);
    // Station weights are normalised among the stations alone: |-0.5| and 1.5 add up to 2, giving
    // 0.25 and 0.75. The planet type of the same file takes no part.
    EXPECT_DOUBLE_EQ(stations.at(4).Probability, 0.25);
    EXPECT_DOUBLE_EQ(stations.at(6).Probability, 0.75);
    // Keyed by station ID alone, without the file, then by Modifier and by SpawnName.
    const StationSpawns& spawns = tables.StationSpawnTable.at(4);
    // Two spawns name Entrance, but the one with NpcID 0 is dropped. The Dock spawn also has NpcID
    // 0 and stays because it is QuestOnly.
    ASSERT_EQ(spawns.at("").at("Entrance").size(), 1u);
    EXPECT_EQ(spawns.at("").at("Entrance")[0].LevelOffset, -2);
    EXPECT_TRUE(spawns.at("Night").at("Dock")[0].QuestOnly);
    const PlanetTypeInfo& station = tables.FileInfos.at({0, 0}).second.at(1);
    EXPECT_EQ(station.Flags, PlanetTypeInfo::kFlagSpaceStation);
    // A station record reuses planet fields: MinTemperature is the index of its file name,
    // MaxTemperature the high half of the faction and GeneratorVersion the low half. 8589934593 is
    // 2 * 4294967296 + 1, hence 2 and 1.
    EXPECT_EQ(NameOf({0, 0}, station.MinTemperature), "station_small");
    EXPECT_EQ(station.MaxTemperature, 2u);
    EXPECT_EQ(station.GeneratorVersion, 1u);
}

TEST(PlanetTypes, SpaceMovementLimit) {
    EXPECT_EQ(GetSpaceMovementLimit(kNoSpaceObject, 0.0), 1.2e11f);
    // The kind of object picks the rule: the same 3000 gives 1500 for a planet but 50 for kind 5.
    EXPECT_EQ(GetSpaceMovementLimit(kSpaceObjectPlanet, 3000.0), 1500.0f);
    EXPECT_EQ(GetSpaceMovementLimit(5, 3000.0), 50.0f);
}

TEST(PlanetTypes, SampleDataLoadsCleanly) {
    const ItemDataFixture items;
    // The items have to be loaded before the biomes, whose block IDs are looked up through
    // ItemManager::GetItem.
    ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    // Both watches start after the item load, so the checks for empty logs cover only the biome
    // and planet-type loads.
    const LogWatch startup(LOGFILE_STARTUP);
    const LogWatch initialization(LOGFILE_INITIALIZATION);
    BiomeTable biomes;
    ASSERT_TRUE(LoadBiomeFile(std::string(TESSAROTH_SOURCE_DIR) + "/data/biomes.xml", biomes, &ItemManager::GetItem));
    TempFolder world;
    // copy_file does not create folders, so this one has to exist first. The copies are renamed to
    // the number pairs by which the loader finds its files.
    std::filesystem::create_directories(world.Dir() / "planettypes");
    std::filesystem::copy_file(std::string(TESSAROTH_SOURCE_DIR) + "/data/planettypes0.xml", world.Dir() / "planettypes/0_0.xml");
    std::filesystem::copy_file(std::string(TESSAROTH_SOURCE_DIR) + "/data/planettypes.xml", world.Dir() / "planettypes/0_6.xml");
    PlanetTypeTables tables;
    ASSERT_TRUE(LoadPlanetTypes(world.Dir().string() + "/planettypes/", {{{0, 0}}, {{0, 6}}}, biomes,
                                std::string(TESSAROTH_SOURCE_DIR) + "/data/", tables));
    EXPECT_EQ(startup.Lines(), "");
    EXPECT_EQ(initialization.Lines(), "");
    // A type a level-1 character can be given.
    const PlanetTypeDefinition& first = tables.PlanetTypeTable.at({0, 6}).at(0);
    EXPECT_EQ(first.MinLevel, 1);
    EXPECT_EQ(first.Generation.PoleBiomes.size(), 1u);
    EXPECT_FALSE(first.Generation.TransitionRules.empty());
    // The key {1, 0, 6} is the second generation, file 0_6.
    EXPECT_EQ(tables.StationTypeTable.at({1, 0, 6}).size(), 1u);
    // Every sample biome's height formula compiles. No biome of a sample planet lets players
    // spawn, so that every sample planet lets shuttles land: the ship's shuttle is the way down.
    for (const auto& [file, types] : tables.PlanetTypeTable)
        for (const auto& [id, definition] : types)
            for (const PlanetTypeBiome& node : definition.Generation.Biomes) {
                EXPECT_NE(node.HeightFormula, nullptr) << node.BiomeVersions->GetName();
                // A node without a Biome passes this check; the pointer is tested before it is
                // used.
                EXPECT_FALSE(node.Biome && node.Biome->AllowPlayerSpawning)
                    << "planet type " << id << ": " << node.BiomeVersions->GetName() << " lets players spawn";
            }
}

} // namespace
