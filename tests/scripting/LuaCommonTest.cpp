/*
 * Runs short Lua snippets against the generic script functions and lets the scripts judge the
 * results: a mismatch raises an error, and the tests expect RunLua to hand back an empty text. The
 * fixture keeps one interpreter for a whole test and gives each run a new LuaContext, so Lua
 * globals carry over between runs while call-local variables and handles do not. Later tests
 * register C functions that make and inspect positions and terrains, which the scripts see as
 * opaque handles. Expected values that need the universe are worked out in C++ and compared
 * through a global callback.
 */
#include "scripting/LuaCommon.h"

#include <gtest/gtest.h>

#include "core/Host.h"
#include "scripting/TerrainEffectTypeLookup.h"

#include "core/Host.h"
#include "scripting/LuaPluginManager.h"
#include "tests/scripting/LuaTestSupport.h"
#include "tests/terrain/FlatTerrain.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"

namespace {

// Each snippet runs in a fresh call of one interpreter with the generic functions and asserts
// with the interpreter's own assert.
class GenericFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(plugin.state, nullptr);
        // These helpers are Lua globals, so they stay available to later runs of the same test.
        // Level 2 in error() blames the snippet's line instead of the helper's. count tells "no
        // results" from a single nil, a difference that eq cannot see, because a missing argument
        // compares as nil.
        ASSERT_EQ(RunLua(plugin.state, *NewCall(), R"(
            function eq(a, b, what) if a ~= b then error((what or '') .. ': ' .. tostring(a) .. ' ~= ' .. tostring(b), 2) end end
            function count(...) return select('#', ...) end
            function near(a, b, what) if math.abs(a - b) > 1e-12 then error((what or '') .. ': ' .. a .. ' vs ' .. b, 2) end end
        )"), "");
    }
    // Replaces the previous context, which ends that call's local variables. The time is in units
    // of 0.1 microseconds: 987654321 of them are the 98765.4321 ms that GetCurrentTimeMs is
    // expected to return. The upper 32 bits of owner name the plugin the call runs for.
    std::unique_ptr<LuaContext>& NewCall(uint64_t seed = 1, uint64_t owner = 0) {
        context = std::make_unique<LuaContext>(seed, TIME(987654321), owner);
        return context;
    }
    void Expect(const char* code, uint64_t owner = 0) { EXPECT_EQ(RunLua(plugin.state, *NewCall(1, owner), code), "") << code; }

    LuaPlugin plugin{"test", 0};
    std::unique_ptr<LuaContext> context;
};

TEST_F(GenericFunctions, NewVariableAndValues) {
    // A failed NewVariable gives nil and a failed SetValue gives false, whereas GetValue and
    // GetSize on the wrong type return no values at all. A uint64 goes in and out as two numbers,
    // since a Lua number is a double and cannot hold all 64-bit integers exactly. SetValue does
    // not convert between types: a bool refuses the number 1.
    for (const char* code : {
             "eq(NewVariable('uint8'), nil)",
             "eq(GetValue(NewVariable('uint8', 5)), 5)",
             "eq(GetType(NewVariable('map')), 'map')",
             "eq(NewVariable('map', 1), nil)",
             "local a, b = GetValue(NewVariable('uint64', 1, 2)) eq(a, 1) eq(b, 2)",
             "eq(NewVariable('bool', 1), nil)",
             "eq(NewVariable(), nil)",
             "eq(NewVariable({}), nil)",
             "local v = NewVariable('uint64', 0, 0) eq(SetValue(v, 1, 0), true) local a, b = GetValue(v) eq(a, 1) eq(b, 0)",
             "eq(SetValue(NewVariable('map')), false) eq(SetValue(NewVariable('map'), 1), false)",
             "eq(SetValue(NewVariable('bool', true), 1), false)",
             "eq(count(GetValue(NewVariable('vector'))), 0) eq(count(GetSize(NewVariable('string', 'x'))), 0)",
             "eq(GetType(NewVariable('string', 1)), 'string') eq(GetType(5), '') eq(GetType(), '')",
             "local v = NewVariable('int32', 1) eq(GetCopy(v) ~= v, true) eq(GetValue(GetCopy(v)), 1)",
         })
        Expect(code);
}

TEST_F(GenericFunctions, Containers) {
    // Adding under a taken key fails and keeps the old element. Halves round to even: 2.5 becomes
    // 2, the last of three elements, while 3.5 becomes 4 and finds nothing. NaN and 2^70 must be
    // turned down before they become an index. Removing element 0 moves the others down by one.
    // The check against self-containment also follows nesting: once a holds b, b may not take a.
    for (const char* code : {
             // Number keys are texts: 1 and '1' name the same element.
             "local m = NewVariable('map') local e = NewVariable('uint8', 3)"
             " eq(AddElement(m, 1, e), true) eq(AddElement(m, '1', NewVariable('uint8', 4)), false)"
             " eq(GetElement(m, 1), e) eq(GetElement(m, '1'), e) eq(GetSize(m), 1)",
             // Stored containers take stored variables only.
             "local s = NewVariable('stored_map') local v = NewVariable('stored_vector')"
             " eq(AddElement(s, 'a', NewVariable('object', s)), false) eq(AddElement(s, 'a', NewVariable('map')), false)"
             " eq(AddElement(v, NewVariable('map')), false) eq(AddElement(v, NewVariable('stored_map')), true)"
             " eq(AddElement(NewVariable('map'), 'a', NewVariable('map')), true)"
             " eq(AddElement(NewVariable('vector'), NewVariable('object', s)), true)",
             // Vector indexes round to the nearest integer and start at 0.
             "local v = NewVariable('vector') local e = {NewVariable('int8', 0), NewVariable('int8', 1), NewVariable('int8', 2)}"
             " for i = 1, 3 do AddElement(v, e[i]) end"
             " eq(GetElement(v, 2.5), e[3]) eq(GetElement(v, 3.5), nil) eq(GetElement(v, -1), nil) eq(GetElement(v, 0), e[1])"
             " eq(GetElement(v, '1'), e[2]) eq(GetElement(v, 0/0), nil) eq(GetElement(v, 2^70), nil) eq(RemoveElement(v, 0), true) eq(GetElement(v, 0), e[2]) eq(GetElement(v, 1), e[3])"
             " eq(RemoveElement(v, 2), false) eq(GetSize(v), 2)",
             "local m = NewVariable('map') AddElement(m, 'k', NewVariable('int8', 1))"
             " eq(RemoveElement(m, 'k'), true) eq(RemoveElement(m, 'k'), false) eq(GetSize(m), 0)",
             // A container never holds itself.
             "local a = NewVariable('map') local b = NewVariable('vector') eq(AddElement(a, 'b', b), true)"
             " eq(AddElement(b, a), false) eq(AddElement(a, 'a', a), false)",
             // A copy is deep: changing its elements leaves the source alone.
             "local m = NewVariable('map') local e = NewVariable('int8', 1) AddElement(m, 'k', e)"
             " local c = GetCopy(m) SetValue(GetElement(c, 'k'), 9) eq(GetValue(e), 1) eq(GetValue(GetElement(c, 'k')), 9)",
             "eq(AddElement(NewVariable('map'), 'x'), false) eq(AddElement(NewVariable('vector'), 'k', NewVariable('int8', 1)), false)",
         })
        Expect(code);
}

TEST_F(GenericFunctions, Iteration) {
    // Iterate on a container returns an iterator and the first element; Iterate on that iterator
    // moves on, and nil ends the loop. Keys added as b, a, c come back as a, b, c. An extra
    // argument yields nil, and so does GetKey on a vector's iterator, as vector elements have no
    // key.
    for (const char* code : {
             "local a, b = Iterate(NewVariable('map')) eq(a, nil) eq(b, nil)",
             "local a, b = Iterate(NewVariable('string', 'x')) eq(a, nil) eq(b, nil)",
             "local v = NewVariable('vector') AddElement(v, NewVariable('int8', 1)) local a, b = Iterate(v, 1) eq(a, nil) eq(b, nil)",
             // A map walks in key order; GetKey names the current key.
             "local m = NewVariable('stored_map') AddElement(m, 'b', NewVariable('int8', 2)) AddElement(m, 'a', NewVariable('int8', 1))"
             " AddElement(m, 'c', NewVariable('int8', 3)) local seen = ''"
             " local it, e = Iterate(m) while it do seen = seen .. GetKey(it) .. GetValue(e) it, e = Iterate(it) end"
             " eq(seen, 'a1b2c3')",
             // Removing the current key ends the walk.
             "local m = NewVariable('map') AddElement(m, 'a', NewVariable('int8', 1)) AddElement(m, 'b', NewVariable('int8', 2))"
             " local it, e = Iterate(m) RemoveElement(m, 'a') local a, b = Iterate(it) eq(a, nil) eq(b, nil)",
             "local v = NewVariable('stored_vector') for i = 1, 3 do AddElement(v, NewVariable('int8', i)) end local sum = 0"
             " local it, e = Iterate(v) while it do sum = sum + GetValue(e) eq(GetKey(it), nil) it, e = Iterate(it) end eq(sum, 6)",
         })
        Expect(code);
}

TEST_F(GenericFunctions, NamedVariables) {
    // Call-local names live as long as their call.
    Expect("local v = NewVariable('int8', 1) eq(StoreVariable(v, 'local1'), true)"
           " local h, stored = GetVariable('local1') eq(h, v) eq(stored, false)");
    // Expect starts a new call, so the name from the run before is gone.
    Expect("eq(count(GetVariable('local1')), 0)");
    // Stored names outlive the call and hand out copies.
    Expect("local v = NewVariable('stored_map') eq(StoreVariable(v, 'shared1', true), true)"
           " local a, sa = GetVariable('shared1') local b = GetVariable('shared1') eq(sa, true) eq(a ~= b, true) eq(a ~= v, true)");
    // AddElement given a name also works on a copy: it reports true, yet the stored map still has
    // size 0. The doubled parentheses cut GetVariable's two results down to the handle, because
    // the stored flag would otherwise arrive as an extra argument.
    Expect("local a, stored = GetVariable('shared1') eq(stored, true) eq(GetType(a), 'stored_map')"
           " eq(AddElement('shared1', 'k', NewVariable('int8', 1)), true) eq(GetSize((GetVariable('shared1'))), 0)");
    // Plain maps and objects cannot be stored. A name lives in one place at a time: 'shared1',
    // still stored from above, cannot become call-local, nor can the local 'local2' become stored.
    // The third argument has to be a real boolean, so 1 is refused.
    for (const char* code : {
             "eq(StoreVariable(NewVariable('map'), 'm1', true), false) eq(StoreVariable(NewVariable('object', NewVariable('int8', 1)), 'o1', true), false)",
             "eq(StoreVariable(NewVariable('int8', 1), 'shared1'), false)",
             "local v = NewVariable('int8', 1) StoreVariable(v, 'local2') eq(StoreVariable(v, 'local2', true), false)",
             "eq(StoreVariable(NewVariable('int8', 1), 'n', 1), false) eq(StoreVariable(NewVariable('int8', 1)), false)",
             "eq(DeleteVariable('nothing here'), false) eq(DeleteVariable({}), false)",
         })
        Expect(code);
    // Compare-and-set on a stored value.
    Expect("eq(StoreVariable(NewVariable('int32', 1), 'counter', true), true)");
    // The fourth argument is the value the caller believes is stored. The first store finds 1, as
    // expected, and writes 2; the second still expects 1, finds 2 and changes nothing. Scripts can
    // use this to notice that another call got in between.
    Expect("local old = GetVariable('counter') local new = GetCopy(old) SetValue(new, GetValue(old) + 1)"
           " eq(StoreVariable(new, 'counter', true, old), true)"
           " eq(StoreVariable(GetCopy(new), 'counter', true, old), false) eq(GetValue((GetVariable('counter'))), 2)");
    // With nothing stored under the name there is nothing to compare, so the expected 9 does not
    // prevent the store.
    Expect("eq(StoreVariable(NewVariable('int32', 5), 'fresh', true, NewVariable('int32', 9)), true)");
    // Deleting takes an expected value too. The counter was left at 2 above, so 3 is refused and 2
    // succeeds.
    Expect("eq(DeleteVariable('counter', NewVariable('int32', 3)), false) eq(DeleteVariable('counter', NewVariable('int32', 2)), true)"
           " eq(count(GetVariable('counter')), 0)");
    // Names belong to the calling plugin unless they name one.
    Expect("eq(StoreVariable(NewVariable('int8', 7), 'mine', true), true)", uint64_t(5) << 32);
    Expect("eq(count(GetVariable('mine')), 0)", uint64_t(6) << 32);
    // The lower half, 123, differs from the storing call's 0 and makes no difference: plugin 5
    // still finds its variable, while plugin 6 above did not.
    Expect("eq(GetValue((GetVariable('mine'))), 7)", uint64_t(5) << 32 | 123);
}

TEST_F(GenericFunctions, CallTimeRandomNumbersAndLookups) {
    // "GetEffect" reads the id as strtoull does and asks the effect types for exactly that id.
    struct Types final : TerrainEffectTypeLookupHost {
        // Records each id asked for, so the test sees how the text was read even when the lookup
        // finds nothing.
        std::vector<uint64_t> asked;
        SharedPointer<LuaContext::Object_t> FindTerrainEffectType(uint64_t id) override {
            asked.push_back(id);
            return id == 12 ? SharedPointer<LuaContext::Object_t>(new Lua::TerrainEffectTypeObject(12, {}))
                            : SharedPointer<LuaContext::Object_t>();
        }
    } types;
    // Declared after types and therefore destroyed first, so the host is uninstalled while the
    // object it refers to still exists.
    ScopedHost<TerrainEffectTypeLookupHost> installed(types);
    Expect("eq(GetEffect('12ab') ~= nil, true) eq(GetEffect('x'), nil)");
    // '12ab' stops at the first letter and gives 12; 'x' has no digits and gives 0, which is still
    // asked for.
    EXPECT_EQ(types.asked, (std::vector<uint64_t>{12, 0}));
    // GetRandom with an argument returns 0 here, which the comparison of sequences below builds
    // on. The lookups and data functions turn down a plain int8 handle with nil, false or no
    // values, not with a script error.
    for (const char* code : {
             "eq(GetCurrentTimeMs(), 98765.4321) eq(GetCurrentTimeMs('ignored'), 98765.4321)",
             "local a, b = GetRandom(), GetRandom() eq(a ~= b, true) eq(a >= 0 and a < 1, true) eq(GetRandom(1), 0)",
             "eq(GetBuff(12), nil) eq(GetBuff(NewVariable('int8', 1)), nil) eq(GetEffect('13'), nil) eq(GetSpecies(), nil)",
             "eq(GetData(NewVariable('int8', 1), 'k'), nil) eq(SetData(NewVariable('int8', 1), 'k', 5), false)",
             "eq(SetDataEx(NewVariable('int8', 1), 'k', 'uint8', 5), false) eq(count(GetIDUint64(NewVariable('int8', 1))), 0)",
         })
        Expect(code);
    // Equal seeds draw equal sequences; an argument does not advance the sequence.
    std::string first, second;
    // Each draw starts a new call with seed 99. The text leaves the script through the global
    // drawn, and it is copied into out before the pop, since Lua guarantees the pointer only while
    // the value is on the stack.
    auto draw = [&](std::string& out, const char* code) {
        ASSERT_EQ(RunLua(plugin.state, *NewCall(99), std::string("drawn = ") + code), "");
        lua_getglobal(plugin.state, "drawn");
        out = lua_tostring(plugin.state, -1);
        lua_pop(plugin.state, 1);
    };
    draw(first, "GetRandom() .. ' ' .. GetRandom()");
    // GetRandom(5) adds 0 and must not use up a draw, so the second number has to match that of
    // the first run. If it advanced the sequence, the texts would differ.
    draw(second, "GetRandom() .. ' ' .. (GetRandom(5) + GetRandom())");
    EXPECT_EQ(first, second);
}

TEST_F(GenericFunctions, Vectors) {
    // Wrong sizes or argument counts give no results: Normalize refuses five components, Divide
    // refuses two. A zero vector normalizes to zeros instead of dividing by its length.
    // SubtractAngle wraps into one turn: 0.1 - 6.2 is -6.1, and adding 2 pi gives about 0.183,
    // while pi minus -pi is a full turn and gives 0. near is used where trigonometry or division
    // leaves rounding errors.
    for (const char* code : {
             "local v = Normalize({3, 4}) near(v[1], 0.6) near(v[2], 0.8) eq(#v, 2)",
             "local v = Normalize({0, 0, 0}) eq(v[1], 0) eq(v[3], 0) eq(count(Normalize({1, 2, 3, 4, 5})), 0)",
             "eq(#Multiply({}, 5), 0) local v = Multiply(2, {1, 2, 3, 4}) eq(v[4], 8) eq(count(Divide({1, 2}, 2)), 0)",
             "local v = Divide({2, 4, 6}, 2) eq(v[3], 3) local s = Subtract({1, 2, 3}, {1, 1, 1}) eq(s[3], 2)",
             "local v = Add({1, 2, 3}, {1, 1, 1}) eq(v[1], 2) eq(count(Add({1, 2, 3}, {1, 1, 1}, {1, 1, 1})), 0)",
             "local v = Interpolate({0, 0, 0}, {2, 4, 6}, 0.5) eq(v[2], 2) eq(count(Interpolate({0, 0, 0}, {2, 4, 6})), 0)",
             "near(SubtractAngle(0.1, 6.2), 0.1 - 6.2 + 2 * math.pi) eq(SubtractAngle(math.pi, -math.pi), 0)",
             "local y, p = GetAngleFromVector({0, 0, 1}) eq(y, 0) near(p, -math.pi / 2)",
             "local y, p = GetAngleFromVector({1, 0, 0}) near(y, math.pi / 2) near(p, -math.pi / 2)",
             "local v = GetVectorFromAngle(0) eq(v[1], 0) eq(v[2], 0) eq(v[3], 1)",
             "local v = GetVectorFromAngle(math.pi / 2, 0) eq(v[1], 1) near(v[3], 0)",
             "eq(count(Subtract(NewVariable('int8', 1), NewVariable('int8', 1))), 0)",
         })
        Expect(code);
}

// Positions as the game script functions will hand them out: Position(index, x, y, z) is
// relative to space object `index` of sector (1, 2, 3), or in free space for index -1;
// Where(handle) gives back "free" or the index, then the coordinates.
int MakePosition(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    double index = lua_tonumber(L, 1);
    // Any negative index means free space; the others become the object number within the fixed
    // sector (1, 2, 3).
    SpaceLocationKey key = index < 0 ? kFreeSpaceKey : SpaceLocationKey{{1, 2, 3}, uint64_t(index)};
    auto position = UniversePositionHighPrecision_t::FromVECTOR3({lua_tonumber(L, 2), lua_tonumber(L, 3), lua_tonumber(L, 4)});
    uint64_t handle =
        context->AddObject(SharedPointer<LuaContext::Object_t>(new LuaContext::UniversePositionObject(key, position)));
    // The handle is a number that merely travels in a pointer, so it must not be dereferenced;
    // GetObject turns it back into the object.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(handle)));
    return 1;
}

int Where(lua_State* L) {
    SharedPointer<LuaContext::Object_t> object = LuaContext::GetCurrent()->GetObject(lua_touserdata(L, 1));
    // The cast is to a reference, so a handle to another kind of object throws instead of giving a
    // null pointer. The shared pointer above keeps the object alive while p is in use.
    auto& p = dynamic_cast<LuaContext::UniversePositionObject&>(*object);
    if (p.key == kFreeSpaceKey)
        lua_pushstring(L, "free");
    else
        lua_pushnumber(L, double(p.key.y));
    VECTOR3<double> v = p.position.ToVECTOR3();
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
    return 4;
}

// A C function registered with Lua is a plain function pointer and cannot capture, so the terrain
// reaches MakeTerrain through this global. A test has to set it before running a script and clear
// it afterwards.
SharedPointer<FlatTerrain> gTerrain;

int MakeTerrain(lua_State* L) {
    uint64_t handle = LuaContext::GetCurrent()->AddObject(
        SharedPointer<LuaContext::Object_t>(new LuaContext::TerrainObjectOf<FlatTerrain>(gTerrain)));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(handle)));
    return 1;
}

TEST_F(GenericFunctions, PositionsOfOneKeyAndInFreeSpace) {
    lua_register(plugin.state, "Position", MakePosition);
    lua_register(plugin.state, "Where", Where);
    // Compares the key as well as the coordinates, as the key tells whether a result is still
    // relative to an object.
    ASSERT_EQ(RunLua(plugin.state, *NewCall(), R"(
        function at(p, key, x, y, z)
            local k, px, py, pz = Where(p)
            eq(k, key, 'key') eq(px, x, 'x') eq(py, y, 'y') eq(pz, z, 'z')
        end
    )"), "");
    // Subtract leaves free space as the key, since a difference belongs to no planet, while Add
    // and Interpolate keep the shared key 5. Doubles near 1e15 are 0.125 apart, so the difference
    // of 0.5 is exact. An infinite fraction returns the start position, and numeric text such as
    // '0.5' is accepted. Dividing by 0 gives a zero position, not infinities.
    for (const char* code : {
             // One planet's key: the exact difference, no rotation, in free space.
             "at(Subtract(Position(5, 10, 20, 30), Position(5, 1, 2, 3)), 'free', 9, 18, 27)",
             "at(Subtract(Position(-1, 1e15, 0, 0), Position(-1, 1e15 - 0.5, 0, 0)), 'free', 0.5, 0, 0)",
             "at(Add(Position(5, 1, 2, 3), Position(5, 1, 1, 1)), 5, 2, 3, 4)",
             "at(Add(Position(-1, 1, 2, 3), Position(-1, 1, 1, 1)), 'free', 2, 3, 4)",
             // Two planets: no result for Add and Interpolate.
             "eq(count(Add(Position(5, 1, 2, 3), Position(6, 1, 1, 1))), 0)",
             "eq(count(Interpolate(Position(5, 1, 2, 3), Position(6, 1, 1, 1), 0.5)), 0)",
             "at(Interpolate(Position(5, 1, 1, 1), Position(5, 3, 5, 7), 0.5), 5, 2, 3, 4)",
             "at(Interpolate(Position(5, 1, 1, 1), Position(5, 3, 5, 7), 0), 5, 1, 1, 1)",
             "at(Interpolate(Position(5, 1, 1, 1), Position(5, 3, 5, 7), 1 / 0), 5, 1, 1, 1)",
             "at(Interpolate(Position(5, 1, 1, 1), Position(5, 3, 5, 7), '0.5'), 5, 2, 3, 4)",
             // Scaling works in free space only.
             "eq(count(Multiply(Position(5, 1, 2, 3), 2)), 0)",
             "at(Multiply(Position(-1, 1, 2, 3), 2), 'free', 2, 4, 6) at(Multiply(2, Position(-1, 1, 2, 3)), 'free', 2, 4, 6)",
             "at(Divide(Position(-1, 2, 4, 6), 2), 'free', 1, 2, 3) eq(count(Divide(2, Position(-1, 2, 4, 6))), 0)",
             "at(Divide(Position(-1, 2, 4, 6), 0), 'free', 0, 0, 0) eq(count(Divide(Position(5, 2, 4, 6), 2)), 0)",
             "at(Normalize(Position(-1, 3, 4, 0)), 'free', 0.6, 0.8, 0) at(Normalize(Position(-1, 0, 0, 0)), 'free', 0, 0, 0)",
             "eq(count(Normalize(Position(5, 3, 4, 0))), 0)",
             // Every result is a new handle; mixed and wrong arguments give nothing.
             "local p = Position(-1, 1, 1, 1) local a, b = Add(p, p), Add(p, p) assert(a ~= b and a ~= p)",
             "eq(count(Add(Position(5, 1, 2, 3), {1, 1, 1})), 0) eq(count(Subtract({1, 1, 1}, Position(5, 1, 2, 3))), 0)",
             "eq(count(Add(Position(5, 1, 2, 3), Position(5, 1, 2, 3), Position(5, 1, 2, 3))), 0)",
             "eq(count(Interpolate(Position(5, 1, 2, 3), Position(5, 1, 2, 3))), 0)",
             "eq(count(Normalize(NewVariable('int8', 1))), 0) eq(count(Multiply(NewVariable('int8', 1), 2)), 0)",
         })
        Expect(code);
}

// What SameAs compares a script's result with, worked out in the call (at its universe time).
std::function<UniversePositionHighPrecision_t(LuaContext&)> gExpected;

int SameAs(lua_State* L) {
    SharedPointer<LuaContext::Object_t> object = LuaContext::GetCurrent()->GetObject(lua_touserdata(L, 1));
    auto& p = dynamic_cast<LuaContext::UniversePositionObject&>(*object);
    // The comparison is exact, without a tolerance, so gExpected has to do the same operations in
    // the same order as the script function. A result that is still relative to an object fails as
    // well.
    lua_pushboolean(L, p.key == kFreeSpaceKey && p.position == gExpected(*LuaContext::GetCurrent()));
    return 1;
}

// Positions relative to different space objects (of sector (1, 2, 3)) are made absolute: a
// planet's position turned by its rotation at the call's universe time, then the object's
// position added; a key that names no object stays as it is.
TEST_F(GenericFunctions, PositionsOfDifferentKeysAreComparedThroughTheUniverse) {
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost(picks);
    lua_register(plugin.state, "Position", MakePosition);
    lua_register(plugin.state, "SameAs", SameAs);
    using H = UniversePositionHighPrecision_t;
    // This pointer has to stay for the whole test, because star0, star1 and planet below are
    // references to objects reached through it.
    SharedPointer<Sector> sector = Universe::GetSector({1, 2, 3});
    uint64_t planetIndex = 0;
    // The search has no end condition of its own and relies on sector (1, 2, 3) containing a
    // planet.
    while (sector->GetObject(planetIndex)->GetSpaceObjectType() != SPACEOBJECT_PLANET)
        ++planetIndex;
    const SpaceObject& star0 = *sector->GetObject(0);
    const SpaceObject& star1 = *sector->GetObject(1);
    const auto& planet = static_cast<const Planet&>(*sector->GetObject(planetIndex));
    const std::string planetText = std::to_string(planetIndex);

    // Objects 0 and 1 get no rotation: their offsets are added to their positions as they are.
    gExpected = [&](LuaContext&) {
        return H::Subtract(H::Add(star0.GetPositionHighPrecision(0), H::FromVECTOR3({1, 2, 3})),
                           H::Add(star1.GetPositionHighPrecision(0), H::FromVECTOR3({1, 1, 1})));
    };
    Expect("assert(SameAs(Subtract(Position(0, 1, 2, 3), Position(1, 1, 1, 1))))");
    // The rotation depends on the time, so it is taken from the running call and not computed
    // beforehand. It turns the offset (10, 0, 0) before the planet's position is added; the other
    // order would swing the planet itself around the origin.
    gExpected = [&](LuaContext& call) {
        const MATRIX3 r = planet.GetRotationMatrix(call.GetUniverseTime());
        return H::Subtract(H::Add(H::FromVECTOR3(r.Transform({10, 0, 0})), planet.GetPositionHighPrecision(0)),
                           H::FromVECTOR3({4, 5, 6}));
    };
    Expect(("assert(SameAs(Subtract(Position(" + planetText + ", 10, 0, 0), Position(-1, 4, 5, 6))))").c_str());
    // Adding (-4, -5, -6) equals subtracting (4, 5, 6), so the expected value above serves again.
    // Unlike two different objects, an object and free space can be added.
    Expect(("assert(SameAs(Add(Position(-1, -4, -5, -6), Position(" + planetText + ", 10, 0, 0))))").c_str());
    // Both ends are made absolute before the halfway point is taken; the second is in free space
    // already and enters unchanged.
    gExpected = [&](LuaContext&) {
        return H::Interpolate(H::Add(star0.GetPositionHighPrecision(0), H::FromVECTOR3({2, 2, 2})),
                              H::FromVECTOR3({2, 4, 6}), 0.5);
    };
    Expect("assert(SameAs(Interpolate(Position(0, 2, 2, 2), Position(-1, 2, 4, 6), 0.5)))");
    // An index past the sector's objects names nothing: the position stays as it is.
    gExpected = [&](LuaContext&) { return H::FromVECTOR3({1, 1, 1}); };
    // Left as they are, the coordinates (2, 3, 4) minus (1, 2, 3) give (1, 1, 1).
    Expect("assert(SameAs(Subtract(Position(1e7, 2, 3, 4), Position(-1, 1, 2, 3))))");
    // Two keys of which neither is free space: still no result for Add and Interpolate.
    Expect("eq(count(Add(Position(0, 1, 2, 3), Position(1, 1, 1, 1))), 0)");
    // The callbacks hold references to this test's locals, so the global must not keep one after
    // the test ends.
    gExpected = nullptr;
    Universe::ResetForTests();
}

TEST_F(GenericFunctions, SubtractOnTerrainMeasuresOnTheTerrain) {
    // MakeTerrain reads the global when the script runs, so the terrain has to exist before the
    // first snippet.
    gTerrain.Reset(new FlatTerrain(true));
    lua_register(plugin.state, "Terrain", MakeTerrain);
    lua_register(plugin.state, "Position", MakePosition);
    // On flat terrain the result is the plain difference per component, here (9, 18, 27), returned
    // as a Lua table and not as a handle. A fourth argument is ignored, but a missing vector, one
    // with two components, or a first argument that is not a terrain gives no results.
    for (const char* code : {
             "local d = SubtractOnTerrain(Terrain(), {10, 20, 30}, {1, 2, 3}) eq(d[1], 9) eq(d[2], 18) eq(d[3], 27)",
             "local d = SubtractOnTerrain(Terrain(), {1, 2, 3}, {10, 20, 30}, 'ignored') eq(d[1], -9) eq(#d, 3)",
             "eq(count(SubtractOnTerrain(Terrain(), {1, 2}, {1, 2, 3})), 0) eq(count(SubtractOnTerrain(Terrain(), {1, 2, 3})), 0)",
             "eq(count(SubtractOnTerrain(Position(-1, 0, 0, 0), {1, 2, 3}, {1, 2, 3})), 0)",
             "eq(count(SubtractOnTerrain({}, {1, 2, 3}, {1, 2, 3})), 0)",
         })
        Expect(code);
    // Drops the global's hold on the terrain, so it does not live on until the program exits.
    gTerrain.Reset();
}

} // namespace
