// libFuzzer target for the decoders of stored bytes: row payloads of every stored layout, blob
// values, ".index" files and ".indexdata" trees. The decoder under test is chosen by the
// environment variable TESSAROTH_FUZZ_DECODER (rows, values, indexfile, indexdata), so that
// each gets its own short run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "database/engine/ByteWriter.h"
#include "database/engine/ColumnCodec.h"
#include "database/engine/IndexFile.h"
#include "database/engine/TypeSignature.h"
#include "database/tables/DatabaseIndex.h"
#include "database/tables/TableLayouts.h"
#include "tests/database/fuzz/RowFuzz.h"

namespace {

using namespace Database;

using Fuzz::E8;

// Every stored layout, live and older: the groups compile in units of their own (RowFuzz.h).
void FuzzAllRows(std::span<const uint8_t> data) {
    Fuzz::FuzzLiveRows(data);
    Fuzz::FuzzOlderPlayersRows(data);
    Fuzz::FuzzOlderRows(data);
}

// The value sequences the hand-over reader uses.
void FuzzValues(std::span<const uint8_t> data) {
    Network::CBuffer_t in(data.data(), data.size());
    uint8_t a = 0, b = 0;
    uint16_t c = 0, d = 0;
    uint32_t e = 0;
    uint64_t f = 0, g = 0, h = 0;
    bool flag = false;
    std::string s1, s2;
    std::vector<uint8_t> bytes;
    std::array<uint64_t, 8> key{};
    in = Network::ReadValues(in, a, b, f, c, bytes, d);
    in = Network::ReadValues(in, a, e, e, e, e, e, f, g, s1, h, bytes);
    in = Network::ReadValues(in, s1, s2, c);
    in = Network::ReadValues(in, a, f, flag);
    in = Network::ReadValues(in, s1, e, flag, c, a);
    in = Network::ReadValues(in, key, s1, s2);
    in = Network::ReadValues(in, f, g, h, bytes);
    if (in.remaining > data.size())
        std::abort();
    SignatureMatches(data, "uint64_t std::string uint64_t");
}

void FuzzIndexFile(std::span<const uint8_t> data) {
    IndexFileContents_t contents = ReadIndexFile(data);
    if (contents.recordOffsets.size() > data.size() / 16)
        std::abort();
}

template <typename IndexT>
void FuzzIndexLoad(std::span<const uint8_t> file, uint64_t root) {
    IndexT index;
    if (!index.Load(file, root) && index.Size() != 0)
        std::abort();
}

// The first 8 bytes choose the root offset (kept small so that it mostly lands inside).
void FuzzIndexData(std::span<const uint8_t> data) {
    if (data.size() < 8)
        return;
    uint64_t root = 0;
    std::memcpy(&root, data.data(), 8);
    if (root & 1)
        root = (root >> 1) % (data.size() + 1);
    std::span<const uint8_t> file = data.subspan(8);
    using namespace Layouts;
    FuzzIndexLoad<Index<AchievementsEarned, 0>>(file, root);
    FuzzIndexLoad<Index<Accounts, 0>>(file, root);
    FuzzIndexLoad<Index<Players<E8>, 25>>(file, root);
    FuzzIndexLoad<Index<Players<E8>, 31>>(file, root);
    FuzzIndexLoad<Index<Spaceships<E8, E8>, 0, 1>>(file, root);
    FuzzIndexLoad<Index<Marker, 1, 2, 5, 6>>(file, root);
    FuzzIndexLoad<Index<Instances, 1, 2, 3, 4, 5, 7>>(file, root);
    FuzzIndexLoad<Index<WeaponAbilities, 0, 1, 2>>(file, root);
}

using Fuzzer = void (*)(std::span<const uint8_t>);
Fuzzer selected = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("TESSAROTH_FUZZ_DECODER");
    std::string_view which = name ? name : "";
    if (which == "rows")
        selected = FuzzAllRows;
    else if (which == "values")
        selected = FuzzValues;
    else if (which == "indexfile")
        selected = FuzzIndexFile;
    else if (which == "indexdata")
        selected = FuzzIndexData;
    else
        std::abort();  // a misspelt test would otherwise fuzz nothing and pass
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    selected(std::span<const uint8_t>(data, size));
    return 0;
}
