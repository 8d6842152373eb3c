#include "core/Compression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Text-like, random and run-length parts, so that every kind of LZMA symbol occurs.
std::vector<uint8_t> MixedData(size_t size, uint64_t seed)
{
    static const char* const words[] = {"planet ", "voxel ", "sector ", "orbit ", "the ", "ship\n"};
    std::vector<uint8_t> data;
    data.reserve(size);
    uint64_t x = seed | 1;
    while (data.size() < size) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const size_t left = size - data.size();
        switch (x % 3) {
        case 0:
            for (const char* w = words[(x >> 8) % 6]; *w && data.size() < size; ++w)
                data.push_back(uint8_t(*w));
            break;
        case 1:
            for (size_t i = 0; i < std::min<size_t>(left, 16); ++i)
                data.push_back(uint8_t(x >> (8 * (i % 8) + i / 8)));
            break;
        default:
            data.insert(data.end(), std::min<size_t>(left, (x >> 16) % 300), uint8_t(x >> 40));
        }
    }
    return data;
}

std::vector<uint8_t> RandomData(size_t size)
{
    std::mt19937_64 gen(7);
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data)
        b = uint8_t(gen());
    return data;
}

uint64_t LittleEndianAt(const std::vector<uint8_t>& v, size_t at, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= uint64_t(v.at(at + i)) << (8 * i);
    return value;
}

// A fresh folder per test for the files exchanged with the command-line tools.
class CompressionPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("tessaroth-lzma-" + std::to_string(std::random_device{}()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const char* name) const { return (dir / name).string(); }

    static void Write(const std::string& path, const std::vector<uint8_t>& data)
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    }
    static std::vector<uint8_t> Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static int Run(const std::string& command, const std::string& stdoutPath = "/dev/null")
    {
        return std::system((command + " >'" + stdoutPath + "' 2>/dev/null").c_str());
    }

    fs::path dir;
};

// Largest single heap block requested while tracking is on; only AddressSanitizer builds can
// observe the allocations made inside liblzma.
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largestAllocation{0};

#ifdef __SANITIZE_ADDRESS__
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
void OnMalloc(const volatile void*, size_t size)
{
    if (!g_tracking.load(std::memory_order_relaxed))
        return;
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void OnFree(const volatile void*) {}
constexpr bool kCanTrackAllocations = true;
#else
constexpr bool kCanTrackAllocations = false;
#endif

}  // namespace

TEST(Compression, RoundTripAndHeader)
{
    // The dictionary field is min(size, 1 MiB) rounded up to 2^n or 3 * 2^n, at least 4 KiB.
    struct Case { size_t size; bool random; uint32_t dictionaryField; };
    for (const Case& c : std::initializer_list<Case>{{0, false, 1u << 24},
                                                     {1, false, 4096},
                                                     {1, true, 4096},
                                                     {4096, false, 4096},
                                                     {4097, false, 6144},
                                                     {5000, true, 6144},
                                                     {65537, false, 98304},
                                                     {65536, true, 65536},
                                                     {786432, false, 786432},
                                                     {786433, false, 1u << 20},
                                                     {3u << 20, false, 1u << 20}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> data = c.random ? RandomData(c.size) : MixedData(c.size, c.size);
        std::vector<uint8_t> block;
        ASSERT_TRUE(CompressLZMA(data, block));
        ASSERT_GE(block.size(), 13u + 5u);
        EXPECT_EQ(block[0], 0x5D);
        EXPECT_EQ(LittleEndianAt(block, 1, 4), c.dictionaryField);
        EXPECT_EQ(LittleEndianAt(block, 5, 8), c.size);
        if (c.random) {  // incompressible data still fits the 1.5 × scratch room
            EXPECT_GT(block.size(), c.size);
        }
        std::vector<uint8_t> back{1, 2, 3};
        ASSERT_TRUE(DecompressLZMA(block, back));
        EXPECT_TRUE(back == data);
    }
}

TEST(Compression, RejectsBlocksThatDoNotDecodeToTheDeclaredSize)
{
    const std::vector<uint8_t> data = MixedData(20000, 3);
    std::vector<uint8_t> good;
    ASSERT_TRUE(CompressLZMA(data, good));

    auto withSize = [&](uint64_t size) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 8; ++i)
            b[5 + i] = uint8_t(size >> (8 * i));
        return b;
    };
    auto truncated = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    std::vector<uint8_t> badProperties = good;
    badProperties[0] = 225;

    struct Case { const char* what; std::vector<uint8_t> block; };
    for (const Case& c : std::initializer_list<Case>{{"stream cut by one byte", truncated(good.size() - 1)},
                                                     {"stream cut to five bytes", truncated(13 + 5)},
                                                     {"header only", truncated(13)},
                                                     {"twelve bytes", truncated(12)},
                                                     {"empty", {}},
                                                     {"size one too big", withSize(data.size() + 1)},
                                                     {"size one too small", withSize(data.size() - 1)},
                                                     {"size zero", withSize(0)},
                                                     {"size 2^32 + 1", withSize((uint64_t(1) << 32) + 1)},
                                                     {"size 2^40", withSize(uint64_t(1) << 40)},
                                                     {"properties byte out of range", badProperties}}) {
        std::vector<uint8_t> out{9, 8, 7};
        EXPECT_FALSE(DecompressLZMA(c.block, out)) << c.what;
        EXPECT_EQ(out, (std::vector<uint8_t>{9, 8, 7})) << c.what;
    }
}

TEST(Compression, DamagedHeaderClaimingGigabytesAllocatesLittle)
{
#ifdef __SANITIZE_ADDRESS__
    static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    ASSERT_NE(installed, 0);
#endif
    std::vector<uint8_t> real;
    ASSERT_TRUE(CompressLZMA(MixedData(1000, 5), real));
    // 4 GiB declared, the largest size accepted, and the largest dictionary field.
    for (std::vector<uint8_t> block : {real, std::vector<uint8_t>(40, 0)}) {
        block[0] = 0x5D;
        for (int i = 1; i < 5; ++i)
            block[i] = 0xFF;
        for (int i = 0; i < 8; ++i)
            block[5 + i] = i == 4 ? 1 : 0;
        std::vector<uint8_t> out;
        g_largestAllocation = 0;
        g_tracking = true;
        const bool ok = DecompressLZMA(block, out);
        g_tracking = false;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out.empty());
        if (kCanTrackAllocations) {
            EXPECT_LT(g_largestAllocation.load(), size_t(64) << 20);
        }
    }
}

TEST_F(CompressionPeers, ToolsDecodeOurBlocks)
{
    for (const std::vector<uint8_t>& data :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{42}, MixedData(300000, 11), MixedData(1536 * 1024, 12)}) {
        SCOPED_TRACE(data.size());
        std::vector<uint8_t> block;
        ASSERT_TRUE(CompressLZMA(data, block));
        Write(Path("block.lzma"), block);
        ASSERT_EQ(Run("lzma_alone d '" + Path("block.lzma") + "' '" + Path("sdk.out") + "'"), 0);
        EXPECT_TRUE(Read(Path("sdk.out")) == data);
        ASSERT_EQ(Run("xz --format=lzma -dc '" + Path("block.lzma") + "'", Path("xz.out")), 0);
        EXPECT_TRUE(Read(Path("xz.out")) == data);
    }
}

TEST_F(CompressionPeers, WeDecodeToolStreams)
{
    const std::vector<uint8_t> data = MixedData(400000, 21);
    Write(Path("data"), data);
    const std::string settings = " -a1 -d20 -fb40 -mfbt4 -lc3 -lp0 -pb2";  // the same as ours
    ASSERT_EQ(Run("lzma_alone e '" + Path("data") + "' '" + Path("sdk.lzma") + "'" + settings), 0);
    std::vector<uint8_t> out;
    ASSERT_TRUE(DecompressLZMA(Read(Path("sdk.lzma")), out));
    EXPECT_TRUE(out == data);

    // Asked for an end marker, the tool writes "size unknown" (all ones), which no block may
    // declare; with the real size filled in, the marker right at the end is accepted.
    ASSERT_EQ(Run("lzma_alone e '" + Path("data") + "' '" + Path("eos.lzma") + "'" + settings + " -eos"), 0);
    std::vector<uint8_t> marked = Read(Path("eos.lzma"));
    EXPECT_FALSE(DecompressLZMA(marked, out));
    for (int i = 0; i < 8; ++i)
        marked.at(5 + i) = uint8_t(uint64_t(data.size()) >> (8 * i));
    out.clear();
    ASSERT_TRUE(DecompressLZMA(marked, out));
    EXPECT_TRUE(out == data);

    // xz always writes "size unknown".
    ASSERT_EQ(Run("xz --format=lzma -5 -c '" + Path("data") + "'", Path("xz.lzma")), 0);
    EXPECT_FALSE(DecompressLZMA(Read(Path("xz.lzma")), out));
}
