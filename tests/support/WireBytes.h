#pragma once
// Expected wire and blob bytes in the tests, written field by field, big-endian.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

struct Wire {
    std::vector<uint8_t> bytes;

    /// The low `width` bytes of `v`, most significant first.
    Wire& U(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Wire& U8(uint64_t v) { return U(v, 1); }
    Wire& U16(uint64_t v) { return U(v, 2); }
    Wire& U32(uint64_t v) { return U(v, 4); }
    Wire& U64(uint64_t v) { return U(v, 8); }
    Wire& I64(int64_t v) { return U(uint64_t(v), 8); }
    Wire& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
    Wire& F64(double v) { return U64(std::bit_cast<uint64_t>(v)); }
    /// The text's bytes without terminator.
    Wire& Text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    /// The text's bytes and one zero byte.
    Wire& Zero(const std::string& s) { return Text(s).U8(0); }
    Wire& Raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};
