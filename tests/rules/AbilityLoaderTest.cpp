/*
 * Checks how the ability file becomes ability objects: which elements and attributes reach which
 * field, what is dropped, and what is written to the logs. A test loads its XML through the shared
 * rules data helper and then looks abilities up by id or name in the static loader. Each log watch
 * is created before the load it listens to. Buffs come first because abilities refer to them by
 * name, and the last test loads the sample files in the order that start-up needs.
 */
#include <gtest/gtest.h>

#include "tests/rules/RulesTestSupport.h"

namespace {

// Only these two buffs exist, so "Gone" and "Nothing" in the abilities below are names that cannot
// be found.
constexpr const char* kAbilityBuffs = R"(
    <buff ID="1" Name="Mark" Type="Default"/>
    <buff ID="2" Name="Ward" Type="Stackable" MaxStacks="3" DistinctCausers="0"/>)";

TEST(AbilityLoader, ElementsToFields) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(kAbilityBuffs));
    LogWatch log(LOGFILE_INITIALIZATION);
    // Abilities without an id or with id 0 are passed over and the load still succeeds. Ids may be
    // hexadecimal: 0x1F is the 31 that is looked up below.
    ASSERT_TRUE(data.LoadAbilities(R"(
        <ability Name="No id"/>
        <ability ID="0" Name="Zero"/>
        <ability ID="0x1F" Name="Strike" Cooldown="1500" CastTime="250" Mana="12" Range="4.5"
                 AllowCastingWhileMoving="1" CastingMovementSpeed="0.6" Interruptable="n" Frobnicate="1">
          <target Type="Sideways" MinHealth="0.2"/>
          <requiresBuff Name="Target:Mark" Stacks="2"/>
          <requiresBuff Name="Self:Ward"/>
          <requiresBuff Name="Ward"/>
          <requiresBuff Name="Nothing"/>
          <onUse><removeBuff Buff="Mark"/><removeBuff Buff="Self:Ward" Stacks="1"/><removeBuff Buff="Target:Gone"/><other/></onUse>
          <damage><damage Type="Chain" Amount="3"/><damage Type="Single" Amount="3"/><damage Type="Cone"/></damage>
          <spawn NpcID="5" Strength="Boss" ShowInHUD="1" CloneLook="1" MinDistance="35">
            <spawnpoint>north</spawnpoint><category>guards</category><category>archers</category></spawn>
          <spawn MinDistance="-3" Strength="Weak" Dependency="Odd"/>
          <callForHelp NpcID="3" Radius="9"/>
          <terrainEffect ID="4"><a>first</a><b>second</b></terrainEffect>
          <lua Func="OnUse" Args="1"/><lua Args="nothing"/><lua TestFunc="CanUse"/>
          <ai Interrupt="1" Type="Healing"/>
        </ability>
        <spaceshipAbility ID="31" Name="Copy" AllowCastingWhileMoving="1" CastingMovementSpeed="0.6"/>
        <professionAbility ID="40" Name="Smelt" Mana="50" GlobalCooldown="200" Interruptable="1" CastTime="3000">
          <target Type="Hostile" Dead="1"/><spawn NpcID="1"/><requiresBuff Name="Mark"/>
          <onUse><removeBuff Buff="Mark"/></onUse>
          <lua Func="Craft"/><damage><damage Type="Single" ReviveHealthPercent="40"/></damage>
        </professionAbility>
        <ability ID="41" Name="Raise" CastingMovementSpeed="0.6" AllowCastingWhileMoving="1">
          <damage><damage Type="Single" ReviveHealthPercent="40"/></damage>
        </ability>)"));
    // The comparison is exact. Of all the unusable input above, only the missing buff to remove is
    // named in this log; the unknown attribute, target type, damage type and required buff add no
    // line.
    EXPECT_EQ(log.Lines(), "[WARNING]: Ability \"Strike\": Cannot find buff \"Gone\".\n");
    EXPECT_FALSE(AbilityLoader::GetAbilityByName("No id"));
    EXPECT_FALSE(AbilityLoader::GetAbilityByName("Zero"));
    EXPECT_FALSE(AbilityLoader::GetAbilityByName("strike"));

    SharedPointer<const Ability> strike = AbilityLoader::GetAbility(31);
    ASSERT_TRUE(strike);
    EXPECT_EQ(strike->name, "Strike");
    EXPECT_EQ(strike->kind, Ability::EKind::Character);
    EXPECT_EQ(strike->cooldown, 1500u);
    // No global cooldown is given, so this is the default of 1000.
    EXPECT_EQ(strike->globalCooldown, 1000u);
    EXPECT_EQ(strike->castTime, 250u);
    EXPECT_EQ(strike->mana, 12u);
    EXPECT_EQ(strike->range, 4.5);
    EXPECT_EQ(strike->castingMovementSpeed, 0.6); // the later attribute wins
    EXPECT_FALSE(strike->interruptable);
    // The unknown type leaves the field as not given, but the MinHealth of the same element is
    // still read.
    EXPECT_EQ(strike->targetType, Ability::ETargetType::NotGiven);
    EXPECT_EQ(strike->minHealth, 0.2);
    EXPECT_FALSE(strike->targetMustBeDead);
    // Four elements give three entries, because the buff "Nothing" does not exist. "Target:"
    // points away from the caster; "Self:" or no prefix means the caster.
    ASSERT_EQ(strike->requiredBuffs.size(), 3u);
    EXPECT_FALSE(strike->requiredBuffs[0].onCaster);
    EXPECT_EQ(strike->requiredBuffs[0].stacks, 2u);
    EXPECT_EQ(strike->requiredBuffs[0].buff, Buff::GetBuff(1));
    EXPECT_TRUE(strike->requiredBuffs[1].onCaster);
    EXPECT_TRUE(strike->requiredBuffs[2].onCaster);
    ASSERT_EQ(strike->onUse.size(), 2u);
    // For removal the bare name means the opposite of a requirement: "Mark" without a prefix is
    // not taken from the caster.
    EXPECT_FALSE(strike->onUse[0].onCaster);
    // Without a Stacks attribute the number is the largest a uint32_t holds.
    EXPECT_EQ(strike->onUse[0].stacks, ~uint32_t(0));
    EXPECT_TRUE(strike->onUse[1].onCaster);
    EXPECT_EQ(strike->onUse[1].stacks, 1u);
    ASSERT_EQ(strike->damage.size(), 2u);
    EXPECT_NE(dynamic_cast<const AbilityDamageSingle*>(strike->damage[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const AbilityDamageCone*>(strike->damage[1].get()), nullptr);
    // The index is the place in the loaded list, not in the XML: the "Chain" entry builds nothing,
    // so the cone, written third, gets index 1.
    EXPECT_EQ(strike->damage[1]->index, 1u);
    EXPECT_EQ(strike->damage[1]->ability, strike.get());
    ASSERT_EQ(strike->spawns.size(), 2u);
    EXPECT_EQ(strike->spawns[0].flags, 0x8u | 0x1000u | 0x80000u);
    // The distance is held within 0 and 20: the 35 here becomes 20, and the -3 of the second spawn
    // becomes 0.
    EXPECT_EQ(strike->spawns[0].minDistance, 20.0);
    EXPECT_EQ(strike->spawns[0].categories, (std::vector<std::string>{"guards", "archers"}));
    EXPECT_EQ(strike->spawns[0].spawnpoints, (std::vector<std::string>{"north"}));
    EXPECT_EQ(strike->spawns[1].flags, 0xCu);
    EXPECT_EQ(strike->spawns[1].minDistance, 0.0);
    // A spawn without a category gets one empty string, so the list is not empty even then.
    EXPECT_EQ(strike->spawns[1].categories, (std::vector<std::string>{""}));
    EXPECT_EQ(strike->spawns[1].npcId, ~uint64_t(0));
    EXPECT_EQ(strike->spawns[1].dependency, 2);
    ASSERT_EQ(strike->callsForHelp.size(), 1u);
    EXPECT_EQ(strike->callsForHelp[0].radius, 9.0);
    EXPECT_EQ(strike->callsForHelp[0].count, ~uint32_t(0));
    ASSERT_EQ(strike->terrainEffects.size(), 1u);
    EXPECT_EQ(strike->terrainEffects[0].names, (std::vector<std::string>{"first", "second"}));
    // The call that has only Args is dropped, since it names neither a function nor a test
    // function. That moves "CanUse" to place 1.
    ASSERT_EQ(strike->scriptCalls.size(), 2u);
    EXPECT_EQ(strike->scriptCalls[1].testFunc, "CanUse");
    EXPECT_TRUE(strike->aiInterrupt);
    EXPECT_EQ(strike->aiType, Ability::EAiType::Healing);

    // The same id again: the first ability keeps it, the name still leads to the second.
    EXPECT_EQ(AbilityLoader::GetAbilityByName("Copy")->kind, Ability::EKind::SpaceShip);
    EXPECT_EQ(AbilityLoader::GetAbilityByName("Copy")->castingMovementSpeed, 0.6);
    EXPECT_EQ(AbilityLoader::GetAbility(31), strike);

    SharedPointer<const Ability> smelt = AbilityLoader::GetAbility(40);
    ASSERT_TRUE(smelt);
    // A profession ability reads only part of what an ability can carry. Its Mana of 50,
    // GlobalCooldown of 200, Interruptable switch, target, spawn and buff elements leave no trace,
    // while cast time, script calls and damage are kept.
    EXPECT_EQ(smelt->mana, 0u);
    EXPECT_EQ(smelt->globalCooldown, 1000u);
    EXPECT_EQ(smelt->castTime, 3000u);
    EXPECT_FALSE(smelt->interruptable);
    EXPECT_TRUE(smelt->fixedCastTime);
    EXPECT_FALSE(smelt->allowClientPrediction);
    EXPECT_FALSE(smelt->targetMustBeDead);
    EXPECT_EQ(smelt->targetType, Ability::ETargetType::NotGiven);
    EXPECT_TRUE(smelt->spawns.empty() && smelt->requiredBuffs.empty() && smelt->onUse.empty());
    EXPECT_EQ(smelt->scriptCalls.size(), 1u);
    EXPECT_EQ(smelt->damage.size(), 1u);

    SharedPointer<const Ability> raise = AbilityLoader::GetAbility(41);
    // A damage entry that revives is enough to require a dead target, with no target element. The
    // profession ability above has the same entry and does not get the flag.
    EXPECT_TRUE(raise->targetMustBeDead);
    // The switch stands after the speed here and sets 0.25 over the 0.6. In "Strike" the order is
    // reversed and 0.6 stays.
    EXPECT_EQ(raise->castingMovementSpeed, 0.25);
}

TEST(AbilityLoader, MissingFileIsAnError) {
    RulesData_f data;
    LogWatch log(LOGFILE_STARTUP);
    EXPECT_FALSE(AbilityLoader::Initialize(data.Folder()));
    EXPECT_EQ(log.Lines(), "[ERROR]: Could not load abilities. The file data/abilities.xml may be missing, could not "
                           "be accessed, or is invalid.\n");
    // A readable file with another root element is no error; only a file that cannot be loaded
    // makes Initialize return false.
    data.data.Put("abilities.xml", "<other/>");
    EXPECT_TRUE(AbilityLoader::Initialize(data.Folder()));
}

// A ship ability's periodic entry with a fixed tick count the ship combat refuses is named at load;
// counts from formulas with variables are only known at use.
TEST(AbilityLoader, ShipTickCountsOutsideTheirBoundsAreErrors) {
    RulesData_f data;
    LogWatch log(LOGFILE_STARTUP);
    // Both bounds are included, so 1 and 10000 pass. The instant entry with 0 ticks is not
    // periodic, and the character ability is no ship ability, so neither is reported.
    ASSERT_TRUE(data.LoadAbilities(R"(
        <spaceshipAbility ID="1" Name="Fine"><damage>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="1"/>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="10000"/>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="Self:Health() * 20000"/>
          <damage Time="Instant" Type="Single" NumTicks="0"/></damage></spaceshipAbility>
        <spaceshipAbility ID="2" Name="Zero"><damage>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="0"/></damage></spaceshipAbility>
        <spaceshipAbility ID="3" Name="Flood"><damage>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="10001"/>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="4294967296"/></damage></spaceshipAbility>
        <ability ID="4" Name="Character"><damage>
          <damage Time="Channeled" Type="Single" Duration="3000" NumTicks="0"/></damage></ability>)"));
    // The bound is checked before the count is narrowed: 4294967296 is 2^32 and would wrap to 0 in
    // 32 bits, yet the message shows the full value.
    EXPECT_EQ(log.Lines(),
              "[ERROR]: Ability \"Zero\": the tick count 0 is outside [1, 10000]; its periodic damage is refused.\n"
              "[ERROR]: Ability \"Flood\": the tick count 10001 is outside [1, 10000]; its periodic damage is refused.\n"
              "[ERROR]: Ability \"Flood\": the tick count 4.29497e+09 is outside [1, 10000]; its periodic damage is "
              "refused.\n");
    // The ability itself loads: its other entries still work.
    EXPECT_TRUE(AbilityLoader::GetAbility(3));
}

// The sample files of the repository load in start-up order without a message of their own.
TEST(RuleDataFiles, SampleFilesLoadInStartUpOrderWithoutMessages) {
    // This test makes no rules data object, so it calls Clear itself at both ends. The checks in
    // between are EXPECTs because a failed ASSERT would return early and skip the last call.
    RulesData_f::Clear();
    const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
    LogWatch startup(LOGFILE_STARTUP);
    LogWatch init(LOGFILE_INITIALIZATION);
    // Abilities come after buffs and talents, since they look up buffs by name and a formula that
    // names an unloaded talent does not compile. Linking needs talents and abilities both in
    // place.
    EXPECT_TRUE(Buff::Initialize(data));
    EXPECT_TRUE(Talent::Initialize(data));
    EXPECT_TRUE(AbilityLoader::Initialize(data));
    Talent::LinkAbilities();
    EXPECT_EQ(startup.Lines(), "");
    EXPECT_EQ(init.Lines(), "");
    EXPECT_TRUE(Buff::GetBuffByName("Stunned"));
    EXPECT_TRUE(AbilityLoader::GetAbilityByName("Cleave"));
    EXPECT_TRUE(Talent::GetTalentByName("Keen Edge"));
    RulesData_f::Clear();
}

} // namespace
