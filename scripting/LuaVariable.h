#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"

struct lua_State;
class LuaContext;

// Typed script variables: values that live outside every interpreter state, held by
// SharedPointer and handed to scripts only as handles of the running LuaContext. The stored
// variables (LuaVariableStored and below) have a byte form of their own: one type byte, then
// the value (Serialize). Variables carry no lock; whoever shares one between threads guards it.

/// The base of every script variable. Always created on the heap and held by SharedPointer.
class LuaVariable {
public:
    LuaVariable() = default;
    LuaVariable(const LuaVariable&) = delete;
    LuaVariable& operator=(const LuaVariable&) = delete;
    virtual ~LuaVariable() = default;

    /// Pushes the value onto the script stack; returns how many values were pushed.
    virtual int PushToLua(lua_State* state) const;
    /// Takes the value from the script arguments first..last (stack indices); false (value
    /// unchanged) when they do not fit the type. The default accepts only no argument at all.
    virtual bool ReadFromLua(lua_State* state, int first, int last);
    virtual std::string GetTypeName() const = 0;
    /// A new variable of the same class with an equal value; containers copy deeply.
    virtual SharedPointer<LuaVariable> Clone() const = 0;
    /// Same class and equal value; container elements compare by identity.
    virtual bool Equals(const LuaVariable& other) const = 0;

    /// A new variable of the named type (one of the seventeen names, exactly) that took its value
    /// from arguments first..last; empty when the name is unknown or the arguments do not fit.
    static SharedPointer<LuaVariable> CreateFromLua(lua_State* state, int first, int last, const std::string& typeName);
    /// Script argument 3 as a variable: a variable handle of `context` gives that very variable,
    /// a number a new "double", a text a new "string", a boolean a new "bool"; else empty.
    static SharedPointer<LuaVariable> CreateFromLuaValue(LuaContext& context, lua_State* state);
};

/// A variable with a stored byte form.
class LuaVariableStored : public LuaVariable {
public:
    /// Reads the value (without the type byte) and returns the rest of the span. A value that
    /// ends early keeps its initial value for what is missing.
    virtual Network::CBuffer_t Deserialize(Network::CBuffer_t buffer) = 0;
    /// The type byte of the stored form.
    virtual uint8_t GetTypeID() const = 0;
    virtual std::optional<bool> ToBool() const { return std::nullopt; }
    virtual std::optional<double> ToNumber() const { return std::nullopt; }
    virtual std::optional<std::string> ToString() const { return std::nullopt; }
    /// The setters answer false and change nothing when the type takes no such value.
    virtual bool FromString(const std::string&) { return false; }
    virtual bool SetNumber(double) { return false; }
    virtual bool SetBool(bool) { return false; }
    /// Bytes that Serialize writes (without the type byte).
    virtual uint64_t GetSerializedSize() const = 0;
    /// Writes the value (without the type byte) piece by piece; a piece that does not fit is not
    /// written. Size the buffer from GetSerializedSize beforehand.
    virtual Network::Buffer_t Serialize(Network::Buffer_t buffer) const = 0;

    /// Reads one variable in its stored form and advances `buffer` past what it read. Empty for
    /// an invalid type byte (which stays consumed), for containers nested deeper than
    /// kMaxStoredNesting, and for an empty span. An invalid element inside a container ends the
    /// reading of every enclosing container at that point.
    static SharedPointer<LuaVariableStored> CreateFromBuffer(Network::CBuffer_t& buffer);

    /// Stored containers nested deeper than this are not read: received forms come from clients.
    static constexpr int kMaxStoredNesting = 64;
};

/// The type bytes of the stored form.
enum class ELuaVariableType : uint8_t {
    UInt8 = 0,
    UInt16 = 1,
    UInt32 = 2,
    UInt64 = 3,
    Int8 = 4,
    Int16 = 5,
    Int32 = 6,
    Float = 7,
    Double = 8,
    Bool = 9,
    String = 10,
    StoredMap = 11,
    StoredVector = 12,
    Int64 = 13,
};

/// One arithmetic value of type T. The behaviour of every width lives in LuaVariable.cpp.
template <class T> class LuaVariablePOD : public LuaVariableStored {
public:
    LuaVariablePOD() = default;
    explicit LuaVariablePOD(T v) : value(v) {}

    int PushToLua(lua_State* state) const override;
    bool ReadFromLua(lua_State* state, int first, int last) override;
    std::string GetTypeName() const override;
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t buffer) override;
    uint8_t GetTypeID() const override;
    std::optional<bool> ToBool() const override { return value != 0; }
    std::optional<double> ToNumber() const override { return double(value); }
    std::optional<std::string> ToString() const override;
    bool FromString(const std::string& text) override;
    bool SetNumber(double x) override;
    bool SetBool(bool b) override {
        value = b ? T(1) : T(0);
        return true;
    }
    uint64_t GetSerializedSize() const override { return sizeof(T); }
    Network::Buffer_t Serialize(Network::Buffer_t buffer) const override { return Network::Write(buffer, value); }

    T value{};
};

/// The widths whose value fits one script number.
template <class T> class LuaVariablePODConvertibleToLuaNumber : public LuaVariablePOD<T> {
public:
    using LuaVariablePOD<T>::LuaVariablePOD;
};

class LuaVariableUInt8 final : public LuaVariablePODConvertibleToLuaNumber<uint8_t> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableUInt16 final : public LuaVariablePODConvertibleToLuaNumber<uint16_t> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableUInt32 final : public LuaVariablePODConvertibleToLuaNumber<uint32_t> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableInt8 final : public LuaVariablePODConvertibleToLuaNumber<int8_t> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableInt16 final : public LuaVariablePODConvertibleToLuaNumber<int16_t> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableInt32 final : public LuaVariablePODConvertibleToLuaNumber<int32_t> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableFloat final : public LuaVariablePODConvertibleToLuaNumber<float> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
class LuaVariableDouble final : public LuaVariablePODConvertibleToLuaNumber<double> {
public:
    using LuaVariablePODConvertibleToLuaNumber::LuaVariablePODConvertibleToLuaNumber;
};
/// 64-bit values reach scripts as two numbers, the upper 32 bits first.
class LuaVariableUInt64 final : public LuaVariablePOD<uint64_t> {
public:
    using LuaVariablePOD::LuaVariablePOD;
};
class LuaVariableInt64 final : public LuaVariablePOD<int64_t> {
public:
    using LuaVariablePOD::LuaVariablePOD;
};

class LuaVariableBool final : public LuaVariableStored {
public:
    LuaVariableBool() = default;
    explicit LuaVariableBool(bool v) : value(v) {}
    int PushToLua(lua_State* state) const override;
    bool ReadFromLua(lua_State* state, int first, int last) override;
    std::string GetTypeName() const override { return "bool"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t buffer) override { return Network::ReadBool(buffer, value); }
    uint8_t GetTypeID() const override { return uint8_t(ELuaVariableType::Bool); }
    std::optional<bool> ToBool() const override { return value; }
    std::optional<double> ToNumber() const override { return value ? 1.0 : 0.0; }
    bool FromString(const std::string& text) override;
    bool SetNumber(double x) override;
    bool SetBool(bool b) override;
    uint64_t GetSerializedSize() const override { return 1; }
    Network::Buffer_t Serialize(Network::Buffer_t buffer) const override { return Network::Write(buffer, value); }

    bool value = false;
};

class LuaVariableString final : public LuaVariableStored {
public:
    LuaVariableString() = default;
    explicit LuaVariableString(std::string v) : value(std::move(v)) {}
    int PushToLua(lua_State* state) const override;
    bool ReadFromLua(lua_State* state, int first, int last) override;
    std::string GetTypeName() const override { return "string"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t buffer) override;
    uint8_t GetTypeID() const override { return uint8_t(ELuaVariableType::String); }
    std::optional<bool> ToBool() const override { return value == "true"; }
    std::optional<double> ToNumber() const override;
    bool FromString(const std::string& text) override;
    bool SetNumber(double x) override;
    bool SetBool(bool b) override;
    uint64_t GetSerializedSize() const override { return value.size() + 1; }
    Network::Buffer_t Serialize(Network::Buffer_t buffer) const override { return Network::WriteString(buffer, value); }

    std::string value;
};

/// An opaque script value (a light userdata); it has no stored form.
class LuaVariableObject final : public LuaVariable {
public:
    int PushToLua(lua_State* state) const override;
    bool ReadFromLua(lua_State* state, int first, int last) override;
    std::string GetTypeName() const override { return "object"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;

    void* value = nullptr;
};

/// Plain containers: they hold variables of every type and have no stored form.
class LuaContainer : public LuaVariable {};

/// Containers never hold themselves, directly or through other containers: an insertion that
/// would make one hold itself is refused, so copying and writing them always ends.
class LuaContainerMap final : public LuaContainer {
public:
    std::string GetTypeName() const override { return "map"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    /// Inserts under a key not present yet; false for an existing key, an empty element or one
    /// that holds this map.
    bool Insert(const std::string& key, const SharedPointer<LuaVariable>& element);

    std::map<std::string, SharedPointer<LuaVariable>> elements;
};

class LuaContainerVector final : public LuaContainer {
public:
    std::string GetTypeName() const override { return "vector"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    /// Appends; false for an empty element or one that holds this vector.
    bool Append(const SharedPointer<LuaVariable>& element);

    std::vector<SharedPointer<LuaVariable>> elements;
};

/// Storable containers: they hold stored variables only.
class LuaContainerStored : public LuaVariableStored {};

class LuaContainerMapStored final : public LuaContainerStored {
public:
    std::string GetTypeName() const override { return "stored_map"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t buffer) override;
    uint8_t GetTypeID() const override { return uint8_t(ELuaVariableType::StoredMap); }
    uint64_t GetSerializedSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t buffer) const override;
    /// As LuaContainerMap::Insert; also false for an element that is no stored variable.
    bool Insert(const std::string& key, const SharedPointer<LuaVariable>& element);

    std::map<std::string, SharedPointer<LuaVariableStored>> elements;
};

class LuaContainerVectorStored final : public LuaContainerStored {
public:
    std::string GetTypeName() const override { return "stored_vector"; }
    SharedPointer<LuaVariable> Clone() const override;
    bool Equals(const LuaVariable& other) const override;
    Network::CBuffer_t Deserialize(Network::CBuffer_t buffer) override;
    uint8_t GetTypeID() const override { return uint8_t(ELuaVariableType::StoredVector); }
    uint64_t GetSerializedSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t buffer) const override;
    /// As LuaContainerVector::Append; also false for an element that is no stored variable.
    bool Append(const SharedPointer<LuaVariable>& element);

    std::vector<SharedPointer<LuaVariableStored>> elements;
};

/// The stored form of `variable`: its type byte, then its value.
std::vector<uint8_t> SerializeStoredVariable(const LuaVariableStored& variable);
