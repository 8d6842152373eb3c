/*
 * Implements the global functions that Lua scripts call for random numbers, definition lookups,
 * script data, variables, containers and vector maths. Game objects and variables cross into Lua
 * as light userdata handles, which the current LuaContext turns back into shared pointers. A
 * function checks its argument count and types first and answers a bad call with a plain value
 * such as nil or false, or with no result at all. RegisterFunctions installs them without
 * upvalues, so those that need the context fetch it with LuaContext::GetCurrent on every call.
 * Plain vectors are number tables, while universe positions are handles with their own arithmetic.
 */
#include "scripting/LuaCommon.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "scripting/LuaContext.h"
#include "scripting/LuaGameFunctions.h"
#include "scripting/LuaVariable.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/Universe.h"

namespace {

// --- argument helpers ----------------------------------------------------------------------

bool IsText(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER; }

// Call only after IsText: for other types lua_tolstring gives no text to build from. It also turns
// a number in that stack slot into a string in place. The explicit length keeps embedded zero
// bytes.
std::string Text(lua_State* L, int i) {
    size_t length = 0;
    const char* text = lua_tolstring(L, i, &length);
    return std::string(text, length);
}

// Handle 0 means no object and becomes nil. The return value is the number of pushed Lua values,
// so a caller can return it directly as its own result count.
int PushHandle(lua_State* L, uint64_t handle) {
    if (handle == 0)
        lua_pushnil(L);
    else
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(handle)));
    return 1;
}

// Empty for anything but a light userdata, so callers need only one test to cover a wrong type and
// an unresolved handle.
SharedPointer<LuaContext::Object_t> ObjectArgument(LuaContext& context, lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TLIGHTUSERDATA)
        return {};
    return context.GetObject(lua_touserdata(L, i));
}

SharedPointer<LuaVariable> VariableArgument(LuaContext& context, lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TLIGHTUSERDATA)
        return {};
    return context.GetVariable(lua_touserdata(L, i));
}

// A container reference: a variable handle, or a variable name (a stored name gives a copy).
SharedPointer<LuaVariable> VariableOrNamed(LuaContext& context, lua_State* L, int i) {
    if (lua_type(L, i) == LUA_TLIGHTUSERDATA)
        return VariableArgument(context, L, i);
    // Numbers count as names too: the integer 5 looks up the variable "5".
    if (IsText(L, i))
        return context.FindNamedVariable(Text(L, i)).first;
    return {};
}

int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

int PushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// Marks the end of a walk, and is also the answer to anything that cannot be walked.
int PushNilPair(lua_State* L) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
}

// A vector index: the number rounded to the nearest integer (ties to even), taken as an
// unsigned 32-bit value, so that negative indexes lie beyond every vector.
bool IndexArgument(lua_State* L, int i, uint64_t& index) {
    int isNumber = 0;
    double x = lua_tonumberx(L, i, &isNumber);
    if (!isNumber)
        return false;
    // 2.5 becomes 2 and 3.5 becomes 4, while -1 becomes 4294967295.
    double rounded = std::nearbyint(x);
    // NaN and numbers no 64-bit integer holds name no element.
    index = (rounded >= -0x1p63 && rounded < 0x1p63) ? uint32_t(uint64_t(int64_t(rounded))) : UINT64_MAX;
    return true;
}

// --- iterators -----------------------------------------------------------------------------

template <class Map, int32_t Code> class MapIterator final : public LuaContext::Object_t {
public:
    // Each container type has its own code, so Iterate can tell the iterators apart and cast
    // without a dynamic_cast. The codes must differ from those of every other object type a
    // context hands out.
    static constexpr int32_t kTypeCode = Code;
    MapIterator(SharedPointer<Map> m, std::string k) : Object_t(Code), map(std::move(m)), key(std::move(k)) {}
    // Shares ownership, so the map outlives the script's other references to it while a walk is
    // open.
    SharedPointer<Map> map;
    // The key is kept instead of a container iterator, which would dangle if the script erased
    // that element between two steps.
    std::string key;
};

template <class Vector, int32_t Code> class VectorIterator final : public LuaContext::Object_t {
public:
    static constexpr int32_t kTypeCode = Code;
    VectorIterator(SharedPointer<Vector> v, uint64_t i) : Object_t(Code), vector(std::move(v)), index(i) {}
    SharedPointer<Vector> vector;
    // The position of the element last handed out, counted from 0. Removing an element at or
    // before it shifts the rest down, so the next step passes over one.
    uint64_t index;
};

using MapIteratorObject = MapIterator<LuaContainerMap, 11>;
using MapStoredIteratorObject = MapIterator<LuaContainerMapStored, 12>;
using VectorIteratorObject = VectorIterator<LuaContainerVector, 13>;
using VectorStoredIteratorObject = VectorIterator<LuaContainerVectorStored, 14>;

// Starts a walk if the variable is of this container type and has elements. Otherwise it pushes
// nothing and returns -1, which lets Iterate try the container types one after another.
template <class Iterator, class Container>
int BeginWalk(LuaContext& context, lua_State* L, const SharedPointer<LuaVariable>& variable) {
    // The conversion yields an empty pointer when the variable is of another type.
    SharedPointer<Container> container(variable);
    if (!container || container->elements.empty())
        return -1;
    SharedPointer<LuaContext::Object_t> iterator;
    SharedPointer<LuaVariable> first;
    // Chosen at compile time: elements with a "first" member belong to a map, the others to a
    // vector.
    if constexpr (requires { container->elements.begin()->first; }) {
        auto begin = container->elements.begin();
        iterator.Reset(new Iterator(container, begin->first));
        first = begin->second;
    } else {
        iterator.Reset(new Iterator(container, 0));
        first = container->elements.front();
    }
    // The iterator goes first and the value second, the same order that the step functions return.
    PushHandle(L, context.AddObject(iterator));
    PushHandle(L, context.AddVariable(first));
    return 2;
}

// Moves the iterator object itself and returns the same handle, so every script copy of the handle
// advances together. The caller must have checked the type code, as the cast below does not.
template <class Iterator> int StepMap(LuaContext& context, lua_State* L, LuaContext::Object_t& object) {
    auto& iterator = static_cast<Iterator&>(object);
    auto& elements = iterator.map->elements;
    // The position is found again from the stored key. If that element has been removed meanwhile,
    // the walk ends here.
    auto at = elements.find(iterator.key);
    if (at == elements.end() || ++at == elements.end())
        return PushNilPair(L);
    iterator.key = at->first;
    lua_pushvalue(L, 1);
    PushHandle(L, context.AddVariable(at->second));
    return 2;
}

template <class Iterator> int StepVector(LuaContext& context, lua_State* L, LuaContext::Object_t& object) {
    auto& iterator = static_cast<Iterator&>(object);
    auto& elements = iterator.vector->elements;
    // With 3 elements the index goes from 0 to 1 to 2, and the next step makes it 3 and ends the
    // walk. Once it is at the end, the first test stops it from growing further.
    if (iterator.index >= elements.size() || ++iterator.index >= elements.size())
        return PushNilPair(L);
    lua_pushvalue(L, 1);
    PushHandle(L, context.AddVariable(elements[iterator.index]));
    return 2;
}

// --- call time and random numbers ----------------------------------------------------------

int GetCurrentTimeMs(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    // The time comes from the context, not from a clock read here. Ten thousand ticks make a
    // millisecond, so 25000 ticks give 2.5.
    lua_pushnumber(L, context ? double(context->callTime.ticks) / 10000.0 : 0.0);
    return 1;
}

int GetRandom(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    // Takes no arguments; a call with any gets 0 and does not advance the generator.
    if (!context || lua_gettop(L) != 0) {
        lua_pushnumber(L, 0);
        return 1;
    }
    // Maps 64 random bits to 0 through 1: 2^63 gives 0.5, and the very largest values round up to
    // exactly 1.
    lua_pushnumber(L, double(context->NextRandom()) * 0x1p-64);
    return 1;
}

// --- definition lookups --------------------------------------------------------------------

int PushObject(LuaContext& context, lua_State* L, const SharedPointer<LuaContext::Object_t>& object) {
    return object ? PushHandle(L, context.AddObject(object)) : PushNil(L);
}

// The finder is a template argument, so each instantiation is a plain lua_CFunction that needs no
// upvalue.
template <SharedPointer<LuaContext::Object_t> (*Find)(const std::string&)> int LookUpByName(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1 || !IsText(L, 1))
        return PushNil(L);
    return PushObject(*context, L, Find(Text(L, 1)));
}

// The id is read as decimal text, so a script can pass all 64 bits as a string, which a double
// could not hold exactly. Reading stops at the first character that is not a digit, and text
// without leading digits gives id 0.
template <SharedPointer<LuaContext::Object_t> (*Find)(uint64_t)> int LookUpById(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1 || !IsText(L, 1))
        return PushNil(L);
    return PushObject(*context, L, Find(std::strtoull(Text(L, 1).c_str(), nullptr, 10)));
}

int GetSpecies(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1)
        return PushNil(L);
    // A handle asks for the species of that character; text or a number is taken as a species id
    // instead.
    if (lua_type(L, 1) == LUA_TLIGHTUSERDATA) {
        SharedPointer<LuaContext::Object_t> character = ObjectArgument(*context, L, 1);
        // A species handle of 0 becomes nil in PushHandle, as does a handle that resolves to
        // nothing.
        return PushHandle(L, character ? Lua::GetCharacterSpecies(*context, *character) : 0);
    }
    if (!IsText(L, 1))
        return PushNil(L);
    return PushObject(*context, L, Lua::FindSpecies(std::strtoull(Text(L, 1).c_str(), nullptr, 10)));
}

int GetIDString(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TLIGHTUSERDATA)
        return PushNil(L);
    SharedPointer<LuaContext::Object_t> object = ObjectArgument(*context, L, 1);
    // Empty text stands for both an unresolved handle and an object without an id, and both become
    // nil.
    std::string text = object ? Lua::GetCharacterIdText(*object) : std::string();
    if (text.empty())
        return PushNil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Returns two numbers on success and nothing on failure, unlike GetIDString, which returns nil.
int GetIDUint64(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TLIGHTUSERDATA)
        return 0;
    SharedPointer<LuaContext::Object_t> object = ObjectArgument(*context, L, 1);
    std::optional<uint64_t> id = object ? Lua::GetCharacterId(*object) : std::nullopt;
    if (!id)
        return 0;
    // A double holds only 53 bits exactly, so the id is sent as its upper and lower 32 bits:
    // 0x0000000500000007 gives 5 and 7.
    lua_pushnumber(L, double(uint32_t(*id >> 32)));
    lua_pushnumber(L, double(uint32_t(*id)));
    return 2;
}

int GetModelType(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TLIGHTUSERDATA)
        return PushNil(L);
    SharedPointer<LuaContext::Object_t> object = ObjectArgument(*context, L, 1);
    // An empty name covers an unresolved handle and an object without a model type.
    std::string name = object ? Lua::GetModelTypeName(*object) : std::string();
    if (name.empty())
        return PushNil(L);
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

// --- script data of game objects -----------------------------------------------------------

int GetData(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TLIGHTUSERDATA || !IsText(L, 2))
        return PushNil(L);
    SharedPointer<LuaContext::Object_t> object = ObjectArgument(*context, L, 1);
    // Filled inside the callback and used after it. The shared pointer keeps the value alive once
    // access to the data has ended, and the handle is made outside the callback.
    SharedPointer<LuaVariable> found;
    std::string key = Text(L, 2);
    if (object)
        Lua::AccessScriptData(*context, *object, [&](LuaScriptData_t& data) {
            if (auto at = data.find(key); at != data.end())
                found = at->second;
        });
    return found ? PushHandle(L, context->AddVariable(found)) : PushNil(L);
}

// Common end of SetData and SetDataEx. Both have already checked that stack slot 1 holds a handle
// and slot 2 text, which the reads below rely on.
bool StoreData(LuaContext& context, lua_State* L, const SharedPointer<LuaVariable>& value) {
    // Only variables of a storable type survive this conversion; for others the pointer is empty
    // and the call reports false.
    SharedPointer<LuaVariableStored> storable(value);
    SharedPointer<LuaContext::Object_t> object = ObjectArgument(context, L, 1);
    if (!storable || !object)
        return false;
    std::string key = Text(L, 2);
    // Set by the callback alone, so the script gets false if access to the object's data was not
    // granted.
    bool stored = false;
    Lua::AccessScriptData(context, *object, [&](LuaScriptData_t& data) {
        data[key] = storable;
        stored = true;
    });
    return stored;
}

int SetData(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || n < 3 || n > 4 || lua_type(L, 1) != LUA_TLIGHTUSERDATA || !IsText(L, 2))
        return PushBool(L, false);
    // The context and the stack decide the variable's type here, while SetDataEx takes a type name
    // from the script.
    return PushBool(L, StoreData(*context, L, LuaVariable::CreateFromLuaValue(*context, L)));
}

int SetDataEx(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || n < 3 || lua_type(L, 1) != LUA_TLIGHTUSERDATA || !IsText(L, 2) || !IsText(L, 3))
        return PushBool(L, false);
    // Slot 3 names the type and the values run from slot 4 to the last argument. With only three
    // arguments that range is empty.
    return PushBool(L, StoreData(*context, L, LuaVariable::CreateFromLua(L, 4, n, Text(L, 3))));
}

// --- variables and containers --------------------------------------------------------------

int Iterate(lua_State* L) {
    // One function both starts and continues a walk: a container or variable name gives a new
    // iterator with the first value, and an iterator handle gives itself with the next value. A
    // script therefore passes the first result back in until it is nil.
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1)
        return PushNilPair(L);
    SharedPointer<LuaVariable> variable;
    if (lua_type(L, 1) == LUA_TLIGHTUSERDATA) {
        SharedPointer<LuaContext::Object_t> object = ObjectArgument(*context, L, 1);
        if (!object)
            return PushNilPair(L);
        // The type code guards the static casts in the step functions, so each case must pair a
        // code with its own iterator class.
        switch (object->typeCode) {
        case MapIteratorObject::kTypeCode: return StepMap<MapIteratorObject>(*context, L, *object);
        case MapStoredIteratorObject::kTypeCode: return StepMap<MapStoredIteratorObject>(*context, L, *object);
        case VectorIteratorObject::kTypeCode: return StepVector<VectorIteratorObject>(*context, L, *object);
        case VectorStoredIteratorObject::kTypeCode: return StepVector<VectorStoredIteratorObject>(*context, L, *object);
        case LuaContext::LuaVariableObject::kTypeCode:
            variable = static_cast<LuaContext::LuaVariableObject&>(*object).variable;
            break;
        default: return PushNilPair(L);
        }
    } else if (IsText(L, 1)) {
        variable = context->FindNamedVariable(Text(L, 1)).first;
    }
    if (!variable)
        return PushNilPair(L);
    // All four attempts run before the loop body starts. That is harmless because a variable
    // matches at most one container type, and the others push nothing. An empty container matches
    // none and ends as a nil pair.
    for (int pushed : {BeginWalk<MapIteratorObject, LuaContainerMap>(*context, L, variable),
                       BeginWalk<MapStoredIteratorObject, LuaContainerMapStored>(*context, L, variable),
                       BeginWalk<VectorIteratorObject, LuaContainerVector>(*context, L, variable),
                       BeginWalk<VectorStoredIteratorObject, LuaContainerVectorStored>(*context, L, variable)})
        if (pushed > 0)
            return pushed;
    return PushNilPair(L);
}

int GetKey(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1)
        return PushNil(L);
    SharedPointer<LuaContext::Object_t> object = ObjectArgument(*context, L, 1);
    if (!object)
        return PushNil(L);
    // Points into the iterator object, which the local shared pointer keeps alive until Lua has
    // copied the text. Vector iterators have no key and give nil.
    const std::string* key = nullptr;
    if (object->typeCode == MapIteratorObject::kTypeCode)
        key = &static_cast<MapIteratorObject&>(*object).key;
    else if (object->typeCode == MapStoredIteratorObject::kTypeCode)
        key = &static_cast<MapStoredIteratorObject&>(*object).key;
    if (!key)
        return PushNil(L);
    lua_pushlstring(L, key->data(), key->size());
    return 1;
}

int GetValue(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1)
        return 0;
    SharedPointer<LuaVariable> variable = VariableArgument(*context, L, 1);
    // PushToLua reports how many values it pushed, so a variable may return several results to the
    // script.
    return variable ? variable->PushToLua(L) : 0;
}

int SetValue(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || n < 2)
        return PushBool(L, false);
    SharedPointer<LuaVariable> variable = VariableArgument(*context, L, 1);
    // The new value is read from slot 2 through the last argument, so a variable may take several
    // Lua values.
    return PushBool(L, variable && variable->ReadFromLua(L, 2, n));
}

int GetCopy(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1)
        return PushNil(L);
    SharedPointer<LuaVariable> variable = VariableArgument(*context, L, 1);
    // The clone gets its own handle, so a script can change it apart from the variable it came
    // from.
    return variable ? PushHandle(L, context->AddVariable(variable->Clone())) : PushNil(L);
}

// Returns a string in every case; an unresolved handle or a wrong argument count gives an empty
// one. A second argument is tolerated and ignored.
int GetType(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    SharedPointer<LuaVariable> variable;
    if (context && (n == 1 || n == 2))
        variable = VariableArgument(*context, L, 1);
    std::string name = variable ? variable->GetTypeName() : std::string();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int GetSize(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1)
        return 0;
    SharedPointer<LuaVariable> variable = VariableArgument(*context, L, 1);
    uint64_t size = 0;
    // dynamic_cast of a null pointer is null, so an unresolved handle falls through all four tests
    // and returns nothing, just like a variable that is not a container.
    if (auto* m = dynamic_cast<LuaContainerMap*>(variable.get()))
        size = m->elements.size();
    else if (auto* v = dynamic_cast<LuaContainerVector*>(variable.get()))
        size = v->elements.size();
    else if (auto* ms = dynamic_cast<LuaContainerMapStored*>(variable.get()))
        size = ms->elements.size();
    else if (auto* vs = dynamic_cast<LuaContainerVectorStored*>(variable.get()))
        size = vs->elements.size();
    else
        return 0;
    lua_pushnumber(L, double(uint32_t(size)));
    return 1;
}

// Two arguments append to a vector (container, element); three insert into a map (container, key,
// element).
int AddElement(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || (n != 2 && n != 3))
        return PushBool(L, false);
    // With the name of a stored variable this is a copy, so the addition does not reach the stored
    // one.
    SharedPointer<LuaVariable> container = VariableOrNamed(*context, L, 1);
    // The element is the last argument in both forms, hence the index n.
    SharedPointer<LuaVariable> element = VariableArgument(*context, L, n);
    if (!container || !element)
        return PushBool(L, false);
    if (n == 3) {
        if (!IsText(L, 2))
            return PushBool(L, false);
        std::string key = Text(L, 2);
        // Insert may refuse the element, and its answer goes to the script unchanged.
        if (auto* m = dynamic_cast<LuaContainerMap*>(container.get()))
            return PushBool(L, m->Insert(key, element));
        if (auto* ms = dynamic_cast<LuaContainerMapStored*>(container.get()))
            return PushBool(L, ms->Insert(key, element));
        return PushBool(L, false);
    }
    if (auto* v = dynamic_cast<LuaContainerVector*>(container.get()))
        return PushBool(L, v->Append(element));
    if (auto* vs = dynamic_cast<LuaContainerVectorStored*>(container.get()))
        return PushBool(L, vs->Append(element));
    return PushBool(L, false);
}

// Serves both map kinds and widens a stored element to the common variable type, so that
// GetElement can treat them alike.
template <class Map> SharedPointer<LuaVariable> MapElement(Map& map, const std::string& key) {
    auto at = map.elements.find(key);
    return at == map.elements.end() ? SharedPointer<LuaVariable>() : SharedPointer<LuaVariable>(at->second);
}

int GetElement(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 2)
        return PushNil(L);
    SharedPointer<LuaVariable> container = VariableOrNamed(*context, L, 1);
    SharedPointer<LuaVariable> element;
    uint64_t index = 0;
    // The container's type decides how argument 2 is read: as text for a map, where the integer 7
    // means key "7", and as a zero-based index for a vector. A null container fails every cast and
    // gives nil.
    if (auto* m = dynamic_cast<LuaContainerMap*>(container.get()); m && IsText(L, 2))
        element = MapElement(*m, Text(L, 2));
    else if (auto* ms = dynamic_cast<LuaContainerMapStored*>(container.get()); ms && IsText(L, 2))
        element = MapElement(*ms, Text(L, 2));
    else if (auto* v = dynamic_cast<LuaContainerVector*>(container.get()); v && IndexArgument(L, 2, index))
        element = index < v->elements.size() ? v->elements[index] : SharedPointer<LuaVariable>();
    else if (auto* vs = dynamic_cast<LuaContainerVectorStored*>(container.get()); vs && IndexArgument(L, 2, index))
        element = index < vs->elements.size() ? SharedPointer<LuaVariable>(vs->elements[index]) : SharedPointer<LuaVariable>();
    return element ? PushHandle(L, context->AddVariable(element)) : PushNil(L);
}

// Later elements move down by one: removing index 1 from a, b, c leaves c at index 1. The bounds
// test comes first because erasing at or beyond the end is undefined.
template <class Elements> bool RemoveAt(Elements& elements, uint64_t index) {
    if (index >= elements.size())
        return false;
    elements.erase(elements.begin() + ptrdiff_t(index));
    return true;
}

int RemoveElement(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 2)
        return PushBool(L, false);
    SharedPointer<LuaVariable> container = VariableOrNamed(*context, L, 1);
    uint64_t index = 0;
    // erase returns the number of removed entries, so a missing key gives false.
    if (auto* m = dynamic_cast<LuaContainerMap*>(container.get()); m && IsText(L, 2))
        return PushBool(L, m->elements.erase(Text(L, 2)) > 0);
    if (auto* ms = dynamic_cast<LuaContainerMapStored*>(container.get()); ms && IsText(L, 2))
        return PushBool(L, ms->elements.erase(Text(L, 2)) > 0);
    if (auto* v = dynamic_cast<LuaContainerVector*>(container.get()); v && IndexArgument(L, 2, index))
        return PushBool(L, RemoveAt(v->elements, index));
    if (auto* vs = dynamic_cast<LuaContainerVectorStored*>(container.get()); vs && IndexArgument(L, 2, index))
        return PushBool(L, RemoveAt(vs->elements, index));
    return PushBool(L, false);
}

// --- named variables -----------------------------------------------------------------------

int NewVariable(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || n < 1 || !IsText(L, 1))
        return PushNil(L);
    // Slot 1 names the type and the initial values start at slot 2. The variable has only a handle
    // until StoreVariable gives it a name.
    SharedPointer<LuaVariable> variable = LuaVariable::CreateFromLua(L, 2, n, Text(L, 1));
    return variable ? PushHandle(L, context->AddVariable(variable)) : PushNil(L);
}

// Returns the handle and whether the variable is a stored one. An unknown name returns no values
// at all, not nil.
int GetVariable(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    if (!context || lua_gettop(L) != 1 || !IsText(L, 1))
        return 0;
    auto [variable, stored] = context->FindNamedVariable(Text(L, 1));
    if (!variable)
        return 0;
    PushHandle(L, context->AddVariable(variable));
    lua_pushboolean(L, stored ? 1 : 0);
    return 2;
}

// Arguments are value, name, an optional stored flag and an optional expected variable. Leaving
// out the flag means not stored.
int StoreVariable(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || n < 2 || n > 4 || !IsText(L, 2) || (n >= 3 && lua_type(L, 3) != LUA_TBOOLEAN))
        return PushBool(L, false);
    SharedPointer<LuaVariable> value = VariableArgument(*context, L, 1);
    SharedPointer<LuaVariable> expected = n == 4 ? VariableArgument(*context, L, 4) : SharedPointer<LuaVariable>();
    // An expected variable that does not resolve must fail here. Passed on as null it would look
    // like a call without the fourth argument, and the condition would be lost.
    if (!value || (n == 4 && !expected))
        return PushBool(L, false);
    bool stored = n >= 3 && lua_toboolean(L, 3);
    return PushBool(L, context->SetNamedVariable(Text(L, 2), stored, value, expected.get()));
}

int DeleteVariable(lua_State* L) {
    LuaContext* context = LuaContext::GetCurrent();
    int n = lua_gettop(L);
    if (!context || n < 1 || n > 2 || !IsText(L, 1))
        return PushBool(L, false);
    SharedPointer<LuaVariable> expected = n == 2 ? VariableArgument(*context, L, 2) : SharedPointer<LuaVariable>();
    // As in StoreVariable, an unresolved expected variable must not turn into an unconditional
    // delete.
    if (n == 2 && !expected)
        return PushBool(L, false);
    return PushBool(L, context->DeleteNamedVariable(Text(L, 1), expected.get()));
}

// --- vectors -------------------------------------------------------------------------------
// Plain vectors are script tables of numbers; universe positions and terrains are handles of
// wrappers the game script functions hand out.

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Reads a table of numbers; `wanted` 0 accepts any length. The output is overwritten even when the
// length is wrong, so use it only after a true result.
bool ReadTable(lua_State* L, int i, std::vector<double>& values, size_t wanted = 0) {
    if (lua_type(L, i) != LUA_TTABLE)
        return false;
    values = LuaContext::ReadArray(L, i);
    return wanted == 0 || values.size() == wanted;
}

// Lua's conversion applies, so a numeric string such as "2.5" is accepted as well.
bool ReadNumber(lua_State* L, int i, double& x) {
    int isNumber = 0;
    x = lua_tonumberx(L, i, &isNumber);
    return isNumber != 0;
}

int PushTable(lua_State* L, const std::vector<double>& values) {
    LuaContext::PushDoubleArray(L, values);
    return 1;
}

// Scaled to length 1; a zero length leaves the components as they are (a NaN length does not).
std::vector<double> Normalized(std::vector<double> v) {
    // For example (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    double sum = 0;
    for (double c : v)
        sum += c * c;
    double length = std::sqrt(sum);
    if (length != 0)
        for (double& c : v)
            c /= length;
    return v;
}

using PositionObject = LuaContext::UniversePositionObject;

// The position a handle names; empty for any other argument.
SharedPointer<PositionObject> PositionArgument(LuaContext* context, lua_State* L, int i) {
    if (!context || lua_type(L, i) != LUA_TLIGHTUSERDATA)
        return {};
    SharedPointer<LuaContext::Object_t> object = context->GetObject(lua_touserdata(L, i));
    // The type code must match before the pointer is converted, since a handle may name any kind
    // of object.
    if (!object || object->typeCode != PositionObject::kTypeCode)
        return {};
    return SharedPointer<PositionObject>(object);
}

int PushPosition(LuaContext& context, lua_State* L, const SpaceLocationKey& key,
                 const UniversePositionHighPrecision_t& position) {
    return PushHandle(L, context.AddObject(SharedPointer<LuaContext::Object_t>(new PositionObject(key, position))));
}

bool IsFreeSpace(const PositionObject& p) { return p.key == kFreeSpaceKey; }

// A position relative to a space object as an absolute one at the call's universe time: a
// planet's rotation turns it, then the object's position is added. A key that names no object
// of its sector (a ship's id among them) leaves the position as it is. Free space stays as it is.
UniversePositionHighPrecision_t MakeComparable(LuaContext& context, const PositionObject& p) {
    if (IsFreeSpace(p))
        return p.position;
    SharedPointer<Sector> sector = Universe::GetSector(p.key.x);
    const SpaceObject* object = sector->GetObject(p.key.y);
    if (object == nullptr)
        return p.position;
    const double seconds = context.GetUniverseTime();
    // A time that is negative or NaN becomes 0, because converting such a double to an unsigned
    // integer is undefined. Fractions of a millisecond are cut: 12.3456 s gives 12345.
    const uint64_t timeMs = seconds > 0 ? uint64_t(seconds * 1000.0) : 0;
    UniversePositionHighPrecision_t local = p.position;
    // The rotation must come before the addition, as it turns the offset about the planet's own
    // centre. Only this local offset passes through doubles; the object's position is added in
    // high precision.
    if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
        const MATRIX3 rotation = static_cast<const Planet&>(*object).GetRotationMatrix(seconds);
        local = UniversePositionHighPrecision_t::FromVECTOR3(rotation.Transform(p.position.ToVECTOR3()));
    }
    return UniversePositionHighPrecision_t::Add(local, object->GetPositionHighPrecision(timeMs));
}

// A position in free space as a double vector, the operation in double precision, and back.
template <class Op> int PositionInDoubles(LuaContext* context, lua_State* L, const PositionObject& p, Op op) {
    // A position relative to an object is refused with no result instead of being converted first.
    if (!IsFreeSpace(p))
        return 0;
    VECTOR3<double> v = op(p.position.ToVECTOR3());
    return PushPosition(*context, L, kFreeSpaceKey, UniversePositionHighPrecision_t::FromVECTOR3(v));
}

// Both tables must have exactly three numbers. Since a handle is not a table, mixing a position
// with a plain vector also ends here with no result.
template <class Op> int Componentwise(lua_State* L, Op op) {
    std::vector<double> a, b;
    if (!ReadTable(L, 1, a, 3) || !ReadTable(L, 2, b, 3))
        return 0;
    for (size_t i = 0; i < 3; ++i)
        a[i] = op(a[i], b[i]);
    return PushTable(L, a);
}

int Subtract(lua_State* L) {
    if (lua_gettop(L) != 2)
        return 0;
    LuaContext* context = LuaContext::GetCurrent();
    SharedPointer<PositionObject> a = PositionArgument(context, L, 1), b = PositionArgument(context, L, 2);
    if (!a || !b)
        return Componentwise(L, [](double x, double y) { return x - y; });
    // With a common key the object's own position cancels out, so the offsets are subtracted
    // directly without looking the object up.
    if (a->key == b->key)
        return PushPosition(*context, L, kFreeSpaceKey,
                            UniversePositionHighPrecision_t::Subtract(a->position, b->position));
    // Different keys have different origins, so both are made absolute for the same universe time
    // before subtracting.
    return PushPosition(*context, L, kFreeSpaceKey,
                        UniversePositionHighPrecision_t::Subtract(MakeComparable(*context, *a), MakeComparable(*context, *b)));
}

int Add(lua_State* L) {
    if (lua_gettop(L) != 2)
        return 0;
    LuaContext* context = LuaContext::GetCurrent();
    SharedPointer<PositionObject> a = PositionArgument(context, L, 1), b = PositionArgument(context, L, 2);
    if (!a || !b)
        return Componentwise(L, [](double x, double y) { return x + y; });
    // The sum keeps the shared key and stays relative to that object; two free-space positions
    // give a free-space one.
    if (a->key == b->key)
        return PushPosition(*context, L, a->key, UniversePositionHighPrecision_t::Add(a->position, b->position));
    // One operand in free space: both made absolute, the sum in free space.
    if (!IsFreeSpace(*a) && !IsFreeSpace(*b))
        return 0;
    return PushPosition(*context, L, kFreeSpaceKey,
                        UniversePositionHighPrecision_t::Add(MakeComparable(*context, *a), MakeComparable(*context, *b)));
}

int Interpolate(lua_State* L) {
    double t = 0;
    if (lua_gettop(L) != 3 || !ReadNumber(L, 3, t))
        return 0;
    LuaContext* context = LuaContext::GetCurrent();
    SharedPointer<PositionObject> a = PositionArgument(context, L, 1), b = PositionArgument(context, L, 2);
    if (a && b) {
        // With the same key the result stays relative to that object, and no lookup is needed.
        if (a->key == b->key)
            return PushPosition(*context, L, a->key,
                                UniversePositionHighPrecision_t::Interpolate(a->position, b->position, t));
        // One operand in free space: both made absolute, the result in free space.
        if (!IsFreeSpace(*a) && !IsFreeSpace(*b))
            return 0;
        return PushPosition(*context, L, kFreeSpaceKey,
                            UniversePositionHighPrecision_t::Interpolate(MakeComparable(*context, *a),
                                                                         MakeComparable(*context, *b), t));
    }
    std::vector<double> va, vb;
    if (!ReadTable(L, 1, va, 3) || !ReadTable(L, 2, vb, 3))
        return 0;
    // t is not limited to 0 through 1: from 2 to 6, 0.25 gives 3 and 1.5 gives 8.
    for (size_t i = 0; i < 3; ++i)
        va[i] = va[i] + t * (vb[i] - va[i]);
    return PushTable(L, va);
}


int Multiply(lua_State* L) {
    std::vector<double> v;
    double k = 0;
    if (lua_gettop(L) != 2)
        return 0;
    LuaContext* context = LuaContext::GetCurrent();
    SharedPointer<PositionObject> p = PositionArgument(context, L, 1);
    // Accepts position and number in either order. The second branch assigns p again, so the call
    // below uses whichever argument was the position. If the other argument is not a number,
    // control goes on to the table forms, which then fail too.
    if (p ? ReadNumber(L, 2, k) : ((p = PositionArgument(context, L, 2)) && ReadNumber(L, 1, k)))
        return PositionInDoubles(context, L, *p, [k](VECTOR3<double> x) { return VECTOR3<double>{x.x * k, x.y * k, x.z * k}; });
    // The factor may also stand on either side of a table, and the table may have any length. A
    // failed first attempt may leave values in v, but the second overwrites them before they are
    // used.
    if (!(ReadTable(L, 1, v) && ReadNumber(L, 2, k)) && !(ReadTable(L, 2, v) && ReadNumber(L, 1, k)))
        return 0;
    for (double& c : v)
        c *= k;
    return PushTable(L, v);
}

int Divide(lua_State* L) {
    std::vector<double> v;
    double k = 0;
    // Unlike Multiply, the order is fixed: the divisor has to be the second argument.
    if (lua_gettop(L) != 2 || !ReadNumber(L, 2, k))
        return 0;
    LuaContext* context = LuaContext::GetCurrent();
    if (SharedPointer<PositionObject> p = PositionArgument(context, L, 1))
        return PositionInDoubles(context, L, *p, [k](VECTOR3<double> x) { return VECTOR3<double>{x.x / k, x.y / k, x.z / k}; });
    if (!ReadTable(L, 1, v, 3))
        return 0;
    for (double& c : v)
        c /= k;
    return PushTable(L, v);
}

int Normalize(lua_State* L) {
    std::vector<double> v;
    if (lua_gettop(L) != 1)
        return 0;
    LuaContext* context = LuaContext::GetCurrent();
    if (SharedPointer<PositionObject> p = PositionArgument(context, L, 1))
        return PositionInDoubles(context, L, *p, [](VECTOR3<double> x) {
            // Goes through the same helper as tables, so a zero position likewise stays zero.
            std::vector<double> n = Normalized({x.x, x.y, x.z});
            return VECTOR3<double>{n[0], n[1], n[2]};
        });
    // Tables of two to four numbers are accepted here, whereas the component-wise operations
    // insist on three.
    if (!ReadTable(L, 1, v) || v.size() < 2 || v.size() > 4)
        return 0;
    return PushTable(L, Normalized(std::move(v)));
}

int SubtractOnTerrain(lua_State* L) {
    std::vector<double> a, b;
    LuaContext* context = LuaContext::GetCurrent();
    // Arguments after the third are ignored.
    if (!context || lua_gettop(L) < 3 || lua_type(L, 1) != LUA_TLIGHTUSERDATA || !ReadTable(L, 2, a, 3) ||
        !ReadTable(L, 3, b, 3))
        return 0;
    SharedPointer<LuaContext::Object_t> object = context->GetObject(lua_touserdata(L, 1));
    if (!object || object->typeCode != LuaContext::TerrainObject::kTypeCode)
        return 0;
    // The terrain computes the difference itself, so its own geometry decides the result instead
    // of a plain subtraction.
    VECTOR3<double> d =
        static_cast<LuaContext::TerrainObject&>(*object).GetDifference({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
    return PushTable(L, {d.x, d.y, d.z});
}

int SubtractAngle(lua_State* L) {
    double a = 0, b = 0;
    if (lua_gettop(L) != 2 || !ReadNumber(L, 1, a) || !ReadNumber(L, 2, b))
        return 0;
    // fmod keeps the sign of a - b and leaves a value strictly between minus and plus one full
    // turn, so a single correction below is enough. For 6 and 0.5 it is 5.5, above pi, and the
    // result is about -0.783.
    double x = std::fmod(a - b, kTwoPi);
    if (x < -kPi)
        x += kTwoPi;
    else if (x > kPi)
        x -= kTwoPi;
    lua_pushnumber(L, x);
    return 1;
}

int GetAngleFromVector(lua_State* L) {
    std::vector<double> v;
    if (lua_gettop(L) != 1 || !ReadTable(L, 1, v, 3))
        return 0;
    // Scaling to length 1 brings the y component into the range that acos accepts.
    v = Normalized(std::move(v));
    // The first angle is measured from +z towards +x: (0, 0, 1) gives 0 and (1, 0, 0) gives pi/2.
    lua_pushnumber(L, std::atan2(v[0], v[2]));
    // The second angle depends on y alone: a level vector gives -pi/2 and one straight down gives
    // -pi.
    lua_pushnumber(L, -std::acos(v[1]));
    return 2;
}

int GetVectorFromAngle(lua_State* L) {
    int n = lua_gettop(L);
    double yaw = 0, pitch = 0;
    if ((n != 1 && n != 2) || !ReadNumber(L, 1, yaw) || (n == 2 && !ReadNumber(L, 2, pitch)))
        return 0;
    // Equals the general form below with a pitch of 0.
    if (n == 1)
        return PushTable(L, {std::sin(yaw), 0.0, std::cos(yaw)});
    // A positive pitch points down: pi/2 gives about (0, -1, 0). The result has length 1 for any
    // pair of angles.
    return PushTable(L, {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)});
}

} // namespace

void LuaCommon::RegisterFunctions(lua_State* L) {
    // A script sees only what is listed here, under the name in the first column. The lookup
    // templates are instantiated in this table, once per finder.
    static constexpr std::pair<const char*, lua_CFunction> kFunctions[] = {
        {"GetRandom", GetRandom},
        {"GetEffect", LookUpById<Lua::FindTerrainEffectType>},
        {"GetBuff", LookUpByName<Lua::FindBuff>},
        {"GetAbility", LookUpByName<Lua::FindAbility>},
        {"GetSpecies", GetSpecies},
        {"GetData", GetData},
        {"SetData", SetData},
        {"SetDataEx", SetDataEx},
        {"GetIDString", GetIDString},
        {"GetIDUint64", GetIDUint64},
        {"GetModelType", GetModelType},
        {"Iterate", Iterate},
        {"GetKey", GetKey},
        {"GetValue", GetValue},
        {"SetValue", SetValue},
        {"NewVariable", NewVariable},
        {"GetVariable", GetVariable},
        {"StoreVariable", StoreVariable},
        {"DeleteVariable", DeleteVariable},
        {"AddElement", AddElement},
        {"GetElement", GetElement},
        {"RemoveElement", RemoveElement},
        {"GetSize", GetSize},
        {"GetCopy", GetCopy},
        {"Subtract", Subtract},
        {"SubtractOnTerrain", SubtractOnTerrain},
        {"SubtractAngle", SubtractAngle},
        {"GetAngleFromVector", GetAngleFromVector},
        {"GetVectorFromAngle", GetVectorFromAngle},
        {"Add", Add},
        {"Multiply", Multiply},
        {"Divide", Divide},
        {"Normalize", Normalize},
        {"Interpolate", Interpolate},
        {"GetType", GetType},
        {"GetCurrentTimeMs", GetCurrentTimeMs},
    };
    for (const auto& [name, function] : kFunctions) {
        // Zero upvalues make this a plain C function. Setting the global replaces whatever the
        // state already had under that name.
        lua_pushcclosure(L, function, 0);
        lua_setglobal(L, name);
    }
}
