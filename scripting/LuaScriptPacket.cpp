#include "scripting/LuaScriptPacket.h"

#include <cstring>

#include "scripting/LuaVariable.h"

namespace {

// One bounded walk over the stored form; the first failure sticks.
class StoredFormChecker {
public:
    StoredFormChecker(std::span<const uint8_t> bytes, int maxNesting) : bytes_(bytes), maxNesting_(maxNesting) {}

    bool CheckWhole() { return Value(0) && at_ == bytes_.size(); }

private:
    size_t Left() const { return bytes_.size() - at_; }

    bool Skip(size_t n) {
        if (Left() < n)
            return false;
        at_ += n;
        return true;
    }

    // A text up to and including its zero byte, which must lie inside the span.
    bool Text() {
        const void* zero = std::memchr(bytes_.data() + at_, 0, Left());
        if (!zero)
            return false;
        at_ = size_t(static_cast<const uint8_t*>(zero) - bytes_.data()) + 1;
        return true;
    }

    bool Count(size_t smallestElement, uint64_t& count) {
        if (Left() < 8)
            return false;
        count = 0;
        for (int i = 0; i < 8; ++i)
            count = (count << 8) | bytes_[at_ + size_t(i)];
        at_ += 8;
        // Every element takes at least `smallestElement` bytes: a larger count cannot be true.
        return count <= Left() / smallestElement;
    }

    bool Value(int depth) {
        if (Left() < 1)
            return false;
        const auto type = ELuaVariableType(bytes_[at_++]);
        switch (type) {
        case ELuaVariableType::UInt8:
        case ELuaVariableType::Int8:
        case ELuaVariableType::Bool: return Skip(1);
        case ELuaVariableType::UInt16:
        case ELuaVariableType::Int16: return Skip(2);
        case ELuaVariableType::UInt32:
        case ELuaVariableType::Int32:
        case ELuaVariableType::Float: return Skip(4);
        case ELuaVariableType::UInt64:
        case ELuaVariableType::Int64:
        case ELuaVariableType::Double: return Skip(8);
        case ELuaVariableType::String: return Text();
        case ELuaVariableType::StoredMap:
        case ELuaVariableType::StoredVector: {
            if (depth + 1 > maxNesting_)
                return false;
            const bool map = type == ELuaVariableType::StoredMap;
            uint64_t count = 0;
            // A map element is at least a key's zero byte, a type byte and one value byte.
            if (!Count(map ? 3 : 2, count))
                return false;
            for (uint64_t i = 0; i < count; ++i)
                if ((map && !Text()) || !Value(depth + 1))
                    return false;
            return true;
        }
        }
        return false;
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    int maxNesting_;
};

} // namespace

bool IsWellFormedStoredValue(std::span<const uint8_t> bytes, int maxNesting) {
    return StoredFormChecker(bytes, maxNesting).CheckWhole();
}
