#pragma once
// The spawn points a scenario names while it is read: each distinct spawn point once, with the
// range of indexes anything asks of it and the requests that point at it. Start-up thread (the
// quest parser); the entries are moved into the scenario objective afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

/// Reference kinds: how a spawn point is named.
inline constexpr uint32_t kSpawnByName = 32;       // "SpawnName" (or "Object")
inline constexpr uint32_t kSpawnByType = 48;       // "SpawnType" of NPCs, players and places
inline constexpr uint32_t kModelSpawnByType = 64;  // "SpawnType" of a model spawn
inline constexpr uint32_t kTerrainEffectSpawn = 80;

struct SpawnReferenceKey {
    std::string SpawnName;
    uint64_t Object = 0;
    uint32_t Kind = 0;
    std::string ExtraName;
    friend bool operator<(const SpawnReferenceKey& a, const SpawnReferenceKey& b) {
        return std::tie(a.SpawnName, a.Object, a.Kind, a.ExtraName) < std::tie(b.SpawnName, b.Object, b.Kind, b.ExtraName);
    }
};

/// One distinct spawn point of a scenario.
struct SpawnReference_t {
    struct Request_t {
        uint64_t RequestSlot = 0; // the position of the request in the scenario's request list
        uint64_t MaxIndex = 0;
        uint64_t MinIndex = 0;
    };
    std::string SpawnName;
    std::string ExtraName;
    uint64_t MinIndex = 0;
    uint64_t MaxIndex = 0;
    uint64_t Object = 0;
    std::vector<Request_t> Requests; // in recording order
    uint32_t Kind = 0;
};

struct SpawnReferenceTable {
    std::vector<SpawnReference_t> Entries; // in order of first reference
    std::map<SpawnReferenceKey, size_t> Lookup;
};

/// Records one reference in `table`: a new key gets an entry with the range {minIndex,
/// maxIndex}, a known one widens its range; either way the entry gains a request naming the
/// last position of `requests` (the caller appended the request's value first). Never fails.
void AddSpawnReference(SpawnReferenceTable& table, const std::vector<int64_t>& requests, const std::string& spawnName,
                       uint64_t object, uint64_t minIndex, uint64_t maxIndex, uint32_t kind,
                       const std::string& extraName);

/// The table and the request list of one scenario being read.
struct ScenarioSpawnReferences_t {
    SpawnReferenceTable table;
    std::vector<int64_t> requests;

    /// Appends one request and records its reference with the range {index, index}.
    void Register(uint32_t kind, uint64_t object, const std::string& spawnName, const std::string& extraName,
                  uint64_t index) {
        requests.push_back(1);
        AddSpawnReference(table, requests, spawnName, object, index, index, kind, extraName);
    }
};
