// Reading "3dmodexp" block-model files.
#include "terrain/VoxelModel.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "core/Compression.h"
#include "core/File.h"
#include "core/GameDataPath.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/BoundedReader.h"

namespace {

constexpr char kMagic[8] = {'3', 'd', 'm', 'o', 'd', 'e', 'x', 'p'};
constexpr uint32_t kMaxCount = 8192;
constexpr uint32_t kMaxRecords = 1048576;

// Guards the map only; files are read without it, so a slow load does not hold up requests for
// other models.
MUTEX g_cacheLock;
std::map<std::string, SharedPointer<VoxelModel_t>> g_cache GUARDED_BY(g_cacheLock);

/// Header bytes after magic and version.
uint32_t HeaderSize(uint32_t v) { return v == 4 ? 84 : v == 5 ? 132 : v <= 13 ? 208 : 209; }
// Must match the fields ReadParts takes: five 32-bit values make 20 bytes, the bounds add 48 from
// version 5, the group count 4 from version 10 and the payload size 4 from version 14.
uint32_t PartHeaderSize(uint32_t v) { return v == 4 ? 20 : v <= 9 ? 68 : v <= 13 ? 72 : 76; }

/// The fields of one fixed-size record. Each record is read whole from the file before its
/// fields are taken, so a field missing from it is damage of the reader's own making: the
/// reader fails and the record is refused (checked with Ok() once its fields are taken).
struct Fields {
    Network::BoundedReader in;
    uint32_t U32() {
        uint32_t v = 0;
        in.Value(v, "a model field");
        return v;
    }
    uint64_t U64() {
        uint64_t v = 0;
        in.Value(v, "a model field");
        return v;
    }
    VECTOR3<int64_t> Triple() {
        // Separate declarators are evaluated left to right, which keeps the file order x, y, z;
        // the same calls as function arguments would have no fixed order.
        const int64_t x = int64_t(U64()), y = int64_t(U64()), z = int64_t(U64());
        return {x, y, z};
    }
    bool Ok() const { return in.Ok(); }
};

/// The parts of a model from `body`; false when the data are short or not a model.
bool ReadParts(ReadOnlyFileBase_t& body, uint32_t version, uint32_t count, VoxelModel_t& model) {
    std::vector<uint8_t> header(PartHeaderSize(version));
    for (uint32_t p = 0; p < count; ++p) {
        if (body.ReadExactly(header.data(), uint32_t(header.size())) != 0)
            return false;
        Fields f{Network::BoundedReader(header)};
        const uint32_t r = f.U32(), s = f.U32(), w = f.U32(), h = f.U32();
        // These limits also keep the skip computed at the end of the part small: both at the
        // maximum add only 83,886,080 bytes.
        if (r > kMaxRecords || s > kMaxRecords)
            return false;
        if (version >= 5)
            f.in.Skip(48, "the part's bounds");
        const uint32_t nameLength = f.U32();
        const uint32_t groups = version >= 10 ? f.U32() : 0;
        const uint32_t payload = version >= 14 ? f.U32() : 0;
        if (!f.Ok())
            return false;
        // The name is bounded by the file: a length beyond its end fails the read below.
        if (nameLength > body.GetSize())
            return false;
        std::string name(nameLength, '\0');
        if (nameLength != 0 && body.ReadExactly(name.data(), nameLength) != 0)
            return false;
        // Cuts the name at its first zero byte. The cut name is the key below, so two parts whose
        // names differ only after that byte count as duplicates and the model is refused.
        name.resize(std::strlen(name.c_str()));
        auto [it, added] = model.NamedParts.try_emplace(name);
        if (!added)
            return false;
        VoxelModel_t::Part_t& part = it->second;
        part.name = name;
        const bool scaled = version <= 13;
        // Older versions count in quarters: a coordinate that cannot be scaled is damage.
        auto toBox = [scaled](const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& b, VoxelModel_t::Box_t& box) {
            if (!scaled) {
                box = {a, b};
                return true;
            }
            // The extra 1 leaves room for the + 3 on the upper bound, so neither the product nor
            // the sum can overflow.
            constexpr int64_t kScalable = std::numeric_limits<int64_t>::max() / 4 - 1;
            for (int64_t v : {a.x, a.y, a.z, b.x, b.y, b.z})
                if (v > kScalable || v < -kScalable)
                    return false;
            // Each old cell becomes four, and since bounds are inclusive the upper one moves to
            // the last of its four: 1 to 2 (two cells) becomes 4 to 11 (eight cells).
            box = {{a.x * 4, a.y * 4, a.z * 4}, {b.x * 4 + 3, b.y * 4 + 3, b.z * 4 + 3}};
            return true;
        };
        VoxelModel_t::Box_t box;
        for (uint32_t g = 0; g < groups; ++g) {
            // Versions 10 and 11 store one box per record, 4 bytes of id and 48 of coordinates, so
            // records with the same id collect in one list. Before version 10 the group count is 0
            // and a part gets no boxes.
            if (version <= 11) {
                std::array<uint8_t, 52> bytes;
                if (body.ReadExactly(bytes) != 0)
                    return false;
                Fields b{Network::BoundedReader(bytes)};
                const uint32_t id = b.U32();
                const VECTOR3<int64_t> a = b.Triple(), c = b.Triple();
                if (!b.Ok() || !toBox(a, c, box))
                    return false;
                part.boxes[id].push_back(box);
                continue;
            }
            std::array<uint8_t, 12> group;
            if (body.ReadExactly(group) != 0)
                return false;
            Fields b{Network::BoundedReader(group)};
            const uint32_t id = b.U32();
            const uint64_t boxes = b.U64();
            if (!b.Ok())
                return false;
            // The entry is made even when the group holds no boxes, and a repeated id appends to
            // the earlier list.
            std::vector<VoxelModel_t::Box_t>& list = part.boxes[id];
            for (uint64_t k = 0; k < boxes; ++k) {
                std::array<uint8_t, 48> bytes;
                if (body.ReadExactly(bytes) != 0)
                    return false; // a count beyond the file ends here, never by the count
                Fields c{Network::BoundedReader(bytes)};
                const VECTOR3<int64_t> a = c.Triple(), d = c.Triple();
                if (!c.Ok() || !toBox(a, d, box))
                    return false;
                list.push_back(box);
            }
        }
        // Width and height are the file's: a cell count no file could hold is damage, not an overflow.
        const uint64_t cells = uint64_t(w) * h;
        // The product of two 32-bit values fits 64 bits unsigned; this bound makes the doubled
        // count plus the record bytes below fit the signed offset too.
        if (version < 14 && cells > uint64_t(std::numeric_limits<int64_t>::max() / 4))
            return false;
        // Steps over part data that is not kept, to reach the next part header. From version 14
        // the file gives the size; before that it is derived: 4 by 3 cells with r = 1 and s = 2
        // give 12 * 2 + 3 * 40 = 144 bytes.
        const int64_t skip = version >= 14 ? int64_t(payload) : int64_t(cells) * 2 + (int64_t(r) + s) * 40;
        if (body.Seek(skip, ESeekOrigin::Current) != 0)
            return false;
    }
    return true;
}

SharedPointer<VoxelModel_t> ReadModel(const std::string& fileName) {
    File_t file;
    if (file.Open(fileName, platform::FileOpenOptions{}) != 0)
        return {};
    auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
    model->FileName = fileName;
    std::array<uint8_t, 12> start;
    if (file.ReadExactly(start) != 0 || std::memcmp(start.data(), kMagic, sizeof(kMagic)) != 0)
        return {};
    uint32_t version = 0;
    Fields v{Network::BoundedReader(std::span<const uint8_t>(start).subspan(8))};
    version = v.U32();
    std::vector<uint8_t> header(HeaderSize(version));
    // Versions below 4 are refused here, while those above 13 are all read with the version 14
    // layout.
    if (file.ReadExactly(header.data(), uint32_t(header.size())) != 0 || version < 4)
        return {};
    Fields f{Network::BoundedReader(header)};
    // Only the first count is used further on; the other two are just checked against the limit.
    const uint32_t parts = f.U32(), second = f.U32(), third = f.U32();
    if (parts > kMaxCount || second > kMaxCount || third > kMaxCount)
        return {};
    model->TripleA = f.Triple();
    model->TripleB = f.Triple();
    // Braces evaluate their elements in order, so the three reads follow the file. They end at
    // byte 84, the whole version 4 header; what longer headers hold beyond that is left unread.
    model->Extents = {std::bit_cast<double>(f.U64()), std::bit_cast<double>(f.U64()), std::bit_cast<double>(f.U64())};
    if (!f.Ok())
        return {};
    // Up to version 12 the parts follow the header as plain data; from version 13 they are
    // LZMA-compressed.
    if (version < 13)
        return ReadParts(file, version, parts, *model) ? model : SharedPointer<VoxelModel_t>();
    MemoryFile_t compressed(file);
    std::vector<uint8_t> body;
    // Drops partial output of a failed decompression, so that parts are never read from it. Any
    // part the header announces then fails at its first read.
    if (!DecompressLZMA(compressed.GetData(), body))
        body.clear();
    MemoryFile_t parsed(std::move(body));
    return ReadParts(parsed, version, parts, *model) ? model : SharedPointer<VoxelModel_t>();
}

} // namespace

SharedPointer<VoxelModel_t> VoxelModel_t::Load(const std::string& fileName) {
    {
        LOCK guard(g_cacheLock);
        auto it = g_cache.find(fileName);
        if (it != g_cache.end())
            return it->second;
    }
    SharedPointer<VoxelModel_t> model = ReadModel(fileName);
    if (!model)
        return {};
    LOCK guard(g_cacheLock);
    // Two threads may have read the same file meanwhile. emplace keeps the entry that came first,
    // so both callers share one model and the later copy is discarded.
    return g_cache.emplace(fileName, model).first->second;
}

SharedPointer<VoxelModel_t> VoxelModel_t::LoadFromData(const std::string& dataFolder, const std::string& name,
                                                       const std::string& dataFile) {
    const std::string path = ResolveGameDataFile(dataFolder, name);
    if (path.empty()) {
        Log(LOGFILE_ERROR, LOG_ERROR,
            "The model file name \"" + std::string(name.c_str()) + "\" in " + dataFile + " leaves the game data folder; it is not loaded.");
        return {};
    }
    // The cache key is the resolved path, not the name from the data file.
    return Load(path);
}
