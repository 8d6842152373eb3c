#include "core/SectorInfo.h"

#include "core/ServerInfo.h"
#include "core/Settings.h"
#include "platform/AtomicFile.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

void PutBE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

uint64_t GetBE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Copies through a temporary file so that a crash never leaves a half-copied planet-type file.
bool CopyFileSafely(const std::string& from, const std::string& to, bool replace) {
    std::error_code ec;
    if (!replace && fs::exists(to, ec)) return true;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(from, bytes)) return false;
    return platform::WriteFileAtomically(to, bytes);
}

// Parses "planettypes.dat"; every count is checked against the bytes that remain.
bool DecodePlanetTypeSets(const std::vector<uint8_t>& b, PlanetTypeSets& sets) {
    if (b.size() < 12) return false;
    const uint64_t n = GetBE(&b[4], 8);
    size_t pos = 12;
    // Each record takes at least 12 bytes (a count and one entry).
    if (n > (b.size() - pos) / 12) return false;
    sets.assign(size_t(n), PlanetTypeSet{});
    for (PlanetTypeSet& set : sets) {
        if (b.size() - pos < 4) return false;
        const uint32_t k = uint32_t(GetBE(&b[pos], 4));
        pos += 4;
        if (k == 0 || k > (b.size() - pos) / 8) return false;
        for (uint32_t i = 0; i < k; ++i, pos += 8)
            set.try_emplace(uint32_t(GetBE(&b[pos], 4)), uint32_t(GetBE(&b[pos + 4], 4)));
    }
    return true;
}

void WriteSectorInfo(const std::string& folder, uint64_t setIndex) {
    const std::string path = folder + "/info.dat";
    std::error_code ec;
    if (fs::exists(path, ec)) return;
    std::vector<uint8_t> bytes;
    PutBE(bytes, 1, 4);
    PutBE(bytes, setIndex, 8);
    platform::WriteFileAtomically(path, bytes);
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
    std::vector<uint8_t> out;
    PutBE(out, 1, 4);
    PutBE(out, sets.size(), 8);
    for (const PlanetTypeSet& set : sets) {
        PutBE(out, set.size(), 4);
        for (auto [group, revision] : set) {
            PutBE(out, group, 4);
            PutBE(out, revision, 4);
        }
    }
    return out;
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
        if (!platform::WriteFileAtomically(datPath, bytes)) return EPlanetTypeSets::WriteFailed;
        WriteMissingSectorInfo(worldFolder, 0);
    }

    std::vector<uint8_t> bytes;
    if (ReadWholeFile(datPath, bytes)) {
        if (!DecodePlanetTypeSets(bytes, sets)) {
            sets.clear();
            return EPlanetTypeSets::Damaged;
        }
    } else if (!platform::WriteFileAtomically(datPath, EncodePlanetTypeSets({}))) {
        return EPlanetTypeSets::WriteFailed;
    }

    if (sets.empty() || sets.back() != CurrentPlanetTypeSet()) {
        sets.push_back(CurrentPlanetTypeSet());
        if (!platform::WriteFileAtomically(datPath, EncodePlanetTypeSets(sets))) {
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
