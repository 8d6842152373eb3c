// The calls into scripts that hand them game objects: the value handlers of a player's stat
// entries and worn pieces (through the player's own value computation), an ability's test and use
// functions, an NPC rule's phase and check (through the hooks the NPC's ability use calls) and an
// ability's spawn hook (through the terrain's spawn of a temporary NPC).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/combat/NpcAbilityHooks.h"
#include "game/scriptapi/ScriptApi.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/PlayerInventory.h"
#include "rules/ValueRequestState.h"
#include "terrain/ChunkSpawning.h"
#include "universe/SpaceShip.h"
#include "tests/game/scriptapi/ScriptWorld.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/Player.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStats.h"

namespace {

class GameObjectCalls : public ScriptWorld_f {
protected:
    void SetUp() override {
        ScriptWorld_f::SetUp();
        // Every plugin function records what it was handed in `seen`; Answer() gives its result.
        Define(R"(
            function Boost(c, o, p, b) seen = GetIDString(c) .. ' ' .. tostring(o) .. ' ' .. b return Answer() end
            function ItemBoost(c, o, item, b) seen = type(item) .. ' ' .. b return Answer() end
            function Judge(a, c, t) seen = type(a) .. ' ' .. GetIDString(c) .. ' ' .. tostring(GetIDString(t)) return Answer() end
            function Phase(n) seen = GetIDString(n) return Answer() end
            function Rule(a, n) seen = type(a) .. ' ' .. GetIDString(n) return Answer() end
            function Fire(a, s, t) seen = type(a) .. ' ' .. tostring(GetSpaceObjectID(s) ~= nil) .. ' ' .. tostring(GetSpaceObjectID(t) ~= nil) return Answer() end
            function OnSpawn(a, c, n) seen = type(a) .. ' ' .. GetIDString(c) .. ' ' .. GetIDString(n) end)");
    }
    void TearDown() override {
        StatTable::Clear();
        ScriptWorld_f::TearDown();
    }
    void Define(const std::string& code) { ASSERT_EQ(luaL_dostring(plugin->state, code.c_str()), LUA_OK); }
    void Answer(const std::string& body) { Define("function Answer() " + body + " end"); }
    std::string Seen() {
        lua_State* L = plugin->state;
        lua_getglobal(L, "seen");
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(nothing)";
        lua_pop(L, 1);
        Define("seen = nil");
        return text;
    }
    // The player's in-combat value of `key` from `base`, its after-actions collected in `deferred`.
    double Modify(const std::string& key, double base) {
        const SharedPointer<Entity> self(player);
        LOCK lock(player->GetMutex());
        ValueRequestState_t state;
        state.deferredActions = &deferred;
        const ValueRequest_t request{self, self, {}, 0, TIME::Now(), &state};
        return player->ModifyValue(request, key, base);
    }

    ScriptApi api;
    ScopedHost<PlayerValueScriptHost> values{api};
    ScopedHost<AbilityScriptHost> abilities{api};
    ScopedHost<NpcAbilityScriptHost> rules{api};
    ScopedHost<SpawnScriptHost> spawns{api};
    TempFolder data{"tessaroth-value-rules-"};
    std::vector<std::function<void()>> deferred;
};

// What a handler answers is an amount, or a percentage when its second answer is the boolean
// true; whatever else it gives counts the way the script runtime reads numbers and flags.
TEST_F(GameObjectCalls, AStatEntrysHandlerAddsAnAmountOrAPercentage) {
    data.Put("stats.xml", R"(<Stats><stat Name="Willpower">
        <entry Name="Warmth" Factor="0" Lua="world::Boost"/>
        <entry Name="Chill" Factor="0" Lua="elsewhere::Boost"/></stat></Stats>)");
    LoadPlayerStats(data.Dir().string() + "/");
    {
        LOCK lock(player->GetMutex());
        player->vitals->stats["Willpower"] = 40;
    }
    struct Case {
        const char* answer;
        double value;
    };
    const Case cases[] = {
        {"return 5, true", 105},     {"return '7'", 107},         {"return 1, 1", 101},
        {"return", 100},             {"error('cold')", 100},      {"return 0/0", 100},
        {"return math.huge", 100},   {"return -200, true", 0},
    };
    for (const Case& c : cases) {
        Answer(c.answer);
        EXPECT_DOUBLE_EQ(Modify("Warmth", 100), c.value) << c.answer;
        EXPECT_EQ(Seen(), "Player:77 nil 100") << "the character, no other, the base";
    }
    Answer("return 50, true");
    EXPECT_DOUBLE_EQ(Modify("Chill", 100), 100) << "a plugin this worker lacks adds nothing";
    EXPECT_EQ(Seen(), "(nothing)");

    // What the handler leaves for after its call (the blessing's announcement) waits for the
    // computation's own list: the computation still holds the player.
    Define("function Boost(c, o, p, b) seen = tostring(AddBuffStack(c, GetBuff('Fur'))) return 0 end");
    deferred.clear();
    Modify("Warmth", 100);
    EXPECT_EQ(Seen(), "true");
    EXPECT_FALSE(deferred.empty());
    for (const auto& action : deferred)
        action();
    LOCK lock(player->GetMutex());
    player->GetBuffs().clear(); // the buff's event holds its carrier
}

TEST_F(GameObjectCalls, AWornPiecesHandlerGetsItsItemAndTheBase) {
    ItemDataFixture items;
    items.Put("armortypes.xml", kTestArmorTypes);
    items.Load(R"(<item Name="Hood" ID="1" Type="armor"><armor Type="Plate"/>
        <modifier Name="Warmth" Value="0" Lua="world::ItemBoost"/></item>)");
    InventoryTest::SetUpInventory(*player, 10);
    {
        LOCK lock(player->GetMutex());
        player->inventory->bags[6].slots[0] = InventoryItem_t(1, {}, 0, 1, ItemManager::GetItem(1));
    }
    Answer("return 3");
    EXPECT_DOUBLE_EQ(Modify("Warmth", 100), 103);
    EXPECT_EQ(Seen(), "userdata 100");
    Answer("return 20, true");
    EXPECT_DOUBLE_EQ(Modify("Warmth", 100), 120);
    LOCK lock(player->GetMutex());
    player->inventory->bags[6].slots[0] = InventoryItem_t();
}

// A talent's event hands its handler the talent, its rank and the value; the talent's own
// modifier makes the number.
TEST_F(GameObjectCalls, ATalentEventsHandlerGetsTheTalentItsRankAndTheValue) {
    Define("function Talented(c, o, t, rank, v) seen = GetIDString(c) .. ' ' .. tostring(o) .. ' ' .. type(t) .. ' ' "
           ".. rank .. ' ' .. v return 1000, true end");
    SharedPointer<Talent> talent(new Talent);
    talent->id = 77;
    talent->events["Warmth"].script = "world::Talented";
    talent->events["Warmth"].modifierName = "Bonus";
    talent->rankValues[2]["Bonus"] = 5.0f;
    static ItemWeapon::WeaponType_t blade;
    blade.name = "ScriptBlade";
    blade.hand = ItemWeapon::WeaponType_t::HandBoth;
    blade.talents = {SharedPointer<const Talent>(talent)};
    auto* weapon = new ItemWeapon;
    weapon->id = 620;
    weapon->weaponType = &blade;
    const SharedPointer<const Item> sword(static_cast<const Item*>(weapon));
    InventoryTest::SetUpInventory(*player, 10);
    const SharedPointer<Entity> self(player);
    LOCK lock(player->GetMutex());
    player->inventory->bags[6].slots[4] = InventoryItem_t(620, {}, 0, 1, sword);
    player->abilityState->talentPoints["ScriptBlade"][77] = 2;
    ValueRequestState_t state;
    state.deferredActions = &deferred;
    const ValueRequest_t request{self, self, {}, 0, TIME::Now(), &state};
    EXPECT_DOUBLE_EQ(player->ModifyValueInContext(request, "Warmth", 100), 105) << "the answer is not used";
    EXPECT_EQ(Seen(), "Player:77 nil userdata 2 100");
    player->inventory->bags[6].slots[4] = InventoryItem_t();
}

TEST_F(GameObjectCalls, AnAbilitysTestPassesOnlyOnTheBooleanTrue) {
    const SharedPointer<const Ability> strike = AbilityLoader::GetAbility(801);
    ASSERT_TRUE(strike);
    struct Case {
        const char* reference;
        const char* answer;
        bool passed;
    };
    const Case cases[] = {
        {"world::Judge", "return true", true}, {"world::Judge", "return 1", false},
        {"world::Judge", "return", false},     {"world::Judge", "error('no')", false},
        {"world::Missing", "return true", false}, {"elsewhere::Judge", "return true", false},
        {"Judge", "return true", false}, // a name alone belongs to the ability's own plugin, 0
    };
    for (const Case& c : cases) {
        Answer(c.answer);
        EXPECT_EQ(Host<AbilityScriptHost>::Get().CallAbilityScript(c.reference, 0, 9, TIME::Now(), *strike, Self(), {}),
                  c.passed)
            << c.reference << " " << c.answer;
    }
    Answer("return true");
    ASSERT_TRUE(api.CallAbilityScript("Judge", kPluginId, 9, TIME::Now(), *strike, Self(), npc));
    EXPECT_EQ(Seen(), "userdata Player:77 Npc:" + std::to_string(npc->ID));
    ASSERT_TRUE(api.CallAbilityScript("Judge", kPluginId, 9, TIME::Now(), *strike, Self(), {}));
    EXPECT_EQ(Seen(), "userdata Player:77 nil") << "no target: a handle that names no one";
}

// The NPC's ability use asks its hooks under the NPC's lock; the hooks ask the scripts.
TEST_F(GameObjectCalls, AnNpcRulesPhaseAndCheckComeFromItsScripts) {
    NpcAbilityHooksHost& hooks = Host<NpcAbilityHooksHost>::Get();
    struct Case {
        const char* answer;
        uint32_t phase;
    };
    const Case cases[] = {{"return 2", 2},     {"return '3.7'", 3}, {"return -1", 0},
                          {"return 0/0", 0},   {"return 1e300", 0}, {"error('x')", 0},
                          {"return true", 0}};
    const std::string who = "Npc:" + std::to_string(npc->ID);
    for (const Case& c : cases) {
        Answer(c.answer);
        LOCK lock(npc->GetMutex());
        EXPECT_EQ(hooks.GetRulePhase("world::Phase", 5, TIME::Now(), *npc), c.phase) << c.answer;
    }
    EXPECT_EQ(Seen(), who);

    const SharedPointer<const Ability> strike = AbilityLoader::GetAbility(801);
    Answer("return true");
    {
        LOCK lock(npc->GetMutex());
        EXPECT_TRUE(hooks.PassesRuleScript("Rule", kPluginId, 5, TIME::Now(), *npc, strike));
        EXPECT_FALSE(hooks.PassesRuleScript("Rule", 0, 5, TIME::Now(), *npc, strike)) << "plugin 0 is not loaded";
    }
    EXPECT_EQ(Seen(), "userdata " + who);
}

// The spawn holds the new NPC's chunk stripe through the hook; the script still reaches the NPC.
TEST_F(GameObjectCalls, AnAbilitysSpawnHookGetsTheAbilityItsCasterAndTheNewNpc) {
    const SharedPointer<const Ability> strike = AbilityLoader::GetAbility(801);
    NpcCreation_t creation;
    creation.speciesId = 3;
    creation.position = {14, 0, 14};
    const SharedPointer<Character_t> caster(player);
    Define("function OnSpawn(a, c, n) seen = type(a) .. ' ' .. GetIDString(c) .. ' ' .. tostring(IsDead(n)) end");
    const SharedPointer<ChunkNpc> summoned = ChunkSpawning::SpawnTemporaryNPC(terrain, creation, {}, kOpen, {}, TIME::Now(),
                                                                          "world::OnSpawn", strike, caster);
    ASSERT_TRUE(summoned);
    const SharedPointer<NPC_t> spawned{summoned};
    ASSERT_TRUE(spawned);
    made.push_back(spawned);
    EXPECT_EQ(Seen(), "userdata Player:77 false");
    EXPECT_FALSE(chunk.GetEntityMutex().IsHeldByCurrentThread());
}

TEST_F(GameObjectCalls, AShipAbilitysHookGetsTheAbilityAndBothShips) {
    const SharedPointer<const Ability> strike = AbilityLoader::GetAbility(801);
    SpaceShip::Init_t init;
    init.id = int64_t(SpaceShip::kFirstShipId + 1);
    const SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
    Answer("return true");
    EXPECT_TRUE(api.CallShipAbilityScript("Fire", kPluginId, 3, TIME::Now(), *strike, ship, {}));
    EXPECT_EQ(Seen(), "userdata true false") << "no target ship: a handle that names none";
    Answer("return 'yes'");
    EXPECT_FALSE(api.CallShipAbilityScript("Fire", kPluginId, 3, TIME::Now(), *strike, ship, ship));
    EXPECT_EQ(Seen(), "userdata true true");
}

} // namespace
