// Writing and reading one million mixed values through the byte spans, against a host-order
// memcpy of the same fields as the floor.
#include "core/ByteWriter.h"
#include "core/NetworkBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace network_buffer_bench {

using namespace Network;

namespace {

constexpr size_t kValues = 1000000;
// One group holds one value of each listed type, so a million values make 125,000 groups.
constexpr size_t kPerGroup = 8; // u8 u16 u32 u64 float double i64 string
constexpr size_t kGroups = kValues / kPerGroup;
constexpr std::string_view kName = "Tessaroth";
// The last + 1 is the zero byte that ends the string. A group is 35 bytes of numbers, 9 of text
// and that zero, 45 in all, so a whole run covers 5,625,000 bytes.
constexpr size_t kGroupBytes = 1 + 2 + 4 + 8 + 4 + 8 + 8 + kName.size() + 1;

// Each write returns the span that is left, and the next write must start from it. The field order
// here is also the order BM_ReadSpans decodes in, so a change to one needs the same change in the
// other and in kGroupBytes.
Buffer_t WriteGroup(Buffer_t b, size_t i) {
    b = WriteU8(b, uint8_t(i));
    b = WriteU16(b, uint16_t(i));
    b = WriteU32(b, uint32_t(i));
    // The unsigned product wraps, which spreads set bits over all eight bytes instead of leaving
    // the high ones zero for small i.
    b = WriteU64(b, i * 0x9E3779B97F4A7C15ull);
    b = WriteFloat(b, float(i) * 0.5f);
    b = WriteDouble(b, double(i) * 0.25);
    b = WriteI64(b, -int64_t(i));
    return WriteString(b, kName);
}

void BM_WriteSpans(benchmark::State& state) {
    std::vector<uint8_t> buf(kGroups * kGroupBytes);
    for (auto _ : state) {
        // A fresh span over the same storage rewinds to the start, so allocation stays outside the
        // timed loop.
        Buffer_t b(buf);
        for (size_t i = 0; i < kGroups; ++i)
            b = WriteGroup(b, i);
        // The buffer is sized to the byte, so a leftover means that kGroupBytes and the encoding
        // disagree.
        if (b.remaining != 0)
            state.SkipWithError("encoding did not fill the buffer");
        // Letting the pointer escape and then clobbering memory makes the stores count as
        // observed; otherwise the compiler could drop them as dead.
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kValues));
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}
BENCHMARK(BM_WriteSpans)->Unit(benchmark::kMillisecond);

void BM_ReadSpans(benchmark::State& state) {
    std::vector<uint8_t> buf(kGroups * kGroupBytes);
    Buffer_t w(buf);
    // The input is encoded once, before timing starts.
    for (size_t i = 0; i < kGroups; ++i)
        w = WriteGroup(w, i);
    std::string text;
    for (auto _ : state) {
        CBuffer_t b(buf);
        uint64_t sum = 0;
        for (size_t i = 0; i < kGroups; ++i) {
            uint8_t a = 0;
            uint16_t c = 0;
            uint32_t d = 0;
            uint64_t e = 0;
            float f = 0;
            double g = 0;
            int64_t h = 0;
            b = ReadEach(b, a, c, d, e, f, g, h);
            b = ReadString(b, text, -1);
            // Every decoded field feeds the sum, so no read can be discarded. Negative h wraps
            // modulo 2^64, which is harmless here because the sum is never checked.
            sum += a + c + d + e + uint64_t(f) + uint64_t(g) + uint64_t(h) + text.size();
        }
        if (b.remaining != 0)
            state.SkipWithError("decoding did not consume the buffer");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kValues));
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}
BENCHMARK(BM_ReadSpans)->Unit(benchmark::kMillisecond);

// state.range(0) = 1 reserves the final size first, leaving the cost of the encoding alone;
// 0 includes the reallocations and the page faults of a buffer grown from nothing.
void BM_AppendGrowingBuffer(benchmark::State& state) {
    for (auto _ : state) {
        // Declared inside the loop so that each iteration starts with no capacity; freeing it is
        // timed as well.
        std::vector<uint8_t> bytes;
        if (state.range(0))
            bytes.reserve(kGroups * kGroupBytes);
        ByteWriter v(bytes);
        for (size_t i = 0; i < kGroups; ++i) {
            v.Put(uint8_t(i));
            v.Put(uint16_t(i));
            v.Put(uint32_t(i));
            v.Put(uint64_t(i * 0x9E3779B97F4A7C15ull));
            v.Put(float(i) * 0.5f);
            v.Put(double(i) * 0.25);
            v.Put(-int64_t(i));
            v.Text(kName);
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kValues));
    // The vector is gone after the loop, so the size comes from the constants.
    state.SetBytesProcessed(int64_t(state.iterations() * kGroups * kGroupBytes));
}
BENCHMARK(BM_AppendGrowingBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the same fields copied in host order with no bounds checks or byte swaps.
void BM_HostOrderMemcpyFloor(benchmark::State& state) {
    std::vector<uint8_t> buf(kGroups * kGroupBytes);
    for (auto _ : state) {
        uint8_t* p = buf.data();
        for (size_t i = 0; i < kGroups; ++i) {
            // The values are computed inside the loop as WriteGroup does, so both timings carry
            // the same arithmetic.
            uint8_t a = uint8_t(i);
            uint16_t c = uint16_t(i);
            uint32_t d = uint32_t(i);
            uint64_t e = i * 0x9E3779B97F4A7C15ull;
            float f = float(i) * 0.5f;
            double g = double(i) * 0.25;
            int64_t h = -int64_t(i);
            std::memcpy(p, &a, 1), p += 1;
            std::memcpy(p, &c, 2), p += 2;
            std::memcpy(p, &d, 4), p += 4;
            std::memcpy(p, &e, 8), p += 8;
            std::memcpy(p, &f, 4), p += 4;
            std::memcpy(p, &g, 8), p += 8;
            std::memcpy(p, &h, 8), p += 8;
            std::memcpy(p, kName.data(), kName.size()), p += kName.size();
            *p++ = 0;
        }
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kValues));
    state.SetBytesProcessed(int64_t(state.iterations() * buf.size()));
}
BENCHMARK(BM_HostOrderMemcpyFloor)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace network_buffer_bench
