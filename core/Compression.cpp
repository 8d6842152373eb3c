#include "core/Compression.h"

#include <lzma.h>

#include <algorithm>
#include <new>

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kPropertiesSize = 5;
constexpr size_t kMinStreamSize = 5;  // the range decoder's first five bytes
constexpr uint32_t kMaxDictionarySize = 1u << 20;
constexpr uint32_t kFastBytes = 40;
constexpr uint32_t kLiteralContextBits = 3;
constexpr uint32_t kLiteralPositionBits = 0;
constexpr uint32_t kPositionBits = 2;
// Level 5's dictionary, written when there is no input to size the dictionary by.
constexpr uint32_t kLevel5DictionarySize = 1u << 24;
constexpr uint64_t kMaxDeclaredSize = uint64_t(1) << 32;
// One compressed byte never yields more than about 7100 bytes: the range coder's probabilities
// stop at 31/2048, so a 273-byte repeated match costs at least ~0.3 bits. Twice that and more
// bounds what a stream can decode to, and so the dictionary and buffer a block can need.
constexpr uint64_t kMaxExpansion = 1u << 15;

static_assert(sizeof(size_t) >= 8, "blocks up to 4 GiB need a 64-bit size_t");

// The dictionary size as the header carries it: rounded up to 2^n or 3 * 2^n, at least 4 KiB,
// so that every LZMA decoder, including the strict ones, accepts the header.
uint32_t DictionarySizeField(uint32_t dictionarySize)
{
    if (dictionarySize == 0)
        return kLevel5DictionarySize;
    for (unsigned i = 11; i <= 30; ++i) {
        if (dictionarySize <= (2u << i))
            return 2u << i;
        if (dictionarySize <= (3u << i))
            return 3u << i;
    }
    return dictionarySize;
}

void PutLittleEndian(uint8_t* at, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* at, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= uint64_t(at[i]) << (8 * i);
    return value;
}

struct StreamGuard {
    lzma_stream stream = LZMA_STREAM_INIT;
    StreamGuard() = default;
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;
    ~StreamGuard() { lzma_end(&stream); }
};

}  // namespace

bool CompressLZMA(std::span<const uint8_t> source, std::vector<uint8_t>& output)
{
    const size_t n = source.size();
    // The header could declare a larger size, but no decoder here would accept the block.
    if (n > kMaxDeclaredSize)
        return false;
    const uint32_t dictionarySize = uint32_t(std::min<size_t>(n, kMaxDictionarySize));

    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 5))
        return false;
    options.dict_size = std::max<uint32_t>(dictionarySize, LZMA_DICT_SIZE_MIN);
    options.preset_dict = nullptr;
    options.preset_dict_size = 0;
    options.lc = kLiteralContextBits;
    options.lp = kLiteralPositionBits;
    options.pb = kPositionBits;
    options.mode = LZMA_MODE_NORMAL;
    options.mf = LZMA_MF_BT4;
    options.nice_len = kFastBytes;
    options.depth = 16 + kFastBytes / 2;
    options.ext_flags = 0;  // no end marker: the header carries the size
    options.ext_size_low = 0;
    options.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                   {LZMA_VLI_UNKNOWN, nullptr}};

    try {
        std::vector<uint8_t> scratch(kHeaderSize + std::max<size_t>(1024, n + n / 2));
        StreamGuard guard;
        lzma_stream& strm = guard.stream;
        if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
            return false;
        strm.next_in = source.data();
        strm.avail_in = n;
        strm.next_out = scratch.data() + kHeaderSize;
        strm.avail_out = scratch.size() - kHeaderSize;
        lzma_ret ret;
        do
            ret = lzma_code(&strm, LZMA_FINISH);
        while (ret == LZMA_OK && strm.avail_out != 0);
        if (ret != LZMA_STREAM_END)
            return false;

        scratch[0] = uint8_t((kPositionBits * 5 + kLiteralPositionBits) * 9 + kLiteralContextBits);
        PutLittleEndian(&scratch[1], DictionarySizeField(dictionarySize), 4);
        PutLittleEndian(&scratch[kPropertiesSize], n, 8);
        std::vector<uint8_t> block(scratch.begin(), scratch.begin() + kHeaderSize + strm.total_out);
        output.swap(block);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool DecompressLZMA(std::span<const uint8_t> block, std::vector<uint8_t>& output)
{
    if (block.size() < kHeaderSize)
        return false;
    const uint64_t declared = GetLittleEndian(&block[kPropertiesSize], 8);
    if (declared > kMaxDeclaredSize)
        return false;
    const std::span<const uint8_t> stream = block.subspan(kHeaderSize);
    if (stream.size() < kMinStreamSize)
        return false;

    unsigned properties = block[0];
    if (properties >= 9 * 5 * 5)
        return false;
    lzma_options_lzma options{};
    options.lc = properties % 9;
    properties /= 9;
    options.lp = properties % 5;
    options.pb = properties / 5;

    // A damaged header may claim gigabytes; no match can reach back further than the data the
    // stream can produce, so neither the dictionary nor the first buffer need be larger.
    const uint64_t reachable = std::min(declared, stream.size() * kMaxExpansion);
    const uint64_t dictionarySize = std::min(GetLittleEndian(&block[1], 4), reachable);
    options.dict_size = uint32_t(std::max<uint64_t>(dictionarySize, LZMA_DICT_SIZE_MIN));
    // The stream must stop exactly at the declared size; an end marker is tolerated only there,
    // as encoders asked to write one put it.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, declared);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                   {LZMA_VLI_UNKNOWN, nullptr}};

    try {
        StreamGuard guard;
        lzma_stream& strm = guard.stream;
        if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
            return false;
        // Grown only as data really decodes, should the expansion bound ever be too tight.
        std::vector<uint8_t> data(reachable);
        strm.next_in = stream.data();
        strm.avail_in = stream.size();
        strm.next_out = data.data();
        strm.avail_out = data.size();
        lzma_ret ret;
        for (;;) {
            if (strm.avail_out == 0 && data.size() < declared) {
                data.resize(std::min<uint64_t>(declared, std::max<uint64_t>(2 * data.size(), 4096)));
                strm.next_out = data.data() + strm.total_out;
                strm.avail_out = data.size() - strm.total_out;
            }
            ret = lzma_code(&strm, LZMA_FINISH);
            if (ret != LZMA_OK)
                break;
        }
        if (ret != LZMA_STREAM_END || strm.total_out != declared)
            return false;
        output.swap(data);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
