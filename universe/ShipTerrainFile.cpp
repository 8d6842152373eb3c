#include "universe/ShipTerrainFile.h"

#include <algorithm>
#include <cstring>
#include <istream>

#include "core/BoundedReader.h"
#include "terrain/TerrainRecords.h"

namespace {

constexpr char kShipTerrainFileMagic[8] = {'s', 'h', 'i', 'p', 't', 'e', 'r', 'r'};
/// Names are short; a longer one keeps this many bytes (the rest is read and dropped).
constexpr size_t kMaxShipRecordName = 4096;
/// Bit 18 of a stored model value: additional model data follows the record.
constexpr uint64_t kShipModelHasData = 1ull << 18;

/// Reads exactly `n` bytes; false when the stream holds fewer.
bool ReadShipFileBytes(std::istream& in, void* out, size_t n) {
    return bool(in.read(static_cast<char*>(out), std::streamsize(n)));
}

}  // namespace

bool ReadShipTerrainHeader(std::istream& in, ShipTerrainHeader_t& header) {
    uint8_t bytes[ShipTerrainHeader_t::kBytes];
    if (!ReadShipFileBytes(in, bytes, sizeof bytes) || std::memcmp(bytes, kShipTerrainFileMagic, 8) != 0)
        return false;
    Network::BoundedReader r(std::span<const uint8_t>(bytes + 8, sizeof bytes - 8));
    r(header.version)(header.entryCount)(header.recordCount);
    return r.Ok() && header.version >= 2;
}

void ReadShipTerrainRecords(std::istream& in, const ShipTerrainHeader_t& header,
                            std::map<std::string, ShipTerrainPoint>& points) {
    // Records are read one by one from the stream: the declared count never sizes anything, and
    // the first record that does not fit ends the list.
    for (uint64_t i = 0; i < header.recordCount; ++i) {
        ShipTerrainPoint point;
        std::string name;
        if (header.version < 4) {
            uint8_t fixed[24];
            if (!ReadShipFileBytes(in, fixed, sizeof fixed))
                return;
            Network::BoundedReader record{std::span<const uint8_t>(fixed)};
            record(point.x)(point.y)(point.z);
            point.sizeX = 1, point.sizeY = 4, point.sizeZ = 1;
            point.kind = 0x28;
            name = "SpawnPoint_" + std::to_string(i);
        } else {
            uint8_t fixed[57];
            if (!ReadShipFileBytes(in, fixed, sizeof fixed))
                return;
            Network::BoundedReader record{std::span<const uint8_t>(fixed)};
            uint64_t length = 0;
            record(point.x)(point.y)(point.z)(point.sizeX)(point.sizeY)(point.sizeZ)(point.kind)(length);
            std::string bytes;
            char piece[256];
            uint64_t left = length;
            while (left > 0) {
                const size_t want = size_t(std::min<uint64_t>(left, sizeof piece));
                if (!ReadShipFileBytes(in, piece, want))
                    return;
                if (bytes.size() < kMaxShipRecordName)
                    bytes.append(piece, std::min(want, kMaxShipRecordName - bytes.size()));
                left -= want;
            }
            name = bytes.substr(0, bytes.find('\0'));
        }
        points.emplace(std::move(name), point);
    }
}

void ExtendShipTerrainBounds(const ShipTerrainPoint& point, VECTOR3<int64_t>& lo, VECTOR3<int64_t>& hi) {
    if (point.Kind() != SHIPPOINT_OPENING && point.Kind() != SHIPPOINT_VOLUME)
        return;
    VECTOR3<int64_t> low{point.x, point.y, point.z};
    // Unsigned sums wrap like the file's writer meant them; a damaged size gives a wide box, never UB.
    VECTOR3<int64_t> high{int64_t(uint64_t(point.x) + point.sizeX), int64_t(uint64_t(point.y) + point.sizeY),
                          int64_t(uint64_t(point.z) + point.sizeZ)};
    if (point.Kind() == SHIPPOINT_OPENING) {
        // Wrapping too: a damaged position next to the 64-bit limits must not overflow.
        const auto out = [](int64_t& v, int64_t by) { v = int64_t(uint64_t(v) + uint64_t(by)); };
        switch (point.Side()) {
        case 0: out(low.x, -kShipOpeningReach); break;
        case 1: out(high.x, kShipOpeningReach); break;
        case 2: out(low.y, -kShipOpeningReach); break;
        case 3: out(high.y, kShipOpeningReach); break;
        case 4: out(low.z, -kShipOpeningReach); break;
        case 5: out(high.z, kShipOpeningReach); break;
        default: break;
        }
    }
    lo = {std::min(lo.x, low.x), std::min(lo.y, low.y), std::min(lo.z, low.z)};
    hi = {std::max(hi.x, high.x), std::max(hi.y, high.y), std::max(hi.z, high.z)};
}

void ParseShipTerrainChunk(std::span<const uint8_t> block, bool version5, ShipTerrainChunkData_t& out) {
    Network::BoundedReader r(block);
    if (version5) {
        uint32_t unused = 0;
        r(unused);
    }
    // A count larger than the records present ends where the block ends, and nothing after a
    // list cut short is read: the bytes behind it would be taken for the next fields.
    for (int32_t s = 0; s < TerrainRecords::kSectionCount; ++s) {
        uint32_t fills = 0;
        if (!r(fills).Ok())
            return;
        for (uint32_t i = 0; i < fills; ++i) {
            if (!r.Has(10))
                return;
            ShipTerrainChunkData_t::BoxFill_t fill;
            r(fill.value)(fill.x)(fill.y)(fill.z)(fill.sizeX)(fill.sizeY)(fill.sizeZ);
            out.boxFills[size_t(s)].push_back(fill);
        }
        uint32_t cells = 0;
        if (!r(cells).Ok())
            return;
        for (uint32_t i = 0; i < cells; ++i) {
            if (!r.Has(7))
                return;
            TerrainRecords::LocalCell_t at;
            ShipTerrainChunkData_t::SpecialCell_t cell;
            r(at.x)(at.y)(at.z)(cell.value);
            if (!TerrainRecords::IsInsideSection(at))
                continue;
            out.specialCells[size_t(s)].emplace(at, cell);
        }
    }
    uint32_t models = 0;
    if (!r(models).Ok())
        return;
    for (uint32_t i = 0; i < models; ++i) {
        if (!r.Has(40))
            return;
        ShipTerrainChunkData_t::ModelRecord_t model;
        r(model.position.x)(model.position.index)(model.position.y)(model.position.z)(model.itemId)(model.value);
        if (model.value & kShipModelHasData) {
            uint64_t length = 0;
            std::span<const uint8_t> data;
            // Additional data is taken only when its full length is present.
            const bool whole = r(length).Ok() && r.Bytes(length, data, "additional model data");
            if (whole)
                model.data.assign(data.begin(), data.end());
            out.models.push_back(std::move(model));
            if (!whole)
                return;
            continue;
        }
        out.models.push_back(std::move(model));
    }
}

EShipTerrainChunkLookup FindShipTerrainChunk(std::istream& in, const ShipTerrainHeader_t& header, int64_t dataOffset,
                                             const TerrainRecords::ChunkKey_t& key, uint64_t fileSize,
                                             ShipTerrainChunkPlace_t& place) {
    if (dataOffset < 0 || header.entryCount == 0 || !in.seekg(std::streamoff(dataOffset)))
        return EShipTerrainChunkLookup::Missing;
    const size_t entryBytes = header.version >= 3 ? 40 : 32;
    for (uint64_t i = 0; i < header.entryCount; ++i) {
        uint8_t entry[40];
        if (!ReadShipFileBytes(in, entry, entryBytes))
            return EShipTerrainChunkLookup::Missing;
        Network::BoundedReader r(std::span<const uint8_t>(entry, entryBytes));
        int64_t x = 0, z = 0;
        r(x)(z)(place.offset)(place.length);
        if (x != key.x || z != key.y)
            continue;
        if (place.offset > fileSize || place.length > fileSize - place.offset ||
            place.length > kMaxShipTerrainChunkBytes)
            return EShipTerrainChunkLookup::Refused;
        return EShipTerrainChunkLookup::Found;
    }
    return EShipTerrainChunkLookup::Missing;
}
