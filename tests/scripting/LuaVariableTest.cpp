#include "scripting/LuaVariable.h"

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "tests/support/HexBytes.h"

namespace {

template <class V, class T> SharedPointer<LuaVariableStored> Make(T value) {
    return SharedPointer<LuaVariableStored>(new V(value));
}

SharedPointer<LuaVariableStored> Read(const std::vector<uint8_t>& bytes, uint64_t* left = nullptr) {
    Network::CBuffer_t span(bytes);
    SharedPointer<LuaVariableStored> v = LuaVariableStored::CreateFromBuffer(span);
    if (left)
        *left = span.remaining;
    return v;
}

TEST(LuaVariable, StoredFormOfEveryTypeAndBack) {
    auto map = SharedPointer<LuaContainerMapStored>(new LuaContainerMapStored);
    ASSERT_TRUE(map->Insert("a", Make<LuaVariableUInt8>(uint8_t(5))));
    auto vector = SharedPointer<LuaContainerVectorStored>(new LuaContainerVectorStored);
    ASSERT_TRUE(vector->Append(Make<LuaVariableBool>(true)));
    ASSERT_TRUE(vector->Append(Make<LuaVariableString>(std::string("x"))));
    struct Case {
        SharedPointer<LuaVariableStored> variable;
        const char* hex;
    };
    for (const Case& c : std::initializer_list<Case>{
             {Make<LuaVariableUInt8>(uint8_t(200)), "00 C8"},
             {Make<LuaVariableUInt16>(uint16_t(258)), "01 01 02"},
             {Make<LuaVariableUInt32>(uint32_t(0x01020304)), "02 01 02 03 04"},
             {Make<LuaVariableUInt64>(uint64_t(0x0102030405060708)), "03 01 02 03 04 05 06 07 08"},
             {Make<LuaVariableInt8>(int8_t(-2)), "04 FE"},
             {Make<LuaVariableInt16>(int16_t(-2)), "05 FF FE"},
             {Make<LuaVariableInt32>(int32_t(-2)), "06 FF FF FF FE"},
             {Make<LuaVariableFloat>(1.5f), "07 3F C0 00 00"},
             {Make<LuaVariableDouble>(-2.0), "08 C0 00 00 00 00 00 00 00"},
             {Make<LuaVariableBool>(true), "09 01"},
             {Make<LuaVariableString>(std::string("ab")), "0A 61 62 00"},
             {SharedPointer<LuaVariableStored>(new LuaContainerVectorStored), "0C 00 00 00 00 00 00 00 00"},
             {map, "0B 00 00 00 00 00 00 00 01 61 00 00 05"},
             {vector, "0C 00 00 00 00 00 00 00 02 09 01 0A 78 00"},
             {Make<LuaVariableInt64>(int64_t(-2)), "0D FF FF FF FF FF FF FF FE"},
         }) {
        std::vector<uint8_t> bytes = SerializeStoredVariable(*c.variable);
        EXPECT_EQ(bytes, Hex(c.hex)) << c.variable->GetTypeName();
        EXPECT_EQ(bytes.size(), 1 + c.variable->GetSerializedSize()) << c.variable->GetTypeName();
        uint64_t left = 1;
        SharedPointer<LuaVariableStored> back = Read(bytes, &left);
        ASSERT_TRUE(back) << c.hex;
        EXPECT_EQ(left, 0u) << c.hex;
        EXPECT_EQ(SerializeStoredVariable(*back), bytes) << c.hex;
        EXPECT_EQ(back->GetTypeName(), c.variable->GetTypeName());
    }
}

TEST(LuaVariable, SerializeWritesNothingOfAPieceThatDoesNotFit) {
    LuaVariableString text("abc");
    std::vector<uint8_t> small(3, 0xEE);
    Network::Buffer_t rest = text.Serialize(Network::Buffer_t(small));
    EXPECT_EQ(rest.remaining, 3u);
    EXPECT_EQ(small, Hex("EE EE EE"));
}

TEST(LuaVariable, ReadingStoredFormsEndsSafely) {
    uint64_t left = 0;
    // An invalid type byte gives nothing and only that byte is consumed.
    EXPECT_FALSE(Read(Hex("0E 01"), &left));
    EXPECT_EQ(left, 1u);
    EXPECT_FALSE(Read({}, &left));
    // A text without its zero byte stays empty and unread.
    auto text = Read(Hex("0A 61 62"), &left);
    ASSERT_TRUE(text);
    EXPECT_EQ(static_cast<LuaVariableString&>(*text).value, "");
    EXPECT_EQ(left, 2u);
    // A number cut short keeps 0.
    auto cut = Read(Hex("02 01 02"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(static_cast<LuaVariableUInt32&>(*cut).value, 0u);
    // The first element under a key stays.
    auto map = Read(Hex("0B 00 00 00 00 00 00 00 02 61 00 00 01 61 00 00 02"));
    ASSERT_TRUE(map);
    auto& elements = static_cast<LuaContainerMapStored&>(*map).elements;
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(static_cast<LuaVariableUInt8&>(*elements.at("a")).value, 1);
    // A count far beyond the bytes that follow stops at the end of the span.
    auto huge = Read(Hex("0C FF FF FF FF FF FF FF FF 00 07 00 08"), &left);
    ASSERT_TRUE(huge);
    EXPECT_EQ(static_cast<LuaContainerVectorStored&>(*huge).elements.size(), 2u);
    EXPECT_EQ(left, 0u);
    // An invalid element ends the reading of every enclosing container: the outer vector's
    // second element is not read.
    auto nested = Read(Hex("0C 00 00 00 00 00 00 00 02 0C 00 00 00 00 00 00 00 02 00 01 FF 00 02 00 09"), &left);
    ASSERT_TRUE(nested);
    auto& outer = static_cast<LuaContainerVectorStored&>(*nested).elements;
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(static_cast<LuaContainerVectorStored&>(*outer[0]).elements.size(), 1u);
}

TEST(LuaVariable, DeeplyNestedStoredFormsAreCutAtTheNestingLimit) {
    auto nestedVectors = [](int depth) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < depth; ++i) {
            std::vector<uint8_t> level = Hex("0C 00 00 00 00 00 00 00 01");
            bytes.insert(bytes.end(), level.begin(), level.end());
        }
        bytes.push_back(0x09); // the innermost element: a bool
        bytes.push_back(0x01);
        return bytes;
    };
    auto depthOf = [](SharedPointer<LuaVariableStored> v) {
        int depth = 0;
        while (auto* vector = dynamic_cast<LuaContainerVectorStored*>(v.get())) {
            ++depth;
            if (vector->elements.empty())
                break;
            v = vector->elements[0];
        }
        return depth;
    };
    EXPECT_EQ(depthOf(Read(nestedVectors(LuaVariableStored::kMaxStoredNesting))), LuaVariableStored::kMaxStoredNesting);
    // A client's form nested a hundred thousand levels deep does not exhaust the stack.
    EXPECT_EQ(depthOf(Read(nestedVectors(100000))), LuaVariableStored::kMaxStoredNesting);
}

TEST(LuaVariable, ConversionsOfStoredVariables) {
    auto fromString = [](SharedPointer<LuaVariableStored> v, const char* text) {
        EXPECT_TRUE(v->FromString(text));
        return v->ToString().value_or("-");
    };
    EXPECT_EQ(fromString(Make<LuaVariableInt32>(7), "abc"), "0");
    EXPECT_EQ(fromString(Make<LuaVariableInt32>(7), "3000000000"), "2147483647");
    EXPECT_EQ(fromString(Make<LuaVariableInt32>(7), "-3000000000"), "-2147483648");
    EXPECT_EQ(fromString(Make<LuaVariableUInt8>(uint8_t(0)), "300"), "44");
    EXPECT_EQ(fromString(Make<LuaVariableUInt16>(uint16_t(0)), "-1"), "65535");
    EXPECT_EQ(fromString(Make<LuaVariableUInt32>(0u), "99999999999"), "4294967295");
    EXPECT_EQ(fromString(Make<LuaVariableUInt64>(uint64_t(0)), "18446744073709551615"), "18446744073709551615");
    EXPECT_EQ(fromString(Make<LuaVariableInt64>(int64_t(0)), " -42x"), "-42");

    LuaVariableBool flag;
    EXPECT_TRUE(flag.FromString("True"));
    EXPECT_FALSE(flag.value);
    EXPECT_FALSE(flag.ToString());
    EXPECT_TRUE(flag.SetNumber(std::nan("")));
    EXPECT_TRUE(flag.value);
    EXPECT_TRUE(flag.SetNumber(0.0));
    EXPECT_FALSE(flag.value);

    EXPECT_EQ(LuaVariableDouble(0.1).ToString(), "0.100000");
    EXPECT_EQ(LuaVariableFloat(1.5f).ToString(), "1.500000");
    EXPECT_EQ(LuaVariableInt8(-5).ToString(), "-5");

    LuaVariableString text;
    EXPECT_FALSE(text.ToString());
    EXPECT_TRUE(text.SetNumber(3));
    EXPECT_EQ(text.value, "3.000000");
    EXPECT_EQ(text.ToNumber(), 3.0);
    EXPECT_EQ(text.ToBool(), false);
    EXPECT_TRUE(text.SetBool(true));
    EXPECT_EQ(text.ToBool(), true);

    LuaVariableUInt8 narrow;
    EXPECT_TRUE(narrow.SetNumber(-2.9));
    EXPECT_EQ(narrow.value, 254);
    LuaVariableUInt64 wide;
    EXPECT_TRUE(wide.SetNumber(0x1p63));
    EXPECT_EQ(wide.value, uint64_t(1) << 63);
    EXPECT_TRUE(wide.SetNumber(-1.0));
    EXPECT_EQ(wide.value, UINT64_MAX);

    LuaContainerMapStored container;
    EXPECT_FALSE(container.FromString("1"));
    EXPECT_FALSE(container.SetNumber(1));
    EXPECT_FALSE(container.SetBool(true));
    EXPECT_FALSE(container.ToNumber());
}

TEST(LuaVariable, EqualsComparesClassAndValueAndContainerElementsByIdentity) {
    EXPECT_FALSE(LuaVariableUInt8(5).Equals(LuaVariableInt8(5)));
    EXPECT_TRUE(LuaVariableUInt8(5).Equals(LuaVariableUInt8(5)));
    EXPECT_FALSE(LuaVariableDouble(std::nan("")).Equals(LuaVariableDouble(std::nan(""))));
    EXPECT_TRUE(LuaVariableDouble(0.0).Equals(LuaVariableDouble(-0.0)));
    EXPECT_TRUE(LuaContainerMap().Equals(LuaContainerMap()));
    EXPECT_FALSE(LuaContainerMap().Equals(LuaContainerMapStored()));

    LuaContainerVector vector;
    SharedPointer<LuaVariable> element(new LuaVariableUInt8(1));
    ASSERT_TRUE(vector.Append(element));
    SharedPointer<LuaVariable> clone = vector.Clone();
    EXPECT_FALSE(vector.Equals(*clone)) << "a clone holds new element objects";
    auto& cloned = static_cast<LuaContainerVector&>(*clone);
    ASSERT_EQ(cloned.elements.size(), 1u);
    EXPECT_NE(cloned.elements[0].get(), element.get());
    EXPECT_TRUE(cloned.elements[0]->Equals(*element));
    LuaContainerVector same;
    ASSERT_TRUE(same.Append(element));
    EXPECT_TRUE(vector.Equals(same));
}

TEST(LuaVariable, ContainersNeverHoldThemselves) {
    SharedPointer<LuaContainerMap> a(new LuaContainerMap);
    SharedPointer<LuaContainerVector> b(new LuaContainerVector);
    EXPECT_FALSE(a->Insert("self", a));
    ASSERT_TRUE(a->Insert("b", b));
    EXPECT_FALSE(b->Append(a)) << "a holds b, so b may not hold a";
    EXPECT_TRUE(b->Append(SharedPointer<LuaVariable>(new LuaContainerMap)));
    // The same element twice is no cycle.
    SharedPointer<LuaVariable> shared(new LuaVariableUInt8(1));
    EXPECT_TRUE(b->Append(shared));
    EXPECT_TRUE(b->Append(shared));

    SharedPointer<LuaContainerVectorStored> s(new LuaContainerVectorStored);
    SharedPointer<LuaContainerMapStored> t(new LuaContainerMapStored);
    ASSERT_TRUE(s->Append(t));
    EXPECT_FALSE(t->Insert("s", s));
    EXPECT_FALSE(s->Append(s));
    EXPECT_FALSE(t->Insert("plain", SharedPointer<LuaVariable>(new LuaContainerMap))) << "not storable";
    EXPECT_FALSE(s->Append(SharedPointer<LuaVariable>(new LuaVariableObject)));
    // Copying and writing end.
    EXPECT_TRUE(a->Clone());
    EXPECT_EQ(SerializeStoredVariable(*s), Hex("0C 00 00 00 00 00 00 00 01 0B 00 00 00 00 00 00 00 00"));
}

// The script side: values taken from and given to a real interpreter.
class LuaStack : public ::testing::Test {
protected:
    void SetUp() override { L = luaL_newstate(); }
    void TearDown() override { lua_close(L); }
    // Pushes the values of a Lua expression list and returns how many there were.
    int Push(const char* values) {
        lua_settop(L, 0);
        std::string chunk = std::string("return ") + values;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK);
        EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
        return lua_gettop(L);
    }
    std::string Pushed(const LuaVariable& v) {
        lua_settop(L, 0);
        int n = v.PushToLua(L);
        std::string text;
        for (int i = 1; i <= n; ++i) {
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            text += (i > 1 ? "," : "") + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        return text;
    }
    std::string ReadAndPush(const char* type, const char* values) {
        int n = Push(values);
        SharedPointer<LuaVariable> v = LuaVariable::CreateFromLua(L, 1, n, type);
        return v ? Pushed(*v) : "refused";
    }
    lua_State* L = nullptr;
};

TEST_F(LuaStack, ValuesFromAndToScripts) {
    luaL_openlibs(L);
    struct Case {
        const char* type;
        const char* values;
        const char* pushed;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"uint8", "300", "44"},
             {"uint8", "-1", "255"},
             {"uint8", "2.9", "2"},
             {"uint8", "-2.9", "254"},
             {"uint8", "'7'", "7"},
             {"uint8", "nil", "refused"},
             {"int16", "40000", "-25536"},
             {"uint32", "-1", "4294967295"},
             {"float", "0.1", "0.10000000149012"},
             {"bool", "1", "refused"},
             {"bool", "false", "false"},
             {"string", "12", "12"},
             {"string", "'a\\0b'", "a"},
             {"string", "{}", "refused"},
             {"uint64", "1, 0", "1,0"},
             {"uint64", "1, -1", "1,4294967295"},
             {"uint64", "4294967295, 4294967295", "4294967295,4294967295"},
             {"uint64", "1", "refused"},
             {"int64", "-1, 4294967295", "-1,4294967295"},
             {"int64", "-1, 0", "-1,0"},
             {"map", "", ""},
             {"map", "1", "refused"},
             {"Map", "", "refused"},
             {"", "", "refused"},
         })
        EXPECT_EQ(ReadAndPush(c.type, c.values), c.pushed) << c.type << " " << c.values;

    // (1, -1) as "uint64" is 2^33 - 1: the low part wraps to 4294967295.
    int n = Push("1, -1");
    auto wide = SharedPointer<LuaVariableUInt64>(LuaVariable::CreateFromLua(L, 1, n, "uint64"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->value, 8589934591u);
    EXPECT_EQ(Pushed(LuaVariableInt64(-4294967296)), "-1,0");
    EXPECT_EQ(Pushed(LuaVariableObject()), "nil");
}

} // namespace
