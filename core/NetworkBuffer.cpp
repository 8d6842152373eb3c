#include "core/NetworkBuffer.h"

namespace Network {

Buffer_t WriteString(Buffer_t b, std::string_view text) {
    if (b.remaining < uint64_t(text.size()) + 1)
        return b;
    if (!text.empty())
        std::memcpy(b.cursor, text.data(), text.size());
    b.cursor[text.size()] = 0;
    return {b.cursor + text.size() + 1, b.remaining - text.size() - 1};
}

Buffer_t WriteWString(Buffer_t b, const char16_t* units, int64_t count) {
    if (!units)
        return b;
    uint64_t n = count >= 0 ? uint64_t(count) : std::char_traits<char16_t>::length(units) + 1;
    if (n > b.remaining / 2)
        return b;
    for (uint64_t i = 0; i < n; ++i)
        b = WriteU16(b, uint16_t(units[i]));
    return b;
}

Buffer_t WriteByteVector(Buffer_t b, const std::vector<uint8_t>& bytes) {
    b = WriteU64(b, bytes.size());
    return WriteBytes(b, bytes.empty() ? b.cursor : bytes.data(), bytes.size());
}

Buffer_t WriteU32Vector(Buffer_t b, const std::vector<uint32_t>& values) {
    b = WriteU64(b, values.size());
    if (values.size() > b.remaining / 4)
        return b;
    for (uint32_t v : values)
        b = WriteU32(b, v);
    return b;
}

CBuffer_t ReadString(CBuffer_t b, std::string& text, int64_t length) {
    if (!b.Ok())
        return b;
    const char* start = reinterpret_cast<const char*>(b.cursor);
    if (length >= 0) {
        if (b.remaining < uint64_t(length))
            return b.Fail();
        text.assign(start, size_t(length));
        return {b.cursor + length, b.remaining - uint64_t(length)};
    }
    const void* zero = b.remaining > 0 ? std::memchr(b.cursor, 0, b.remaining) : nullptr;
    if (!zero)
        return b.Fail();
    size_t n = size_t(static_cast<const uint8_t*>(zero) - b.cursor);
    text.assign(start, n);
    return {b.cursor + n + 1, b.remaining - n - 1};
}

CBuffer_t ReadWString(CBuffer_t b, std::u16string& text, int64_t count) {
    if (!b.Ok())
        return b;
    uint64_t units;
    uint64_t consumed;
    if (count >= 0) {
        if (uint64_t(count) > b.remaining / 2)
            return b.Fail();
        units = uint64_t(count);
        consumed = units;
    } else {
        uint64_t available = b.remaining / 2;
        units = 0;
        while (units < available && (b.cursor[2 * units] | b.cursor[2 * units + 1]) != 0)
            ++units;
        if (units == available)
            return b.Fail();
        consumed = units + 1;
    }
    std::u16string result(size_t(units), u'\0');
    for (uint64_t i = 0; i < units; ++i)
        result[i] = char16_t((b.cursor[2 * i] << 8) | b.cursor[2 * i + 1]);
    text = std::move(result);
    return {b.cursor + 2 * consumed, b.remaining - 2 * consumed};
}

CBuffer_t ReadByteVector(CBuffer_t b, std::vector<uint8_t>& bytes) {
    uint64_t count = 0;
    b = ReadU64(b, count);
    if (!b.Ok() || count > b.remaining)
        return b.Fail();
    bytes.insert(bytes.end(), b.cursor, b.cursor + count);
    return {b.cursor + count, b.remaining - count};
}

CBuffer_t ReadU32Vector(CBuffer_t b, std::vector<uint32_t>& values) {
    uint64_t count = 0;
    b = ReadU64(b, count);
    if (!b.Ok() || count > b.remaining / 4)
        return b.Fail();
    values.reserve(values.size() + count);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        b = ReadU32(b, v);
        values.push_back(v);
    }
    return b;
}

} // namespace Network
