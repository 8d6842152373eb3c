#pragma once
// Named biomes that own their material description: the biome of a floating island (a plain
// material description) and the biomes of an underground landscape (full biome records). The
// terrain objects that make them register them by name; the species loader adds its spawn
// entries to them on the start-up thread, after which they are read-only.
#include <string>

#include "terrain/BiomeIdentifier.h"
#include "terrain/planet/Biome.h"

/// A named biome with its own description.
class BiomeIdentifierWithBiome : public BiomeIdentifier {
public:
    using BiomeIdentifier::BiomeIdentifier;
    virtual BiomeBase_t* GetBiome() = 0;
};

/// Holds one material description.
class BiomeIdentifierSingleBase final : public BiomeIdentifierWithBiome {
public:
    BiomeIdentifierSingleBase(std::string name, BiomeBase_t biome)
        : BiomeIdentifierWithBiome(std::move(name)), biome_(std::move(biome)) {}
    BiomeBase_t* GetBiome() override { return &biome_; }

private:
    BiomeBase_t biome_;
};

/// Holds one full biome record.
class BiomeIdentifierSingle final : public BiomeIdentifierWithBiome {
public:
    BiomeIdentifierSingle(std::string name, Biome_t&& biome)
        : BiomeIdentifierWithBiome(std::move(name)), biome_(std::move(biome)) {}
    BiomeBase_t* GetBiome() override { return &biome_; }
    const Biome_t& GetFullBiome() const { return biome_; }

private:
    Biome_t biome_;
};
