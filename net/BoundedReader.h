#pragma once
// A reader of big-endian records that came from a peer. Every read is bounded by the bytes
// that remain; the first field that is not there whole fails the reader: that field and every
// later one keep their targets unchanged, and the caller refuses what it was reading.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "net/NetworkSerialize.h"

namespace Network {

class BoundedReader {
public:
    explicit BoundedReader(CBuffer_t in) : in_(in) {}
    explicit BoundedReader(std::span<const uint8_t> bytes) : in_(bytes.data(), bytes.size()) {}

    bool Ok() const { return ok_; }
    void Fail() { ok_ = false; }

    template <class T>
        requires std::is_arithmetic_v<T>
    BoundedReader& operator()(T& value) {
        if (ok_)
            Step(Read(in_, value));
        return *this;
    }
    template <class T, std::size_t N>
    BoundedReader& operator()(std::array<T, N>& values) {
        std::array<T, N> read = values;
        for (T& value : read)
            (*this)(value);
        if (ok_)
            values = read;
        return *this;
    }
    /// A text: its bytes up to a zero byte inside the span.
    BoundedReader& operator()(std::string& text) {
        if (ok_)
            Step(ReadString(in_, text, -1));
        return *this;
    }
    /// A byte list: a 64-bit length, then that many bytes, which must remain.
    BoundedReader& operator()(std::vector<uint8_t>& bytes) {
        uint64_t length = 0;
        (*this)(length);
        if (!ok_)
            return *this;
        if (length > in_.remaining) {
            ok_ = false;
            return *this;
        }
        bytes.assign(in_.cursor, in_.cursor + length);
        in_.Skip(length);
        return *this;
    }
    /// A count of records of at least `minRecord` bytes each: refused when the bytes that
    /// remain cannot hold that many.
    template <class T>
    BoundedReader& Count(T& count, uint64_t minRecord) {
        (*this)(count);
        if (ok_ && uint64_t(count) > in_.remaining / minRecord)
            ok_ = false;
        return *this;
    }

    /// The bytes not read yet, for a reader of a record that delimits itself.
    CBuffer_t Rest() const { return in_; }
    /// Continues behind such a record (`rest` from that reader; unchanged means it failed).
    void Continue(CBuffer_t rest) {
        if (ok_)
            Step(rest);
    }

private:
    void Step(CBuffer_t after) {
        if (after.remaining == in_.remaining)
            ok_ = false;
        else
            in_ = after;
    }

    CBuffer_t in_;
    bool ok_ = true;
};

} // namespace Network
