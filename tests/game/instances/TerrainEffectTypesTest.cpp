/*
 * Feeds XML to the terrain effect loader and checks the types that come out, from small snippets
 * up to the sample data file. ReadText returns types in document order and leaves out elements it
 * refuses, so the tests pick a type by its place in the result and notice a refusal by a shorter
 * list. Registering is a separate step, in which the first type of an id stays. The buffs are
 * initialised before the tests run, because damage elements refer to buffs by name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <pugixml.hpp>
#include <string>

#include "game/instances/TerrainEffectKinds.h"
#include "game/instances/TerrainEffectTypeLoader.h"
#include "rules/AbilityDamage.h"
#include "rules/Buff.h"
#include "rules/PositioningRules.h"

namespace {

using Types = std::vector<SharedPointer<TerrainEffectType>>;

class TerrainEffectTypes_f : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Buff::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/")); }
    static Types Read(const std::string& elements) {
        return TerrainEffectTypeLoader::ReadText("<terrainEffects>" + elements + "</terrainEffects>");
    }
    static SharedPointer<TerrainEffectType> One(const std::string& element) {
        Types types = Read(element);
        EXPECT_EQ(types.size(), 1u) << element;
        // Gives an empty pointer when nothing was loaded, as front() of an empty vector is
        // undefined. Callers stop on it with ASSERT_TRUE.
        return types.empty() ? SharedPointer<TerrainEffectType>() : types.front();
    }
};

TEST_F(TerrainEffectTypes_f, EachKindWithItsDefaults) {
    // Eight elements go in and five types come out, so types[0] to types[4] carry the IDs 1 to 5.
    // A DamageOnce without entries is dropped, whereas a Damage without entries does load, as the
    // next test shows.
    Types types = Read(R"(
        <effect ID="1" Type="Wind" Duration="5000"><direction>1,2,3</direction><direction>0,4,1</direction></effect>
        <effect ID="2" Type="Portal" Timed="1" Duration="9"/>
        <effect ID="3" Type="Damage" Timed="yes"><damage Amount="5" Time="3000"/></effect>
        <effect ID="4" Type="DamageOnce"><damage Amount="5"/></effect>
        <effect ID="5" Size="2,3" Round="T" Angle="90" DespawnAfterCombat="0" LuaHandleCharacter="OnStep">
          <spawnObject ID="0x10" Name="wall" Delay="700" Centered="0" ReplaceSolids="0"/></effect>
        <effect Type="Wind"/>
        <effect/>
        <effect ID="6" Type="DamageOnce"/>)");
    ASSERT_EQ(types.size(), 5u) << "no ID, no attribute, and a DamageOnce without entries are skipped";
    const TerrainEffectType& wind = *types[0];
    EXPECT_EQ(wind.direction, (VECTOR3<double>{0, 4, 1})) << "the last direction wins";
    EXPECT_EQ(wind.duration, 5000);
    EXPECT_TRUE(wind.characterHandler);
    // Wind acts on characters alone and leaves tick empty, so whoever ticks effects has to expect
    // that.
    EXPECT_FALSE(wind.tick);
    const TerrainEffectType& portal = *types[1];
    // The element sets both Timed and Duration, and both are ignored; -1 stands for no end.
    EXPECT_FALSE(portal.timed) << "a portal is never timed";
    EXPECT_EQ(portal.duration, -1);
    EXPECT_EQ(portal.direction, (VECTOR3<double>{0, 0, 0}));
    const TerrainEffectType& damage = *types[2];
    EXPECT_TRUE(damage.timed);
    EXPECT_EQ(damage.duration, 3250) << "last entry + 250";
    EXPECT_TRUE(damage.characterHandler && damage.tick && damage.storageFactory);
    // The cast shows which kind's storage the factory makes, as Damage and DamageOnce each have
    // their own.
    EXPECT_TRUE(dynamic_cast<TerrainEffectKinds::DamageStorage*>(damage.storageFactory().get()));
    EXPECT_EQ(damage.direction, (VECTOR3<double>{0, 1, 0}));
    EXPECT_EQ(types[3]->duration, -1) << "one entry: no end without EndAfterLastDamage";
    EXPECT_TRUE(dynamic_cast<TerrainEffectKinds::DamageOnceStorage*>(types[3]->storageFactory().get()));
    const TerrainEffectType& plain = *types[4];
    EXPECT_EQ(plain.size, (VECTOR3<double>{2, 3, 0})) << "missing parts read 0";
    EXPECT_TRUE(plain.round);
    // Degrees in the file, radians in the type: 90 becomes pi / 2.
    EXPECT_NEAR(plain.angle, 1.5707963, 1e-6);
    EXPECT_FALSE(plain.despawnAfterCombat);
    EXPECT_EQ(plain.luaHandler, "OnStep");
    // Without a Type attribute there is no handler, but the element still loads with its size,
    // script handler and spawned object.
    EXPECT_FALSE(plain.characterHandler);
    EXPECT_EQ(plain.duration, -1);
    ASSERT_EQ(plain.spawnObjects.size(), 1u);
    const TerrainEffectType::SpawnObject_t& spawn = plain.spawnObjects[0];
    // The ID may be hexadecimal: 0x10 is 16.
    EXPECT_EQ(spawn.objectId, 16u);
    EXPECT_EQ(spawn.name, "wall");
    EXPECT_EQ(spawn.delay, 700u);
    EXPECT_FALSE(spawn.centred);
    // Attribute and flag run opposite ways: a ReplaceSolids of 0 sets kKeepSolids.
    EXPECT_EQ(spawn.flags, TerrainEffectType::SpawnObject_t::kKeepSolids);
    EXPECT_TRUE(types[0]->despawnAfterCombat) << "the default";
}

TEST_F(TerrainEffectTypes_f, DamageTimesEqualOffsetsAndDurations) {
    // The table itself is read back by the kinds' tests; its times show in the duration.
    struct Case {
        const char* what;
        const char* element;
        int64_t duration;
    };
    // A duration is the last entry's time plus 250. Repeat counts the entries after the first, so
    // the series runs 1000, 1200, 1400 and gives 1400 + 250 = 1650; an empty table counts from 0.
    // DamageOnce ends by default with two entries but not with one, and EndAfterLastDamage
    // overrides both.
    for (const Case& c : std::initializer_list<Case>{
             {"Times then a series", R"(<effect ID="1" Type="Damage"><damage Times="0,500" Time="1000" Interval="200" Repeat="2"/></effect>)", 1650},
             {"empty table", R"(<effect ID="1" Type="Damage"/>)", 250},
             {"DamageOnce of two entries ends after the last", R"(<effect ID="1" Type="DamageOnce"><damage Times="0,800"/></effect>)", 1050},
             {"DamageOnce of one entry told to end", R"(<effect ID="1" Type="DamageOnce" EndAfterLastDamage="1"><damage Time="300"/></effect>)", 550},
             {"DamageOnce of two entries told not to end", R"(<effect ID="1" Type="DamageOnce" EndAfterLastDamage="0"><damage Times="0,800"/></effect>)", -1},
         }) {
        SharedPointer<TerrainEffectType> type = One(c.element);
        ASSERT_TRUE(type) << c.what;
        EXPECT_EQ(type->duration, c.duration) << c.what;
    }
    SharedPointer<TerrainEffectType> zones = One(R"(<effect ID="2" Type="Damage">
        <movingDamageZone Radius="2.5" Speed="4" Movement="Other"/><movingDamageZone/>
        <particleEffect><position Name="a" Type="Model"/><position Name="b" Type="Sound"/><position Name="c"/></particleEffect>
        <ai><moveOut/></ai></effect>)");
    ASSERT_TRUE(zones);
    ASSERT_EQ(zones->movingDamageZones.size(), 2u);
    EXPECT_EQ(zones->movingDamageZones[0].radius, 2.5);
    EXPECT_EQ(zones->movingDamageZones[0].speed, 4);
    EXPECT_EQ(zones->movingDamageZones[0].movement, TerrainEffectType::kFollowCharacter) << "every word follows";
    // The second zone has no attributes and so shows the defaults.
    EXPECT_EQ(zones->movingDamageZones[1].radius, 1.0);
    EXPECT_EQ(zones->movingDamageZones[1].speed, 2.0);
    // `b` is a Sound and `c` has no Type; neither is kept.
    ASSERT_EQ(zones->modelPositions.size(), 1u) << "only Model positions";
    EXPECT_EQ(zones->modelPositions[0].name, "a");
    EXPECT_EQ(zones->positioning->hostile.mode, PositioningRule_t::MoveOut);
}

TEST_F(TerrainEffectTypes_f, FaultyDamageElementsRefuseTheirType) {
    // One bad damage element drops the whole type, not just its entry. The cases cover unknown
    // buff names, also inside a conditional, series with an interval of 0 or less, and large
    // repeats, such as 1000 steps of 100000000 ms, which would reach 10^11 ms.
    for (const char* element : {
             R"(<effect ID="7" Type="Damage"><damage Buff="No Such Buff"/></effect>)",
             R"(<effect ID="7" Type="Damage"><damage SelfBuff="No Such Buff"/></effect>)",
             R"(<effect ID="7" Type="Damage"><damage Interval="0" Repeat="2"/></effect>)",
             R"(<effect ID="7" Type="Damage"><damage Interval="-100" Repeat="2"/></effect>)",
             R"(<effect ID="7" Type="DamageOnce"><damage Repeat="65536"/></effect>)",
             R"(<effect ID="7" Type="Damage"><damage Interval="100000000" Repeat="1000"/></effect>)",
             R"(<effect ID="7" Type="Damage"><damage Repeat="5000"/></effect>)",
             R"(<effect ID="7" Type="Damage"><damage><conditionalDamage Buff="No Such Buff"/></damage></effect>)",
         })
        EXPECT_TRUE(Read(element).empty()) << element;
    // The same attributes with known buffs load, so the refusals above come from the names.
    EXPECT_EQ(Read(R"(<effect ID="8" Type="Damage"><damage Buff="Burning" SelfBuff="Bleeding"/></effect>)").size(), 1u);
}

TEST_F(TerrainEffectTypes_f, TheExitTypeComesFirstAndTheFileCannotReplaceIt) {
    TerrainEffectType::ClearForTest();
    ASSERT_TRUE(TerrainEffectType::Register(TerrainEffectTypeLoader::MakeExitType()));
    // Register's result is not checked, as a second type 12 is expected to be turned down. That
    // one has no Type and hence no handler, which tells it from the first in the check below.
    for (SharedPointer<TerrainEffectType>& type :
         Read(R"(<effect ID="4294967295" Type="Wind"/><effect ID="12" Type="Wind"/><effect ID="12"/>)"))
        TerrainEffectType::Register(type);
    SharedPointer<const TerrainEffectType> exit = TerrainEffectType::GetType(TerrainEffectType::kExitTypeId);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->size, (VECTOR3<double>{-1, -1, -1}));
    // The default is true, so false shows that the Wind from the snippet did not take the exit
    // type's place.
    EXPECT_FALSE(exit->despawnAfterCombat);
    EXPECT_TRUE(exit->characterHandler);
    ASSERT_TRUE(TerrainEffectType::GetType(12));
    EXPECT_TRUE(TerrainEffectType::GetType(12)->characterHandler) << "the first type of an id stays";
    EXPECT_FALSE(TerrainEffectType::GetType(13));
    TerrainEffectType::ClearForTest();
}

TEST_F(TerrainEffectTypes_f, TheSampleFileLoadsEveryKind) {
    std::string path = std::string(TESSAROTH_SOURCE_DIR) + "/data/terraineffects.xml";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    std::string text;
    char buffer[4096];
    // fread returns 0 at the end of the file, which ends the loop. It appends n bytes, not the
    // whole buffer, since the last block may be short.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    Types types = TerrainEffectTypeLoader::ReadText(text);
    // The indices below follow the order of the file, not the ids: the last type has id 1. An
    // element inserted in the file shifts them.
    ASSERT_EQ(types.size(), 6u);
    EXPECT_EQ(types[2]->movingDamageZones.size(), 1u);
    EXPECT_EQ(types[2]->duration, 5250);
    EXPECT_FALSE(types[2]->timed) << "the burning ground burns whoever stands in it at every step";
    EXPECT_EQ(types[5]->id, 1u);
    EXPECT_TRUE(types[5]->timed) << "the waystones' glow is a timed effect";
    EXPECT_EQ(types[4]->positioning->hostile.mode, PositioningRule_t::MoveAway);
    EXPECT_TRUE(types[4]->positioning->allowMovingThrough);
    ASSERT_EQ(types[4]->spawnObjects.size(), 1u);
    EXPECT_EQ(types[4]->spawnObjects[0].objectId, 131u) << "the sample milestone";
    EXPECT_EQ(types[4]->spawnObjects[0].delay, 500u);

    // Every effect the sample terrain objects place is one of these types: an id without a type
    // places nothing, silently.
    std::set<uint64_t> ids;
    for (const SharedPointer<TerrainEffectType>& type : types)
        ids.insert(type->id);
    pugi::xml_document objects;
    ASSERT_TRUE(objects.load_file((std::string(TESSAROTH_SOURCE_DIR) + "/data/terrainobjects.xml").c_str()));
    size_t named = 0;
    // Finds effect and terrainEffect elements at any depth below an object, provided they have an
    // ID.
    for (const pugi::xpath_node& found : objects.select_nodes("//object//effect[@ID] | //object//terrainEffect[@ID]")) {
        const pugi::xml_node element = found.node();
        ++named;
        EXPECT_TRUE(ids.count(element.attribute("ID").as_ullong()))
            << "terrain object " << element.parent().attribute("ID").value() << " names terrain effect "
            << element.attribute("ID").value() << ", which data/terraineffects.xml does not define";
    }
    // Without this, a query that matched nothing, say after an element was renamed, would let the
    // test pass unchecked.
    EXPECT_GT(named, 0u);
}

} // namespace
