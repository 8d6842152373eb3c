/*
 * Tests how biome definitions are read from XML into a BiomeTable. Most tests build a small
 * document from text, load it through a temporary folder and look the biomes up by name and
 * version; the last loads the sample data with the real item lookup. Between them they fix the
 * defaults, the values derived from attributes, which entries are dropped, which of several
 * duplicates wins, and what is logged when a value is repaired.
 */
#include <gtest/gtest.h>

#include <string>

#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "terrain/planet/BiomeTable.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/planet/PlanetTestItems.h"
#include "tests/support/TempFolder.h"

namespace {

// Loads `biomes` (the inner part of the root element) into a fresh table.
BiomeTable LoadBiomeText(const std::string& biomes, bool* loaded = nullptr) {
    // The folder lives just for this call, so the returned table must hold everything it needs
    // without going back to the file.
    TempFolder folder;
    folder.Put("biomes.xml", "<Biomes>" + biomes + "</Biomes>");
    BiomeTable table;
    const bool ok = LoadBiomeFile(folder.Path("biomes.xml"), table, &LookUpSolidBlockOne);
    if (loaded) *loaded = ok;
    return table;
}

// Put into each biome built by BiomeElement, because a biome without a usable ground material is
// left out of the table, as "NoGround" shows further down.
constexpr const char* kGround = R"(<defaultMaterial ID="1"/>)";

std::string BiomeElement(const std::string& name, const std::string& attributes, const std::string& body = "") {
    return "<biome Name=\"" + name + "\" " + attributes + ">" + kGround + body + "</biome>";
}

TEST(BiomeFile, TemperatureCentreAndPointsOfInterestPerBigChunk) {
    struct Case { const char* attributes; uint32_t centre; uint64_t perBigChunk; };
    // With one temperature bound the centre lies 10 inside it (300 gives 290, 250 gives 260), with
    // both it is their middle, with none 0. A maximum of 5 gives 0, not an unsigned wrap below
    // zero. The counts fit a quarter rounded up: 5 and 8 give 2, 9 gives 3; a missing attribute
    // gives 2.
    const Case cases[] = {{R"(MaxTemperature="300")", 290, 2},
                          {R"(MinTemperature="250" NumPointsOfInterestPerSquareKM="5")", 260, 2},
                          {R"(MinTemperature="250" MaxTemperature="300" NumPointsOfInterestPerSquareKM="9")", 275, 3},
                          {R"(NumPointsOfInterestPerSquareKM="0")", 0, 0},
                          {R"(MaxTemperature="5" NumPointsOfInterestPerSquareKM="8")", 0, 2}};
    std::string text;
    for (size_t i = 0; i < std::size(cases); ++i) text += BiomeElement("B" + std::to_string(i), cases[i].attributes);
    const BiomeTable table = LoadBiomeText(text);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Biome_t* biome = table.Find("B" + std::to_string(i), 0);
        ASSERT_NE(biome, nullptr) << i;
        EXPECT_EQ(biome->TemperatureCentre, cases[i].centre) << cases[i].attributes;
        EXPECT_EQ(biome->PointsOfInterestPerBigChunk, cases[i].perBigChunk) << cases[i].attributes;
    }
}

TEST(BiomeFile, NoiseLayersKeepNoMoreOctavesThanHalvings) {
    const BiomeTable table = LoadBiomeText(BiomeElement("N", "", R"(
        <noise WaveLength="64" Octaves="10" Seed="3" Type="Cellular"/>
        <noise WaveLength="64" Octaves="3" Type="Other"/>
        <noise WaveLength="100" Octaves="0"/>
        <noise/>)"));
    const Biome_t* biome = table.Find("N", 0);
    ASSERT_NE(biome, nullptr);
    ASSERT_EQ(biome->NoiseLayers.size(), 4u);
    struct Want { uint32_t octaves, waveLength, seed, type; };
    // The stored WaveLength is that of the shortest octave. 64 can be halved six times, so ten
    // octaves become 7 ending at 1, while three octaves (64, 32, 16) end at 16. Octaves 0 takes as
    // many as fit: 100, 50, 25, 12, 6, 3, 1. An unknown type becomes Perlin.
    const Want want[] = {{7, 1, 3, BiomeNoiseLayer::kTypeCellular}, {3, 16, 0, BiomeNoiseLayer::kTypePerlin},
                         {7, 1, 0, BiomeNoiseLayer::kTypePerlin}, {2, 2, 0, BiomeNoiseLayer::kTypePerlin}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(biome->NoiseLayers[i].Octaves, want[i].octaves) << i;
        EXPECT_EQ(biome->NoiseLayers[i].WaveLength, want[i].waveLength) << i;
        EXPECT_EQ(biome->NoiseLayers[i].Seed, want[i].seed) << i;
        EXPECT_EQ(biome->NoiseLayers[i].Type, want[i].type) << i;
    }
}

TEST(BiomeFile, OresPointsOfInterestFormulaAndRanges) {
    const BiomeTable table = LoadBiomeText(
        BiomeElement("A", R"(MinHeight="-5" MaxHeight="40000" MinGradient="2" MaxGradient="9" AllowPlayerSpawning="false")",
                     R"(<ores Name="Later"><ore ID="9" Probability="1"/></ores>
                        <ores><ore ID="4" MinDepth="3" MaxDepth="70" MinLevel="2" MaxLevel="300" Probability="0.5"/>
                              <ore ID="0" Probability="1"/><ore ID="5"/></ores>
                        <ores Name="Unknown"><ore ID="6" Probability="0.1"/></ores>
                        <poi><p ID="100" Probability="1" Area="OnShore" Diameter="3" MaxGradient="4" AllowCaves="true"/>
                             <p ID="101" Probability="1" Area="Elsewhere" RequireSameBiome="false"/>
                             <p ID="102" Probability="2" MinHeight="-3" MaxOffsetToGround="5"/>
                             <p ID="0" Probability="1"/><p ID="103" Probability="0"/></poi>
                        <height Value="1"/><height Value="Noise(0) * 2"/>)") +
        R"(<ores Name="Later"><ore ID="7" Probability="0.3"/></ores><ores Name="Later"><ore ID="8" Probability="1"/></ores>)");
    const Biome_t* biome = table.Find("A", 0);
    ASSERT_NE(biome, nullptr);
    // A named list defined later in the file replaces the element's own entries; the first list
    // of a name wins; an unknown name reads the element's own entries.
    ASSERT_EQ(biome->Ores.size(), 3u);
    EXPECT_EQ(biome->Ores[0].OreId, 7);
    EXPECT_EQ(biome->Ores[1].OreId, 4);
    EXPECT_EQ(biome->Ores[1].MinDepth, 3);
    EXPECT_EQ(biome->Ores[1].MaxDepth, 70);
    EXPECT_EQ(biome->Ores[1].MinLevel, 2);
    // The level is kept in 8 bits, so 300 is stored as 300 - 256 = 44.
    EXPECT_EQ(biome->Ores[1].MaxLevel, static_cast<uint8_t>(300));
    EXPECT_EQ(biome->Ores[2].OreId, 6);

    ASSERT_EQ(biome->PointsOfInterest.size(), 3u);
    // Probabilities are scaled to add up to 1: weights 1, 1 and 2 become 0.25, 0.25 and 0.5. The
    // entry with ID 0 is dropped before the sum is taken, otherwise its weight would make the
    // first one 0.2.
    EXPECT_EQ(biome->PointsOfInterest[0].Probability, 0.25);
    EXPECT_EQ(biome->PointsOfInterest[1].Probability, 0.25);
    EXPECT_EQ(biome->PointsOfInterest[2].Probability, 0.5);
    EXPECT_EQ(biome->PointsOfInterest[0].Area, BiomePointOfInterest::OnShore);
    EXPECT_EQ(biome->PointsOfInterest[0].Diameter, 3u);
    EXPECT_EQ(biome->PointsOfInterest[0].MaxGradient, 4);
    EXPECT_TRUE(biome->PointsOfInterest[0].AllowCaves);
    // An area name that is not known reads as Any.
    EXPECT_EQ(biome->PointsOfInterest[1].Area, BiomePointOfInterest::Any);
    EXPECT_FALSE(biome->PointsOfInterest[1].RequireSameBiome);
    EXPECT_EQ(biome->PointsOfInterest[2].MinHeight, -3);
    EXPECT_EQ(biome->PointsOfInterest[2].MaxOffsetToGround, 5);
    EXPECT_EQ(biome->PointsOfInterest[2].Count, 1u);

    // The last height element wins, and its text is stored as written.
    EXPECT_EQ(biome->HeightFormula, "Noise(0) * 2");
    EXPECT_EQ(biome->MinHeight, -5);
    // Stored in 16 signed bits, 40000 becomes 40000 - 65536 = -25536.
    EXPECT_EQ(biome->MaxHeight, static_cast<int16_t>(40000));
    EXPECT_EQ(biome->MinGradient, 2u);
    EXPECT_EQ(biome->MaxGradient, 9u);
    EXPECT_FALSE(biome->AllowPlayerSpawning);
}

TEST(BiomeFile, VersionsDuplicatesAndInvalidBodies) {
    const BiomeTable table = LoadBiomeText(
        BiomeElement("Dup", R"(Version="2" MinHeight="1")") + BiomeElement("Dup", R"(Version="2" MinHeight="2")") +
        BiomeElement("Dup", R"(MinHeight="3")") + R"(<biome Name="NoGround"><defaultMaterial ID="30"/></biome>)" +
        R"(<other Name="x"/>)");
    ASSERT_NE(table.Find("Dup", 2), nullptr);
    // Name and version together identify a biome, and the first definition of a pair wins. Without
    // a Version attribute the version is 0, and asking for version 1 does not fall back to another
    // one.
    EXPECT_EQ(table.Find("Dup", 2)->MinHeight, 1);
    EXPECT_EQ(table.Find("Dup", 0)->MinHeight, 3);
    EXPECT_EQ(table.Find("Dup", 1), nullptr);
    EXPECT_EQ(table.Find("NoGround"), nullptr);
    EXPECT_EQ(table.Find("Dup")->GetName(), "Dup");
    // Both versions of "Dup" share one entry under their name; the rejected biome and the unknown
    // element leave none behind.
    EXPECT_EQ(table.biomes.size(), 1u);

    bool loaded = true;
    TempFolder folder;
    BiomeTable none;
    // A missing file and one that ends inside an element both report failure and leave the table
    // empty, whereas a root element with no biomes counts as loaded.
    EXPECT_FALSE(LoadBiomeFile(folder.Path("missing.xml"), none, &LookUpSolidBlockOne));
    folder.Put("broken.xml", "<Biomes><biome Name=\"x\">");
    EXPECT_FALSE(LoadBiomeFile(folder.Path("broken.xml"), none, &LookUpSolidBlockOne));
    EXPECT_TRUE(none.biomes.empty());
    LoadBiomeText("", &loaded);
    EXPECT_TRUE(loaded);
}

TEST(BiomeFile, RepairsAreLoggedNamingTheBiome) {
    ItemLogFolder();
    // The watch has to exist before the load for the warnings to be among its lines.
    const LogWatch watch(LOGFILE_INITIALIZATION);
    const BiomeTable table = LoadBiomeText(BiomeElement("Cold", R"(MinTemperature="300" MaxTemperature="200")",
                                                        R"(<noise WaveLength="0" Octaves="4"/>)"));
    const Biome_t* biome = table.Find("Cold", 0);
    ASSERT_NE(biome, nullptr);
    EXPECT_EQ(biome->MaxTemperature, 300u);
    EXPECT_EQ(biome->TemperatureCentre, 300u);
    ASSERT_EQ(biome->NoiseLayers.size(), 1u);
    // A wave length of 1 cannot be halved, so the four octaves asked for shrink to one.
    EXPECT_EQ(biome->NoiseLayers[0].Octaves, 1u);
    EXPECT_EQ(biome->NoiseLayers[0].WaveLength, 1u);
    EXPECT_EQ(watch.Lines(), "[WARNING]: Biome \"Cold\": MaxTemperature 200 is below MinTemperature 300 and is raised to it.\n"
                             "[WARNING]: Biome \"Cold\": noise WaveLength 0 is taken as 1.\n");
}

TEST(BiomeFile, SampleBiomesLoadCleanly) {
    const ItemDataFixture items;
    // Items come first, since the biome file's IDs are looked up through ItemManager::GetItem. The
    // log watches are created after this step, so that messages from loading the items do not
    // count against the biomes.
    ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    const LogWatch initialization(LOGFILE_INITIALIZATION);
    const LogWatch startup(LOGFILE_STARTUP);
    BiomeTable table;
    ASSERT_TRUE(LoadBiomeFile(std::string(TESSAROTH_SOURCE_DIR) + "/data/biomes.xml", table, &ItemManager::GetItem));
    for (const char* name : {"Grassland", "Forest", "Mountains", "Beach", "Ocean", "River", "Ice", "Tundra"}) {
        const Biome_t* biome = table.Find(name, 0);
        // An assertion, not an expectation, because the pointer is dereferenced right below.
        ASSERT_NE(biome, nullptr) << name;
        EXPECT_FALSE(biome->Layers.empty()) << name;
        EXPECT_FALSE(biome->HeightFormula.empty()) << name;
    }
    EXPECT_NE(table.Find("Ocean", 0)->LiquidBlock, 0u);
    EXPECT_FALSE(table.Find("Grassland", 0)->Ores.empty());
    EXPECT_FALSE(table.Find("Grassland", 0)->Plants.empty());
    EXPECT_EQ(initialization.Lines().find("[WARNING]"), std::string::npos) << initialization.Lines();
    EXPECT_EQ(startup.Lines().find("[ERROR]"), std::string::npos) << startup.Lines();
}

} // namespace
