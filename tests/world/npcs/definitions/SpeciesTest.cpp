/*
 * Loads species from characters.xml text and checks the parsed fields, the biome spawn tables they
 * fill, the planet type rule for playable species, and the packing of model variations into 128
 * bits. The fixture supplies the abilities, loot, biomes and planet types that must exist before a
 * load. Biome names unknown at that time are left to functions in `deferred`, which run once the
 * terrain objects' biomes are available. Loaded species stay in a shared registry, so the tests
 * look them up by id after the load.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "items/Item.h"
#include "terrain/VoxelModel.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/definitions/ModelVariationReader.h"

namespace {

using Spawn_t = BiomeBase_t::SpeciesSpawn_t;

// Holds what a species load reads and writes. The biome and planet tables are passed to
// Species::Initialize by reference and written into, so they have to live as long as the species
// and the deferred functions that use them.
class Species_f : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data.LoadAbilities(kDefinitionTestAbilities));
        ASSERT_TRUE(data.LoadLootTables(R"(<table ID="Pelts"><item ID="41"/></table>)"));
        for (const char* name : {"Meadow", "Marsh"}) {
            // Piecewise construction builds the biome inside the map from its name alone, without
            // copying or moving a finished one in.
            auto& biome = biomes.biomes.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                                std::forward_as_tuple(name)).first->second;
            // Indexing creates the variant. The numbers 0 and 2 leave a gap, so code that counts
            // variants instead of walking the map would miss one.
            biome.versions[0];
            biome.versions[2];
        }
        // Type 5 weighs 0.6 in the first generation but only 0.0004 in the latest.
        planets.PlanetTypeTable[{0, 0}][5];
        planets.PlanetTypeTable[{0, 0}][6];
        planets.PlanetTypeTable[{1, 0}][7];
        // Summed over the latest generation, types 5 and 6 together reach only 0.0004, below the
        // 0.001 a playable species needs, while type 7 alone reaches 0.9996. In the first
        // generation 5 and 6 would reach 1.0, so a sum over the wrong generation shows up in the
        // tests.
        planets.PlanetTypeWeights[{0, 0, 0}] = {{5, 0.6}, {6, 0.4}};
        planets.PlanetTypeWeights[{1, 0, 0}] = {{5, 0.0004}};
        planets.PlanetTypeWeights[{1, 1, 0}] = {{7, 0.9996}};
    }
    // Writes the body as the whole characters.xml and reads it, returning the loader's own result.
    // Species of an earlier call are not cleared here, so a test that loads repeatedly calls
    // Species::ClearAll itself.
    bool Load(const std::string& body) {
        data.Put("characters.xml", "<characters>" + body + "</characters>");
        return Species::Initialize(deferred, data.Folder(), biomes, planets);
    }
    const Biome_t& Variant(const char* name, uint32_t version) { return biomes.biomes.at(name).versions.at(version); }
    // The downcast is valid only for an NPC species, which is why the kind is checked first. The
    // reference outlives the local pointer because the registry keeps the species, so it must not
    // be used after Species::ClearAll.
    static const NpcSpecies& Npc(uint64_t id) {
        SharedPointer<const Species> species = Species::GetSpecies(id);
        EXPECT_TRUE(species && species->IsNpcSpecies()) << id;
        return static_cast<const NpcSpecies&>(*species);
    }
    static const PlayableSpecies& Playable(uint64_t id) {
        SharedPointer<const Species> species = Species::GetSpecies(id);
        EXPECT_TRUE(species && !species->IsNpcSpecies()) << id;
        return static_cast<const PlayableSpecies&>(*species);
    }

    DefinitionData_f data;
    BiomeTable biomes;
    PlanetTypeTables planets;
    // Gets one function for each species that named an unknown biome. The tests run these
    // themselves, after they have set up the terrain objects' biomes.
    std::vector<std::function<void()>> deferred;
};

TEST_F(Species_f, NpcSpeciesAttributesAndChildren) {
    LogWatch log(LOGFILE_INITIALIZATION);
    // XML attributes may repeat here and the reader walks them all: ID="7" ID="8" adds two buffs.
    // For a repeated lua attribute the first value stays, so Pack is "north".
    ASSERT_TRUE(Load(R"(
      <npc ID="3" Name="Marsh wolf" FileName="wolf.3dmodexp" FactionID="4" Scale="1.5" AI="0x21" Attitude="Hostile">
        <variations SlotName="Fur" Bits="2"><v ID="1"/></variations>
        <buff ID="7" ID="8"/><buff ID="7"/>
        <followerLimit Name="Pup" Count="3"/><immunity Fear="1"/>
        <npcAbilities GetPhase="Wolves::Phase"><ability Name="Claw"/><ability Name="Pounce"/></npcAbilities>
        <luaAttributes Pack="north" Pack="south" Den="2"/>
        <loot><lootTable ID="Pelts"><n Num="1" Probability="0.5"/></lootTable></loot>
      </npc>
      <npc ID="4" Attitude="hostile" Movement=" Flying | Walking " Spawn="Liquid|Air|Sky"/>
      <npc ID="5" Attitude="Friendly" Movement="flying" Spawn=""/>
      <npc ID="6"/>
      <npc ID="3" Name="Second"/>
      <npc Name="No id"/>
      <monster ID="9"/>)"));
    const NpcSpecies& wolf = Npc(3);
    EXPECT_EQ(wolf.name, "Marsh wolf") << "the first species of an id wins";
    EXPECT_EQ(wolf.fileName, "wolf.3dmodexp");
    EXPECT_EQ(wolf.scale, 1.5f);
    EXPECT_EQ(wolf.aiID, 0x21u);
    EXPECT_EQ(wolf.GetAttitude(), 2);
    ASSERT_EQ(wolf.modelVariations.size(), 1u);
    EXPECT_EQ(wolf.buffs, (std::unordered_set<uint64_t>{7, 8}));
    EXPECT_EQ(wolf.followerLimits, (std::map<std::string, uint64_t>{{"Pup", 3}}));
    EXPECT_EQ(wolf.immunity, 4u);
    EXPECT_EQ(wolf.getPhase, "Wolves::Phase");
    ASSERT_EQ(wolf.npcAbilities.size(), 1u);
    EXPECT_EQ(wolf.luaAttributes, (std::unordered_map<std::string, std::string>{{"Pack", "north"}, {"Den", "2"}}));
    ASSERT_EQ(wolf.loot.size(), 1u);
    // The whole log is compared, so the line for "Pounce" is the only one. The second species with
    // ID 3, the one without an ID and the monster element are passed over without a message.
    EXPECT_EQ(log.Lines(), "[WARNING]: Species ID=3: Cannot find ability \"Pounce\".\n");

    struct Case {
        uint64_t id;
        int32_t attitude;
        uint32_t movement;
        uint32_t spawn;
    };
    // Names are matched with their case: "hostile" is unknown and gives the default 1, and
    // "flying" gives no movement bit. Spaces around the bar don't matter, so " Flying | Walking "
    // gives 5. An empty Spawn means 0, while a missing one means the default 0x10. Species 6 shows
    // the defaults alone.
    const Case cases[] = {{4, 1, 5, 0x60}, {5, 0, 0, 0}, {6, 1, 3, 0x10}};
    for (const Case& c : cases) {
        EXPECT_EQ(Npc(c.id).GetAttitude(), c.attitude) << c.id;
        EXPECT_EQ(Npc(c.id).GetMovementFlags(), c.movement) << c.id;
        EXPECT_EQ(Npc(c.id).GetSpawnFlags(), c.spawn) << c.id;
    }
    EXPECT_FALSE(Species::GetSpecies(9)) << "only npc and playableSpecies elements count";
    EXPECT_FALSE(Species::GetSpecies(77));
}

TEST_F(Species_f, HabitatsEnterTheBiomeSpawnTables) {
    // The key of an entry is the biome name with the underground flag, so the "Boss" line repeats
    // the first key and is ignored, while the underground line gets an entry of its own.
    // Probability -1 is raised to 0, and the unknown strength "Giant" becomes 0.
    ASSERT_TRUE(Load(R"(
      <npc ID="3"><habitat>
        <biome Name="Meadow" Strength="Weak" Probability="-1" Density="0.5" Health="0" MinHeight="-20" MaxHeight="90"
               MaxGradient="7"/>
        <biome Name="Meadow" Strength="Boss"/>
        <biome Name="Meadow" Underground="1" Herd="1" Strength="Elite"/>
        <biome Name="Marsh" Herd="yes" Strength="Giant"/>
      </habitat></npc>)"));
    EXPECT_TRUE(deferred.empty()) << "every biome was known";
    // A habitat names a biome and not a variant, so the same entry must appear in each variant the
    // biome has.
    for (uint32_t version : {0u, 2u}) {
        const Biome_t& meadow = Variant("Meadow", version);
        ASSERT_EQ(meadow.SurfaceSpecies.size(), 1u) << "one entry per name and underground flag";
        const Spawn_t& weak = meadow.SurfaceSpecies[0];
        EXPECT_EQ(weak.speciesId, 3u);
        EXPECT_EQ(weak.strength, 12u);
        EXPECT_EQ(weak.probability, 0.0);
        EXPECT_EQ(weak.density, 0.5);
        EXPECT_EQ(weak.health, 0.0);
        EXPECT_EQ(weak.minHeight, -20);
        EXPECT_EQ(weak.maxHeight, 90);
        EXPECT_EQ(weak.maxGradient, 7u);
        ASSERT_EQ(meadow.UndergroundHerdSpecies.size(), 1u);
        EXPECT_EQ(meadow.UndergroundHerdSpecies[0].strength, 4u);
        const Spawn_t& herd = Variant("Marsh", version).SurfaceHerdSpecies.at(0);
        // Marsh sets only Herd and Strength, so the values from here on are the defaults: full
        // probability and no limit on height or gradient.
        EXPECT_EQ(herd.strength, 0u);
        EXPECT_EQ(herd.probability, 1.0);
        EXPECT_EQ(herd.minHeight, INT32_MIN);
        EXPECT_EQ(herd.maxHeight, INT32_MAX);
        EXPECT_EQ(herd.maxGradient, UINT32_MAX);
    }
}

TEST_F(Species_f, DeferredChecksUseTheTerrainObjectBiomes) {
    BiomeBase_t island;
    Biome_t landscape;
    // Meadow is known and entered at once, for species 4 as well, so only species 3 needs a check.
    // Both Isle lines survive because they differ in the underground flag.
    ASSERT_TRUE(Load(R"(
      <npc ID="3"><habitat>
        <biome Name="Meadow"/>
        <biome Name="TerrainObject.Isle.Biome" Underground="1"/>
        <biome Name="TerrainObject.Isle.Biome"/>
        <biome Name="Caverns" Underground="1" Herd="1"/>
        <biome Name="Nowhere"/>
        <biome Name="Caverns"/>
      </habitat></npc>
      <npc ID="4"><habitat><biome Name="Meadow"/></habitat></npc>)"));
    ASSERT_EQ(deferred.size(), 1u) << "one check for the species with unknown biomes";
    // Set only after the load, which shows that the deferred function looks the names up when it
    // runs. The island is a plain BiomeBase_t without underground tables, while the landscape is a
    // Biome_t that has them.
    data.objects.biomes = {{"TerrainObject.Isle.Biome", &island}, {"Caverns", &landscape}};
    LogWatch log(LOGFILE_INITIALIZATION);
    // The names are handled in file order: the underground Isle entry is warned about and skipped,
    // the surface one is entered, then Caverns underground. "Nowhere" ends the run, so the last
    // Caverns line never reaches the surface table.
    deferred[0]();
    EXPECT_EQ(island.SurfaceSpecies.size(), 1u);
    EXPECT_EQ(landscape.UndergroundHerdSpecies.size(), 1u);
    EXPECT_TRUE(landscape.SurfaceSpecies.empty()) << "the check stops at the first unknown name";
    EXPECT_EQ(log.Lines(), "[WARNING]: Species ID=3: Biome \"TerrainObject.Isle.Biome\" does not support underground "
                           "species.\n"
                           "[WARNING]: Species ID=3: Cannot find biome \"Nowhere\".\n");
}

TEST_F(Species_f, PlayableSpeciesAndTheirPlanetTypes) {
    LogWatch log(LOGFILE_INITIALIZATION);
    // Type 7 carries enough probability for both species to load. Of the vehicles only 30 is kept:
    // 31 repeats the spawn point, 32 has none and the last has no ID.
    ASSERT_TRUE(Load(R"(
      <playableSpecies ID="1" Name="Settler" FactionID="3" AI="9" Attitude="Hostile" Movement="Flying">
        <habitat><planetType ID="7" ID="5"/><planetType ID="7"/><planetType ID="99"/></habitat>
        <spaceship ID="101" ID="100" ID="101"/>
        <vehicle ID="30" InitialSpawnPointName="Garage"/><vehicle ID="31" InitialSpawnPointName="Garage"/>
        <vehicle ID="32"/><vehicle InitialSpawnPointName="Dock"/>
        <ability Name="Claw" MinLevel="300" AutoFill="1"/><ability Name="Howl" AutoLearn="0"/><ability Name="Nope"/>
        <followerLimit Name="Drone"/>
      </playableSpecies>
      <playableSpecies ID="2" FactionID="3"><habitat><planetType ID="7"/></habitat></playableSpecies>)"));
    const PlayableSpecies& settler = Playable(1);
    // A playable species ignores the Attitude and Movement attributes: "Hostile" would give an NPC
    // species 2, but the answer here is 0, and movement keeps the default 3.
    EXPECT_EQ(settler.GetAttitude(), 0);
    EXPECT_EQ(settler.GetMovementFlags(), 3u);
    EXPECT_EQ(settler.GetSpawnFlags(), 0x10u);
    EXPECT_EQ(settler.aiID, 9u);
    EXPECT_EQ(settler.planetTypes, (std::unordered_set<uint64_t>{5, 7}));
    EXPECT_EQ(settler.spaceships, (std::vector<uint64_t>{101, 100})) << "in the list's order, each once";
    EXPECT_EQ(settler.vehicles, (std::unordered_map<std::string, uint64_t>{{"Garage", 30}}));
    ASSERT_EQ(settler.abilities.size(), 2u);
    EXPECT_EQ(settler.abilities[0].abilityId, 11u);
    // The level is cut and not clamped: 300 - 256 = 44.
    EXPECT_EQ(settler.abilities[0].minLevel, 44) << "300 keeps 8 bits";
    EXPECT_TRUE(settler.abilities[0].autoFill && settler.abilities[0].alwaysKnown);
    // AutoLearn counts as set when it is missing, as for Claw, so only an explicit 0 turns it off.
    EXPECT_FALSE(settler.abilities[1].alwaysKnown);
    EXPECT_EQ(log.Lines(), "[WARNING]: Species ID=1: Cannot find planet type \"99\".\n");

    // The answers the players read.
    EXPECT_EQ(Species::GetPlayableAbilities(1).size(), 2u);
    EXPECT_TRUE(Species::GetPlayableAbilities(77).empty());
    // A follower limit without a Count is 1, and a name the species doesn't have answers 0.
    EXPECT_EQ(Species::GetAttribute(1, "Drone"), 1u);
    EXPECT_EQ(Species::GetAttribute(1, "Wolf"), 0u);
    EXPECT_EQ(Species::GetPlayableFactionId(1), 3u);
    // An unknown species gives nullopt, so callers can tell it from a species whose faction id is
    // 0.
    EXPECT_EQ(Species::GetPlayableFactionId(77), std::nullopt);
    const auto& factions = Species::GetPlayableByFaction();
    ASSERT_EQ(factions.at(3).size(), 2u);
    EXPECT_EQ(factions.at(3)[0]->ID, 1u);
    EXPECT_EQ(factions.at(3)[1]->ID, 2u);
}

TEST_F(Species_f, TooLittlePlanetTypeProbabilityEndsTheReading) {
    // The three bodies fall below the limit in different ways: types whose latest weights add up
    // to 0.0004, no habitat at all, and an unknown planet type that adds nothing.
    const struct {
        const char* body;
    } cases[] = {
        {R"(<playableSpecies ID="1"><habitat><planetType ID="5"/><planetType ID="6"/></habitat></playableSpecies>)"},
        {R"(<playableSpecies ID="1"/>)"},
        {R"(<playableSpecies ID="1"><habitat><planetType ID="99"/></habitat></playableSpecies>)"},
    };
    for (const auto& c : cases) {
        // Species 8 stays registered after a failed load, so without this the later rounds would
        // find the one from the round before.
        Species::ClearAll();
        LogWatch startup(LOGFILE_STARTUP);
        EXPECT_FALSE(Load(std::string(R"(<npc ID="8"/>)") + c.body + R"(<npc ID="9"/>)")) << c.body;
        EXPECT_EQ(startup.Lines(), "[ERROR]: Species ID=1: The sum of the probabilities of the planet types on which "
                                   "this species can spawn must be at least 0.001.\n");
        EXPECT_TRUE(Species::GetSpecies(8)) << "species read before stay";
        EXPECT_FALSE(Species::GetSpecies(1));
        EXPECT_FALSE(Species::GetSpecies(9)) << "the rest of the file is not read";
    }
    Species::ClearAll();
    EXPECT_FALSE(Species::Initialize(deferred, data.Folder() + "missing/", biomes, planets));
}

TEST_F(Species_f, RandomModelVariationsFillTheirSlots) {
    // Slots are packed from bit 0 in file order: Fur takes bits 0 to 2, Eyes 3 to 7, Size 8 to 11
    // and Tail 12 to 13. With Fur 6 and Eyes 1 the value is 6 + (1 << 3) = 14.
    ASSERT_TRUE(Load(R"(
      <npc ID="3">
        <variations SlotName="Fur" Bits="3"><v ID="2"/><v ID="6"/></variations>
        <variations SlotName="Eyes" Bits="5"><v ID="1"/></variations>
        <variations SlotName="Size" Bits="4" Value="3"><v ID="9"/></variations>
        <variations SlotName="Tail" Bits="2"/>
      </npc>
      <npc ID="4">
        <variations Bits="64"><v ID="0xFFFFFFFFFFFFFFFF"/></variations>
        <variations Bits="60"><v ID="0xFFFFFFFFFFFFFFF"/></variations>
        <variations Bits="8"><v ID="0xAB"/></variations>
      </npc>)"));
    std::set<uint64_t> furs;
    // Seeds start at 1 because a zero state would stay zero in an xorshift generator. Several
    // seeds are needed for both fur values to turn up.
    for (uint64_t seed = 1; seed <= 32; ++seed) {
        XOrShift_RNG_64 rng(seed * 0x9E3779B97F4A7C15);
        const uint64_t before = rng.GetState();
        ModelVariationValue value = GetRandomModelVariation(*Species::GetSpecies(3), rng);
        EXPECT_EQ(value.high, 0u);
        const uint64_t fur = value.low & 7;
        EXPECT_TRUE(fur == 2 || fur == 6) << fur;
        furs.insert(fur);
        EXPECT_EQ((value.low >> 3) & 31, 1u);
        EXPECT_EQ(value.low >> 8, 0u) << "a slot with a formula and a slot without values stay 0";
        // Replays the expected draws from the same state. Eyes has one value and still costs a
        // draw, so skipping it would shift everything drawn later from the same generator.
        XOrShift_RNG_64 twoDraws(before);
        UniformIntInRange(twoDraws, 0, 1);
        UniformIntInRange(twoDraws, 0, 0);
        EXPECT_EQ(rng.GetState(), twoDraws.GetState()) << "one draw per slot with values";
    }
    EXPECT_EQ(furs, (std::set<uint64_t>{2, 6}));

    // 64 + 60 + 8 bits: the last slot would end past bit 128 and is left out.
    XOrShift_RNG_64 rng(5);
    ModelVariationValue wide = GetRandomModelVariation(*Species::GetSpecies(4), rng);
    EXPECT_EQ(wide.low, ~uint64_t(0));
    // The second slot fills 60 bits, which leaves the top four clear. If the last slot were cut to
    // fit instead of left out, the low half of 0xAB would show there as 0xB.
    EXPECT_EQ(wide.high, 0x0FFFFFFFFFFFFFFFu);
}

TEST_F(Species_f, SpawnVariationComesFromTheSpawnElement) {
    data.Put("wolf.3dmodexp", SmallestSpeciesModel());
    ASSERT_TRUE(Load(R"(
      <npc ID="3" FileName="no-such-model.3dmodexp">
        <variations SlotName="Fur" Bits="3"><v ID="2"/></variations>
        <variations SlotName="Eyes" Bits="5"/>
      </npc>
      <npc ID="4" FileName="wolf.3dmodexp"><variations SlotName="Eyes" Bits="5"/></npc>
      <npc ID="5" FileName="../wolf.3dmodexp"/>)"));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<npcSpawn NpcID="3" Eyes="5">
        <variation Name="Eyes" Value="0x13"/><variation Name="Other" Value="5"/></npcSpawn>)"));
    // Eyes starts at bit 3, after Fur, so 0x13 becomes 0x98 and the 5-bit mask 31 becomes 0xF8.
    // The mask marks only the slots the element sets, so Fur stays out of it. "Other" matches no
    // slot and adds nothing.
    const auto [value, mask] = ReadModelVariation(document.first_child(), 3);
    EXPECT_EQ(value, (ModelVariationValue{0, 0x13u << 3})) << "an attribute named like a slot is no variation";
    EXPECT_EQ(mask, (ModelVariationValue{0, 31u << 3}));
    EXPECT_EQ(ReadModelVariation(document.first_child(), 77), (std::pair<ModelVariationValue, ModelVariationValue>{}))
        << "no species: nothing is read";
    SpeciesSpawnVariations source;
    // Filled with 9s so that a failed call that wrote anything, even zeros, would be noticed.
    std::array<uint64_t, 4> out{9, 9, 9, 9};
    EXPECT_FALSE(source.ComputeSpawnVariation(3, document.first_child(), out)) << "its model cannot be loaded";
    EXPECT_FALSE(source.ComputeSpawnVariation(77, document.first_child(), out)) << "no such species";
    EXPECT_EQ(out, (std::array<uint64_t, 4>{9, 9, 9, 9}));
    ASSERT_TRUE(source.ComputeSpawnVariation(4, document.first_child(), out));
    // The order is value high, value low, mask high, mask low. Eyes is the first slot of species
    // 4, so nothing is shifted.
    EXPECT_EQ(out, (std::array<uint64_t, 4>{0, 0x13, 0, 31}));

    EXPECT_TRUE(Species::GetSpecies(4)->GetModel());
    EXPECT_FALSE(Species::GetSpecies(5)->GetModel()) << "a model file outside the game data is refused";

    // A model item's spawns take their variation through the installed source.
    const ScopedHost<SpawnVariationHost> installed(source);
    ItemManager::Reset();
    data.Put("items.xml", R"(<Items><item Name="Den" ID="5" Type="model">
        <npcSpawn NpcID="4"><variation Name="Eyes" Value="7"/></npcSpawn>
        <npcSpawn NpcID="3"><variation Name="Eyes" Value="7"/></npcSpawn></item></Items>)");
    // The source has to be installed before the items are read, since that is how the loader gets
    // each spawn's variation.
    ItemManager::Initialize1(data.Folder());
    ItemManager::FinishInitialization();
    SharedPointer<const Item> den = ItemManager::GetItem(5);
    ASSERT_TRUE(den && den->GetType() == Item::TypeModel);
    // The cast is valid because the type was checked to be TypeModel just above.
    const auto& spawns = static_cast<const ItemModel&>(*den).npcSpawns;
    ASSERT_EQ(spawns.size(), 2u);
    EXPECT_EQ(spawns[0].variation, (std::array<uint64_t, 4>{0, 7, 0, 31}));
    // The mask is 0 as well, so this spawn sets no slot, although its element names one the
    // species has.
    EXPECT_EQ(spawns[1].variation, (std::array<uint64_t, 4>{})) << "a species whose model cannot load keeps 0";
}

} // namespace
