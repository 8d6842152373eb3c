// The terrain globals file (".globals" in the terrain's folder) and the index of NPC side files.
#include "terrain/TerrainGlobals.h"

#include <charconv>
#include <cstring>

#include "core/File.h"
#include "core/NetworkBuffer.h"
#include "terrain/TerrainFiles.h"

namespace {

constexpr char kGlobalsFileName[] = ".globals";
constexpr char kNpcFileSuffix[] = ".chunk.npcs";
constexpr uint64_t kRecordHeaderSize = 9; // type byte, key

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

/// The longest signed decimal prefix of `text`; 0 without digits.
int64_t ParseLeadingInteger(std::string_view text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

// --- records ---

bool ReadU64Map(Network::CBuffer_t& span, std::map<uint64_t, uint64_t>& map) {
    if (span.remaining < 8)
        return span.remaining == 0; // no count at all: an empty body at the end of the data
    uint64_t count = 0;
    span = Network::ReadU64(span, count);
    if (count > span.remaining)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (span.remaining < 16)
            return false;
        uint64_t key = 0, value = 0;
        span = Network::ReadU64(Network::ReadU64(span, key), value);
        map.emplace(key, value);
    }
    return true;
}

void WriteU64Map(std::vector<uint8_t>& out, const std::map<uint64_t, uint64_t>& map) {
    PutU64(out, map.size());
    for (const auto& [key, value] : map) {
        PutU64(out, key);
        PutU64(out, value);
    }
}

bool Terrain::GlobalsStoredState::Read(Network::CBuffer_t& span) {
    uint64_t length = 0;
    if (span.remaining < 12)
        return false;
    span = Network::ReadU64(span.Skip(4), length);
    if (length > span.remaining)
        return false;
    state.assign(span.cursor, span.cursor + length);
    span.Skip(length);
    return true;
}

void Terrain::GlobalsStoredState::Write(std::vector<uint8_t>& out) const {
    PutU32(out, 0);
    PutU64(out, state.size());
    out.insert(out.end(), state.begin(), state.end());
}

bool Terrain::GlobalsAlreadyGeneratedQuests::Read(Network::CBuffer_t& span) { return ReadU64Map(span, quests); }

void Terrain::GlobalsAlreadyGeneratedQuests::Write(std::vector<uint8_t>& out) const { WriteU64Map(out, quests); }

bool Terrain::GlobalsAlreadyGeneratedPoIs::Read(Network::CBuffer_t& span) {
    uint32_t count = 0;
    if (span.remaining < 4)
        return false;
    span = Network::ReadU32(span, count);
    // Each biome takes at least its name's zero byte and a map count.
    for (uint32_t i = 0; i < count; ++i) {
        if (span.remaining < 9)
            return false;
        const auto* end = static_cast<const uint8_t*>(std::memchr(span.cursor, 0, span.remaining));
        if (!end)
            return false;
        std::string name(reinterpret_cast<const char*>(span.cursor), size_t(end - span.cursor));
        span.Skip(uint64_t(end - span.cursor) + 1);
        std::map<uint64_t, uint64_t> map;
        if (!ReadU64Map(span, map))
            return false;
        byBiome.emplace(std::move(name), std::move(map)); // the first entry of a biome stays
    }
    return true;
}

void Terrain::GlobalsAlreadyGeneratedPoIs::Write(std::vector<uint8_t>& out) const {
    PutU32(out, uint32_t(byBiome.size()));
    for (const auto& [name, map] : byBiome) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        WriteU64Map(out, map);
    }
}

bool Terrain::GlobalsNPCTickCounter::Read(Network::CBuffer_t& span) {
    if (span.remaining < 8)
        return false;
    span = Network::ReadU64(span, counter);
    return true;
}

void Terrain::GlobalsNPCTickCounter::Write(std::vector<uint8_t>& out) const { PutU64(out, counter); }

SharedPointer<Terrain::Globals> Terrain::CreateGlobalsRecord(Network::CBuffer_t& span) {
    if (span.remaining < kRecordHeaderSize)
        return {};
    uint8_t type = 0;
    uint64_t key = 0;
    Network::CBuffer_t after = Network::ReadU64(Network::ReadU8(span, type), key);
    SharedPointer<Globals> record;
    switch (type) {
    case Globals::kTypeDungeon:
    case Globals::kTypeVillage:
        record = SharedPointer<Globals>(new GlobalsStoredState(type, key));
        break;
    case Globals::kTypeGeneratedQuests:
        record = SharedPointer<Globals>(new GlobalsAlreadyGeneratedQuests);
        break;
    case Globals::kTypeGeneratedPoIs:
        record = SharedPointer<Globals>(new GlobalsAlreadyGeneratedPoIs);
        break;
    case Globals::kTypeNpcTickCounter:
        record = SharedPointer<Globals>(new GlobalsNPCTickCounter);
        break;
    default:
        return {};
    }
    span = after;
    return record;
}

// --- the file ---

bool Terrain::WriteGlobalsFile() {
    globals[{int32_t(Globals::kTypeNpcTickCounter), 0}] =
        SharedPointer<Globals>(new GlobalsNPCTickCounter(npcTickCounter.load()));
    std::vector<uint8_t> bytes;
    for (const auto& [key, record] : globals) {
        bytes.push_back(uint8_t(record->type));
        PutU64(bytes, record->key);
        record->Write(bytes);
    }
    return TerrainFiles::WriteWithBackup(GetSaveFolder(kOpenWorld) + kGlobalsFileName, bytes) == 0;
}

void Terrain::LoadState() {
    {
        const std::string folder = GetSaveFolder(kOpenWorld);
        FileList_t list(folder.empty() ? "." : folder);
        LOCK guard(npcFileMutex);
        const size_t suffix = sizeof(kNpcFileSuffix) - 1;
        for (const FileList_t::FileDesc_t& entry : list.files) {
            const std::string& name = entry.name;
            if (entry.isDirectory || name.size() < 12 || name.compare(name.size() - suffix, suffix, kNpcFileSuffix) != 0)
                continue;
            const size_t u = name.find('_', 2);
            const size_t d = name.find('.');
            if (u == std::string::npos || d == std::string::npos || u <= 2 || u + 3 >= d)
                continue;
            const int64_t x = ParseLeadingInteger(std::string_view(name).substr(2, u - 2));
            const int64_t z = ParseLeadingInteger(std::string_view(name).substr(u + 3, d - u - 3));
            npcFileChunks.insert(ChunkKey_t{int64_t(uint64_t(x) * 64), int64_t(uint64_t(z) * 64)});
        }
    }

    LOCK guard(globalsLock);
    const std::string path = GetSaveFolder(kOpenWorld) + kGlobalsFileName;
    std::vector<uint8_t> bytes;
    if (TerrainFiles::ReadWithBackup(path, bytes, 16384)) {
        Network::CBuffer_t span(bytes);
        while (span.remaining != 0) {
            SharedPointer<Globals> record = CreateGlobalsRecord(span);
            if (!record) {
                TerrainFiles::ReportDamaged("The terrain globals file", path,
                                            "the records before an unknown or cut record are used");
                break;
            }
            const bool whole = record->Read(span);
            globals.emplace(std::make_pair(int32_t(record->type), record->key), record);
            if (!whole) {
                TerrainFiles::ReportDamaged("The terrain globals file", path, "the records before the damage are used");
                break;
            }
        }
    }
    auto counter = globals.find({int32_t(Globals::kTypeNpcTickCounter), 0});
    if (counter != globals.end())
        if (const auto* stored = dynamic_cast<const GlobalsNPCTickCounter*>(counter->second.get()))
            npcTickCounter.exchange(stored->counter);
}
