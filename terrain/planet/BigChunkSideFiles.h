#pragma once
// The side files of a planet big chunk in the planet's folder, each named
// "<GetBigChunkFileName><suffix>" and written under the ".backup" rule of TerrainFiles:
//   ".objects"  the placed terrain objects and the caves (version 4 written, 1 to 4 read)
//   ".poi"      the points of interest (version 2 written, 1 and 2 read)
//   ".paths"    the paths between points of interest (version 1)
//   ".quests"   quest records, quest hubs and hub placements (version 13 written, 1 to 13 read)
// Every integer is big-endian. Readers parse only the bytes the file delivered, never size an
// allocation or a loop by a count before the bytes left can hold it, and refuse a compressed
// body that declares more than kMaxBodyBytes. A file shorter than its header counts as absent
// (a failed first write leaves an empty one). A damaged file gives what was read before the
// damage, stands for no stage and is reported at WARNING.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "terrain/TerrainRecords.h"
#include "terrain/planet/BigPlanetChunk.h"

class Terrain;

namespace BigChunkSideFiles {

using ChunkKey_t = TerrainRecords::ChunkKey_t;

inline constexpr const char* kObjectsSuffix = ".objects";
inline constexpr const char* kPoISuffix = ".poi";
inline constexpr const char* kPathsSuffix = ".paths";
inline constexpr const char* kQuestsSuffix = ".quests";

inline constexpr uint32_t kObjectsVersion = 4;
inline constexpr uint32_t kPoIVersion = 2;
inline constexpr uint32_t kPathsVersion = 1;
inline constexpr uint32_t kQuestsVersion = 13;
/// The longest name of a hub placement's entry a reader accepts.
inline constexpr uint64_t kMaxPlacementNameBytes = 8191;
/// ".objects" header flags: written by step 3 (bit 0) or step 2 (bit 1); 0 by step 4 or the final step.
inline constexpr uint32_t kWrittenByStep3 = 1;
inline constexpr uint32_t kWrittenByStep2 = 2;
/// The largest uncompressed body a reader accepts.
inline constexpr uint64_t kMaxBodyBytes = uint64_t(64) << 20;
/// Header sizes: what a file must hold at least to count as present.
inline constexpr uint64_t kObjectsHeaderBytes = 20; // version 1; 24 from version 2
inline constexpr uint64_t kPoIHeaderBytes = 12;
inline constexpr uint64_t kPathsHeaderBytes = 12;
inline constexpr uint64_t kQuestsHeaderBytes = 20; // versions 1 and 2; 28 from version 3

/// What a reading gave. `present`: the file exists and holds its header; `complete`: every
/// record the header promised was read.
struct ObjectsRead_t {
    bool present = false;
    bool complete = false;
    uint32_t version = 0;
    uint32_t flags = 0;
    std::vector<TerrainObjectGenerateInfo> objects;
    /// One group (flag 0) holding every segment, or none.
    std::vector<CaveGroup> caves;
    /// Objects read with flag bit 4.
    uint32_t flaggedObjects = 0;
    /// The stage a complete file stands for (3, 4 or 5); 0 when absent or incomplete.
    uint32_t StandsForStage() const;
};
struct PoIRead_t {
    bool present = false;
    bool complete = false;
    std::vector<BigChunkPoI> pois;
};
struct PathsRead_t {
    bool present = false;
    bool complete = false;
    std::vector<BigChunkPath> paths;
};
struct QuestsRead_t {
    bool present = false;
    bool complete = false;
    std::vector<BigChunkQuestRecord> records;
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    std::vector<BigChunkHubPlacement> placements;
};

/// The bytes of ".objects" for the big chunk at `origin` (units): positions relative to its
/// first cell the short way round the planet (Terrain::GetCellDifference2D). Sizes are clamped
/// to the 3 x 3 block of big chunks (3072 cells); an object whose relative position does not
/// fit 16 bits is left out and logged at WARNING. False when the body cannot be compressed.
bool EncodeObjects(const Terrain& terrain, const ChunkKey_t& origin, std::span<const TerrainObjectGenerateInfo> objects,
                   std::span<const CaveGroup> caves, uint32_t flags, std::vector<uint8_t>& out);
/// Reads ".objects" bytes of any version; positions come back absolute and wrapped
/// (Terrain::WrapCell2D).
ObjectsRead_t DecodeObjects(const Terrain& terrain, const ChunkKey_t& origin, std::span<const uint8_t> bytes);

bool EncodePoIs(std::span<const BigChunkPoI> pois, std::vector<uint8_t>& out);
PoIRead_t DecodePoIs(std::span<const uint8_t> bytes);

bool EncodePaths(std::span<const BigChunkPath> paths, std::vector<uint8_t>& out);
PathsRead_t DecodePaths(std::span<const uint8_t> bytes);

/// The bytes of ".quests" (version 13). False when a hub entry's name does not fit its 16-bit
/// length or the body cannot be compressed.
bool EncodeQuests(std::span<const BigChunkQuestRecord> records, const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs,
                  std::span<const BigChunkHubPlacement> placements, std::vector<uint8_t>& out);
/// Reads ".quests" bytes of any version, filling what older versions lack as they did.
QuestsRead_t DecodeQuests(std::span<const uint8_t> bytes);

/// Writes the file at `path` under the backup rule. False when it could not be written whole
/// (the previous file is back in place then).
bool WriteObjects(const Terrain& terrain, const ChunkKey_t& origin, std::span<const TerrainObjectGenerateInfo> objects,
                  std::span<const CaveGroup> caves, const std::string& path, uint32_t flags);
bool WritePoIs(std::span<const BigChunkPoI> pois, const std::string& path);
bool WritePaths(std::span<const BigChunkPath> paths, const std::string& path);
bool WriteQuests(std::span<const BigChunkQuestRecord> records, const std::unordered_map<uint64_t, BigChunkQuestHub>& hubs,
                 std::span<const BigChunkHubPlacement> placements, const std::string& path);

/// Reads the file at `path` (a left-over ".backup" first); a damaged one is logged at WARNING.
ObjectsRead_t ReadObjects(const Terrain& terrain, const ChunkKey_t& origin, const std::string& path);
PoIRead_t ReadPoIs(const std::string& path);
PathsRead_t ReadPaths(const std::string& path);
QuestsRead_t ReadQuests(const std::string& path);

/// Whether the side file at `path` exists with at least `headerBytes` bytes.
bool Exists(const std::string& path, uint64_t headerBytes);

} // namespace BigChunkSideFiles
