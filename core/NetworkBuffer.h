#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Bounded byte spans: every binary encoding of the server (wire packets, database rows, world
// and cache files) is written and read through them. Each writer and reader takes a span by
// value and returns it advanced past the value; when the value does not fit it returns the span
// unchanged and leaves the value alone. All multi-byte values are big-endian.
// A read span fails for good: once a value did not fit, the span it returns is marked failed and
// every later read on it (or on a span it returns) reads nothing, so a smaller value behind a
// missing one is never taken for the record's next field. Callers chain the calls and look at
// the span they end with: a record was read whole only when that span is Ok().
// Nothing here throws or logs; only the readers of strings and vectors allocate, and only after
// checking the count against the bytes that remain.
namespace Network {

/// Writable span: the next byte to write and the bytes left.
struct Buffer_t {
    uint8_t* cursor = nullptr;
    uint64_t remaining = 0;

    constexpr Buffer_t() = default;
    constexpr Buffer_t(uint8_t* p, uint64_t n) : cursor(p), remaining(n) {}
    Buffer_t(std::vector<uint8_t>& v) : cursor(v.data()), remaining(v.size()) {}
};

/// Read-only span: the next byte to read, the bytes left, and whether a read on it failed.
struct CBuffer_t {
    const uint8_t* cursor = nullptr;
    uint64_t remaining = 0;
    /// Set by the first read that did not fit; sticks to every span read on from this one.
    bool failed = false;

    constexpr CBuffer_t() = default;
    constexpr CBuffer_t(const uint8_t* p, uint64_t n) : cursor(p), remaining(n) {}
    CBuffer_t(const std::vector<uint8_t>& v) : cursor(v.data()), remaining(v.size()) {}

    /// True while every read on this span fitted.
    constexpr bool Ok() const { return !failed; }
    /// This span, failed (a caller's own check of a field refuses the rest of the record).
    constexpr CBuffer_t Fail() const {
        CBuffer_t f = *this;
        f.failed = true;
        return f;
    }
    /// True when `n` more bytes can be read.
    constexpr bool Has(uint64_t n) const { return !failed && remaining >= n; }

    /// Advances this span by `n` bytes when that many remain, else fails it; returns it.
    CBuffer_t Skip(uint64_t n) {
        if (!Has(n))
            failed = true;
        else {
            cursor += n;
            remaining -= n;
        }
        return *this;
    }
};

namespace Detail {

template <class U>
constexpr U ToBigEndian(U v) {
    if constexpr (sizeof(U) == 1 || std::endian::native == std::endian::big)
        return v;
    else if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <class U>
inline Buffer_t Store(Buffer_t b, U v) {
    if (b.remaining < sizeof(U))
        return b;
    v = ToBigEndian(v);
    std::memcpy(b.cursor, &v, sizeof(U));
    return {b.cursor + sizeof(U), b.remaining - sizeof(U)};
}

template <class U>
inline CBuffer_t Load(CBuffer_t b, U& v) {
    if (!b.Has(sizeof(U)))
        return b.Fail();
    U raw;
    std::memcpy(&raw, b.cursor, sizeof(U));
    v = ToBigEndian(raw);
    return {b.cursor + sizeof(U), b.remaining - sizeof(U)};
}

} // namespace Detail

// --- writers ---------------------------------------------------------------------------------

inline Buffer_t WriteU8(Buffer_t b, uint8_t v) { return Detail::Store(b, v); }
inline Buffer_t WriteU16(Buffer_t b, uint16_t v) { return Detail::Store(b, v); }
inline Buffer_t WriteU32(Buffer_t b, uint32_t v) { return Detail::Store(b, v); }
inline Buffer_t WriteU64(Buffer_t b, uint64_t v) { return Detail::Store(b, v); }
inline Buffer_t WriteI8(Buffer_t b, int8_t v) { return Detail::Store(b, uint8_t(v)); }
inline Buffer_t WriteI16(Buffer_t b, int16_t v) { return Detail::Store(b, uint16_t(v)); }
inline Buffer_t WriteI32(Buffer_t b, int32_t v) { return Detail::Store(b, uint32_t(v)); }
inline Buffer_t WriteI64(Buffer_t b, int64_t v) { return Detail::Store(b, uint64_t(v)); }
/// A float as its 32 IEEE-754 bits, a double as its 64 bits (NaN payloads kept).
inline Buffer_t WriteFloat(Buffer_t b, float v) { return Detail::Store(b, std::bit_cast<uint32_t>(v)); }
inline Buffer_t WriteDouble(Buffer_t b, double v) { return Detail::Store(b, std::bit_cast<uint64_t>(v)); }

/// Copies `length` bytes as they stand when they fit. A null `data` writes nothing, whatever
/// the length. With length = size + 1 it writes a string with its terminating zero byte.
inline Buffer_t WriteBytes(Buffer_t b, const void* data, uint64_t length) {
    if (!data || b.remaining < length)
        return b;
    if (length > 0)
        std::memcpy(b.cursor, data, length);
    return {b.cursor + length, b.remaining - length};
}

/// Two u64 written one by one: each that fits is written, one that does not is left out.
inline Buffer_t WriteU64PairBE(Buffer_t b, uint64_t first, uint64_t second) {
    return WriteU64(WriteU64(b, first), second);
}

/// A string followed by one zero byte, all or nothing (the form of stored records).
Buffer_t WriteString(Buffer_t b, std::string_view text);
/// A string without terminator, for the last field of a record that takes the rest.
inline Buffer_t WriteTrailingString(Buffer_t b, std::string_view text) {
    return WriteBytes(b, text.empty() ? "" : text.data(), text.size());
}

/// UTF-16 units, each big-endian, all or nothing. `count` ≥ 0: that many units; `count` < 0:
/// the units up to and including the terminating zero unit. A null `units` writes nothing.
Buffer_t WriteWString(Buffer_t b, const char16_t* units, int64_t count);

/// A 64-bit element count, then the bytes (written only when all of them fit).
Buffer_t WriteByteVector(Buffer_t b, const std::vector<uint8_t>& bytes);
/// A 64-bit element count, then each element as a big-endian 32-bit value.
Buffer_t WriteU32Vector(Buffer_t b, const std::vector<uint32_t>& values);

// --- readers ---------------------------------------------------------------------------------

inline CBuffer_t ReadU8(CBuffer_t b, uint8_t& v) { return Detail::Load(b, v); }
inline CBuffer_t ReadU16(CBuffer_t b, uint16_t& v) { return Detail::Load(b, v); }
inline CBuffer_t ReadU32(CBuffer_t b, uint32_t& v) { return Detail::Load(b, v); }
inline CBuffer_t ReadU64(CBuffer_t b, uint64_t& v) { return Detail::Load(b, v); }

namespace Detail {
// Loads the raw big-endian value and converts it into `v` only when it was there.
template <class Raw, class T, class Convert>
inline CBuffer_t LoadAs(CBuffer_t b, T& v, Convert convert) {
    Raw raw;
    CBuffer_t after = Load(b, raw);
    if (after.Ok())
        v = convert(raw);
    return after;
}
} // namespace Detail

template <class Signed, class Unsigned>
inline CBuffer_t ReadSigned(CBuffer_t b, Signed& v) {
    return Detail::LoadAs<Unsigned>(b, v, [](Unsigned raw) { return Signed(raw); });
}
inline CBuffer_t ReadI8(CBuffer_t b, int8_t& v) { return ReadSigned<int8_t, uint8_t>(b, v); }
inline CBuffer_t ReadI16(CBuffer_t b, int16_t& v) { return ReadSigned<int16_t, uint16_t>(b, v); }
inline CBuffer_t ReadI32(CBuffer_t b, int32_t& v) { return ReadSigned<int32_t, uint32_t>(b, v); }
inline CBuffer_t ReadI64(CBuffer_t b, int64_t& v) { return ReadSigned<int64_t, uint64_t>(b, v); }

inline CBuffer_t ReadFloat(CBuffer_t b, float& v) {
    return Detail::LoadAs<uint32_t>(b, v, [](uint32_t raw) { return std::bit_cast<float>(raw); });
}
inline CBuffer_t ReadDouble(CBuffer_t b, double& v) {
    return Detail::LoadAs<uint64_t>(b, v, [](uint64_t raw) { return std::bit_cast<double>(raw); });
}
/// A u32 then a u64, read one by one: a value that does not fit keeps its content (and fails the span).
inline CBuffer_t ReadU32U64BE(CBuffer_t b, uint32_t& first, uint64_t& second) {
    return ReadU64(ReadU32(b, first), second);
}

/// Any byte other than 0 is true.
inline CBuffer_t ReadBool(CBuffer_t b, bool& v) {
    return Detail::LoadAs<uint8_t>(b, v, [](uint8_t raw) { return raw != 0; });
}

/// Copies `length` raw bytes when that many remain.
inline CBuffer_t ReadBytes(CBuffer_t b, void* data, uint64_t length) {
    if (!b.Has(length))
        return b.Fail();
    if (length > 0)
        std::memcpy(data, b.cursor, length);
    return {b.cursor + length, b.remaining - length};
}

/// `length` ≥ 0: exactly that many bytes, when they remain. `length` < 0: the bytes before the
/// first zero byte inside the span, consuming the zero too. When the bytes or the zero are not
/// there, `text` stays unchanged and the span fails where it stood.
CBuffer_t ReadString(CBuffer_t b, std::string& text, int64_t length);
/// The rest of the span as a string without terminator (the last field of a record).
inline CBuffer_t ReadTrailingString(CBuffer_t b, std::string& text) { return ReadString(b, text, int64_t(b.remaining)); }
/// As ReadString over big-endian 16-bit units: `count` units, or with `count` < 0 the units
/// before a zero unit that lies inside the span (consumed too).
CBuffer_t ReadWString(CBuffer_t b, std::u16string& text, int64_t count);

/// Reads a 64-bit count (0 when fewer than 8 bytes remain); when that many bytes remain they
/// are appended to `bytes` and consumed, otherwise nothing is appended and the span fails behind
/// the count.
CBuffer_t ReadByteVector(CBuffer_t b, std::vector<uint8_t>& bytes);
/// As ReadByteVector for big-endian 32-bit elements.
CBuffer_t ReadU32Vector(CBuffer_t b, std::vector<uint32_t>& values);

// --- enumerations stored as integers ---------------------------------------------------------

/// An enumeration kept and serialised as the integer type Storage (a one-byte owner kind or
/// party rank in a database row, for example). Compares by value.
template <class Storage, class Enum>
struct EnumWrapper {
    static_assert(std::is_integral_v<Storage>, "an enumeration is stored as an integer");
    Storage value{};

    constexpr EnumWrapper() = default;
    constexpr EnumWrapper(Enum e) : value(static_cast<Storage>(e)) {}
    constexpr EnumWrapper& operator=(Enum e) {
        value = static_cast<Storage>(e);
        return *this;
    }
    constexpr operator Enum() const { return static_cast<Enum>(value); }
    constexpr auto operator<=>(const EnumWrapper&) const = default;
};

// --- one overload set over every value kind, for composites and generic codecs ---------------

inline Buffer_t Write(Buffer_t b, bool v) { return WriteU8(b, v ? 1 : 0); }
template <class T>
    requires std::is_integral_v<T>
inline Buffer_t Write(Buffer_t b, T v) { return Detail::Store(b, std::make_unsigned_t<T>(v)); }
inline Buffer_t Write(Buffer_t b, float v) { return WriteFloat(b, v); }
inline Buffer_t Write(Buffer_t b, double v) { return WriteDouble(b, v); }
template <class Storage, class Enum>
inline Buffer_t Write(Buffer_t b, EnumWrapper<Storage, Enum> v) { return Write(b, v.value); }

inline CBuffer_t Read(CBuffer_t b, bool& v) { return ReadBool(b, v); }
template <class T>
    requires std::is_integral_v<T>
inline CBuffer_t Read(CBuffer_t b, T& v) { return ReadSigned<T, std::make_unsigned_t<T>>(b, v); }
inline CBuffer_t Read(CBuffer_t b, float& v) { return ReadFloat(b, v); }
inline CBuffer_t Read(CBuffer_t b, double& v) { return ReadDouble(b, v); }
template <class Storage, class Enum>
inline CBuffer_t Read(CBuffer_t b, EnumWrapper<Storage, Enum>& v) { return Read(b, v.value); }

/// Values one after the other, each on the span the previous one returned. A composite does not
/// fit as a whole: the components that fit are written, or read up to the first that does not
/// fit; the others are left alone.
template <class... T>
inline Buffer_t WriteEach(Buffer_t b, const T&... values) {
    ((b = Write(b, values)), ...);
    return b;
}
template <class... T>
inline CBuffer_t ReadEach(CBuffer_t b, T&... values) {
    ((b = Read(b, values)), ...);
    return b;
}

/// x, y and z of a vector, each in the encoding of its component type.
template <class V>
inline Buffer_t WriteVector3(Buffer_t b, const V& v) { return WriteEach(b, v.x, v.y, v.z); }
template <class V>
inline CBuffer_t ReadVector3(CBuffer_t b, V& v) { return ReadEach(b, v.x, v.y, v.z); }
inline CBuffer_t ReadU64PairBE(CBuffer_t b, uint64_t& first, uint64_t& second) { return ReadEach(b, first, second); }

// --- fixed-layout records -------------------------------------------------------------------
// Each field is written when it fits and left out when it does not, and read up to the first
// that does not fit, as everywhere in this file: the caller sizes the span from the layout and
// checks the span it gets back.

/// Two u32 one after the other (a file header: version and count).
inline CBuffer_t ReadU32PairBE(CBuffer_t b, uint32_t& first, uint32_t& second) { return ReadEach(b, first, second); }

/// A u64, then three u16 (a quest step of a big chunk).
inline Buffer_t WriteU64ThreeU16BE(Buffer_t b, uint64_t first, uint16_t second, uint16_t third, uint16_t fourth) {
    return WriteEach(b, first, second, third, fourth);
}

namespace Detail {
template <class T, std::size_t N>
inline Buffer_t WriteEachOf(Buffer_t b, const std::array<T, N>& values) {
    for (const T& v : values)
        b = Write(b, v);
    return b;
}
} // namespace Detail

/// One NPC of a chunk's NPC file, its groups in this order: u64; `text` as UTF-16 units with
/// its terminating zero unit and no count (all or nothing); six u64; u32; two vectors of three
/// doubles; two u64; four bytes; seven u64; three u32; six u64. What each field means is the
/// caller's; the groups only fix how many of which width follow.
template <class V>
    requires std::is_same_v<decltype(V::x), double> && std::is_same_v<decltype(V::y), double> &&
             std::is_same_v<decltype(V::z), double>
inline Buffer_t WriteNpcRecordBE(Buffer_t b, uint64_t first, const std::u16string& text,
                                 const std::array<uint64_t, 6>& afterText, uint32_t single, const V& firstVector,
                                 const V& secondVector, const std::array<uint64_t, 2>& afterVectors,
                                 const std::array<uint8_t, 4>& bytes, const std::array<uint64_t, 7>& afterBytes,
                                 const std::array<uint32_t, 3>& words, const std::array<uint64_t, 6>& last) {
    b = WriteU64(b, first);
    // c_str() ends in a zero unit: size() + 1 units carry the terminator (and any zero inside).
    b = WriteWString(b, text.c_str(), int64_t(text.size()) + 1);
    b = Detail::WriteEachOf(b, afterText);
    b = WriteU32(b, single);
    b = WriteVector3(WriteVector3(b, firstVector), secondVector);
    b = Detail::WriteEachOf(b, afterVectors);
    b = Detail::WriteEachOf(b, bytes);
    b = Detail::WriteEachOf(b, afterBytes);
    b = Detail::WriteEachOf(b, words);
    return Detail::WriteEachOf(b, last);
}

} // namespace Network
