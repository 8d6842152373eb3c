// The structure file ("strucexp") reader and the column profiles that placement fits onto the ground.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/BoundedReader.h"
#include "core/Compression.h"
#include "core/Host.h"
#include "core/Log.h"
#include "items/Item.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/VoxelModel.h"

namespace {

// Eight characters without a terminating zero, so it has to be compared by size and not as a C
// string.
constexpr char kMagic[8] = {'s', 't', 'r', 'u', 'c', 'e', 'x', 'p'};
// 8 bytes of magic, 4 of version, then six 8-byte numbers (three sizes and three counts): 8 + 4 +
// 48 = 60.
constexpr uint64_t kHeaderSize = 60;
// Three 8-byte coordinates and a 4-byte block value.
constexpr uint64_t kBlockRecordSize = 28;
// Covers only the fixed part of a model record; extra data and its length come on top.
constexpr uint64_t kModelRecordSize = 40;
// When this bit is set in a model's flags, a length and that many bytes follow its fixed record.
constexpr uint64_t kModelExtraDataFlag = 0x40000;

/// The decompressed body of a version-3 file; empty when the block fails or declares more than
/// the structure may hold.
std::vector<uint8_t> DecompressBody(std::span<const uint8_t> block) {
    std::vector<uint8_t> body;
    // An LZMA header takes 13 bytes: 5 of properties and 8 of uncompressed size. Anything shorter
    // cannot be read below.
    if (block.size() < 13) return body;
    uint64_t declared = 0;
    // Assembles the size from its little-endian bytes, independent of the machine's byte order.
    for (int i = 0; i < 8; ++i) declared |= uint64_t(block[5 + i]) << (8 * i);
    // Checked before decompression, so an oversized declaration is refused without doing that
    // work.
    if (declared > TerrainObjectStructure::kMaxBodySize) return body;
    // Drops whatever a failed decompression wrote, so callers see either a whole body or none.
    if (!DecompressLZMA(block, body)) body.clear();
    return body;
}

/// The steps i, 0 <= i < extent, that put position + i inside [lo, hi): a range never longer
/// than the structure, whatever the file declares.
std::pair<int64_t, int64_t> ColumnRange(int64_t position, int64_t extent, int64_t lo, int64_t hi) {
    // Computed in 128 bits because lo - position can overflow 64 bits for a position at the far
    // ends of the range. Position -3 with extent 10 inside [0, 5) gives steps 3 to 8, which are
    // the coordinates 0 to 4.
    const __int128 first = std::max<__int128>(0, __int128(lo) - position);
    const __int128 last = std::min<__int128>(extent, __int128(hi) - position);
    // Also catches a zero or negative extent, so loops over the result simply do not run.
    if (last <= first) return {0, 0};
    return {int64_t(first), int64_t(last)};
}

/// Checked 4 x (x + 2) x (z + 2); false when it does not fit 64 bits.
bool ProfileCount(const VECTOR3<int64_t>& size, uint64_t& count) {
    // The 2 adds a border column on each side, and the 4 stands for the rotations: a 10 x 6
    // structure needs 4 x 12 x 8 = 384 profiles. The sizes must already be known to be
    // non-negative.
    uint64_t product = 0;
    if (__builtin_mul_overflow(uint64_t(size.x + 2), uint64_t(size.z + 2), &product)) return false;
    return !__builtin_mul_overflow(product, uint64_t(4), &count);
}

} // namespace

// The mask keeps any face number inside the table; 6 and 7 map to DirPosX like 1.
uint32_t FaceToDirection(uint32_t face) {
    static const uint32_t kDirections[8] = {DirNegX, DirPosX, DirNegY, DirPosY, DirNegZ, DirPosZ, DirPosX, DirPosX};
    return kDirections[face & 7];
}

// False means the path was empty or the file did not open, and the bytes are then untouched. An
// empty file opens and returns true with no bytes.
bool ReadStructureFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

TerrainObjectStructure::TerrainObjectStructure(StructureSettings_t s, const std::string& filePath)
    : TerrainObject(s.ID), settings(std::move(s)) {
    // If the file cannot be read, the object still exists but its profiles are never built, so
    // Profile must not be called on it. fileOpened tells this case apart from a file that opened.
    std::vector<uint8_t> bytes;
    if (!ReadStructureFileBytes(filePath, bytes)) {
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, "Cannot open file \"", settings.fileName, "\".");
        return;
    }
    fileOpened = true;
    Read(bytes);
}

TerrainObjectStructure::TerrainObjectStructure(StructureSettings_t s, std::span<const uint8_t> fileBytes)
    : TerrainObject(s.ID), settings(std::move(s)), fileOpened(true) {
    Read(fileBytes);
}

TerrainObjectStructure::~TerrainObjectStructure() = default;

// Fills the object in the order of the file: header, elements, blocks, models; the column profiles
// come last because they are derived from the elements. A short file or a wrong magic leaves the
// counts at 0, so the lists are not read at all.
void TerrainObjectStructure::Read(std::span<const uint8_t> file) {
    uint32_t version = 0;
    uint64_t elementCount = 0, blockCount = 0, modelCount = 0;
    // Must outlive body, which points into it for version 3 and later. For older versions body
    // points straight into the caller's bytes.
    std::vector<uint8_t> decompressed;
    std::span<const uint8_t> body;
    if (file.size() >= kHeaderSize && std::memcmp(file.data(), kMagic, sizeof kMagic) == 0) {
        Network::BoundedReader header(file.subspan(8, kHeaderSize - 8));
        header(version)(size.x)(size.y)(size.z)(elementCount)(blockCount)(modelCount);
        if (version >= 3) {
            decompressed = DecompressBody(file.subspan(kHeaderSize));
            body = decompressed;
        } else {
            body = file.subspan(kHeaderSize);
        }
    }
    uint64_t profileCount = 0;
    // The limits are tested first, so ProfileCount only ever sees sizes from 0 to kMaxSize and its
    // + 2 cannot overflow. A refused size ends the read before any list or profile is built.
    if (size.x < 0 || size.y < 0 || size.z < 0 || size.x > kMaxSize || size.y > kMaxSize || size.z > kMaxSize ||
        !ProfileCount(size, profileCount)) {
        Log(LOGFILE_STARTUP, LOG_ERROR, "Structure file \"", settings.fileName, "\": the size ", size.x, " x ", size.y,
            " x ", size.z, " lies outside 0 to ", kMaxSize, "; the structure is never placed.");
        size = {0, 0, 0};
        return;
    }
    // The body size bounds a model's extra data, as the file's own limit.
    const uint64_t bodySize = version >= 3 ? body.size() : file.size();
    Network::BoundedReader in(body);

    // Every list stops at its first record that is not there whole, and that short read takes
    // the rest of the body with it: no later list reads the bytes it left.
    const auto whole = [&in](uint64_t bytes) { return in.Has(bytes) || in.Fail("a record is cut short"); };
    // Six 8-byte coordinates, one flag byte and an 8-byte name length make 57; the 4-byte value
    // that version 1 lacks makes 61.
    const uint64_t elementFixed = version == 1 ? 57 : 61;
    for (uint64_t i = 0; i < elementCount && whole(elementFixed); ++i) {
        StructureElement element;
        uint64_t nameLength = 0;
        uint32_t value = 0;
        in(element.position.x)(element.position.y)(element.position.z)(element.extent.x)(element.extent.y)(
            element.extent.z)(element.flags)(nameLength);
        // Whenever the field is present it has to be consumed to keep the reader aligned, even
        // though only version 2 and later keep it.
        if (version != 1) in(value);
        if (version >= 2) element.value = value;
        std::span<const uint8_t> name;
        if (!in.Bytes(nameLength, name, "an element name")) break;
        // The name ends at its first zero byte, or at its full length if there is none.
        const auto end = std::find(name.begin(), name.end(), uint8_t(0));
        // With try_emplace the first element of a kind and name wins, and a later duplicate is
        // ignored.
        elements[""][element.Kind()].try_emplace(std::string(name.begin(), end), element);
    }

    std::map<VECTOR2<int64_t>, std::vector<StructureBlock>> buckets;
    for (uint64_t i = 0; i < blockCount && whole(kBlockRecordSize); ++i) {
        int64_t x = 0, y = 0, z = 0;
        uint32_t value = 0;
        in(x)(y)(z)(value);
        // Splits the blocks into 16 x 16 columns. The mask works for negative coordinates as well:
        // x = -3 has local 13 and origin -16.
        buckets[{x - (x & 15), z - (z & 15)}].push_back({uint8_t(x & 15), uint8_t(z & 15), int16_t(uint16_t(y)), value});
        if (settings.UseStructureHeight) {
            // Keeps the highest block of each column, whatever order the file lists them in.
            auto [it, added] = columnTops[""].try_emplace({x, z}, uint16_t(y));
            if (!added && uint16_t(y) > it->second) it->second = uint16_t(y);
        }
    }

    TerrainObjectDefinitionHost& definitions = Host<TerrainObjectDefinitionHost>::Get();
    for (uint64_t i = 0; i < modelCount && whole(kModelRecordSize); ++i) {
        TerrainModelPosition_t position;
        uint32_t index = 0;
        StructureModel model;
        in(position.x)(index)(position.y)(position.z)(model.itemId)(model.flags);
        position.index = int32_t(index);
        if ((model.flags & kModelExtraDataFlag) != 0) {
            uint64_t length = 0;
            if (!in.Value(length, "an extra-data length")) break;
            if (length <= bodySize) {
                // Bytes missing at the end of the body stay 0.
                model.data.assign(size_t(length), 0);
                // Limited to what is left so that this read cannot run past the body: a declared
                // length of 100 with 60 bytes remaining copies 60 and leaves 40 zeros.
                const uint64_t present = std::min(length, in.Remaining());
                std::span<const uint8_t> bytes;
                in.Bytes(present, bytes, "extra data");
                std::copy(bytes.begin(), bytes.end(), model.data.begin());
            }
        }
        // The item may be unknown or no model item; the record is kept all the same, just without
        // a voxel model.
        model.item = definitions.GetItem(model.itemId);
        if (model.item && model.item->GetType() == Item::TypeModel) {
            const auto& itemModel = static_cast<const ItemModel&>(*model.item);
            // The item loader keeps the model's file name resolved in the game data already.
            if (!itemModel.fileName.empty())
                model.model = VoxelModel_t::Load(itemModel.fileName);
        }
        // The first model at a position and index stays; a later one with the same key is dropped.
        models[""].try_emplace(position, std::move(model));
    }

    for (auto& [origin, list] : buckets) {
        // Puts the blocks of one column next to each other, from the lowest to the highest.
        std::sort(list.begin(), list.end(), [](const StructureBlock& a, const StructureBlock& b) {
            if (a.localX != b.localX) return a.localX < b.localX;
            if (a.localZ != b.localZ) return a.localZ < b.localZ;
            return a.y < b.y;
        });
        blocks[""].emplace(origin, std::move(list));
    }
    // The size must be set first, because ComputeColumnProfiles writes through the raw data
    // pointer.
    columnProfiles.resize(size_t(profileCount));
    ComputeColumnProfiles();
}

// Takes rotated coordinates from -1 to the rotated width or depth inclusive, and does not check
// them. The row stride follows the rotated width while the size per rotation stays the same: for
// 10 x 6 and r = 1, column (-1, 0) is 96 + 0 + 8 = 104.
const StructureColumnProfile& TerrainObjectStructure::Profile(uint32_t r, int64_t rx, int64_t rz) const {
    const int64_t w = (r & 1) != 0 ? size.z : size.x;
    const int64_t block = (size.x + 2) * (size.z + 2);
    return columnProfiles[size_t(r * block + (rx + 1) + (w + 2) * (rz + 1))];
}

// Works out, for each rotation, how high the ground may lie under and around the structure. The
// order of the passes matters: contacts set limits, columns outside the footprint lose them,
// openings then add theirs, and footprint columns still without a rule get the default.
void TerrainObjectStructure::ComputeColumnProfiles() {
    const int64_t block = (size.x + 2) * (size.z + 2);
    const auto kindOf = [&](uint8_t kind) { return ElementsOf("", kind); };
    for (uint32_t r = 0; r < 4; ++r) {
        // Odd rotations are quarter turns, which swap width and depth.
        const int64_t w = (r & 1) != 0 ? size.z : size.x, d = (r & 1) != 0 ? size.x : size.z;
        StructureColumnProfile* profiles = columnProfiles.data() + r * block;
        // Has to use the same index layout as Profile, which reads these entries later.
        const auto at = [&](int64_t rx, int64_t rz) -> StructureColumnProfile& {
            return profiles[(rx + 1) + (w + 2) * (rz + 1)];
        };
        std::fill(profiles, profiles + block, StructureColumnProfile{});
        // Calls `visit` on the profile of every rotated column an element covers inside the grid.
        const auto forColumns = [&](const StructureElement& e, auto visit) {
            // Clipping to the structure before looping keeps the work bounded however large an
            // extent the file declares.
            const auto [i0, i1] = ColumnRange(e.position.x, e.extent.x, 0, size.x);
            const auto [j0, j1] = ColumnRange(e.position.z, e.extent.z, 0, size.z);
            for (int64_t i = i0; i < i1; ++i)
                for (int64_t j = j0; j < j1; ++j) {
                    const VECTOR3<int64_t> p = RotatePosition({e.position.x + i, 0, e.position.z + j}, size, r);
                    if (p.x >= 0 && p.x < w && p.z >= 0 && p.z < d) visit(at(p.x, p.z));
                }
        };
        if (const auto* contacts = kindOf(GroundContact))
            for (const auto& entry : *contacts) {
                const StructureElement& e = entry.second;
                // A contact narrows the limits, so overlapping contacts leave their common range.
                // One at y = 2 with height 3 requires a surface from 3 to 5; one at y = 0 sets a
                // lower limit only if bit 0 of its value is set.
                forColumns(e, [&](StructureColumnProfile& p) {
                    if (e.position.y > 0 || (e.value & 1) != 0)
                        p.minSurface = std::max<int32_t>(p.minSurface, int32_t(e.position.y + 1));
                    p.maxSurface = std::min<int32_t>(p.maxSurface, int32_t(e.position.y + e.extent.y));
                    p.surfaceRule = 1;
                });
            }
        if (const auto* foundations = kindOf(Foundation))
            for (const auto& [name, e] : *foundations) {
                // Set as soon as a foundation element exists, even if it covers no column inside
                // the grid.
                hasFoundations = true;
                forColumns(e, [](StructureColumnProfile& p) { p.foundation = 1; });
            }
        if (const auto* bounds = kindOf(Bounds))
            for (const auto& [name, e] : *bounds) forColumns(e, [](StructureColumnProfile& p) { p.footprint = 1; });
        // Removes contact limits outside the footprint. This must happen before the openings are
        // handled, since their limits often fall on columns out there and have to survive.
        for (int64_t k = 0; k < block; ++k)
            if (profiles[k].footprint == 0) {
                profiles[k].minSurface = INT32_MIN;
                profiles[k].maxSurface = INT32_MAX;
            }
        if (const auto* openings = kindOf(Opening))
            for (const auto& [name, e] : *openings) {
                // The face is rotated along with the structure, so the step points out of the
                // opening in the rotated grid.
                const VECTOR3<int64_t> u = DirectionVector(RotateDirection(FaceToDirection(e.Face()), r));
                // Only columns next to the structure can land inside the bordered grid.
                const auto [i0, i1] = ColumnRange(e.position.x, e.extent.x, -2, size.x + 2);
                const auto [j0, j1] = ColumnRange(e.position.z, e.extent.z, -2, size.z + 2);
                for (int64_t i = i0; i < i1; ++i)
                    for (int64_t j = j0; j < j1; ++j) {
                        const VECTOR3<int64_t> p = RotatePosition({e.position.x + i, 0, e.position.z + j}, size, r);
                        // Moves from the opening's own column to the one in front of it, which may
                        // be a border column.
                        const int64_t x = p.x + u.x, z = p.z + u.z;
                        if (x < -1 || x > w || z < -1 || z > d) continue;
                        StructureColumnProfile& profile = at(x, z);
                        // Keeps the ground in front of an opening from rising above its lower
                        // edge; where several openings meet, the lowest one counts.
                        profile.maxSurface = std::min<int32_t>(profile.maxSurface, int32_t(e.position.y));
                        profile.surfaceRule = 1;
                    }
            }
        // Footprint columns that no contact or opening has marked accept any ground up to height
        // 0. Testing surfaceRule protects the limits set above.
        for (int64_t k = 0; k < block; ++k)
            if (profiles[k].footprint == 1 && profiles[k].surfaceRule == 0) {
                profiles[k].minSurface = INT32_MIN;
                profiles[k].maxSurface = 0;
            }
    }
}

// Null stands for an unknown group as well as for a kind without elements. Read files everything
// under the empty group name, which is the one the profiles ask for. The pointer leads into the
// object's own map and lives no longer than it.
const std::map<std::string, StructureElement>* TerrainObjectStructure::ElementsOf(const std::string& group,
                                                                                 uint8_t kind) const {
    const auto g = elements.find(group);
    if (g == elements.end()) return nullptr;
    const auto k = g->second.find(kind);
    return k == g->second.end() ? nullptr : &k->second;
}

// Returns null whether the group, the kind or the name is missing, so callers need just one test.
const StructureElement* TerrainObjectStructure::FindElement(const std::string& group, uint8_t kind,
                                                             const std::string& name) const {
    const auto* list = ElementsOf(group, kind);
    if (list == nullptr) return nullptr;
    const auto e = list->find(name);
    return e == list->end() ? nullptr : &e->second;
}
