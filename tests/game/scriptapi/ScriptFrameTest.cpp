#include "game/scriptapi/ScriptFrame.h"

#include <atomic>
#include <limits>
#include <thread>

#include "game/scriptapi/ScriptObjects.h"
#include "net/packets/SocialPackets.h"
#include "tests/game/scriptapi/ScriptCallFixture.h"
#include "tests/support/Eventually.h"
#include "tests/world/characters/TestCharacters.h"
#include "universe/SpaceShip.h"
#include "world/npcs/definitions/Species.h"

namespace {

class ScriptFrameCall : public ScriptCallFixture {
protected:
    void SetUp() override {
        npc = MakeCharacter(BUFFCAUSER_NPC, 41);
        player = MakeCharacter(BUFFCAUSER_PLAYER, 42);
        vehicle = MakeCharacter(BUFFCAUSER_VEHICLE, 43);
        GiveCharacter("npc", npc);
        GiveCharacter("player", player);
        GiveCharacter("vehicle", vehicle);
        Give("buff", SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(MakeDefinition(7))));
        GiveRawHandle("stale", 0);
        GiveRawHandle("beyond", 99);
    }

    SharedPointer<TestCharacter> npc, player, vehicle;
};

// The frame's argument rules, checked through functions that follow the common rule (one nil),
// return nothing, or return a text.
TEST_F(ScriptFrameCall, BadArgumentsGiveEachFunctionsFailureResult) {
    struct Case {
        const char* call;
        const char* want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"IsDead()", "nil"},
             {"IsDead(npc, npc)", "nil"},          // exact count
             {"IsDead(stale)", "nil"},             // handle 0
             {"IsDead(beyond)", "nil"},            // past the object list (or another call's handle)
             {"IsDead(buff)", "nil"},              // another kind
             {"IsDead(1)", "nil"},                 // a number is no handle
             {"IsDead('1')", "nil"},
             {"IsDead(nil)", "nil"},
             {"IsDead({})", "nil"},
             {"GetHealth(stale)", ""},             // nothing at all
             {"GetHealth(buff)", ""},
             {"GetLevel(buff)", ""},
             {"GetLevel(npc, buff)", ""},          // a second handle of another kind
             {"GetLevel(npc, stale)", ""},
             {"GetCharacterType(buff)", ""},
             {"GetCharacterType(0/0)", ""},        // NaN
             {"GetCurrentTarget(npc)", "nil"},     // no target
             {"GetAttribute(npc, 'x')", "nil"},
             {"IsInCombat(1e308)", "nil"},
         })
        EXPECT_EQ(Eval(c.call), c.want) << c.call;
}

TEST_F(ScriptFrameCall, CharacterReads) {
    npc->dead = true;
    npc->healthFraction = 0.25;
    npc->level = 9;
    npc->levelSeenByOthers = 12;
    npc->combatTarget = player;
    player->level = 30;
    struct Case {
        const char* call;
        const char* want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"IsDead(npc)", "true"},
             {"IsDead(player)", "false"},
             {"IsInCombat(npc)", "false"},
             {"GetHealth(npc)", "0.250000"},
             {"GetHealth(player)", "1"},
             {"GetLevel(npc)", "9"},
             {"GetLevel(npc, player)", "12"}, // as the player sees it
             {"GetLevel(npc, 5)", "9"},       // a second argument that is no handle is not looked at
             {"GetLevel(player)", "30"},
             {"GetCharacterType(npc)", "'Npc'"},
             {"GetCharacterType(player)", "'Player'"},
             {"GetCharacterType(vehicle)", "'Vehicle'"},
             {"GetCurrentTarget(npc)", "handle"},
             {"GetCharacterType(GetCurrentTarget(npc))", "'Player'"},
             {"GetCurrentTarget(npc) ~= GetCurrentTarget(npc)", "true"}, // two handles for one target
         })
        EXPECT_EQ(Eval(c.call), c.want) << c.call;
    // Reads lock each character once per call, however often it is read.
    const auto& characters = context.Locks().at(kLockLevelCharacter);
    EXPECT_EQ(characters.count(ScriptFrame::CharacterKey(*npc)), 1u);
    EXPECT_EQ(characters.count(ScriptFrame::CharacterKey(*player)), 1u);
    EXPECT_EQ(characters.count(ScriptFrame::CharacterKey(*vehicle)), 0u) << "GetCharacterType takes no lock";
}

TEST_F(ScriptFrameCall, CharacterLockKeysFollowTheirOwnTypeNumbering) {
    // NPC 1, vehicle 2, player 0, unlike GetCharacterType's NPC 0, player 1, vehicle 2.
    EXPECT_EQ(ScriptFrame::CharacterKey(*npc), LuaContext::LockKey_t::ForCharacter(1, 41));
    EXPECT_EQ(ScriptFrame::CharacterKey(*vehicle), LuaContext::LockKey_t::ForCharacter(2, 43));
    EXPECT_EQ(ScriptFrame::CharacterKey(*player), LuaContext::LockKey_t::ForCharacter(0, 42));
}

TEST_F(ScriptFrameCall, SpeciesAttributesAreLookedUpAsText) {
    auto* species = new NpcSpecies;
    species->luaAttributes = {{"Role", "Guard"}, {"5", "five"}};
    Give("species", SharedPointer<LuaContext::Object_t>(
                        new LuaContext::SpeciesObject(SharedPointer<const Species>(species))));
    EXPECT_EQ(Eval("GetAttribute(species, 'Role')"), "'Guard'");
    EXPECT_EQ(Eval("GetAttribute(species, 'role')"), "nil") << "case matters";
    EXPECT_EQ(Eval("GetAttribute(species, 5)"), "'five'") << "a number is read as its text";
    EXPECT_EQ(Eval("GetAttribute(species)"), "nil");
    EXPECT_EQ(Eval("GetAttribute(npc, 'Role')"), "nil");
}

// A test function built on the frame: locks the character, queues a change under it and adds an
// after-action; the trail shows the order they run in.
std::string* gTrail = nullptr;
int QueueProbe(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) {
        SharedPointer<CharacterBase> character = f.Character(1);
        if (!character || !f.LockCharacter(*character))
            return f.Fail();
        f.QueueUnderCharacter(*character, [] { *gTrail += "queued "; });
        f.After([] { *gTrail += "after "; });
        *gTrail += "now ";
        return f.PushBoolean(true);
    });
}

TEST_F(ScriptFrameCall, QueuedChangesRunAtTheCommitAndAfterActionsOnlyAfterIt) {
    std::string trail;
    gTrail = &trail;
    lua_register(plugin.state, "QueueProbe", QueueProbe);
    ASSERT_EQ(Eval("QueueProbe(npc)"), "true");
    EXPECT_EQ(trail, "now ");
    context.Commit();
    EXPECT_EQ(trail, "now queued ");
    context.RunAfterActions();
    EXPECT_EQ(trail, "now queued after ");

    // A call that is dropped without commit (its caller failed) runs neither.
    trail.clear();
    {
        LuaContext dropped(1, TIME(0), 0);
        LuaContext::CurrentScope current(dropped);
        lua_getglobal(plugin.state, "QueueProbe");
        dropped.AddObject(SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(npc)));
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(1)));
        ASSERT_EQ(lua_pcall(plugin.state, 1, 1, 0), LUA_OK);
        EXPECT_TRUE(lua_toboolean(plugin.state, -1));
        lua_pop(plugin.state, 1);
    }
    EXPECT_EQ(trail, "now ");
    gTrail = nullptr;
}

// A character wanted after a higher level is held is only tried; when another thread holds it,
// the changes queued so far run, every lock is let go and all are taken again in level order.
TEST_F(ScriptFrameCall, ALowerLevelLockHeldElsewhereCommitsAndRelocksInOrder) {
    MUTEX instanceMutex;
    std::atomic<bool> queuedRan{false};
    std::atomic<bool> holderReady{false};
    const LuaContext::LockKey_t instanceKey{0, 5, 0, 0, 0};
    ASSERT_TRUE(context.Lock(kLockLevelInstance, instanceKey, instanceMutex));
    ASSERT_TRUE(context.AddLockedAction(kLockLevelInstance, instanceKey, [&] { queuedRan = true; }));

    std::thread holder([&] {
        LOCK held(npc->GetMutex());
        holderReady = true;
        // Let go only once the script's queued change ran: proof that the try failed and the
        // context committed before waiting.
        Eventually([&] { return queuedRan.load(); });
    });
    Eventually([&] { return holderReady.load(); });
    EXPECT_EQ(Eval("IsDead(npc)"), "false");
    holder.join();
    EXPECT_TRUE(queuedRan);
    // Both are held again.
    EXPECT_TRUE(context.Locks().at(kLockLevelInstance).at(instanceKey).lock->IsHeld());
    EXPECT_TRUE(context.Locks().at(kLockLevelCharacter).at(ScriptFrame::CharacterKey(*npc)).lock->IsHeld());
    context.Commit();
}

} // namespace

namespace {

// The script state every plugin gets: the game functions beside four libraries only.
TEST_F(ScriptFrameCall, PluginsSeeNoFilesProcessesOrModules) {
    for (const char* name : {"io", "os", "package", "require", "dofile", "loadfile", "debug", "string.dump"})
        EXPECT_EQ(Eval(name), "nil") << name;
    EXPECT_EQ(Eval("type(IsDead)"), "'function'");
    // `load` takes text only: a binary chunk is refused before Lua's unchecked loader sees it.
    EXPECT_EQ(Eval("(load('\\27Lua\\82\\0'))"), "nil");
    EXPECT_EQ(Eval("load('return 6 * 7')()"), "42");
}

TEST_F(ScriptFrameCall, PrintWritesToTheErrorLog) {
    PendingLogText(LOGFILE_ERROR);
    EXPECT_EQ(Run("print('ready', 12, nil)"), "");
    EXPECT_NE(PendingLogText(LOGFILE_ERROR).find("Plugin \"test\" printed: ready\t12\tnil"), std::string::npos);
}

// A result the function builds from game data is the script's memory: past the plugin's cap the
// script gets the memory error, and the function's own objects are released on the way out.
TEST(ScriptMemory, AResultBuiltFromGameDataCountsAgainstTheCap) {
    LogFolder();
    Lua::InstallGameFunctions(GameScriptFunctions());
    const size_t before = LuaPlugin::GetMemoryLimit();
    LuaPlugin::SetMemoryLimit(size_t(2) << 20);
    {
        LuaPlugin plugin("small", 0);
        LuaPlugin::SetMemoryLimit(before);
        ASSERT_NE(plugin.state, nullptr);
        LuaContext context(1, TIME(0), 0);
        auto* species = new NpcSpecies;
        species->luaAttributes = {{"Huge", std::string(size_t(3) << 20, 'x')}, {"Small", "ok"}};
        const SharedPointer<const Species> held(species);
        const uint64_t handle =
            context.AddObject(SharedPointer<LuaContext::Object_t>(new LuaContext::SpeciesObject(held)));
        lua_pushlightuserdata(plugin.state, reinterpret_cast<void*>(uintptr_t(handle)));
        lua_setglobal(plugin.state, "species");
        EXPECT_NE(RunLua(plugin.state, context, "local text = GetAttribute(species, 'Huge')").find("not enough memory"),
                  std::string::npos);
        EXPECT_EQ(RunLua(plugin.state, context, "assert(GetAttribute(species, 'Small') == 'ok')"), "")
            << "the state goes on after the refusal";
    }
    LuaPlugin::SetMemoryLimit(before);
}

} // namespace

namespace {

// Every kind of wrapper travels as a plain handle: through an "object" variable and a "vector" of
// them it comes back as the same handle, naming the same wrapper of the same kind.
TEST_F(ScriptFrameCall, WrappersRoundTripThroughObjectAndVectorVariables) {
    const std::vector<SharedPointer<LuaContext::Object_t>> wrappers = {
        SharedPointer<LuaContext::Object_t>(new LuaContext::AbilityObject({})),
        SharedPointer<LuaContext::Object_t>(new LuaContext::SpaceShipObject({})),
        SharedPointer<LuaContext::Object_t>(new LuaContext::BuffObject(MakeDefinition(9))),
        SharedPointer<LuaContext::Object_t>(new LuaContext::UniversePositionObject(kFreeSpaceKey, {})),
        SharedPointer<LuaContext::Object_t>(new LuaContext::SpeciesObject({})),
        SharedPointer<LuaContext::Object_t>(new Lua::EncounterObject({}, 2)),
        SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(npc)),
        SharedPointer<LuaContext::Object_t>(new Lua::NetworkPacketObject({})),
    };
    for (const auto& wrapper : wrappers) {
        const uint64_t handle = Give("wrapped", wrapper);
        ASSERT_EQ(Run(R"(
            local v = NewVariable('object', wrapped)
            local list = NewVariable('vector')
            assert(AddElement(list, v), 'appended')
            assert(GetValue(v) == wrapped, 'object variable')
            assert(GetValue(GetElement(list, 0)) == wrapped, 'vector element')
            local copy = GetCopy(list)
            assert(GetValue(GetElement(copy, 0)) == wrapped, 'a copy names the same object')
            assert(GetCopy(v) ~= v, 'a copied variable is another variable')
        )"), "") << wrapper->typeCode;
        ASSERT_EQ(context.GetObject(handle).get(), wrapper.get());
    }
    // One variable keeps one handle per call however often it is handed out; objects do not.
    EXPECT_EQ(Eval("(function() local v = NewVariable('bool', true); local l = NewVariable('vector');"
                   " AddElement(l, v); return GetElement(l, 0) == GetElement(l, 0) end)()"),
              "true");
}

} // namespace
