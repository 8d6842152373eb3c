/*
 * Turns the objects, caves, points of interest, paths and quest data of a big chunk into bytes and
 * back, one file format per kind. Each Write function encodes into memory and then hands the bytes
 * to the backup-keeping writer, while each Read function loads the file, decodes it and reports
 * damage. Decoders accept older versions by choosing fields and record sizes from the version
 * number at the front. They set present once the header is whole and complete when the body was
 * read without a failure, so a damaged file still yields the records before the damage.
 */
#include "terrain/planet/BigChunkSideFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <limits>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/Compression.h"
#include "core/File.h"
#include "core/Log.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainFiles.h"
#include "terrain/TerrainRecords.h"

namespace BigChunkSideFiles {

namespace {

// The fixed part of a compact record: six 16-bit numbers for position and size (12), object id and
// instance word (16) and flags (4). Extra data follows it and is not counted.
constexpr uint64_t kObjectRecordBytes = 32;
// The old form held position and size as six 64-bit numbers: 48 + 16 + 4 = 68.
constexpr uint64_t kOldObjectRecordBytes = 68;
constexpr uint64_t kCaveSegmentBytes = 24;
// Three 64-bit coordinates, the object id and the object range (first, count): 6 x 8 bytes. The
// old form lacks the range, hence 32.
constexpr uint64_t kPoIRecordBytes = 48;
constexpr uint64_t kOldPoIRecordBytes = 32;
constexpr uint64_t kPathPointBytes = 32;
/// Object sizes are clamped to the 3 x 3 block of big chunks that generation places into.
constexpr int64_t kMaxObjectSize = 3072;
constexpr uint32_t kReadPiece = 65536;

bool FitsInt16(int64_t v) { return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max(); }

/// The declared uncompressed size of an LZMA block (bytes 5 to 12, little-endian); false when
/// the header is not there whole.
bool DeclaredBodySize(std::span<const uint8_t> block, uint64_t& size) {
    // The header is 13 bytes: 5 of coder properties, then the 8 bytes of the size.
    if (block.size() < 13)
        return false;
    size = 0;
    // Runs from the highest byte down, so each shift makes room for the next lower one: bytes 5
    // and 6 holding 0 and 1, with zeros after them, give 256.
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | block[size_t(5 + i)];
    return true;
}

/// The body behind a header: decompressed when `compressed`. Empty (so the first record read
/// fails) when the block is damaged or declares more than kMaxBodyBytes.
std::vector<uint8_t> BodyOf(std::span<const uint8_t> rest, bool compressed) {
    if (!compressed)
        return {rest.begin(), rest.end()};
    std::vector<uint8_t> body;
    uint64_t declared = 0;
    // The order matters: the declared size is compared with the limit before decompression starts,
    // so a damaged header cannot make it unpack an oversized body.
    if (!DeclaredBodySize(rest, declared) || declared > kMaxBodyBytes || !DecompressLZMA(rest, body))
        return {};
    return body;
}

/// Reads the whole file; false when it is absent or shorter than `headerBytes`.
bool ReadSideFile(const std::string& path, uint64_t headerBytes, std::vector<uint8_t>& bytes) {
    return TerrainFiles::ReadWithBackup(path, bytes, kReadPiece) && bytes.size() >= headerBytes;
}

bool WriteSideFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The writer reports success as 0; callers here get that as true.
    return TerrainFiles::WriteWithBackup(path, bytes) == 0;
}

/// Reads and decodes the file at `path`; a damaged one is reported at WARNING with the count
/// of `what` read before the damage. Nothing (absent) when missing or shorter than its header.
template <class Read, class Decode, class Count>
Read ReadAndReport(const std::string& path, uint64_t headerBytes, Decode decode, Count count, const char* what) {
    std::vector<uint8_t> bytes;
    // A default result has present unset, which lets callers tell a file that is not there from
    // one that is damaged.
    if (!ReadSideFile(path, headerBytes, bytes))
        return {};
    Read read = decode(bytes);
    // Absence is not logged. Only a file whose header was read and whose body failed gets the
    // warning, and its partial result is still returned.
    if (read.present && !read.complete)
        Log(LOGFILE_ERROR, LOG_WARNING,
            "The big-chunk file " + path + " is damaged after " + std::to_string(count(read)) + " " + what +
                "; what was read before is used and its generation step runs again.");
    return read;
}

void PutCell(Network::ByteWriter& out, const VECTOR3<int64_t>& v) { out.Put(v.x).Put(v.y).Put(v.z); }

bool GetCell(Network::BoundedReader& in, VECTOR3<int64_t>& v) {
    // Reads into a temporary so that a failed read leaves v as it was instead of half overwritten.
    VECTOR3<int64_t> read{0, 0, 0};
    in(read.x)(read.y)(read.z);
    if (in.Ok())
        v = read;
    return in.Ok();
}

} // namespace

uint32_t ObjectsRead_t::StandsForStage() const {
    // A damaged file stands for no stage, even though its readable part is kept.
    if (!present || !complete)
        return 0;
    // Step 2 is tested first, so a file carrying both marks counts as kStagePaths. Version 1 has
    // no flags word and falls through to kStageObjects.
    if (version >= 2 && (flags & kWrittenByStep2))
        return kStagePaths;
    if (version >= 2 && (flags & kWrittenByStep3))
        return kStageLayouts;
    return kStageObjects;
}

// --- ".objects" ---

bool EncodeObjects(const Terrain& terrain, const ChunkKey_t& origin, std::span<const TerrainObjectGenerateInfo> objects,
                   std::span<const CaveGroup> caves, uint32_t flags, std::vector<uint8_t>& out) {
    // Counted up front because the number goes into the header as well as into the size of the
    // reservation.
    size_t segmentCount = 0;
    for (const CaveGroup& group : caves)
        segmentCount += group.segments.size();
    std::vector<uint8_t> body;
    body.reserve(kObjectRecordBytes * objects.size() + kCaveSegmentBytes * segmentCount);
    Network::ByteWriter writer(body);
    // The origin is in units of two cells, so doubling it gives the first cell. With origin.x =
    // 512 that is cell 1024, and an object at x = 1500 is stored as 476.
    const VECTOR2<int64_t> first{origin.x * 2, origin.y * 2};
    // Counts the records really written. The header takes this number and not objects.size(),
    // because a skipped object would otherwise make the reader take cave segments for objects.
    uint64_t written = 0;
    // Each object the format cannot hold is named, so that a missing or cut-off building can be
    // traced to its template and place.
    const auto named = [&origin](const TerrainObjectGenerateInfo& object) {
        return "The object " + std::to_string(object.objectId) + " at (" + std::to_string(object.position.x) + ", " +
               std::to_string(object.position.y) + ", " + std::to_string(object.position.z) + ") of the big chunk " +
               TerrainRecords::GetBigChunkFileName(origin);
    };
    for (const TerrainObjectGenerateInfo& object : objects) {
        // Taking the difference the short way round keeps the offset small for an object just
        // across the seam of the planet. The y of this 2D vector is the z direction.
        const VECTOR2<int64_t> rel = terrain.GetCellDifference2D(first, {object.position.x, object.position.z});
        // Only x and z are relative to the big chunk; the height is stored as it is and must
        // itself fit 16 bits.
        if (!FitsInt16(rel.x) || !FitsInt16(object.position.y) || !FitsInt16(rel.y)) {
            Log(LOGFILE_ERROR, LOG_WARNING, named(object) + " lies too far from it to be stored and is left out.");
            continue;
        }
        // Clamping keeps the sign: 4000 is stored as 3072 and -4000 as -3072. Both fit 16 bits, so
        // the cast loses nothing.
        auto size16 = [](int64_t v) { return int16_t(std::clamp<int64_t>(v, -kMaxObjectSize, kMaxObjectSize)); };
        if (std::abs(object.size.x) > kMaxObjectSize || std::abs(object.size.y) > kMaxObjectSize ||
            std::abs(object.size.z) > kMaxObjectSize)
            Log(LOGFILE_ERROR, LOG_WARNING,
                named(object) + " of size (" + std::to_string(object.size.x) + ", " + std::to_string(object.size.y) +
                    ", " + std::to_string(object.size.z) + ") is larger than " + std::to_string(kMaxObjectSize) +
                    " cells and is stored at that size.");
        const bool extra = !object.extraData.empty();
        // The flag is derived afresh from the data and the object's own bit is ignored. The reader
        // expects a byte vector exactly when the bit is set, so a stale bit would shift every
        // record after it.
        const uint32_t storedFlags =
            (object.flags & ~TerrainObjectGenerateInfo::kExtraDataFlag) | (extra ? TerrainObjectGenerateInfo::kExtraDataFlag : 0);
        writer.Put(int16_t(rel.x)).Put(int16_t(object.position.y)).Put(int16_t(rel.y));
        writer.Put(object.objectId).Put(object.instanceWord);
        writer.Put(size16(object.size.x)).Put(size16(object.size.y)).Put(size16(object.size.z));
        writer.Put(storedFlags);
        if (extra)
            writer.ByteVector(object.extraData);
        ++written;
    }
    // Segments are written one after another without group boundaries, so several groups come back
    // from the reader as a single one.
    for (const CaveGroup& group : caves)
        for (const CaveSegment& segment : group.segments)
            writer.Put(segment.fraction).Put(segment.x).Put(segment.z).Put(segment.yBlock)
                .Put(segment.radiusX).Put(segment.radiusY).Put(segment.radiusZ);

    std::vector<uint8_t> compressed;
    // Up to here out is untouched, so a failed compression leaves the caller's bytes as they were.
    if (!CompressLZMA(body, compressed))
        return false;
    out.clear();
    out.reserve(24 + compressed.size());
    Network::ByteWriter header(out);
    // The header stays uncompressed and takes 24 bytes: version (4), two counts (16) and flags
    // (4). The reader needs the version before it can tell whether the body is compressed.
    header.Put(kObjectsVersion).Put(written).Put(uint64_t(segmentCount)).Put(flags);
    header.Bytes(compressed);
    return true;
}

ObjectsRead_t DecodeObjects(const Terrain& terrain, const ChunkKey_t& origin, std::span<const uint8_t> bytes) {
    ObjectsRead_t read;
    Network::BoundedReader header(bytes);
    uint64_t objectCount = 0, segmentCount = 0;
    header(read.version)(objectCount)(segmentCount);
    if (read.version >= 2)
        header(read.flags);
    // A header that is cut short counts as an absent file, not as a damaged one.
    if (!header.Ok())
        return read;
    read.present = true;
    // The body starts where the header reader stopped, which depends on the version, since version
    // 1 has no flags word. Compression came with version 4.
    const std::vector<uint8_t> body = BodyOf(bytes.subspan(size_t(header.Offset())), read.version >= 4);
    Network::BoundedReader in(body);
    const VECTOR2<int64_t> first{origin.x * 2, origin.y * 2};
    const bool compact = read.version >= 3;
    const uint64_t recordBytes = compact ? kObjectRecordBytes : kOldObjectRecordBytes;
    // The reservation is capped by what the remaining bytes can hold, so a damaged count cannot
    // claim huge memory: with 320 bytes left, at most 10 compact records are reserved.
    read.objects.reserve(size_t(std::min<uint64_t>(objectCount, in.Remaining() / recordBytes)));
    for (uint64_t i = 0; i < objectCount && in.Ok(); ++i) {
        // Checks the fixed part of the record as a whole; extra data is checked by its own read
        // below.
        if (!in.Has(recordBytes)) {
            in.Fail("an object record runs past the end");
            break;
        }
        TerrainObjectGenerateInfo object;
        if (compact) {
            int16_t px = 0, py = 0, pz = 0, sx = 0, sy = 0, sz = 0;
            in(px)(py)(pz)(object.objectId)(object.instanceWord)(sx)(sy)(sz)(object.flags);
            // Undoes the relative storage. Adding the offset may step over the seam of the planet,
            // so the cell is wrapped back; the height needs no change.
            const VECTOR2<int64_t> cell = terrain.WrapCell2D(first.x + px, first.y + pz);
            object.position = {cell.x, py, cell.y};
            object.size = {sx, sy, sz};
            if (object.flags & TerrainObjectGenerateInfo::kExtraDataFlag)
                in(object.extraData);
            // Extra data has a variable length and can fail after the fixed part was read; leaving
            // here keeps the half-read object out of the result.
            if (!in.Ok())
                break;
            // Tallied for the compact form alone; for older files flaggedObjects keeps its initial
            // value.
            if (object.flags & TerrainObjectGenerateInfo::kCountedFlag)
                ++read.flaggedObjects;
        } else {
            // Old records hold absolute 64-bit cells, so nothing is added or wrapped, and no extra
            // data follows them.
            GetCell(in, object.position);
            in(object.objectId)(object.instanceWord);
            GetCell(in, object.size);
            in(object.flags);
        }
        read.objects.push_back(std::move(object));
    }
    // Segments begin right after the last object, so after a failed object their start is unknown
    // and they are not tried.
    if (in.Ok() && segmentCount > 0) {
        CaveGroup group;
        group.segments.reserve(size_t(std::min<uint64_t>(segmentCount, in.Remaining() / kCaveSegmentBytes)));
        for (uint64_t i = 0; i < segmentCount; ++i) {
            if (!in.Has(kCaveSegmentBytes)) {
                in.Fail("a cave segment runs past the end");
                break;
            }
            CaveSegment segment;
            in(segment.fraction)(segment.x)(segment.z)(segment.yBlock)(segment.radiusX)(segment.radiusY)(segment.radiusZ);
            group.segments.push_back(segment);
        }
        // Segments read before any damage are kept, but an empty group is never added.
        if (!group.segments.empty())
            read.caves.push_back(std::move(group));
    }
    // Bytes left over behind the last segment do not count as damage.
    read.complete = in.Ok();
    return read;
}

bool WriteObjects(const Terrain& terrain, const ChunkKey_t& origin, std::span<const TerrainObjectGenerateInfo> objects,
                  std::span<const CaveGroup> caves, const std::string& path, uint32_t flags) {
    std::vector<uint8_t> bytes;
    // The file is not touched when encoding fails, because the write is reached only after it
    // succeeded.
    return EncodeObjects(terrain, origin, objects, caves, flags, bytes) && WriteSideFile(path, bytes);
}

ObjectsRead_t ReadObjects(const Terrain& terrain, const ChunkKey_t& origin, const std::string& path) {
    return ReadAndReport<ObjectsRead_t>(
        path, kObjectsHeaderBytes, [&](std::span<const uint8_t> b) { return DecodeObjects(terrain, origin, b); },
        [](const ObjectsRead_t& r) { return r.objects.size(); }, "objects");
}

// --- ".poi" ---

bool EncodePoIs(std::span<const BigChunkPoI> pois, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(kPoIHeaderBytes + kPoIRecordBytes * pois.size());
    Network::ByteWriter writer(out);
    // This format is not compressed: the records follow the version and the count directly.
    writer.Put(kPoIVersion).Put(uint64_t(pois.size()));
    for (const BigChunkPoI& poi : pois) {
        PutCell(writer, poi.position);
        writer.Put(poi.objectId).Put(poi.firstObject).Put(poi.objectCount);
    }
    return true;
}

PoIRead_t DecodePoIs(std::span<const uint8_t> bytes) {
    PoIRead_t read;
    Network::BoundedReader in(bytes);
    uint32_t version = 0;
    uint64_t count = 0;
    in(version)(count);
    if (!in.Ok())
        return read;
    read.present = true;
    // Version 1 records end after the object id. The object range then keeps the defaults of
    // BigChunkPoI.
    const uint64_t recordBytes = version >= 2 ? kPoIRecordBytes : kOldPoIRecordBytes;
    read.pois.reserve(size_t(std::min<uint64_t>(count, in.Remaining() / recordBytes)));
    for (uint64_t i = 0; i < count; ++i) {
        // Once this check has passed, all fields of the record are present, so the point can be
        // appended without another test.
        if (!in.Has(recordBytes)) {
            in.Fail("a point of interest runs past the end");
            break;
        }
        BigChunkPoI poi;
        GetCell(in, poi.position);
        in(poi.objectId);
        if (version >= 2)
            in(poi.firstObject)(poi.objectCount);
        read.pois.push_back(poi);
    }
    read.complete = in.Ok();
    return read;
}

bool WritePoIs(std::span<const BigChunkPoI> pois, const std::string& path) {
    std::vector<uint8_t> bytes;
    return EncodePoIs(pois, bytes) && WriteSideFile(path, bytes);
}

PoIRead_t ReadPoIs(const std::string& path) {
    return ReadAndReport<PoIRead_t>(path, kPoIHeaderBytes, DecodePoIs, [](const PoIRead_t& r) { return r.pois.size(); },
                                    "points of interest");
}

// --- ".paths" ---

bool EncodePaths(std::span<const BigChunkPath> paths, std::vector<uint8_t>& out) {
    out.clear();
    Network::ByteWriter writer(out);
    writer.Put(kPathsVersion).Put(uint64_t(paths.size()));
    for (const BigChunkPath& path : paths) {
        // Each path carries its own point count, as paths differ in length; a path without points
        // is just a count of 0.
        writer.Put(uint64_t(path.size()));
        for (const BigChunkPathPoint& point : path) {
            PutCell(writer, point.position);
            writer.Put(point.roadId);
        }
    }
    return true;
}

PathsRead_t DecodePaths(std::span<const uint8_t> bytes) {
    PathsRead_t read;
    Network::BoundedReader in(bytes);
    uint32_t version = 0; // every version has this layout
    uint64_t count = 0;
    in(version)(count);
    if (!in.Ok())
        return read;
    read.present = true;
    for (uint64_t i = 0; i < count && in.Ok(); ++i) {
        uint64_t points = 0;
        // The count is read together with the 32 bytes a point takes, before the resize below
        // allocates memory for that many points.
        if (!in.Count(points, kPathPointBytes, "path points"))
            break;
        BigChunkPath path;
        path.resize(size_t(points));
        for (BigChunkPathPoint& point : path) {
            GetCell(in, point.position);
            in(point.roadId);
        }
        // A path is kept whole or not at all.
        if (in.Ok())
            read.paths.push_back(std::move(path));
    }
    read.complete = in.Ok();
    return read;
}

bool WritePaths(std::span<const BigChunkPath> paths, const std::string& path) {
    std::vector<uint8_t> bytes;
    return EncodePaths(paths, bytes) && WriteSideFile(path, bytes);
}

PathsRead_t ReadPaths(const std::string& path) {
    return ReadAndReport<PathsRead_t>(path, kPathsHeaderBytes, DecodePaths,
                                      [](const PathsRead_t& r) { return r.paths.size(); }, "paths");
}

// --- ".quests" ---

namespace {

// Value and item id take 8 bytes each, stack count and flags 2 each. This size and the ones below
// must follow the field order of the readers, which test counts against them.
constexpr uint64_t kQuestEntryBytes = 20;
constexpr uint64_t kEntryGroupHeadBytes = 10;
constexpr uint64_t kHubEntryBytes = 12;
constexpr uint64_t kOldHubEntryHeadBytes = 20;
constexpr uint64_t kPlacementHeadBytes = 16;
// Kind (1) and three 64-bit numbers, the last being the name length: 1 + 24 = 25. The name itself
// comes on top, so this is a lower bound per entry.
constexpr uint64_t kPlacementEntryBytes = 25;
constexpr uint64_t kPlacementBoxBytes = 48;

// The size of the fixed part, growing with the version: 55 at first, 72 in versions 5 to 7 (55 + 8
// + 8 + 1) and 137 from version 12 on. A field added to GetQuestRecord has to be added here too.
uint64_t QuestRecordBytes(uint32_t version) {
    return 55 + (version >= 2 ? 8 : 0) + (version >= 4 ? 8 : 0) + (version >= 5 ? 1 : 0) + (version >= 8 ? 57 : 0) +
           (version >= 12 ? 8 : 0);
}

// The hub head before version 8: nine 64-bit numbers, then one byte from version 6 and two more
// numbers from version 7, which makes 89.
uint64_t OldHubHeadBytes(uint32_t version) { return 72 + (version >= 6 ? 1 : 0) + (version >= 7 ? 16 : 0); }

void PutQuestEntry(Network::ByteWriter& out, const BigChunkQuestEntry& entry) {
    // The item definition is not stored; reading looks it up again by the id.
    out.Put(entry.value).Put(entry.stack.id).Put(entry.stack.count).Put(entry.stack.flags);
}

/// `count` entries of 20 bytes, checked against the bytes left first.
bool GetQuestEntries(Network::BoundedReader& in, uint64_t count, std::vector<BigChunkQuestEntry>& out) {
    if (!in.Fits(count, kQuestEntryBytes, "quest item entries"))
        return false;
    out.resize(size_t(count));
    for (BigChunkQuestEntry& entry : out) {
        uint64_t id = 0;
        uint16_t stackCount = 0, flags = 0;
        in(entry.value)(id)(stackCount)(flags);
        // The empty braces stand for the instance data, which the file does not keep.
        entry.stack = InventoryItem_t(id, {}, flags, stackCount, ItemManager::GetItem(id));
    }
    return in.Ok();
}

bool GetQuestRecord(Network::BoundedReader& in, uint32_t version, BigChunkQuestRecord& record, uint64_t& groups) {
    // One check covers all fixed fields of this version, so the reads below need none of their
    // own. Fields the version lacks keep their defaults, such as all ones for valueB.
    if (!in.Has(QuestRecordBytes(version)))
        return in.Fail("a quest record runs past the end");
    GetCell(in, record.position);
    in(record.questId)(record.extent[0])(record.extent[1])(record.extent[2])(record.valueA)(record.kind)(record.hubId);
    if (version >= 2)
        in(record.valueB);
    if (version >= 4)
        in(record.valueC);
    if (version >= 5)
        in(record.valueD);
    if (version >= 8) {
        for (uint64_t& e : record.valueE)
            in(e);
        // What groups counts depends on the version: item entries in version 8, groups of entries
        // from version 9 on. Before version 8 it stays as the caller set it.
        in(record.valueF)(groups);
    }
    if (version >= 12) {
        uint64_t bits = 0;
        in(bits);
        // The file holds the bit pattern of the double; copying the bytes restores it exactly,
        // where a numeric conversion would not.
        std::memcpy(&record.valueG, &bits, sizeof bits);
    }
    // These versions stored no group key for records of these kinds; all ones stands for none.
    if (version >= 4 && version <= 10 &&
        (record.kind == 2 || record.kind == 3 || record.kind == 5 || record.kind == 6))
        record.valueC = ~uint64_t(0);
    return in.Ok();
}

bool GetHubPlacement(Network::BoundedReader& in, BigChunkHubPlacement& placement) {
    uint64_t keyed = 0, boxes = 0;
    in(keyed)(boxes);
    // The number of boxes is already known here but is tested further down, as the boxes come
    // after lists of varying length.
    if (!in.Fits(keyed, kPlacementHeadBytes, "keyed lists"))
        return false;
    for (uint64_t i = 0; i < keyed && in.Ok(); ++i) {
        uint64_t key = 0, count = 0;
        in(key)(count);
        if (!in.Fits(count, kPlacementEntryBytes, "placement entries"))
            return false;
        // Allocated only after the count was found to fit the bytes left.
        std::vector<BigChunkHubPlacementEntry> entries(static_cast<size_t>(count));
        for (BigChunkHubPlacementEntry& entry : entries) {
            uint64_t length = 0;
            in(entry.kind)(entry.firstObject)(entry.objectCount)(length);
            // The limit is tested before the name is fetched, so an absurd length is reported as
            // such.
            if (in.Ok() && length > kMaxPlacementNameBytes)
                return in.Fail("a placement name is longer than 8191 bytes");
            std::span<const uint8_t> name;
            if (!in.Bytes(length, name, "a placement name"))
                return false;
            entry.name.assign(name.begin(), name.end());
        }
        // The lists stay in file order and a repeated key is kept as a separate list, unlike the
        // entry groups of a quest record, which are a map.
        placement.keyedLists.emplace_back(key, std::move(entries));
    }
    if (!in.Fits(boxes, kPlacementBoxBytes, "placement boxes"))
        return false;
    placement.boxes.resize(size_t(boxes));
    for (std::array<int64_t, 6>& box : placement.boxes)
        in(box);
    return in.Ok();
}

} // namespace

// Writes three sections into one body: records, hubs, placements. Their counts go into the
// uncompressed header. On failure it returns false and leaves out unchanged, since out is cleared
// only after the body was built and compressed.
bool EncodeQuests(std::span<const BigChunkQuestRecord> records, const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs,
                  std::span<const BigChunkHubPlacement> placements, std::vector<uint8_t>& out) {
    std::vector<uint8_t> body;
    Network::ByteWriter writer(body);
    for (const BigChunkQuestRecord& record : records) {
        PutCell(writer, record.position);
        writer.Put(record.questId).Put(record.extent[0]).Put(record.extent[1]).Put(record.extent[2]);
        writer.Put(record.valueA).Put(record.kind).Put(record.hubId).Put(record.valueB).Put(record.valueC).Put(record.valueD);
        for (uint64_t e : record.valueE)
            writer.Put(e);
        uint64_t bits = 0;
        std::memcpy(&bits, &record.valueG, sizeof bits);
        // The number of entry groups sits between valueF and the weight, inside the fixed part,
        // while the groups themselves follow after the weight. GetQuestRecord reads in this order.
        writer.Put(record.valueF).Put(uint64_t(record.entries.size())).Put(bits);
        for (const auto& [key, entries] : record.entries) {
            writer.Put(uint64_t(entries.size())).Put(key);
            for (const BigChunkQuestEntry& entry : entries)
                PutQuestEntry(writer, entry);
        }
    }
    // Hubs in ascending id, so that equal content gives equal files.
    std::vector<const BigChunkQuestHub*> sorted;
    for (const auto& [id, hub] : hubs)
        sorted.push_back(&hub);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    for (const BigChunkQuestHub* hub : sorted) {
        // The id is taken from the hub and not from its map key. Reading keys the map by this id,
        // so the two must agree for a hub to come back under the same key.
        writer.Put(hub->id).Put(uint64_t(hub->entries.size()));
        for (uint64_t v : hub->values)
            writer.Put(v);
        for (const auto& [key, entry] : hub->entries) {
            // The length is stored in 16 bits. A name of 65535 bytes still fits; a longer one
            // fails the whole encoding instead of being cut.
            if (entry.name.size() > std::numeric_limits<uint16_t>::max())
                return false;
            writer.Put(key.first).Put(key.second).Put(entry.flags).Put(uint16_t(entry.name.size()));
            writer.Bytes(entry.name.data(), entry.name.size());
        }
    }
    for (const BigChunkHubPlacement& placement : placements) {
        writer.Put(uint64_t(placement.keyedLists.size())).Put(uint64_t(placement.boxes.size()));
        for (const auto& [key, entries] : placement.keyedLists) {
            writer.Put(key).Put(uint64_t(entries.size()));
            for (const BigChunkHubPlacementEntry& entry : entries) {
                writer.Put(entry.kind).Put(entry.firstObject).Put(entry.objectCount).Put(uint64_t(entry.name.size()));
                writer.Bytes(entry.name.data(), entry.name.size());
            }
        }
        for (const std::array<int64_t, 6>& box : placement.boxes)
            for (int64_t v : box)
                writer.Put(v);
    }
    std::vector<uint8_t> compressed;
    if (!CompressLZMA(body, compressed))
        return false;
    out.clear();
    Network::ByteWriter header(out);
    header.Put(kQuestsVersion).Put(uint64_t(records.size())).Put(uint64_t(hubs.size())).Put(uint64_t(placements.size()));
    header.Bytes(compressed);
    return true;
}

QuestsRead_t DecodeQuests(std::span<const uint8_t> bytes) {
    QuestsRead_t read;
    Network::BoundedReader header(bytes);
    uint32_t version = 0;
    uint64_t recordCount = 0, hubCount = 0, placementCount = 0;
    header(version)(recordCount)(hubCount);
    // Versions 1 and 2 have no placements; the count stays 0 and section 3 is skipped.
    if (version >= 3)
        header(placementCount);
    if (!header.Ok())
        return read;
    read.present = true;
    const std::vector<uint8_t> body = BodyOf(bytes.subspan(size_t(header.Offset())), version >= 13);
    Network::BoundedReader in(body);

    // Section 1. Before version 8 a record's hub values live with its hub (section 2).
    std::map<uint64_t, std::vector<size_t>> recordsOfHub;
    for (uint64_t i = 0; i < recordCount && in.Ok(); ++i) {
        BigChunkQuestRecord record;
        uint64_t groups = 0;
        if (!GetQuestRecord(in, version, record, groups))
            break;
        if (version >= 9) {
            if (!in.Fits(groups, kEntryGroupHeadBytes, "entry groups"))
                break;
            for (uint64_t g = 0; g < groups && in.Ok(); ++g) {
                uint64_t count = 0;
                uint16_t key = 0;
                in(count)(key);
                // The result can be ignored because the reader stays failed and is tested after
                // the loop. If a key occurs twice, the later list replaces the earlier one.
                GetQuestEntries(in, count, record.entries[key]);
            }
        } else if (version == 8) {
            // Version 8 had one ungrouped list per record, which is filed under group key 0.
            GetQuestEntries(in, groups, record.entries[0]);
        } else {
            // Notes the index the record is about to get. An index stays valid while the vector
            // grows, where a pointer would not.
            recordsOfHub[record.hubId].push_back(read.records.size());
        }
        if (!in.Ok())
            break;
        read.records.push_back(std::move(record));
    }

    // Section 2.
    const uint64_t hubHeadBytes = version >= 8 ? 40 : OldHubHeadBytes(version);
    for (uint64_t i = 0; i < hubCount && in.Ok(); ++i) {
        if (!in.Has(hubHeadBytes)) {
            in.Fail("a quest hub runs past the end");
            break;
        }
        BigChunkQuestHub hub;
        uint64_t entryCount = 0;
        if (version >= 8) {
            in(hub.id)(entryCount)(hub.values);
            // The least an entry can take is 12 bytes, or 14 from version 10 on, where a 16-bit
            // name length follows the flags.
            if (!in.Fits(entryCount, kHubEntryBytes + (version >= 10 ? 2 : 0), "hub entries"))
                break;
            for (uint64_t e = 0; e < entryCount && in.Ok(); ++e) {
                uint64_t quest = 0;
                uint16_t entity = 0;
                BigChunkQuestHubEntry entry;
                in(quest)(entity)(entry.flags);
                if (version >= 10) {
                    uint16_t length = 0;
                    std::span<const uint8_t> name;
                    if (in.Value(length, "a name length") && in.Bytes(length, name, "a name"))
                        entry.name.assign(name.begin(), name.end());
                }
                if (in.Ok())
                    hub.entries[{quest, entity}] = std::move(entry);
            }
        } else {
            std::array<uint64_t, 6> e{};
            uint8_t f = 0;
            // The values are spread over the head in the order they are stored there, not by
            // index: the fifth index comes before the third and fourth, which joined in version 7.
            in(hub.id)(entryCount)(e[0])(e[1])(e[2])(hub.values)(e[5]);
            if (version >= 6)
                in(f);
            if (version >= 7)
                in(e[3])(e[4]);
            // Every record of the hub receives the same values. For a hub without records the
            // lookup yields an empty list and nothing happens.
            for (size_t index : recordsOfHub[hub.id]) {
                read.records[index].valueE = e;
                read.records[index].valueF = f;
            }
            if (!in.Fits(entryCount, kOldHubEntryHeadBytes, "hub entries"))
                break;
            for (uint64_t n = 0; n < entryCount && in.Ok(); ++n) {
                uint64_t quest = 0, items = 0;
                int16_t entity = 0;
                BigChunkQuestHubEntry entry;
                in(quest)(items)(entity)(entry.flags);
                std::vector<BigChunkQuestEntry> list;
                if (!in.Ok() || !GetQuestEntries(in, items, list))
                    break;
                hub.entries[{quest, entity}] = std::move(entry);
                // Item lists used to hang on the hub's entities. Each is copied to the records of
                // this hub with the same quest, under group key 0; if several entities share a
                // quest, the last list stays.
                for (size_t index : recordsOfHub[hub.id])
                    if (read.records[index].questId == quest)
                        read.records[index].entries[0] = list;
            }
        }
        // A hub that was not read to its end is left out of the result.
        if (!in.Ok())
            break;
        // If an id occurs twice, the later hub replaces the earlier one.
        read.hubs[hub.id] = std::move(hub);
    }

    // Section 3.
    for (uint64_t i = 0; i < placementCount && in.Ok(); ++i) {
        BigChunkHubPlacement placement;
        if (!GetHubPlacement(in, placement))
            break;
        read.placements.push_back(std::move(placement));
    }
    // The sections share one reader, so a failure in any of them shows here, and the sections
    // after it stay empty.
    read.complete = in.Ok();
    return read;
}

bool WriteQuests(std::span<const BigChunkQuestRecord> records, const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs,
                 std::span<const BigChunkHubPlacement> placements, const std::string& path) {
    std::vector<uint8_t> bytes;
    return EncodeQuests(records, hubs, placements, bytes) && WriteSideFile(path, bytes);
}

QuestsRead_t ReadQuests(const std::string& path) {
    return ReadAndReport<QuestsRead_t>(path, kQuestsHeaderBytes, DecodeQuests,
                                       [](const QuestsRead_t& r) { return r.records.size(); }, "quest records");
}

bool Exists(const std::string& path, uint64_t headerBytes) {
    // This check changes the disk: a backup that is still there is moved over the file first, so
    // the size tested below is that of the restored file. Without a backup the move achieves
    // nothing, which is why its result is ignored.
    MoveFile(path + ".backup", path, EExistingTarget::Replace);
    File_t file;
    // True means that the file opens and is long enough for its header; the contents are not
    // looked at.
    return file.Open(path, platform::FileOpenOptions{}) == 0 && file.GetSize() >= headerBytes;
}

} // namespace BigChunkSideFiles
