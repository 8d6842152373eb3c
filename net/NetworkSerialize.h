#pragma once
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/NetworkBuffer.h"

// Field codec of the packet payloads: a class lists its fields in wire order and
// Network::Serialize / Network::Deserialize / Network::FieldSize expand that list into the span
// writers and readers. No tags, padding or alignment. A fixed-size field that does not fit is
// skipped (the span stays where it is and the next field is tried there), so a short received
// payload leaves the fields that do not fit at their prior values.
//
// A text never holds a zero byte: writers stop at the first zero byte of a string (so a
// terminated string cannot end early on the receiver's side and shift the fields behind it),
// and readers of length-delimited texts cut at the first zero byte.
namespace Network {

/// A string followed by one zero byte.
struct Terminated {
    std::string& text;
};
/// A string without terminator or length that runs to the end of the payload (last field).
struct Implied {
    std::string& text;
};
/// A 64-bit length, then the bytes.
struct Counted {
    std::string& text;
};
/// The remaining bytes of the payload, without a count: an opaque block another part encodes.
struct RawTail {
    std::vector<uint8_t>& bytes;
};
/// A fixed array of 16-bit units held by pointer: written only when present; its room is
/// always counted and passed over, so a missing array leaves its room as it was.
template <size_t N> struct UnitsIfPresent {
    const std::array<uint16_t, N>* units;
};
/// A count of type Count, then that many records (each a class with a Fields member).
template <class Count, class Record> struct CountedList {
    std::vector<Record>& records;
};
/// Records one after the other without a count (the count stands elsewhere). Written only.
template <class Record> struct Records {
    const std::vector<Record>& records;
    size_t limit = SIZE_MAX; // at most this many go on the wire
};
template <class Count, class Record> CountedList<Count, Record> MakeCountedList(std::vector<Record>& records) {
    return {records};
}

/// The text up to its first zero byte: the part that goes on the wire.
inline std::string_view WireText(const std::string& text) {
    return std::string_view(text.c_str());
}

namespace Detail {

template <class T> struct IsStdArray : std::false_type {};
template <class T, size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsUnits : std::false_type {};
template <size_t N> struct IsUnits<UnitsIfPresent<N>> : std::true_type {};
template <class T> struct IsCountedList : std::false_type {};
template <class C, class R> struct IsCountedList<CountedList<C, R>> : std::true_type {
    using Count = C;
    using RecordType = R;
};
template <class T> struct IsRecords : std::false_type {};
template <class R> struct IsRecords<Records<R>> : std::true_type {};
template <class T> struct IsEnumWrapper : std::false_type {};
template <class S, class E> struct IsEnumWrapper<EnumWrapper<S, E>> : std::true_type {};

template <class T>
concept Vector3Like = requires(T v) {
    v.x;
    v.y;
    v.z;
};

template <class T>
concept Record = requires(T& r) { r.Fields([](auto&&...) { return 0; }); };

template <class T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T> || IsEnumWrapper<T>::value;

/// Records of a counted list that go on the wire: no more than its count can say, so that the
/// count and the records behind it always agree.
template <class Count, class R> size_t ListedCount(const CountedList<Count, R>& list) {
    return size_t(std::min<uint64_t>(list.records.size(), std::numeric_limits<Count>::max()));
}

inline void CutAtZero(std::string& text) {
    text.resize(std::string_view(text.c_str()).size());
}

} // namespace Detail

template <class T> uint64_t FieldSize(const T& field);
template <class T> Buffer_t WriteField(Buffer_t b, const T& field);
template <class T> CBuffer_t ReadField(CBuffer_t b, T& field);

/// Bytes the fields take on the wire with their current values.
template <class... T> uint64_t FieldsSize(const T&... fields) {
    return (uint64_t(0) + ... + FieldSize(fields));
}
/// Writes the fields in order; returns the span behind the last byte written.
template <class... T> Buffer_t Serialize(Buffer_t b, const T&... fields) {
    ((b = WriteField(b, fields)), ...);
    return b;
}
namespace Detail {
template <class T> uint64_t SizeUnlessImplied(const T& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<T>, Implied>)
        return 0;
    else
        return FieldSize(field);
}
} // namespace Detail

/// Reads the fields in order; returns the span behind the last byte read. Wrappers (Terminated,
/// Implied, ...) are passed as temporaries; they refer to the fields they fill.
/// An implied-length text is as long as the payload minus the other fields. A payload shorter
/// than those fields gives it a negative length: it is then read as a text that ends at the
/// first zero byte of what the other fields left, and stays as it was without one.
/// Unlike the span's own rule, a field that does not fit does not stop the list: the protocol
/// reads each later field that still fits in the bytes left. The span that comes back is failed
/// when any field did not fit.
template <class... T> CBuffer_t Deserialize(CBuffer_t b, T&&... fields) {
    if (!b.Ok())
        return b;
    bool failed = false;
    // A field that did not fit left the span where it stood (a byte vector: behind its count);
    // the next field is read from there.
    auto each = [&failed](CBuffer_t after) {
        failed = failed || !after.Ok();
        return CBuffer_t(after.cursor, after.remaining);
    };
    if constexpr ((std::is_same_v<std::remove_cvref_t<T>, Implied> || ...)) {
        const bool negative = b.remaining < (uint64_t(0) + ... + Detail::SizeUnlessImplied(fields));
        auto read = [&negative](CBuffer_t at, auto& field) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, Implied>) {
                if (negative)
                    return ReadString(at, field.text, -1);
            }
            return ReadField(at, field);
        };
        ((b = each(read(b, fields))), ...);
    } else {
        ((b = each(ReadField(b, fields))), ...);
    }
    return failed ? b.Fail() : b;
}

/// Size of a record's fields (a class with a Fields member).
template <Detail::Record R> uint64_t RecordSize(const R& record) {
    return const_cast<R&>(record).Fields([](auto&&... f) { return FieldsSize(f...); });
}

template <class T> uint64_t FieldSize(const T& field) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return 1;
    else if constexpr (std::is_enum_v<U>)
        return sizeof(std::underlying_type_t<U>);
    else if constexpr (Detail::IsEnumWrapper<U>::value)
        return sizeof(field.value);
    else if constexpr (std::is_arithmetic_v<U>)
        return sizeof(U);
    else if constexpr (std::is_same_v<U, Terminated>)
        return WireText(field.text).size() + 1;
    else if constexpr (std::is_same_v<U, Implied>)
        return WireText(field.text).size();
    else if constexpr (std::is_same_v<U, Counted>)
        return 8 + WireText(field.text).size();
    else if constexpr (std::is_same_v<U, RawTail>)
        return field.bytes.size();
    else if constexpr (std::is_same_v<U, std::vector<uint8_t>>)
        return 8 + field.size();
    else if constexpr (std::is_same_v<U, std::vector<uint32_t>>)
        return 8 + 4 * uint64_t(field.size());
    else if constexpr (Detail::IsUnits<U>::value)
        return 2 * std::tuple_size_v<std::remove_cvref_t<decltype(*field.units)>>;
    else if constexpr (Detail::IsCountedList<U>::value) {
        uint64_t size = sizeof(typename Detail::IsCountedList<U>::Count);
        const size_t n = Detail::ListedCount(field);
        for (size_t i = 0; i < n; ++i)
            size += RecordSize(field.records[i]);
        return size;
    } else if constexpr (Detail::IsRecords<U>::value) {
        uint64_t size = 0;
        const size_t n = std::min(field.records.size(), field.limit);
        for (size_t i = 0; i < n; ++i)
            size += FieldSize(field.records[i]);
        return size;
    } else if constexpr (Detail::IsStdArray<U>::value) {
        uint64_t size = 0;
        for (const auto& e : field)
            size += FieldSize(e);
        return size;
    } else if constexpr (Detail::Record<U>)
        return RecordSize(field);
    else if constexpr (Detail::Vector3Like<U>)
        return FieldSize(field.x) + FieldSize(field.y) + FieldSize(field.z);
    else
        static_assert(sizeof(U) == 0, "no wire form for this field");
}

template <class T> Buffer_t WriteField(Buffer_t b, const T& field) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_enum_v<U>)
        return Write(b, static_cast<std::underlying_type_t<U>>(field));
    else if constexpr (Detail::Scalar<U>)
        return Write(b, field);
    else if constexpr (std::is_same_v<U, Terminated>)
        return WriteString(b, WireText(field.text));
    else if constexpr (std::is_same_v<U, Implied>)
        return WriteTrailingString(b, WireText(field.text));
    else if constexpr (std::is_same_v<U, Counted>) {
        const std::string_view text = WireText(field.text);
        if (b.remaining < 8 + text.size())
            return b;
        return WriteTrailingString(WriteU64(b, text.size()), text);
    } else if constexpr (std::is_same_v<U, RawTail>)
        return WriteBytes(b, field.bytes.data(), field.bytes.size());
    else if constexpr (std::is_same_v<U, std::vector<uint8_t>>)
        return WriteByteVector(b, field);
    else if constexpr (std::is_same_v<U, std::vector<uint32_t>>)
        return WriteU32Vector(b, field);
    else if constexpr (Detail::IsUnits<U>::value) {
        const uint64_t room = FieldSize(field);
        if (b.remaining < room)
            return b;
        // A missing array still takes its room, so the fields behind it keep their offsets.
        if (!field.units)
            return Buffer_t(b.cursor + room, b.remaining - room);
        for (uint16_t unit : *field.units)
            b = WriteU16(b, unit);
        return b;
    } else if constexpr (Detail::IsCountedList<U>::value) {
        const size_t n = Detail::ListedCount(field);
        b = Write(b, typename Detail::IsCountedList<U>::Count(n));
        for (size_t i = 0; i < n; ++i)
            b = WriteField(b, field.records[i]);
        return b;
    } else if constexpr (Detail::IsRecords<U>::value) {
        const size_t n = std::min(field.records.size(), field.limit);
        for (size_t i = 0; i < n; ++i)
            b = WriteField(b, field.records[i]);
        return b;
    } else if constexpr (Detail::IsStdArray<U>::value) {
        for (const auto& e : field)
            b = WriteField(b, e);
        return b;
    } else if constexpr (Detail::Record<U>)
        return const_cast<U&>(field).Fields([b](auto&&... f) { return Serialize(b, f...); });
    else if constexpr (Detail::Vector3Like<U>)
        return Serialize(b, field.x, field.y, field.z);
    else
        static_assert(sizeof(U) == 0, "no wire form for this field");
}

template <class T> CBuffer_t ReadField(CBuffer_t b, T& field) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_enum_v<U>) {
        std::underlying_type_t<U> raw{};
        CBuffer_t after = Read(b, raw);
        if (after.Ok())
            field = static_cast<U>(raw);
        return after;
    } else if constexpr (Detail::Scalar<U>)
        return Read(b, field);
    else if constexpr (std::is_same_v<U, Terminated>)
        return ReadString(b, field.text, -1);
    else if constexpr (std::is_same_v<U, Implied>) {
        b = ReadTrailingString(b, field.text);
        Detail::CutAtZero(field.text);
        return b;
    } else if constexpr (std::is_same_v<U, Counted>) {
        uint64_t length = 0;
        CBuffer_t after = ReadU64(b, length);
        if (!after.Ok() || length > after.remaining)
            return after.Fail();
        after = ReadString(after, field.text, int64_t(length));
        Detail::CutAtZero(field.text);
        return after;
    } else if constexpr (std::is_same_v<U, RawTail>) {
        if (!b.Ok())
            return b;
        field.bytes.assign(b.cursor, b.cursor + b.remaining);
        return CBuffer_t(b.cursor + b.remaining, 0);
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
        field.clear();
        return ReadByteVector(b, field);
    } else if constexpr (std::is_same_v<U, std::vector<uint32_t>>) {
        field.clear();
        return ReadU32Vector(b, field);
    } else if constexpr (Detail::IsUnits<U>::value || Detail::IsRecords<U>::value)
        static_assert(sizeof(U) == 0, "this field kind is only written");
    else if constexpr (Detail::IsCountedList<U>::value) {
        using Count = typename Detail::IsCountedList<U>::Count;
        using R = typename Detail::IsCountedList<U>::RecordType;
        Count count{};
        CBuffer_t after = Read(b, count);
        if (!after.Ok())
            return after;
        // Every record takes at least the size of an empty one: a count that the remaining
        // bytes cannot hold is refused before anything is allocated.
        const uint64_t least = std::max<uint64_t>(1, RecordSize(R{}));
        if (uint64_t(count) > after.remaining / least)
            return after.Fail();
        field.records.assign(size_t(count), R{});
        for (R& r : field.records)
            after = ReadField(after, r);
        return after;
    } else if constexpr (Detail::IsStdArray<U>::value) {
        for (auto& e : field)
            b = ReadField(b, e);
        return b;
    } else if constexpr (Detail::Record<U>)
        return field.Fields([b](auto&&... f) { return Deserialize(b, f...); });
    else if constexpr (Detail::Vector3Like<U>)
        return Deserialize(b, field.x, field.y, field.z);
    else
        static_assert(sizeof(U) == 0, "no wire form for this field");
}

} // namespace Network
