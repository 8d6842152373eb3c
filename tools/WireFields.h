#pragma once
// Big-endian fields of a payload, written and read in wire order, as the test client's requests
// and decoders use them.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tools {

struct WireWriter_t {
    std::vector<uint8_t> bytes;
    void U(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float v) { U(std::bit_cast<uint32_t>(v), 4); }
    void F64(double v) { U(std::bit_cast<uint64_t>(v), 8); }
};

struct WireReader_t {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    uint64_t U(int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = v << 8 | bytes[at++];
        return v;
    }
    float F32() { return std::bit_cast<float>(uint32_t(U(4))); }
    double F64() { return std::bit_cast<double>(U(8)); }
    template <class T, size_t N, class Read> void Fill(std::array<T, N>& out, Read read) {
        for (T& v : out)
            v = T((this->*read)());
    }
};

} // namespace tools
