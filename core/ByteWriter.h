#pragma once
// The one writer of the server's big-endian records (chunk and globals files, stored blobs,
// packet parts built ahead of their packet): appends each value at the end of a byte vector,
// in the encodings of core/NetworkBuffer.h, the counterpart of core/BoundedReader.h.
// Not thread-safe; the vector belongs to the caller, who must not resize it while it writes.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/NetworkBuffer.h"

namespace Network {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

    /// A number (bool as one byte, integers and floats in their own width) or an enumeration
    /// stored as an integer.
    template <class T>
        requires std::is_arithmetic_v<T>
    ByteWriter& Put(T value) {
        Write(Room(sizeof(T)), value);
        return *this;
    }
    template <class Storage, class Enum>
    ByteWriter& Put(EnumWrapper<Storage, Enum> value) {
        return Put(value.value);
    }
    /// `n` bytes as they stand, without a count (a record that delimits itself).
    ByteWriter& Bytes(const void* data, size_t n) {
        if (n != 0)
            std::memcpy(Room(n).cursor, data, n);
        return *this;
    }
    ByteWriter& Bytes(std::span<const uint8_t> bytes) { return Bytes(bytes.data(), bytes.size()); }
    /// The text and one zero byte behind it.
    ByteWriter& Text(std::string_view text) {
        Bytes(text.data(), text.size());
        return Put(uint8_t(0));
    }
    /// A 64-bit count, then the bytes.
    ByteWriter& ByteVector(std::span<const uint8_t> bytes) {
        Put(uint64_t(bytes.size()));
        return Bytes(bytes);
    }

    /// Appends `n` zero bytes and returns them as a span, for an encoder that writes into spans.
    Buffer_t Room(size_t n) {
        const size_t at = out_.size();
        out_.resize(at + n);
        return {out_.data() + at, n};
    }
    /// Bytes written to the vector so far (counting what it held before).
    size_t Size() const { return out_.size(); }

private:
    std::vector<uint8_t>& out_;
};

} // namespace Network
