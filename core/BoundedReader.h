#pragma once
// A reader of big-endian records over a CBuffer_t span that also tells where and why a record
// broke: files (table files, the commit journal, terrain files, block models, the server info,
// state blobs) read through it. It keeps the span's rule: the first field that is not there whole
// fails the reader and the failure sticks, so that field and every later one keep their targets
// unchanged, nothing is read past the end and nothing reads as zeros. On top it remembers the
// first failure (where in the record and what was being read); its owner turns that into its
// own outward result (an error code, an exception, a log line, a ".corrupt" copy).
// Not thread-safe; one reader belongs to one reading.
#include <array>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/NetworkBuffer.h"

namespace Network {

class BoundedReader {
public:
    /// The first damage a reader met: its offset from the start of the record and what was
    /// being read, as a phrase a log line can carry ("a value runs past the end").
    struct Failure_t {
        uint64_t offset = 0;
        std::string why;
    };

    explicit BoundedReader(CBuffer_t in) : start_(in.cursor), in_(in) {}
    explicit BoundedReader(std::span<const uint8_t> bytes) : BoundedReader(CBuffer_t(bytes.data(), bytes.size())) {}
    explicit BoundedReader(const std::vector<uint8_t>& bytes) : BoundedReader(CBuffer_t(bytes)) {}

    bool Ok() const { return ok_; }
    /// Fails the reader at the current offset with `why`, unless it failed before (the first
    /// failure is the one kept). Returns false, so that a reading can end with `return Fail(…)`.
    bool Fail(std::string_view why = "a record is damaged") {
        if (ok_) {
            ok_ = false;
            failure_ = {Offset(), std::string(why)};
        }
        return false;
    }
    /// The first failure; meaningful once Ok() is false.
    const Failure_t& Failure() const { return failure_; }

    /// Bytes read so far from the start of the record.
    uint64_t Offset() const { return uint64_t(in_.cursor - start_); }
    /// Bytes not read yet (0 once failed, so no loop can run on behind the damage).
    uint64_t Remaining() const { return ok_ ? in_.remaining : 0; }
    /// True while the reader is whole and at least `n` bytes remain.
    bool Has(uint64_t n) const { return ok_ && in_.remaining >= n; }

    template <class T>
        requires std::is_arithmetic_v<T>
    BoundedReader& operator()(T& value) {
        Value(value, "a value");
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
        Text(text);
        return *this;
    }
    /// A byte list: a 64-bit length, then that many bytes, which must remain.
    BoundedReader& operator()(std::vector<uint8_t>& bytes) {
        uint64_t length = 0;
        std::span<const uint8_t> view;
        if (Value(length, "a byte count") && Bytes(length, view, "bytes"))
            bytes.assign(view.begin(), view.end());
        return *this;
    }

    /// One number or enumeration wrapper; `what` names it in the failure. Returns Ok().
    template <class T>
    bool Value(T& value, std::string_view what) {
        if (!ok_)
            return false;
        CBuffer_t after = Read(in_, value);
        if (!after.Ok())
            return Fail(std::string(what) + " runs past the end");
        in_ = after;
        return true;
    }
    /// A count of records of at least `minRecord` bytes each, of the count's own width: refused
    /// when the bytes that remain cannot hold that many.
    template <class T>
    bool Count(T& count, uint64_t minRecord, std::string_view what) {
        return Value(count, what) && Fits(uint64_t(count), minRecord, what);
    }
    template <class T>
    BoundedReader& Count(T& count, uint64_t minRecord) {
        Count(count, minRecord, "records");
        return *this;
    }
    /// Fails unless `n` records of at least `minRecord` bytes each can still follow.
    bool Fits(uint64_t n, uint64_t minRecord, std::string_view what) {
        if (!ok_)
            return false;
        if (minRecord != 0 && n > in_.remaining / minRecord)
            return Fail(std::to_string(n) + " " + std::string(what) + " cannot fit in the " +
                        std::to_string(in_.remaining) + " bytes left");
        return true;
    }
    /// `n` bytes as a view into the record.
    bool Bytes(uint64_t n, std::span<const uint8_t>& out, std::string_view what) {
        if (!Fits(n, 1, what))
            return false;
        out = {in_.cursor, size_t(n)};
        in_.Skip(n);
        return true;
    }
    /// `n` bytes copied out.
    bool Bytes(void* out, uint64_t n, std::string_view what) {
        std::span<const uint8_t> view;
        if (!Bytes(n, view, what))
            return false;
        if (n != 0)
            std::memcpy(out, view.data(), size_t(n));
        return true;
    }
    /// Steps over `n` bytes.
    bool Skip(uint64_t n, std::string_view what) {
        std::span<const uint8_t> view;
        return Bytes(n, view, what);
    }
    /// A text ended by one zero byte inside the record (the zero is consumed, not kept).
    bool Text(std::string& text, std::string_view what = "a text") {
        if (!ok_)
            return false;
        CBuffer_t after = ReadString(in_, text, -1);
        if (!after.Ok())
            return Fail(std::string(what) + " runs past the end");
        in_ = after;
        return true;
    }

    /// The bytes not read yet, for a reader of a record that delimits itself.
    CBuffer_t Rest() const { return in_; }
    /// Continues behind such a record (`rest` from that reader; failed or unchanged means the
    /// record was not there whole).
    void Continue(CBuffer_t rest, std::string_view why = "a record is damaged") {
        if (!ok_)
            return;
        if (!rest.Ok() || rest.remaining == in_.remaining)
            Fail(why);
        else
            in_ = rest;
    }
    /// Continues behind a record that a reader of its own read, where reading nothing is
    /// allowed (`rest` must lie inside the bytes not read yet; failed means the record broke).
    void SkipTo(CBuffer_t rest, std::string_view why = "a record is damaged") {
        if (!ok_)
            return;
        if (!rest.Ok())
            Fail(why);
        else
            in_ = rest;
    }

private:
    const uint8_t* start_;
    CBuffer_t in_;
    bool ok_ = true;
    Failure_t failure_;
};

} // namespace Network
