#pragma once
// The process-wide table of planet biomes by name and version, filled once at start-up from
// "data/biomes.xml" and read without locks by every thread afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "terrain/BiomeIdentifier.h"
#include "terrain/planet/Biome.h"

/// A biome name with the record of each version of it.
class BiomeIdentifierWithVersions : public BiomeIdentifier {
public:
    using BiomeIdentifier::BiomeIdentifier;
    /// The record of `version`, or null.
    const Biome_t* FindVersion(uint32_t version) const;

    std::map<uint32_t, Biome_t> versions;
};

/// Biome name to its versions. Read-only once loaded; entries never move, so pointers to
/// them stay valid for the life of the process.
class BiomeTable {
public:
    /// The process-wide table.
    static BiomeTable& Get();

    /// The biome of that name, or null.
    const BiomeIdentifierWithVersions* Find(std::string_view name) const;
    /// The record of that name and version, or null.
    const Biome_t* Find(std::string_view name, uint32_t version) const;

    std::map<std::string, BiomeIdentifierWithVersions, std::less<>> biomes;
};

/// Reads a biome file into `table`: named ore lists first, then every "biome" element in
/// document order (the first record of a name and version wins). False, with nothing added,
/// when the file cannot be loaded or parsed. Repairs a WaveLength of 0 (to 1) and a
/// MaxTemperature below MinTemperature (to it) with a WARNING naming the biome.
bool LoadBiomeFile(const std::string& path, BiomeTable& table, BiomeItemLookup items);
