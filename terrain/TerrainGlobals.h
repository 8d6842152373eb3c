#pragma once
// The kinds of terrain globals records (type codes in Terrain::Globals). Each reads and writes
// its own body; a body carries no length, so a reader must understand every record before the
// last one of a file.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "terrain/BiomeIdentifier.h"
#include "core/SharedPointer.h"
#include "terrain/TerrainRecords.h"

namespace Network {
struct CBuffer_t;
}
class Player_t;

/// A terrain-wide record of the globals file, keyed by (type, key); shared between
/// `globals` and its users. The kinds are in terrain/TerrainGlobals.h.
class TerrainRecords::Globals {
public:
    static constexpr uint32_t kTypeDungeon = 0;
    static constexpr uint32_t kTypeGeneratedQuests = 1;
    static constexpr uint32_t kTypeGeneratedPoIs = 2;
    static constexpr uint32_t kTypeVillage = 3;
    static constexpr uint32_t kTypeNpcTickCounter = 4;

    Globals(uint32_t type, uint64_t key) : type(type), key(key) {}
    virtual ~Globals() = default;
    /// Sends or applies the record to `player` (the dungeon and village records send it their
    /// data); nothing by default.
    virtual void Apply(const SharedPointer<Player_t>& /*player*/) {}
    virtual bool IsSaved(bool /*flag*/) const { return false; }
    /// Whether Terrain::AddGlobal applies the record to the terrain's players; `isNew` is true
    /// when no record was stored under its key. No by default.
    virtual bool ShouldApplyOnAdd(bool /*isNew*/) const { return false; }
    /// Reads the record's body and advances `span` past it. False when the body did not fit
    /// the bytes that remain: the record keeps what it read, and what follows cannot be
    /// told apart from the rest of the body.
    virtual bool Read(Network::CBuffer_t& span) = 0;
    /// Appends the record's body.
    virtual void Write(std::vector<uint8_t>& out) const = 0;
    /// Whether the file's reader keeps the record when Read found its body cut; a record that
    /// cannot be trusted in part says no and is dropped.
    virtual bool KeptWhenCut() const { return true; }

    uint32_t type;
    uint64_t key;
};

/// Makes the records of generated dungeons (type 0) and villages (type 3), whose kinds live with
/// the points of interest. Start-up installs it (server/Wiring.cpp); safe for concurrent calls.
class GeneratedPoIGlobalsHost {
public:
    virtual ~GeneratedPoIGlobalsHost() = default;
    /// A record of `type` (0 or 3) and `key`, its body not yet read.
    virtual SharedPointer<TerrainRecords::Globals> MakeGlobals(uint32_t type, uint64_t key) const = 0;
};

/// The quests already generated into the terrain (type 1, key 0).
class TerrainRecords::GlobalsAlreadyGeneratedQuests final : public TerrainRecords::Globals {
public:
    GlobalsAlreadyGeneratedQuests() : Globals(kTypeGeneratedQuests, 0) {}
    bool Read(Network::CBuffer_t& span) override;
    void Write(std::vector<uint8_t>& out) const override;

    std::map<uint64_t, uint64_t> quests;
};

/// Resolves the biome names of the globals file to the biome table's identifiers. Start-up
/// installs it (server/Wiring.cpp); used only by the records of generated points of interest.
class BiomeNamesHost {
public:
    virtual ~BiomeNamesHost() = default;
    /// The identifier of `name` in the biome table, or null when the table does not know it.
    virtual const BiomeIdentifier* FindBiomeIdentifier(std::string_view name) const = 0;
};

/// The points of interest already generated, per biome (type 2, key 0). Biomes the table no
/// longer knows are dropped when the record is read; the rest are written in name order.
class TerrainRecords::GlobalsAlreadyGeneratedPoIs final : public TerrainRecords::Globals {
public:
    GlobalsAlreadyGeneratedPoIs() : Globals(kTypeGeneratedPoIs, 0) {}
    bool Read(Network::CBuffer_t& span) override;
    void Write(std::vector<uint8_t>& out) const override;

    std::map<const BiomeIdentifier*, std::map<uint64_t, uint64_t>> byBiome;
};

/// The terrain's NPC tick counter (type 4, key 0).
class TerrainRecords::GlobalsNPCTickCounter final : public TerrainRecords::Globals {
public:
    explicit GlobalsNPCTickCounter(uint64_t counter = 0) : Globals(kTypeNpcTickCounter, 0), counter(counter) {}
    bool Read(Network::CBuffer_t& span) override;
    void Write(std::vector<uint8_t>& out) const override;

    uint64_t counter;
};

/// A u64 count n, then n pairs of u64 key and value. A count larger than the bytes left reads
/// nothing more; a pair whose key is already there is skipped. False when the pairs did not fit.
bool ReadU64Map(Network::CBuffer_t& span, std::map<uint64_t, uint64_t>& map);
void WriteU64Map(std::vector<uint8_t>& out, const std::map<uint64_t, uint64_t>& map);

namespace TerrainRecords {

/// Reads one record's type and key and makes the record of that type (types 1, 2 and 4 with key
/// 0; dungeons and villages through GeneratedPoIGlobalsHost), its body not yet read; empty when fewer than 9 bytes remain or the type is unknown.
SharedPointer<Globals> CreateGlobalsRecord(Network::CBuffer_t& span);

} // namespace TerrainRecords
