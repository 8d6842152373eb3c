#include "core/SectorInfo.h"

#include "core/NetworkBuffer.h"
#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "core/AtomicFile.h"

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Copies through a temporary file so that a crash never leaves a half-copied planet-type file.
bool CopyFileSafely(const std::string& from, const std::string& to, bool replace) {
    std::error_code ec;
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
    sets.assign(size_t(n), PlanetTypeSet{});
    for (PlanetTypeSet& set : sets) {
        uint32_t k = 0;
        if (in.remaining < 4) return false;
        in = ReadU32(in, k);
        if (k == 0 || k > in.remaining / 8) return false;
        for (uint32_t i = 0; i < k; ++i) {
            uint32_t group = 0, revision = 0;
            in = ReadU32(ReadU32(in, group), revision);
            set.try_emplace(group, revision);
        }
    }
    return true;
}

void WriteSectorInfo(const std::string& folder, uint64_t setIndex) {
    const std::string path = folder + "/info.dat";
    std::error_code ec;
    if (fs::exists(path, ec)) return;
    std::vector<uint8_t> bytes(12);
    Network::WriteU64(Network::WriteU32(Network::Buffer_t(bytes), 1), setIndex);
    WriteFileAtomically(path, bytes);
}

struct SectorState {
    std::atomic<uint64_t> setCount{0};
    std::function<void()> saveSteps;
};
SectorState& State() {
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
        if (name.size() >= 8 && name.compare(0, 7, "Sector_") == 0 && it->is_directory(ec))
            names.push_back(name);
    }
    return names;
}

void WriteMissingSectorInfo(const std::string& worldFolder, uint64_t setIndex) {
    for (const std::string& name : ListSectorFolders(worldFolder))
        WriteSectorInfo(worldFolder + name, setIndex);
}

EPlanetTypeSets InitializePlanetTypeSets(const std::string& worldFolder, uint32_t worldVersion,
                                         PlanetTypeSets& sets) {
    const std::string datPath = worldFolder + "planettypes.dat";
    const std::string typesFolder = worldFolder + "planettypes";
    const std::string currentCopy = typesFolder + "/0_6.xml";
    std::error_code ec;

    if (worldVersion < kPlanetTypeSetsVersion) {
        fs::create_directory(typesFolder, ec);
        CopyFileSafely("data/planettypes0.xml", typesFolder + "/0_0.xml", false);
        std::vector<uint8_t> bytes = EncodePlanetTypeSets({PlanetTypeSet{{0, 0}}});
        std::vector<uint8_t> old;
        if (ReadWholeFile(datPath, old) && old.size() > bytes.size())
            bytes.insert(bytes.end(), old.begin() + long(bytes.size()), old.end());
        if (!WriteFileAtomically(datPath, bytes)) return EPlanetTypeSets::WriteFailed;
        WriteMissingSectorInfo(worldFolder, 0);
    }

    std::vector<uint8_t> bytes;
    if (ReadWholeFile(datPath, bytes)) {
        if (!DecodePlanetTypeSets(bytes, sets)) {
            sets.clear();
            return EPlanetTypeSets::Damaged;
        }
    } else if (!WriteFileAtomically(datPath, EncodePlanetTypeSets({}))) {
        return EPlanetTypeSets::WriteFailed;
    }

    if (sets.empty() || sets.back() != CurrentPlanetTypeSet()) {
        sets.push_back(CurrentPlanetTypeSet());
        if (!WriteFileAtomically(datPath, EncodePlanetTypeSets(sets))) {
            sets.pop_back();
            return EPlanetTypeSets::WriteFailed;
        }
    }
    fs::create_directory(typesFolder, ec);
    CopyFileSafely("data/planettypes.xml", currentCopy, true);
    SetPlanetTypeSetCount(sets.size());
    return EPlanetTypeSets::Ok;
}

uint64_t PlanetTypeSetCount() { return State().setCount; }
void SetPlanetTypeSetCount(uint64_t count) { State().setCount = count; }

void SetWorldSaveSteps(std::function<void()> steps) { State().saveSteps = std::move(steps); }

void SaveWorld() {
    if (!IsWorldLoaded()) return;
    SaveServerInfo();
    if (State().saveSteps) State().saveSteps();
    const uint64_t count = PlanetTypeSetCount();
    if (count > 0) WriteMissingSectorInfo(ServerSettings::WorldFolder(), count - 1);
}
