// LZMA blocks against the command-line peers on the same 1 MiB of mixed data. The peers'
// figures include starting a process (a few milliseconds), so they are an upper bound on
// their cost; their ratio is exact.
#include "core/Compression.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace compression_bench {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDataSize = 1 << 20;

// A third each of text-like lines, random bytes and runs of one byte.
const std::vector<uint8_t>& MixedData()
{
    static const std::vector<uint8_t> data = [] {
        std::mt19937_64 gen(1);
        std::vector<uint8_t> d;
        d.reserve(kDataSize);
        static const std::string words[] = {"planet", "sector", "orbit", "voxel", "ship", "the", "of"};
        while (d.size() < kDataSize / 3) {
            const std::string& w = words[gen() % 7];
            d.insert(d.end(), w.begin(), w.end());
            d.push_back(gen() % 8 == 0 ? '\n' : ' ');
        }
        while (d.size() < 2 * kDataSize / 3)
            d.push_back(uint8_t(gen()));
        while (d.size() < kDataSize)
            d.insert(d.end(), std::min<size_t>(kDataSize - d.size(), 1 + gen() % 200), uint8_t(gen()));
        return d;
    }();
    return data;
}

// The process id in the name: two checkouts' test runs on one machine share its temporary folder.
std::string TempPath(const char* name)
{
    return (fs::temp_directory_path() /
            ("tessaroth-lzma-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

void CompressLZMABench(benchmark::State& state)
{
    const std::vector<uint8_t>& data = MixedData();
    std::vector<uint8_t> block;
    for (auto _ : state)
        if (!CompressLZMA(data, block))
            state.SkipWithError("CompressLZMA failed");
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
    state.counters["ratio"] = double(data.size()) / double(block.size());
}

void DecompressLZMABench(benchmark::State& state)
{
    const std::vector<uint8_t>& data = MixedData();
    std::vector<uint8_t> block, out;
    CompressLZMA(data, block);
    for (auto _ : state)
        if (!DecompressLZMA(block, out) || out.size() != data.size())
            state.SkipWithError("DecompressLZMA failed");
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// Runs `command` with the data in "in" and its output to "out"; reports the peer's ratio.
void ToolBench(benchmark::State& state, const std::string& command)
{
    const std::vector<uint8_t>& data = MixedData();
    const std::string in = TempPath("in"), out = TempPath("out");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string line = command + " '" + in + "' > '" + out + "' 2>/dev/null";
    for (auto _ : state)
        if (std::system(line.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
    state.counters["ratio"] = double(data.size()) / double(fs::file_size(out));
    fs::remove(in);
    fs::remove(out);
}

void XzCompressBench(benchmark::State& state) { ToolBench(state, "xz --format=lzma -5 -c"); }
void LzmaAloneCompressBench(benchmark::State& state)
{
    ToolBench(state, "lzma_alone e -so -a1 -d20 -fb40 -mfbt4 -lc3 -lp0 -pb2");
}

}  // namespace

BENCHMARK(CompressLZMABench)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressLZMABench)->Unit(benchmark::kMillisecond);
BENCHMARK(XzCompressBench)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LzmaAloneCompressBench)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace compression_bench
