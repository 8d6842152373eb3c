/*
 * Keeps the list of planet-type sets a world has used and ties each sector folder to one of them
 * by index. InitializePlanetTypeSets loads or creates the list, brings it up to date and publishes
 * its length as an atomic count. SaveWorld later takes that count less one as the newest index and
 * gives it to the sector folders without an info.dat. An info.dat that exists is left as it is, so
 * the stored indices keep their meaning only while sets keep their place in the list.
 */
#include "core/SectorInfo.h"

#include "core/Host.h"
#include "core/NetworkBuffer.h"
#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "core/AtomicFile.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Copies through a temporary file so that a crash never leaves a half-copied planet-type file.
bool CopyFileSafely(const std::string& from, const std::string& to, bool replace) {
    std::error_code ec;
    // Without replace, a copy the world already has wins over the server's file.
    if (!replace && fs::exists(to, ec)) return true;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(from, bytes)) return false;
    return WriteFileAtomically(to, bytes);
}

// Parses "planettypes.dat"; every count is checked against the bytes that remain.
bool DecodePlanetTypeSets(const std::vector<uint8_t>& bytes, PlanetTypeSets& sets) {
    using namespace Network;
    CBuffer_t in(bytes);
    uint32_t format = 0;
    uint64_t n = 0;
    if (bytes.size() < 12) return false;
    in = ReadU64(ReadU32(in, format), n);
    // Each record takes at least 12 bytes (a count and one entry).
    if (n > in.remaining / 12) return false;
    // The bound above also caps this allocation: a file of 100 bytes has 88 left after its head
    // and can ask for 7 sets at most.
    sets.assign(size_t(n), PlanetTypeSet{});
    for (PlanetTypeSet& set : sets) {
        uint32_t k = 0;
        if (in.remaining < 4) return false;
        in = ReadU32(in, k);
        // An entry takes 8 bytes, so this one check lets the loop below read without testing each
        // step.
        if (k == 0 || k > in.remaining / 8) return false;
        for (uint32_t i = 0; i < k; ++i) {
            uint32_t group = 0, revision = 0;
            in = ReadU32(ReadU32(in, group), revision);
            // If a group is listed twice, the first revision stays.
            set.try_emplace(group, revision);
        }
    }
    return true;
}

// Returns "" or what failed.
std::string WriteSectorInfo(const std::string& folder, uint64_t setIndex) {
    const std::string path = folder + "/info.dat";
    std::error_code ec;
    // A sector that already names its set keeps it, so a later save with a newer index does not
    // relabel it.
    if (fs::exists(path, ec)) return {};
    std::vector<uint8_t> bytes(12);
    Network::WriteU64(Network::WriteU32(Network::Buffer_t(bytes), 1), setIndex);
    const uint32_t error = WriteFileAtomicallyWithError(path, bytes);
    return error == platform::SystemError::Success ? std::string() : DescribeFileError("Could not write " + path, error);
}

struct SectorState {
    std::atomic<uint64_t> setCount{0};
};
SectorState& SectorInfoState() {
    static SectorState s;
    return s;
}

} // namespace

const PlanetTypeSet& CurrentPlanetTypeSet() {
    static const PlanetTypeSet current{{0, 6}};
    return current;
}

std::vector<uint8_t> EncodePlanetTypeSets(const PlanetTypeSets& sets) {
    using namespace Network;
    // 12 bytes of head, then 4 per set for its entry count and 8 per entry: a list with the single
    // set {0, 6} takes 24 bytes.
    size_t size = 12;
    for (const PlanetTypeSet& set : sets) size += 4 + 8 * set.size();
    std::vector<uint8_t> bytes(size);
    Buffer_t out = WriteU64(WriteU32(Buffer_t(bytes), 1), sets.size());
    for (const PlanetTypeSet& set : sets) {
        out = WriteU32(out, uint32_t(set.size()));
        for (auto [group, revision] : set) out = WriteU32(WriteU32(out, group), revision);
    }
    return bytes;
}

std::vector<std::string> ListSectorFolders(const std::string& worldFolder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(worldFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The prefix has 7 characters, so a length of 8 asks for at least one more and passes over
        // a bare "Sector_".
        if (name.size() >= 8 && name.compare(0, 7, "Sector_") == 0 && it->is_directory(ec))
            names.push_back(name);
    }
    return names;
}

std::optional<uint64_t> ReadSectorInfo(const std::string& folder) {
    std::ifstream file(folder + "/info.dat", std::ios::binary);
    std::vector<uint8_t> bytes(12);
    // Only the first 12 bytes count: a longer file is read no further.
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return std::nullopt;
    uint32_t format = 0;
    uint64_t setIndex = 0;
    Network::ReadU64(Network::ReadU32(Network::CBuffer_t(bytes), format), setIndex);
    return setIndex;
}

std::string WriteMissingSectorInfo(const std::string& worldFolder, uint64_t setIndex) {
    std::string failure;
    for (const std::string& name : ListSectorFolders(worldFolder)) {
        // The names are joined without a separator, so worldFolder must end in one.
        std::string failed = WriteSectorInfo(worldFolder + name, setIndex);
        // After a failure the remaining folders are still tried; only the first message is kept.
        if (failure.empty()) failure = std::move(failed);
    }
    return failure;
}

EPlanetTypeSets InitializePlanetTypeSets(const std::string& worldFolder, uint32_t worldVersion,
                                         PlanetTypeSets& sets, uint32_t& systemError) {
    const std::string datPath = worldFolder + "planettypes.dat";
    const std::string typesFolder = worldFolder + "planettypes";
    // The name is the group and the revision, so it has to change together with
    // CurrentPlanetTypeSet.
    const std::string currentCopy = typesFolder + "/0_6.xml";
    std::error_code ec;

    // Only a missing file is new; one that cannot be read is never overwritten.
    std::vector<uint8_t> bytes;
    systemError = ReadWholeFileWithError(datPath, bytes);
    if (systemError != platform::SystemError::Success && systemError != platform::SystemError::FileNotFound)
        return EPlanetTypeSets::Unreadable;
    bool exists = systemError == platform::SystemError::Success;

    if (worldVersion < kPlanetTypeSetsVersion) {
        fs::create_directory(typesFolder, ec);
        CopyFileSafely("data/planettypes0.xml", typesFolder + "/0_0.xml", false);
        std::vector<uint8_t> upgraded = EncodePlanetTypeSets({PlanetTypeSet{{0, 0}}});
        // Only the first 24 bytes are replaced. The tail of a longer file is carried over but not
        // decoded, because the count now says one set.
        if (exists && bytes.size() > upgraded.size())
            upgraded.insert(upgraded.end(), bytes.begin() + long(upgraded.size()), bytes.end());
        if ((systemError = WriteFileAtomicallyWithError(datPath, upgraded)) != platform::SystemError::Success)
            return EPlanetTypeSets::WriteFailed;
        // Sectors already on disk must get index 0 before the current set is appended; SaveWorld
        // would otherwise give them the newest index.
        WriteMissingSectorInfo(worldFolder, 0);
        bytes = std::move(upgraded);
        exists = true;
    }

    if (exists) {
        if (!DecodePlanetTypeSets(bytes, sets)) {
            // Decoding may have filled part of the list before it failed.
            sets.clear();
            return EPlanetTypeSets::Damaged;
        }
    } else if ((systemError = WriteFileAtomicallyWithError(datPath, EncodePlanetTypeSets({}))) !=
               platform::SystemError::Success) {
        return EPlanetTypeSets::WriteFailed;
    }

    // Only the last set is compared: a list ending in {0, 0} gets {0, 6} behind it, while one that
    // ends in {0, 6} is not written again.
    if (sets.empty() || sets.back() != CurrentPlanetTypeSet()) {
        sets.push_back(CurrentPlanetTypeSet());
        if ((systemError = WriteFileAtomicallyWithError(datPath, EncodePlanetTypeSets(sets))) !=
            platform::SystemError::Success) {
            // Keeps the list in memory equal to the file, which did not get the new set.
            sets.pop_back();
            return EPlanetTypeSets::WriteFailed;
        }
    }
    fs::create_directory(typesFolder, ec);
    CopyFileSafely("data/planettypes.xml", currentCopy, true);
    // Set last, so that a start that failed earlier leaves the count as it was.
    SetPlanetTypeSetCount(sets.size());
    return EPlanetTypeSets::Ok;
}

uint64_t PlanetTypeSetCount() { return SectorInfoState().setCount; }
void SetPlanetTypeSetCount(uint64_t count) { SectorInfoState().setCount = count; }

bool SaveWorld() {
    if (!IsWorldLoaded()) return true;
    bool saved = SaveServerInfo();
    // Runs before the sector folders are listed, so a folder created by this step gets its
    // info.dat in the same save.
    Host<WorldSaveHost>::Get().SaveWorldParts();
    const uint64_t count = PlanetTypeSetCount();
    // With a count of 0, count - 1 would wrap to 2^64 - 1 and be stored as an index.
    if (count > 0) {
        const std::string failure = WriteMissingSectorInfo(ServerSettings::WorldFolder(), count - 1);
        // Called on success too: the empty text clears the remembered failure, so the same one is
        // logged again if it returns.
        ReportWorldFileWrite("info.dat", failure);
        saved = saved && failure.empty();
    }
    return saved;
}
