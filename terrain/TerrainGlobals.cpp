// The terrain globals file (".globals" in the terrain's folder) and the index of NPC side files.
#include "terrain/TerrainGlobals.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/File.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainFiles.h"
#include "terrain/TerrainPlayerHost.h"

namespace {

constexpr char kGlobalsFileName[] = ".globals";
// Eleven characters long; LoadState asks for names of at least twelve, which also keeps its suffix
// offset from going below zero.
constexpr char kNpcFileSuffix[] = ".chunk.npcs";
constexpr uint64_t kRecordHeaderSize = 9; // type byte, key

/// The longest signed decimal prefix of `text`; 0 without digits.
int64_t ParseLeadingInteger(std::string_view text) {
    // from_chars leaves the value untouched when it fails, so a number too large for int64_t gives
    // 0 as well; "12ab" gives 12.
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

// --- records ---
// Each record reads its body through one bounded reader and hands the span behind it back; a
// record that fails leaves the span where its reader stopped, and the file's reader ends there.

namespace {

/// The reader's span handed back to the caller; true when the body was whole.
bool FinishGlobalsRecord(Network::CBuffer_t& span, const Network::BoundedReader& in) {
    span = in.Rest();
    return in.Ok();
}

// Works on the caller's reader rather than a span, so that a map can be read on its own or inside
// a larger body, as for each biome.
bool ReadU64MapFrom(Network::BoundedReader& in, std::map<uint64_t, uint64_t>& map) {
    if (in.Ok() && in.Remaining() == 0)
        return true; // no count at all: an empty body at the end of the data
    uint64_t count = 0;
    // The count is checked at one byte per entry only, so the 16-byte check in the loop still
    // matters: with a count of 2 and 20 bytes left, the first pair is stored and the second fails
    // on the remaining 4 bytes.
    if (!in.Value(count, "a map count") || !in.Fits(count, 1, "map entries"))
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t key = 0, value = 0;
        if (!in.Has(16))
            return in.Fail("a map entry runs past the end");
        in.Value(key, "a map key");
        in.Value(value, "a map value");
        map.emplace(key, value);
    }
    return true;
}

} // namespace

bool ReadU64Map(Network::CBuffer_t& span, std::map<uint64_t, uint64_t>& map) {
    Network::BoundedReader in(span);
    ReadU64MapFrom(in, map);
    return FinishGlobalsRecord(span, in);
}

// Appends to what is already in the buffer, in ascending key order, so equal maps give equal
// bytes; an empty map still writes its 8-byte count.
void WriteU64Map(std::vector<uint8_t>& out, const std::map<uint64_t, uint64_t>& map) {
    Network::ByteWriter w(out);
    w.Put(uint64_t(map.size()));
    for (const auto& [key, value] : map)
        w.Put(key).Put(value);
}

bool Terrain::GlobalsAlreadyGeneratedQuests::Read(Network::CBuffer_t& span) { return ReadU64Map(span, quests); }

void Terrain::GlobalsAlreadyGeneratedQuests::Write(std::vector<uint8_t>& out) const { WriteU64Map(out, quests); }

bool Terrain::GlobalsAlreadyGeneratedPoIs::Read(Network::CBuffer_t& span) {
    Network::BoundedReader in(span);
    uint32_t count = 0;
    in.Value(count, "a biome count");
    // Each biome takes at least its name's zero byte and a map count.
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
        std::string name;
        std::map<uint64_t, uint64_t> map;
        if (!in.Has(9)) {
            in.Fail("a biome runs past the end");
            break;
        }
        // The map is read before the biome is looked up, because the reader has to get past it to
        // reach the next biome even when the name turns out to be unknown.
        if (!in.Text(name, "a biome name") || !ReadU64MapFrom(in, map))
            break;
        // A biome the table no longer knows has no points of interest to generate.
        if (const BiomeIdentifier* biome = Host<BiomeNamesHost>::Get().FindBiomeIdentifier(name))
            byBiome.emplace(biome, std::move(map)); // the first entry of a biome stays
    }
    return FinishGlobalsRecord(span, in);
}

void Terrain::GlobalsAlreadyGeneratedPoIs::Write(std::vector<uint8_t>& out) const {
    Network::ByteWriter w(out);
    w.Put(uint32_t(byBiome.size()));
    // byBiome is ordered by pointer, which can differ from run to run; sorting by name makes the
    // bytes depend on the content alone. The pairs only point into the biomes and maps, so byBiome
    // must not change until the loop below ends.
    std::vector<std::pair<const std::string*, const std::map<uint64_t, uint64_t>*>> byName;
    for (const auto& [biome, map] : byBiome) byName.emplace_back(&biome->GetName(), &map);
    std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [name, map] : byName) {
        // The name goes through this writer and the map through one of its own, but both append to
        // the same vector, so each map lands right behind its name.
        w.Text(*name);
        WriteU64Map(out, *map);
    }
}

bool Terrain::GlobalsNPCTickCounter::Read(Network::CBuffer_t& span) {
    Network::BoundedReader in(span);
    in.Value(counter, "the NPC tick counter");
    return FinishGlobalsRecord(span, in);
}

void Terrain::GlobalsNPCTickCounter::Write(std::vector<uint8_t>& out) const { Network::ByteWriter(out).Put(uint64_t(counter)); }

SharedPointer<Terrain::Globals> TerrainRecords::CreateGlobalsRecord(Network::CBuffer_t& span) {
    Network::BoundedReader in(span);
    uint8_t type = 0;
    uint64_t key = 0;
    if (!in.Value(type, "a record type") || !in.Value(key, "a record key"))
        return {};
    // The position behind the 9 header bytes. The caller's span is moved there only once the type
    // is known, so a short header or an unknown type leaves it untouched.
    const Network::CBuffer_t after = in.Rest();
    SharedPointer<Globals> record;
    switch (type) {
    case Globals::kTypeDungeon:
    case Globals::kTypeVillage:
        record = Host<GeneratedPoIGlobalsHost>::Get().MakeGlobals(type, key);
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
    // Replaces the stored tick record with a fresh one, since npcTickCounter is the live value and
    // the record in the map is only as new as the last load or save.
    globals[{int32_t(Globals::kTypeNpcTickCounter), 0}] =
        SharedPointer<Globals>(new GlobalsNPCTickCounter(npcTickCounter.load()));
    // The whole file is built in memory first and written in one call; each record is its type
    // byte and 8-byte key followed directly by its body.
    std::vector<uint8_t> bytes;
    for (const auto& [key, record] : globals) {
        Network::ByteWriter(bytes).Put(uint8_t(record->type)).Put(uint64_t(record->key));
        record->Write(bytes);
    }
    return TerrainFiles::WriteWithBackup(GetSaveFolder(kOpenWorld) + kGlobalsFileName, bytes) == 0;
}

// Works in two steps under separate locks: it indexes the chunks that have an NPC side file by
// file name alone, then reads the globals file. The first lock is released before the second is
// taken.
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
            // A name is two characters, x, an underscore, two more characters, z and then the
            // suffix. With "x_5_z_-3.chunk.npcs", u is 3 and d is 8, so x is 5 and z is -3; the
            // letters themselves are not checked. The test below drops names where either number
            // would be empty.
            const size_t u = name.find('_', 2);
            const size_t d = name.find('.');
            if (u == std::string::npos || d == std::string::npos || u <= 2 || u + 3 >= d)
                continue;
            const int64_t x = ParseLeadingInteger(std::string_view(name).substr(2, u - 2));
            const int64_t z = ParseLeadingInteger(std::string_view(name).substr(u + 3, d - u - 3));
            // File names count in chunks while keys are in steps of 64, so 5 and -3 become 320 and
            // -192. Multiplying as unsigned makes an absurdly large number wrap instead of
            // overflowing a signed type.
            npcFileChunks.insert(ChunkKey_t{int64_t(uint64_t(x) * 64), int64_t(uint64_t(z) * 64)});
        }
    }

    LOCK guard(globalsLock);
    const std::string path = GetSaveFolder(kOpenWorld) + kGlobalsFileName;
    std::vector<uint8_t> bytes;
    if (TerrainFiles::ReadWithBackup(path, bytes, 16384)) {
        Network::CBuffer_t span(bytes);
        // Ends for any input: a record that is made has moved the span past its 9 header bytes,
        // and an empty one leaves the loop.
        while (span.remaining != 0) {
            SharedPointer<Globals> record = TerrainRecords::CreateGlobalsRecord(span);
            if (!record) {
                TerrainFiles::ReportDamaged("The terrain globals file", path,
                                            "the records before an unknown or cut record are used");
                break;
            }
            // A quests record that promises 5 pairs but holds 3 reads as not whole, yet is kept
            // with those 3. The emplace lets the first record of a type and key win over later
            // ones.
            const bool whole = record->Read(span);
            if (whole || record->KeptWhenCut())
                globals.emplace(std::make_pair(int32_t(record->type), record->key), record);
            if (!whole) {
                TerrainFiles::ReportDamaged("The terrain globals file", path, "the records before the damage are used");
                break;
            }
        }
    }
    // Hands the stored count to the live counter; without such a record npcTickCounter keeps the
    // value it has.
    auto counter = globals.find({int32_t(Globals::kTypeNpcTickCounter), 0});
    if (counter != globals.end())
        if (const auto* stored = dynamic_cast<const GlobalsNPCTickCounter*>(counter->second.get()))
            npcTickCounter.exchange(stored->counter);
}

// --- the records of a terrain ---

SharedPointer<Terrain::Globals> Terrain::FindGlobal(uint32_t type) {
    SHAREDLOCK guard(globalsLock);
    // Looks under key 0 only, so a record stored with another key, as a dungeon or village may be,
    // is not found here.
    const auto found = globals.find({int32_t(type), 0});
    return found == globals.end() ? SharedPointer<Globals>() : found->second;
}

void Terrain::AddGlobal(const SharedPointer<Globals>& record) {
    bool isNew = false;
    {
        LOCK guard(globalsLock);
        // Indexing creates an empty slot for a new key, so an empty slot means that nothing was
        // stored before. An existing record is replaced, though holders of its handle keep the old
        // one.
        SharedPointer<Globals>& slot = globals[{int32_t(record->type), record->key}];
        isNew = !slot;
        slot = record;
    }
    // Asked after globalsLock is released, so the record's own code does not run under it.
    if (!record->ShouldApplyOnAdd(isNew))
        return;
    SharedPointer<Terrain> terrain = self.Lock();
    if (!terrain)
        return;
    // Players are reached from a terrain job, not in the caller's thread. The job holds strong
    // handles, which keep the terrain and the record alive until it has run, even if the record is
    // replaced meanwhile.
    AddTerrainJob(SharedPointer<QueueJob>(new QueueJobLambda([terrain, record] {
        TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
        // Held across all Apply calls, so both player lists stay unchanged while they are walked;
        // players who are leaving get the record too.
        LOCK guard(terrain->playersMutex);
        for (const auto* list : {&terrain->players, &terrain->leavingPlayers})
            for (const auto& [id, weak] : *list)
                host.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& player) { record->Apply(player); });
    })));
}
