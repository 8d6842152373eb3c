#pragma once
// Encoding of stored column values: big-endian numbers, texts ended by one zero byte, vectors
// and sets led by a 64-bit element count, arrays and vector components without any count.
// Every writer and reader takes a span and returns the rest of it; a value whose bytes do not
// fit, or are not there, is skipped with the span unchanged and the next value is still tried
// (ReadOn); the span a reading ends with is failed when any value was missing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/TextEncoding.h"
#include "core/Vector.h"

namespace Database {

/// True when `text` can be stored as a text column: the format ends a text at its first zero
/// byte, so a text holding one would shift every column after it.
inline bool IsStorableText(std::string_view text) {
    return text.find('\0') == std::string_view::npos;
}

/// Encoder and decoder of one column type:
///   Size(value)         -> encoded size in bytes
///   Write(span, value)  -> rest of the span (span unchanged when the value does not fit)
///   Read(span, value)   -> rest of the span (value and span unchanged when bytes are missing)
/// Only the types of the stored layouts (and bool, for blobs) have a codec.
template <typename T>
struct ColumnCodec;

/// Reads `value` where `in` stands, whether or not an earlier value of the record was missing:
/// unlike a plain span, a stored row reads on, and a missing value keeps what it held while the
/// next one is tried on the same span. The span that comes back is failed when this value or an
/// earlier one was missing.
template <typename T>
Network::CBuffer_t ReadOn(Network::CBuffer_t in, T& value) {
    const Network::CBuffer_t rest = ColumnCodec<T>::Read(Network::CBuffer_t(in.cursor, in.remaining), value);
    const Network::CBuffer_t next(rest.cursor, rest.remaining);
    return in.Ok() && rest.Ok() ? next : next.Fail();
}

/// Numbers: big-endian, two's complement for signed types, floating point as its IEEE 754 bit
/// pattern; a bool is one byte, 1 or 0, and reads as true for any byte but 0.
template <typename T>
    requires std::is_arithmetic_v<T>
struct ColumnCodec<T> {
    static constexpr uint64_t Size(T) { return sizeof(T); }
    static Network::Buffer_t Write(Network::Buffer_t out, T v) { return Network::Write(out, v); }
    static Network::CBuffer_t Read(Network::CBuffer_t in, T& v) { return Network::Read(in, v); }
};

/// An enumeration is stored as its storage type: one byte in every stored layout.
template <typename Storage, typename E>
struct ColumnCodec<Network::EnumWrapper<Storage, E>> {
    using Wrapper = Network::EnumWrapper<Storage, E>;
    static constexpr uint64_t Size(const Wrapper&) { return sizeof(Storage); }
    static Network::Buffer_t Write(Network::Buffer_t out, const Wrapper& v) { return Network::Write(out, v); }
    static Network::CBuffer_t Read(Network::CBuffer_t in, Wrapper& v) { return Network::Read(in, v); }
};

/// The text's bytes and one zero byte, all or nothing. A text holding a zero byte is refused:
/// nothing is written and the span comes back unchanged.
template <>
struct ColumnCodec<std::string> {
    static uint64_t Size(const std::string& v) { return v.size() + 1; }
    static Network::Buffer_t Write(Network::Buffer_t out, const std::string& v) {
        if (!IsStorableText(v))
            return out;
        return Network::WriteBytes(out, v.c_str(), v.size() + 1);
    }
    /// The bytes before the first zero byte of the span; without one, nothing is read.
    static Network::CBuffer_t Read(Network::CBuffer_t in, std::string& v) {
        return Network::ReadString(in, v, -1);
    }
};

/// Only the text is stored; the compare key is rebuilt from it on reading.
template <>
struct ColumnCodec<CaseInsensitiveString> {
    static uint64_t Size(const CaseInsensitiveString& v) { return v.GetText().size() + 1; }
    static Network::Buffer_t Write(Network::Buffer_t out, const CaseInsensitiveString& v) {
        return ColumnCodec<std::string>::Write(out, v.GetText());
    }
    static Network::CBuffer_t Read(Network::CBuffer_t in, CaseInsensitiveString& v) {
        std::string text;
        Network::CBuffer_t rest = ColumnCodec<std::string>::Read(in, text);
        if (rest.Ok())
            v = std::move(text);
        return rest;
    }
};

template <typename A, typename B>
struct ColumnCodec<VECTOR2<A, B>> {
    static uint64_t Size(const VECTOR2<A, B>& v) { return ColumnCodec<A>::Size(v.x) + ColumnCodec<B>::Size(v.y); }
    static Network::Buffer_t Write(Network::Buffer_t out, const VECTOR2<A, B>& v) {
        return ColumnCodec<B>::Write(ColumnCodec<A>::Write(out, v.x), v.y);
    }
    static Network::CBuffer_t Read(Network::CBuffer_t in, VECTOR2<A, B>& v) {
        return ReadOn(ReadOn(in, v.x), v.y);
    }
};

template <typename X, typename Y, typename Z>
struct ColumnCodec<VECTOR3<X, Y, Z>> {
    static uint64_t Size(const VECTOR3<X, Y, Z>& v) {
        return ColumnCodec<X>::Size(v.x) + ColumnCodec<Y>::Size(v.y) + ColumnCodec<Z>::Size(v.z);
    }
    static Network::Buffer_t Write(Network::Buffer_t out, const VECTOR3<X, Y, Z>& v) {
        return ColumnCodec<Z>::Write(ColumnCodec<Y>::Write(ColumnCodec<X>::Write(out, v.x), v.y), v.z);
    }
    static Network::CBuffer_t Read(Network::CBuffer_t in, VECTOR3<X, Y, Z>& v) {
        return ReadOn(ReadOn(ReadOn(in, v.x), v.y), v.z);
    }
};

/// The N elements in index order, each on its own; no count.
template <typename T, std::size_t N>
struct ColumnCodec<std::array<T, N>> {
    static uint64_t Size(const std::array<T, N>& v) {
        uint64_t size = 0;
        for (const T& e : v)
            size += ColumnCodec<T>::Size(e);
        return size;
    }
    static Network::Buffer_t Write(Network::Buffer_t out, const std::array<T, N>& v) {
        for (const T& e : v)
            out = ColumnCodec<T>::Write(out, e);
        return out;
    }
    static Network::CBuffer_t Read(Network::CBuffer_t in, std::array<T, N>& v) {
        for (T& e : v)
            in = ReadOn(in, e);
        return in;
    }
};

/// Reads a 64-bit element count and checks it against the bytes that follow, one byte per
/// element at least. Returns false when no count could be read (`count` is then untouched and
/// `in` failed where it stood), or when the count is larger than the bytes remaining (the count
/// is consumed, `in` failed behind it, and the caller reads no elements).
inline bool ReadElementCount(Network::CBuffer_t& in, uint64_t& count) {
    in = Network::ReadU64(in, count);
    if (in.Ok() && count > in.remaining)
        in = in.Fail();
    return in.Ok();
}

/// The element count, then the elements in order. Elements are appended: readers fill
/// default-built (empty) vectors.
template <typename T>
struct ColumnCodec<std::vector<T>> {
    static uint64_t Size(const std::vector<T>& v) {
        uint64_t size = 8;
        if constexpr (std::is_arithmetic_v<T>)
            size += v.size() * sizeof(T);
        else
            for (const T& e : v)
                size += ColumnCodec<T>::Size(e);
        return size;
    }
    static Network::Buffer_t Write(Network::Buffer_t out, const std::vector<T>& v) {
        out = ColumnCodec<uint64_t>::Write(out, v.size());
        if constexpr (std::is_same_v<T, uint8_t>) {
            // Byte by byte in effect: a short span takes the bytes that fit.
            return Network::WriteBytes(out, v.data(), std::min<uint64_t>(out.remaining, v.size()));
        } else {
            for (const T& e : v)
                out = ColumnCodec<T>::Write(out, e);
            return out;
        }
    }
    static Network::CBuffer_t Read(Network::CBuffer_t in, std::vector<T>& v) {
        if constexpr (std::is_same_v<T, uint8_t>) {
            return Network::ReadByteVector(in, v);
        } else {
            uint64_t count = 0;
            if (!ReadElementCount(in, count))
                return in;
            v.reserve(v.size() + count);
            for (uint64_t i = 0; i < count; ++i)
                in = ReadOn(in, v.emplace_back());
            return in;
        }
    }
};

/// The element count, then the elements in ascending order.
template <>
struct ColumnCodec<std::set<uint64_t>> {
    static uint64_t Size(const std::set<uint64_t>& v) { return 8 + 8 * v.size(); }
    static Network::Buffer_t Write(Network::Buffer_t out, const std::set<uint64_t>& v) {
        out = ColumnCodec<uint64_t>::Write(out, v.size());
        for (uint64_t e : v)
            out = ColumnCodec<uint64_t>::Write(out, e);
        return out;
    }
    /// An element whose eight bytes are missing is not inserted; duplicates collapse.
    static Network::CBuffer_t Read(Network::CBuffer_t in, std::set<uint64_t>& v) {
        uint64_t count = 0;
        if (!ReadElementCount(in, count))
            return in;
        for (uint64_t i = 0; i < count && in.Ok(); ++i) {
            uint64_t e = 0;
            in = ColumnCodec<uint64_t>::Read(in, e);
            if (in.Ok())
                v.insert(e);
        }
        return in;
    }
};

/// Encoded size of a fixed list of values.
template <typename... Ts>
uint64_t GetSerializedSize(const Ts&... values) {
    return (uint64_t{0} + ... + ColumnCodec<Ts>::Size(values));
}

/// Writes the values in order; a value that does not fit is skipped and the next is tried.
template <typename... Ts>
Network::Buffer_t Serialize(Network::Buffer_t out, const Ts&... values) {
    ((out = ColumnCodec<Ts>::Write(out, values)), ...);
    return out;
}

/// Reads the values in order; a value whose bytes are missing keeps what it held.
template <typename... Ts>
Network::CBuffer_t Deserialize(Network::CBuffer_t in, Ts&... values) {
    ((in = ReadOn(in, values)), ...);
    return in;
}

/// The same three over a tuple of column values: a row's payload, in column order.
template <typename... Columns>
uint64_t GetRowSize(const std::tuple<Columns...>& columns) {
    return std::apply([](const Columns&... c) { return GetSerializedSize(c...); }, columns);
}
// Named with their namespace: the buffer's own namespace has a Serialize and a Deserialize of the
// same shape, which a source that includes both would otherwise find as well.
template <typename... Columns>
Network::Buffer_t SerializeRow(Network::Buffer_t out, const std::tuple<Columns...>& columns) {
    return std::apply([out](const Columns&... c) { return Database::Serialize(out, c...); }, columns);
}
template <typename... Columns>
Network::CBuffer_t DeserializeRow(Network::CBuffer_t in, std::tuple<Columns...>& columns) {
    return std::apply([in](Columns&... c) { return Database::Deserialize(in, c...); }, columns);
}

/// True when every text inside `value` (a column, or an element of one) can be stored; numbers
/// always can. Checked where a value enters a row, so that a commit never meets one it cannot
/// write.
template <typename T>
bool IsStorableValue(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return IsStorableText(std::string_view(value));
    } else if constexpr (requires { value.GetText(); }) {
        return IsStorableText(value.GetText());
    } else if constexpr (requires { value.x; value.y; value.z; }) {
        return IsStorableValue(value.x) && IsStorableValue(value.y) && IsStorableValue(value.z);
    } else if constexpr (requires { value.x; value.y; }) {
        return IsStorableValue(value.x) && IsStorableValue(value.y);
    } else if constexpr (requires { value.begin(); value.end(); }) {
        if constexpr (!std::is_arithmetic_v<std::decay_t<decltype(*value.begin())>>) {
            for (const auto& element : value)
                if (!IsStorableValue(element))
                    return false;
        }
        return true;
    } else {
        return true;
    }
}

/// Encodes a row's columns as one record payload into `payload` (replacing its contents).
/// Fails, leaving `payload` empty, when a text column holds a zero byte or the payload would
/// not fit the record's 32-bit length field.
template <typename... Columns>
bool EncodeRow(const std::tuple<Columns...>& columns, std::vector<uint8_t>& payload) {
    payload.clear();
    uint64_t size = GetRowSize(columns);
    if (size > std::numeric_limits<uint32_t>::max())
        return false;
    payload.resize(size);
    Network::Buffer_t rest = SerializeRow(Network::Buffer_t{payload.data(), payload.size()}, columns);
    if (rest.remaining != 0) {
        payload.clear();
        return false;
    }
    return true;
}

}  // namespace Database
