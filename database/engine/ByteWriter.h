#pragma once
// Building and reading stored blobs (the character state, the hand-over record): big-endian
// numbers, texts ended by one zero byte, byte vectors led by a 64-bit count.
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ByteWriter.h"
#include "database/engine/ColumnCodec.h"

/// A growable byte buffer that appends values in their column encodings, through the core
/// writer (core/ByteWriter.h). The write position always equals the
/// size of `data`; take `data` out when everything is written.
struct ByteWriter_t {
    std::vector<uint8_t> data;
    uint64_t position = 0;

    /// Appends each value in order. Returns false, and remembers it (see `HasFailed`), when a
    /// text holding a zero byte was refused; such a text is left out.
    template <typename... Ts>
    bool Write(const Ts&... values) {
        bool ok = true;
        ((ok = Append(values) && ok), ...);
        failed_ = failed_ || !ok;
        return ok;
    }

    void WriteUInt64(uint64_t value) { Write(value); }
    void WriteUInt32(uint32_t value) { Write(value); }
    void WriteByteVector(const std::vector<uint8_t>& bytes) { Write(bytes); }
    /// Appends `bytes` as they stand, without a count (a record that delimits itself).
    void WriteRaw(std::span<const uint8_t> bytes) {
        Network::ByteWriter(data).Bytes(bytes);
        position += bytes.size();
    }

    /// True once any write refused a value: the blob then lacks it and must not be stored.
    bool HasFailed() const { return failed_; }

private:
    template <typename T>
    bool Append(const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!Database::IsStorableText(value))
                return false;
        }
        uint64_t size = Database::ColumnCodec<T>::Size(value);
        Network::Buffer_t room = Network::ByteWriter(data).Room(size_t(size));
        Network::Buffer_t rest = Database::ColumnCodec<T>::Write(room, value);
        if (room.remaining - rest.remaining == size)
            position += size;
        return true;
    }

    bool failed_ = false;
};

namespace Network {

/// Reads one value per output, in order, and returns the span behind what was read. A value
/// whose bytes are missing keeps its previous value and the next one is tried on the same
/// span, except a bool, which becomes false; the span that comes back is then failed.
template <typename... Ts>
CBuffer_t ReadValues(CBuffer_t in, Ts&... outputs) {
    auto readOne = [&in](auto& out) {
        using T = std::remove_reference_t<decltype(out)>;
        if constexpr (std::is_same_v<T, bool>) {
            if (in.remaining == 0) {
                out = false;
                in = in.Fail();
                return;
            }
        }
        in = Database::ReadOn(in, out);
    };
    (readOne(outputs), ...);
    return in;
}

}  // namespace Network
