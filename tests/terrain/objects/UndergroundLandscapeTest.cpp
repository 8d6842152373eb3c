/*
 * Loads underground landscape definitions from XML text and checks what the loader makes of them.
 * One large definition mixes valid, repeated, unknown and out-of-range entries, then follows them
 * from the parsed biomes into the indexed biome table, its categories and its transitions, and
 * finally into the registry of object types. A second test loads seven small definitions side by
 * side and checks which ids the generator holds and which warnings are logged. Both build their
 * biome elements with the fixture's helper.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"

namespace {

class UndergroundLandscapes : public ::testing::Test, public ObjectLoader_f {
protected:
    // A valid biome of that name with `inner` as its extra children.
    static std::string Biome(const std::string& name, const std::string& inner = "") {
        // The default material is what makes the biome valid: the "broken" biome below is written
        // by hand without one and gets skipped. The name goes in unescaped, so it must be fit for
        // an XML attribute.
        return R"(<biome Name=")" + name + R"("><defaultMaterial ID="1"/>)" + inner + "</biome>";
    }
};

using Table = UndergroundBiomeTable_t;

TEST_F(UndergroundLandscapes, BiomeTableIndicesCategoriesAndTransitions) {
    Load(R"(<o ID="42" Type="undergroundLandscape"><distanceToSurface>70000</distanceToSurface><extendDown/>)" +
         Biome("b", R"(<height Value="{BiomeFactor('c')} + {Noise(0)}"/><noise Octaves="5" WaveLength="8"/>
                       <noise Octaves="2" WaveLength="64" Type="Cellular"/>
                       <poi><p ID="3" Probability="1" Area="OnShore" MinHeight="-5"/><p ID="4" Probability="3"/>
                            <p Probability="1"/><p ID="5" Probability="0"/></poi>)") +
         Biome("a") + Biome("c") + Biome("t") + Biome("u") + Biome("v") + Biome("a", "<height Value='1'/>") +
         R"(<biome Name="broken"/>
        <biomes><x Name="b"><category>warm</category><category>deep</category><category>warm</category></x>
                <x Name="a"><category>deep</category></x><x Name="c"/><x Name="missing"/></biomes>
        <biomeTransition>
            <x Name="t"><category>edge</category>
                <transition From="a,b,missing" To="c" Size="20" Priority="1000"/>
                <transition From="a" To="c" Size="3"/>
                <transition From="c" To="*"/><transition From="v" To=""/><transition From="c" To="zz,u"/></x>
            <x Name="missing"><transition From="a" To="b"/></x>
        </biomeTransition>
    </o>)");
    const auto* landscape = Get<TerrainObjectUndergroundLandscape>(42);
    ASSERT_NE(landscape, nullptr);
    EXPECT_EQ(landscape->GetPoIKind(), TerrainObjectPoI::UndergroundLandscape);
    // The distance is kept modulo 65536: 70000 - 65536 = 4464.
    EXPECT_EQ(landscape->distanceToSurface, 4464);
    EXPECT_TRUE(landscape->extendDown);
    EXPECT_EQ(landscape->diameterMin, 50.0);
    EXPECT_EQ(landscape->biomes.size(), 6u) << "an invalid biome is skipped, a repeated name keeps the first";
    // The second "a" has a height formula, so an empty one here shows that the first definition
    // was kept.
    EXPECT_TRUE(landscape->biomes.at("a")->GetFullBiome().HeightFormula.empty());

    const Table& table = landscape->table;
    // Four names are listed, but "missing" has no biome and gets no entry. t, u and v are reached
    // only through transitions, so they have entries after the listed three without being counted.
    EXPECT_EQ(table.listedCount, 3);
    std::vector<std::string> names;
    for (const auto& entry : table.biomes) names.push_back(entry.biome->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"TerrainObject.42.Biome.a", "TerrainObject.42.Biome.b",
                                               "TerrainObject.42.Biome.c", "TerrainObject.42.Biome.t",
                                               "TerrainObject.42.Biome.u", "TerrainObject.42.Biome.v"}));
    // Categories are numbered by first appearance in the XML, where b precedes a. Numbering them
    // in table order would start with a and put "deep" first.
    EXPECT_EQ(table.categories, (std::vector<std::string>{"warm", "deep", "edge"}));
    // The repeated "warm" stays in b's list as a second 0, though the shared category list holds
    // the name once.
    EXPECT_EQ(table.biomes[1].categories, (std::vector<uint64_t>{0, 1, 0}));
    EXPECT_EQ(table.biomes[3].categories, (std::vector<uint64_t>{2}));
    EXPECT_NE(table.biomes[1].heightFormula, nullptr) << "biome and category names resolve in the formula";

    // a (0) -> c (2): the first transition for the pair wins, clamped; b (1) -> c; c (2) -> any and u (4).
    ASSERT_EQ(table.transitions.size(), 4u);
    // Keys are table indices of the From biome. The transition asks for size 20 and priority 1000,
    // which are cut to 8 and 255, and its biome is 3, the index of t. The later a to c transition
    // with size 3 changes nothing.
    const auto& fromA = table.transitions.at(0);
    EXPECT_EQ(fromA.to.at(2).Size, 8);
    EXPECT_EQ(fromA.to.at(2).Priority, 255);
    EXPECT_EQ(fromA.to.at(2).biome, 3);
    EXPECT_EQ(fromA.largestSize, 8);
    EXPECT_EQ(table.transitions.at(1).to.count(2), 1u);
    const auto& fromC = table.transitions.at(2);
    EXPECT_EQ(fromC.to.size(), 2u);
    // This transition gives no Size, so 1 is used. In the "zz,u" target list the unknown zz is
    // dropped and u still counts.
    EXPECT_EQ(fromC.to.at(Table::kAnyBiome).Size, 1);
    EXPECT_EQ(fromC.to.count(4), 1u);
    EXPECT_EQ(fromC.largestSize, 1);
    EXPECT_EQ(table.transitions.at(5).to.count(Table::kAnyBiome), 1u) << "an empty To means any biome";

    const Biome_t& b = landscape->biomes.at("b")->GetFullBiome();
    ASSERT_EQ(b.NoiseLayers.size(), 2u);
    // Octaves are capped at 4, and the stored wavelength is the given one halved once per octave
    // after the first: 8 / 2^3 = 1 here, and 64 / 2 = 32 for the second layer.
    EXPECT_EQ(b.NoiseLayers[0].Octaves, 4u);
    EXPECT_EQ(b.NoiseLayers[0].WaveLength, 1u);
    EXPECT_EQ(b.NoiseLayers[1].Octaves, 2u);
    EXPECT_EQ(b.NoiseLayers[1].WaveLength, 32u);
    EXPECT_EQ(b.NoiseLayers[1].Type, BiomeNoiseLayer::kTypeCellular);
    // The entry without an ID and the one with probability 0 are dropped before the rest are
    // scaled to a sum of 1: 1 / (1 + 3) = 0.25 and 3 / 4 = 0.75.
    ASSERT_EQ(b.PointsOfInterest.size(), 2u);
    EXPECT_EQ(b.PointsOfInterest[0].Probability, 0.25);
    EXPECT_EQ(b.PointsOfInterest[1].Probability, 0.75);
    EXPECT_EQ(b.PointsOfInterest[0].Area, uint32_t(BiomePointOfInterest::OnShore));
    EXPECT_EQ(b.PointsOfInterest[0].MinHeight, -5);
    EXPECT_FALSE(b.AllowPlayerSpawning);
    EXPECT_EQ(b.TemperatureCentre, 100000u);
    EXPECT_EQ(b.MaxHeight, 0);

    for (const char* name : {"a", "b", "t"}) {
        const auto registered = FindTerrainObjectTypeByName(std::string("TerrainObject.42.Biome.") + name);
        ASSERT_NE(registered, nullptr) << name;
        // Compares addresses: the registry must hand out the very biome object the landscape
        // holds, not an equal copy.
        EXPECT_EQ(registered.get(), landscape->biomes.at(name).get());
    }
}

TEST_F(UndergroundLandscapes, RefusedDefinitions) {
    LogWatch log(LOGFILE_INITIALIZATION);
    Load(R"(<o ID="1" Type="undergroundLandscape">)" + Biome("a") + R"(</o>
        <o ID="2" Type="undergroundLandscape">)" + Biome("a") + R"(<biomes><x Name="b"/></biomes></o>
        <o ID="3" Type="undergroundLandscape">)" + Biome("a") + R"(<biomes><x Name="a"/></biomes><diameter Min="10"/></o>
        <o ID="4" Type="undergroundLandscape">)" + Biome("a", R"(<noise WaveLength="0"/>)") +
         R"(<biomes><x Name="a"/></biomes></o>
        <o ID="5" Type="undergroundLandscape">)" + Biome("a") + R"(<biomes><x Name="a"/></biomes>
            <diameter Min="11" Max="11"/></o>
        <o ID="6" Type="undergroundLandscape">)" + Biome("a") + R"(<biomes><x Name="a"/></biomes>
            <diameter Min="100" Max="1025"/></o>
        <o ID="7" Type="undergroundLandscape">)" + Biome("a") + R"(<biomes><x Name="a"/></biomes>
            <diameter Min="100" Max="1024"/></o>)");
    // 1 lists no biomes, 2 lists only an undefined one, 3 has a diameter Min of 10, 4 loses its
    // only biome to the zero wavelength, and 6 exceeds the largest diameter by one.
    for (uint64_t refused : {1, 2, 3, 4, 6}) EXPECT_EQ(generator.Find(refused), nullptr) << refused;
    EXPECT_NE(Get<TerrainObjectUndergroundLandscape>(5), nullptr);
    EXPECT_NE(Get<TerrainObjectUndergroundLandscape>(7), nullptr) << "a side of 2048 cells is the largest";
    const std::string lines = log.Lines();
    EXPECT_NE(lines.find("[WARNING]: Terrain object ID=4: Biome \"a\" has a noise with a WaveLength of 0.\n"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("[WARNING]: Terrain object ID=6: diameter Max 1025 is above the largest underground "
                         "landscape (1024); the definition is refused.\n"),
              std::string::npos) << lines;
    // Exactly two lines means that 1, 2 and 3 are refused without a warning in this log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

} // namespace
