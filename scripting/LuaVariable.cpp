#include "scripting/LuaVariable.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <typeinfo>

#include <lua.hpp>

#include "scripting/LuaContext.h"

namespace {

// Script numbers reach integers through the x86 conversions the stored values have always been
// made with: truncation toward zero, and the "integer indefinite" value (the lowest one) for NaN
// and numbers out of range, so that no conversion is undefined.
int32_t TruncateToInt32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return int32_t(x);
}

int64_t TruncateToInt64(double x) {
    if (!(x >= -0x1p63 && x < 0x1p63))
        return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

// Values from 2^63 upward convert as unsigned, negative ones wrap modulo 2^64.
uint64_t TruncateToUInt64(double x) {
    if (x >= 0x1p63 && x < 0x1p64)
        return uint64_t(x);
    return uint64_t(TruncateToInt64(x));
}

float RoundToFloat(double x) {
    if (std::isfinite(x) && std::fabs(x) >= 0x1.ffffffp127)
        return std::copysign(std::numeric_limits<float>::infinity(), float(std::signbit(x) ? -1 : 1));
    return float(x);
}

// Base-10 parsing as the C library's strtol/strtoul do it, with 32-bit results: the signed one
// saturates at the 32-bit bounds, the unsigned one at 4294967295 and negates a leading minus
// modulo 2^32. Stored texts were always read this way.
struct ParsedDecimal {
    bool negative = false;
    bool overflow = false; // beyond 2^64 - 1
    uint64_t magnitude = 0;
};

ParsedDecimal ParseDecimal(const std::string& text) {
    ParsedDecimal result;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        result.negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        uint64_t digit = uint64_t(text[i] - '0');
        if (result.magnitude > (UINT64_MAX - digit) / 10)
            result.overflow = true;
        else
            result.magnitude = result.magnitude * 10 + digit;
    }
    return result;
}

int32_t StrToL32(const std::string& text) {
    ParsedDecimal p = ParseDecimal(text);
    if (p.negative)
        return (p.overflow || p.magnitude > 2147483648u) ? INT32_MIN : int32_t(-int64_t(p.magnitude));
    return (p.overflow || p.magnitude > 2147483647u) ? INT32_MAX : int32_t(p.magnitude);
}

uint32_t StrToUL32(const std::string& text) {
    ParsedDecimal p = ParseDecimal(text);
    if (p.overflow || p.magnitude > UINT32_MAX)
        return UINT32_MAX;
    return p.negative ? uint32_t(0u - uint32_t(p.magnitude)) : uint32_t(p.magnitude);
}

std::string FormatFixed(double x) {
    int n = std::snprintf(nullptr, 0, "%f", x);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", x);
    return text;
}

bool IsNumberArgument(lua_State* L, int first, int last) { return last >= first && lua_isnumber(L, first); }

template <class T> struct PODTraits;
#define TESSAROTH_POD_TRAITS(T, Class, Name, Type)                                                                    \
    template <> struct PODTraits<T> {                                                                                  \
        using Concrete = Class;                                                                                        \
        static constexpr const char* kName = Name;                                                                     \
        static constexpr ELuaVariableType kType = ELuaVariableType::Type;                                              \
    };
TESSAROTH_POD_TRAITS(uint8_t, LuaVariableUInt8, "uint8", UInt8)
TESSAROTH_POD_TRAITS(uint16_t, LuaVariableUInt16, "uint16", UInt16)
TESSAROTH_POD_TRAITS(uint32_t, LuaVariableUInt32, "uint32", UInt32)
TESSAROTH_POD_TRAITS(uint64_t, LuaVariableUInt64, "uint64", UInt64)
TESSAROTH_POD_TRAITS(int8_t, LuaVariableInt8, "int8", Int8)
TESSAROTH_POD_TRAITS(int16_t, LuaVariableInt16, "int16", Int16)
TESSAROTH_POD_TRAITS(int32_t, LuaVariableInt32, "int32", Int32)
TESSAROTH_POD_TRAITS(int64_t, LuaVariableInt64, "int64", Int64)
TESSAROTH_POD_TRAITS(float, LuaVariableFloat, "float", Float)
TESSAROTH_POD_TRAITS(double, LuaVariableDouble, "double", Double)
#undef TESSAROTH_POD_TRAITS

// A number as the type keeps it: 8-, 16- and 32-bit signed types and the narrow unsigned ones
// go through a signed 32-bit integer, "uint32" and "int64" through a signed 64-bit one, "uint64"
// through an unsigned 64-bit one; the low bits of the type's width are kept.
template <class T> T NumberToValue(double x) {
    if constexpr (std::is_same_v<T, float>)
        return RoundToFloat(x);
    else if constexpr (std::is_same_v<T, double>)
        return x;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return TruncateToUInt64(x);
    else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t>)
        return T(TruncateToInt64(x));
    else
        return T(TruncateToInt32(x));
}

bool SameClass(const LuaVariable& a, const LuaVariable& b) { return typeid(a) == typeid(b); }

// The containers directly inside `variable`, for the walk that keeps containers acyclic.
template <class F> void ForEachElement(const LuaVariable& variable, F&& visit) {
    if (auto* m = dynamic_cast<const LuaContainerMap*>(&variable))
        for (const auto& [key, e] : m->elements) visit(e.get());
    else if (auto* v = dynamic_cast<const LuaContainerVector*>(&variable))
        for (const auto& e : v->elements) visit(e.get());
    else if (auto* ms = dynamic_cast<const LuaContainerMapStored*>(&variable))
        for (const auto& [key, e] : ms->elements) visit(e.get());
    else if (auto* vs = dynamic_cast<const LuaContainerVectorStored*>(&variable))
        for (const auto& e : vs->elements) visit(e.get());
}

// True when `element` is `container` or holds it at any depth. Walks with its own stack: a
// script may nest containers deeper than the thread's stack would take.
bool HoldsOrIs(const LuaVariable* element, const LuaVariable* container) {
    std::vector<const LuaVariable*> pending{element};
    while (!pending.empty()) {
        const LuaVariable* next = pending.back();
        pending.pop_back();
        if (next == container)
            return true;
        ForEachElement(*next, [&](const LuaVariable* e) { pending.push_back(e); });
    }
    return false;
}

template <class Elements> bool SameElementObjects(const Elements& a, const Elements& b) {
    if (a.size() != b.size())
        return false;
    auto i = b.begin();
    for (const auto& e : a) {
        if constexpr (requires { e.first; }) {
            if (e.first != i->first || e.second.get() != i->second.get())
                return false;
        } else if (e.get() != i->get()) {
            return false;
        }
        ++i;
    }
    return true;
}

// Reading of stored forms: the span, the nesting depth so far and whether an invalid element
// ended the reading (which then ends in every enclosing container too).
struct StoredReader {
    Network::CBuffer_t& buffer;
    int depth = 0;
    bool ended = false;
};

SharedPointer<LuaVariableStored> NewStoredVariable(uint8_t type) {
    switch (ELuaVariableType(type)) {
    case ELuaVariableType::UInt8: return SharedPointer<LuaVariableStored>(new LuaVariableUInt8);
    case ELuaVariableType::UInt16: return SharedPointer<LuaVariableStored>(new LuaVariableUInt16);
    case ELuaVariableType::UInt32: return SharedPointer<LuaVariableStored>(new LuaVariableUInt32);
    case ELuaVariableType::UInt64: return SharedPointer<LuaVariableStored>(new LuaVariableUInt64);
    case ELuaVariableType::Int8: return SharedPointer<LuaVariableStored>(new LuaVariableInt8);
    case ELuaVariableType::Int16: return SharedPointer<LuaVariableStored>(new LuaVariableInt16);
    case ELuaVariableType::Int32: return SharedPointer<LuaVariableStored>(new LuaVariableInt32);
    case ELuaVariableType::Float: return SharedPointer<LuaVariableStored>(new LuaVariableFloat);
    case ELuaVariableType::Double: return SharedPointer<LuaVariableStored>(new LuaVariableDouble);
    case ELuaVariableType::Bool: return SharedPointer<LuaVariableStored>(new LuaVariableBool);
    case ELuaVariableType::String: return SharedPointer<LuaVariableStored>(new LuaVariableString);
    case ELuaVariableType::StoredMap: return SharedPointer<LuaVariableStored>(new LuaContainerMapStored);
    case ELuaVariableType::StoredVector: return SharedPointer<LuaVariableStored>(new LuaContainerVectorStored);
    case ELuaVariableType::Int64: return SharedPointer<LuaVariableStored>(new LuaVariableInt64);
    }
    return {};
}

void ReadContainerBody(StoredReader& reader, LuaVariableStored& container);

// One variable: its type byte, then its value. Empty (and the reading ended) for a missing or
// invalid type byte and for a container nested too deep.
SharedPointer<LuaVariableStored> ReadElement(StoredReader& reader) {
    uint8_t type = 0;
    Network::CBuffer_t after = Network::ReadU8(reader.buffer, type);
    if (after.remaining == reader.buffer.remaining) {
        reader.ended = true;
        return {};
    }
    reader.buffer = after;
    SharedPointer<LuaVariableStored> variable = NewStoredVariable(type);
    if (!variable) {
        reader.ended = true;
        return {};
    }
    if (type != uint8_t(ELuaVariableType::StoredMap) && type != uint8_t(ELuaVariableType::StoredVector)) {
        reader.buffer = variable->Deserialize(reader.buffer);
        return variable;
    }
    if (reader.depth >= LuaVariableStored::kMaxStoredNesting) {
        reader.ended = true;
        return {};
    }
    ++reader.depth;
    ReadContainerBody(reader, *variable);
    --reader.depth;
    return variable;
}

// The count, then the elements. Every element takes at least one byte, so the count can never
// make the reading run past the end of the span.
void ReadContainerBody(StoredReader& reader, LuaVariableStored& container) {
    auto* map = dynamic_cast<LuaContainerMapStored*>(&container);
    auto* vector = dynamic_cast<LuaContainerVectorStored*>(&container);
    uint64_t count = 0;
    reader.buffer = Network::ReadU64(reader.buffer, count);
    for (uint64_t i = 0; i < count && !reader.ended && reader.buffer.remaining > 0; ++i) {
        std::string key;
        if (map) {
            Network::CBuffer_t afterKey = Network::ReadString(reader.buffer, key, -1);
            if (afterKey.remaining == reader.buffer.remaining) {
                reader.ended = true; // no terminated key remains
                return;
            }
            reader.buffer = afterKey;
        }
        SharedPointer<LuaVariableStored> element = ReadElement(reader);
        if (!element)
            continue;
        if (map)
            map->elements.emplace(key, std::move(element)); // the first element under a key stays
        else if (vector)
            vector->elements.push_back(std::move(element));
    }
}

} // namespace

// --- LuaVariable ---------------------------------------------------------------------------

int LuaVariable::PushToLua(lua_State*) const { return 0; }

bool LuaVariable::ReadFromLua(lua_State*, int first, int last) { return first == last + 1; }

SharedPointer<LuaVariable> LuaVariable::CreateFromLua(lua_State* L, int first, int last, const std::string& typeName) {
    static const std::map<std::string, SharedPointer<LuaVariable> (*)(), std::less<>> kMakers = {
        {"uint8", [] { return SharedPointer<LuaVariable>(new LuaVariableUInt8); }},
        {"uint16", [] { return SharedPointer<LuaVariable>(new LuaVariableUInt16); }},
        {"uint32", [] { return SharedPointer<LuaVariable>(new LuaVariableUInt32); }},
        {"uint64", [] { return SharedPointer<LuaVariable>(new LuaVariableUInt64); }},
        {"int8", [] { return SharedPointer<LuaVariable>(new LuaVariableInt8); }},
        {"int16", [] { return SharedPointer<LuaVariable>(new LuaVariableInt16); }},
        {"int32", [] { return SharedPointer<LuaVariable>(new LuaVariableInt32); }},
        {"int64", [] { return SharedPointer<LuaVariable>(new LuaVariableInt64); }},
        {"float", [] { return SharedPointer<LuaVariable>(new LuaVariableFloat); }},
        {"double", [] { return SharedPointer<LuaVariable>(new LuaVariableDouble); }},
        {"bool", [] { return SharedPointer<LuaVariable>(new LuaVariableBool); }},
        {"string", [] { return SharedPointer<LuaVariable>(new LuaVariableString); }},
        {"object", [] { return SharedPointer<LuaVariable>(new LuaVariableObject); }},
        {"map", [] { return SharedPointer<LuaVariable>(new LuaContainerMap); }},
        {"vector", [] { return SharedPointer<LuaVariable>(new LuaContainerVector); }},
        {"stored_map", [] { return SharedPointer<LuaVariable>(new LuaContainerMapStored); }},
        {"stored_vector", [] { return SharedPointer<LuaVariable>(new LuaContainerVectorStored); }},
    };
    auto found = kMakers.find(typeName);
    if (found == kMakers.end())
        return {};
    SharedPointer<LuaVariable> variable = found->second();
    if (!variable->ReadFromLua(L, first, last))
        return {};
    return variable;
}

SharedPointer<LuaVariable> LuaVariable::CreateFromLuaValue(LuaContext& context, lua_State* L) {
    switch (lua_type(L, 3)) {
    case LUA_TLIGHTUSERDATA: return context.GetVariable(lua_touserdata(L, 3));
    case LUA_TNUMBER: return SharedPointer<LuaVariable>(new LuaVariableDouble(lua_tonumberx(L, 3, nullptr)));
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, 3, &length);
        return SharedPointer<LuaVariable>(new LuaVariableString(std::string(text, length)));
    }
    case LUA_TBOOLEAN: return SharedPointer<LuaVariable>(new LuaVariableBool(lua_toboolean(L, 3) != 0));
    default: return {};
    }
}

// --- numbers -------------------------------------------------------------------------------

template <class T> int LuaVariablePOD<T>::PushToLua(lua_State* L) const {
    if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>) {
        uint64_t bits = uint64_t(value);
        if constexpr (std::is_same_v<T, int64_t>)
            lua_pushnumber(L, double(int32_t(uint32_t(bits >> 32))));
        else
            lua_pushnumber(L, double(uint32_t(bits >> 32)));
        lua_pushnumber(L, double(uint32_t(bits)));
        return 2;
    } else {
        lua_pushnumber(L, double(value));
        return 1;
    }
}

template <class T> bool LuaVariablePOD<T>::ReadFromLua(lua_State* L, int first, int last) {
    if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>) {
        if (last < first + 1 || !lua_isnumber(L, first) || !lua_isnumber(L, first + 1))
            return false;
        uint64_t high = TruncateToUInt64(lua_tonumberx(L, first, nullptr));
        uint64_t low = TruncateToUInt64(lua_tonumberx(L, first + 1, nullptr));
        value = T((high << 32) | (low & 0xFFFFFFFFu));
        return true;
    } else {
        if (!IsNumberArgument(L, first, last))
            return false;
        value = NumberToValue<T>(lua_tonumberx(L, first, nullptr));
        return true;
    }
}

template <class T> std::string LuaVariablePOD<T>::GetTypeName() const { return PODTraits<T>::kName; }

template <class T> SharedPointer<LuaVariable> LuaVariablePOD<T>::Clone() const {
    return SharedPointer<LuaVariable>(new typename PODTraits<T>::Concrete(value));
}

template <class T> bool LuaVariablePOD<T>::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) && static_cast<const LuaVariablePOD<T>&>(other).value == value;
}

template <class T> Network::CBuffer_t LuaVariablePOD<T>::Deserialize(Network::CBuffer_t buffer) {
    return Network::Read(buffer, value);
}

template <class T> uint8_t LuaVariablePOD<T>::GetTypeID() const { return uint8_t(PODTraits<T>::kType); }

template <class T> std::optional<std::string> LuaVariablePOD<T>::ToString() const {
    if constexpr (std::is_floating_point_v<T>)
        return FormatFixed(double(value));
    else
        return std::to_string(value);
}

template <class T> bool LuaVariablePOD<T>::FromString(const std::string& text) {
    if constexpr (std::is_same_v<T, float>)
        value = std::strtof(text.c_str(), nullptr);
    else if constexpr (std::is_same_v<T, double>)
        value = std::strtod(text.c_str(), nullptr);
    else if constexpr (std::is_same_v<T, uint64_t>)
        value = std::strtoull(text.c_str(), nullptr, 10);
    else if constexpr (std::is_same_v<T, int64_t>)
        value = std::strtoll(text.c_str(), nullptr, 10);
    else if constexpr (std::is_signed_v<T>)
        value = T(StrToL32(text));
    else
        value = T(StrToUL32(text));
    return true;
}

template <class T> bool LuaVariablePOD<T>::SetNumber(double x) {
    value = NumberToValue<T>(x);
    return true;
}

template class LuaVariablePOD<uint8_t>;
template class LuaVariablePOD<uint16_t>;
template class LuaVariablePOD<uint32_t>;
template class LuaVariablePOD<uint64_t>;
template class LuaVariablePOD<int8_t>;
template class LuaVariablePOD<int16_t>;
template class LuaVariablePOD<int32_t>;
template class LuaVariablePOD<int64_t>;
template class LuaVariablePOD<float>;
template class LuaVariablePOD<double>;

// --- bool, string, object ------------------------------------------------------------------

int LuaVariableBool::PushToLua(lua_State* L) const {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

bool LuaVariableBool::ReadFromLua(lua_State* L, int first, int last) {
    if (last < first || lua_type(L, first) != LUA_TBOOLEAN)
        return false;
    value = lua_toboolean(L, first) != 0;
    return true;
}

SharedPointer<LuaVariable> LuaVariableBool::Clone() const { return SharedPointer<LuaVariable>(new LuaVariableBool(value)); }

bool LuaVariableBool::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) && static_cast<const LuaVariableBool&>(other).value == value;
}

bool LuaVariableBool::FromString(const std::string& text) {
    value = text == "true";
    return true;
}

bool LuaVariableBool::SetNumber(double x) {
    value = x != 0; // a NaN is not 0, so it counts as true
    return true;
}

bool LuaVariableBool::SetBool(bool b) {
    value = b;
    return true;
}

int LuaVariableString::PushToLua(lua_State* L) const {
    lua_pushstring(L, value.c_str());
    return 1;
}

bool LuaVariableString::ReadFromLua(lua_State* L, int first, int last) {
    if (last < first || (lua_type(L, first) != LUA_TSTRING && lua_type(L, first) != LUA_TNUMBER))
        return false;
    value = lua_tolstring(L, first, nullptr); // up to the first zero byte
    return true;
}

SharedPointer<LuaVariable> LuaVariableString::Clone() const {
    return SharedPointer<LuaVariable>(new LuaVariableString(value));
}

bool LuaVariableString::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) && static_cast<const LuaVariableString&>(other).value == value;
}

Network::CBuffer_t LuaVariableString::Deserialize(Network::CBuffer_t buffer) {
    return Network::ReadString(buffer, value, -1);
}

std::optional<double> LuaVariableString::ToNumber() const { return std::strtod(value.c_str(), nullptr); }

bool LuaVariableString::FromString(const std::string& text) {
    value = text;
    return true;
}

bool LuaVariableString::SetNumber(double x) {
    value = FormatFixed(x);
    return true;
}

bool LuaVariableString::SetBool(bool b) {
    value = b ? "true" : "false";
    return true;
}

int LuaVariableObject::PushToLua(lua_State* L) const {
    if (value)
        lua_pushlightuserdata(L, value);
    else
        lua_pushnil(L);
    return 1;
}

bool LuaVariableObject::ReadFromLua(lua_State* L, int first, int last) {
    if (last < first || lua_type(L, first) != LUA_TLIGHTUSERDATA)
        return false;
    value = lua_touserdata(L, first);
    return true;
}

SharedPointer<LuaVariable> LuaVariableObject::Clone() const {
    auto* copy = new LuaVariableObject;
    copy->value = value;
    return SharedPointer<LuaVariable>(copy);
}

bool LuaVariableObject::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) && static_cast<const LuaVariableObject&>(other).value == value;
}

// --- containers ----------------------------------------------------------------------------

SharedPointer<LuaVariable> LuaContainerMap::Clone() const {
    auto* copy = new LuaContainerMap;
    SharedPointer<LuaVariable> result(copy);
    for (const auto& [key, e] : elements)
        copy->elements.emplace(key, e->Clone());
    return result;
}

bool LuaContainerMap::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) && SameElementObjects(elements, static_cast<const LuaContainerMap&>(other).elements);
}

bool LuaContainerMap::Insert(const std::string& key, const SharedPointer<LuaVariable>& element) {
    if (!element || elements.contains(key) || HoldsOrIs(element.get(), this))
        return false;
    elements.emplace(key, element);
    return true;
}

SharedPointer<LuaVariable> LuaContainerVector::Clone() const {
    auto* copy = new LuaContainerVector;
    SharedPointer<LuaVariable> result(copy);
    copy->elements.reserve(elements.size());
    for (const auto& e : elements)
        copy->elements.push_back(e->Clone());
    return result;
}

bool LuaContainerVector::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) &&
           SameElementObjects(elements, static_cast<const LuaContainerVector&>(other).elements);
}

bool LuaContainerVector::Append(const SharedPointer<LuaVariable>& element) {
    if (!element || HoldsOrIs(element.get(), this))
        return false;
    elements.push_back(element);
    return true;
}

SharedPointer<LuaVariable> LuaContainerMapStored::Clone() const {
    auto* copy = new LuaContainerMapStored;
    SharedPointer<LuaVariable> result(copy);
    for (const auto& [key, e] : elements)
        copy->elements.emplace(key, SharedPointer<LuaVariableStored>(e->Clone()));
    return result;
}

bool LuaContainerMapStored::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) &&
           SameElementObjects(elements, static_cast<const LuaContainerMapStored&>(other).elements);
}

Network::CBuffer_t LuaContainerMapStored::Deserialize(Network::CBuffer_t buffer) {
    StoredReader reader{buffer, 1};
    ReadContainerBody(reader, *this);
    return buffer;
}

uint64_t LuaContainerMapStored::GetSerializedSize() const {
    uint64_t size = 8;
    for (const auto& [key, e] : elements)
        size += key.size() + 2 + e->GetSerializedSize();
    return size;
}

Network::Buffer_t LuaContainerMapStored::Serialize(Network::Buffer_t buffer) const {
    buffer = Network::WriteU64(buffer, elements.size());
    for (const auto& [key, e] : elements) {
        buffer = Network::WriteString(buffer, key);
        buffer = Network::WriteU8(buffer, e->GetTypeID());
        buffer = e->Serialize(buffer);
    }
    return buffer;
}

bool LuaContainerMapStored::Insert(const std::string& key, const SharedPointer<LuaVariable>& element) {
    SharedPointer<LuaVariableStored> stored(element);
    if (!stored || elements.contains(key) || HoldsOrIs(stored.get(), this))
        return false;
    elements.emplace(key, stored);
    return true;
}

SharedPointer<LuaVariable> LuaContainerVectorStored::Clone() const {
    auto* copy = new LuaContainerVectorStored;
    SharedPointer<LuaVariable> result(copy);
    copy->elements.reserve(elements.size());
    for (const auto& e : elements)
        copy->elements.push_back(SharedPointer<LuaVariableStored>(e->Clone()));
    return result;
}

bool LuaContainerVectorStored::Equals(const LuaVariable& other) const {
    return SameClass(*this, other) &&
           SameElementObjects(elements, static_cast<const LuaContainerVectorStored&>(other).elements);
}

Network::CBuffer_t LuaContainerVectorStored::Deserialize(Network::CBuffer_t buffer) {
    StoredReader reader{buffer, 1};
    ReadContainerBody(reader, *this);
    return buffer;
}

uint64_t LuaContainerVectorStored::GetSerializedSize() const {
    uint64_t size = 8;
    for (const auto& e : elements)
        size += 1 + e->GetSerializedSize();
    return size;
}

Network::Buffer_t LuaContainerVectorStored::Serialize(Network::Buffer_t buffer) const {
    buffer = Network::WriteU64(buffer, elements.size());
    for (const auto& e : elements) {
        buffer = Network::WriteU8(buffer, e->GetTypeID());
        buffer = e->Serialize(buffer);
    }
    return buffer;
}

bool LuaContainerVectorStored::Append(const SharedPointer<LuaVariable>& element) {
    SharedPointer<LuaVariableStored> stored(element);
    if (!stored || HoldsOrIs(stored.get(), this))
        return false;
    elements.push_back(stored);
    return true;
}

// --- the stored form -----------------------------------------------------------------------

SharedPointer<LuaVariableStored> LuaVariableStored::CreateFromBuffer(Network::CBuffer_t& buffer) {
    StoredReader reader{buffer};
    return ReadElement(reader);
}

std::vector<uint8_t> SerializeStoredVariable(const LuaVariableStored& variable) {
    std::vector<uint8_t> bytes(1 + variable.GetSerializedSize());
    Network::Buffer_t rest = Network::WriteU8(Network::Buffer_t(bytes), variable.GetTypeID());
    variable.Serialize(rest);
    return bytes;
}
