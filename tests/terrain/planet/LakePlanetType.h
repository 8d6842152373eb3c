#pragma once
// A planet type for the biome grid's river and transition passes: every biome is land in
// categories 1 and 2 except one lake (category 2 only) that swallows rivers, and a shore of up to
// 2 cells forms around the lake on land.
#include <span>

#include "terrain/planet/PlanetType.h"

/// Adds one entry per biome of `biomes` to `type` (generator version 2) with `lake` as the lake
/// and a first transition rule set that turns land next to the lake into `shore`. The caller
/// picks the river biomes, the selectable biomes and the poles.
inline void AddLakePlanetBiomes(PlanetType& type, std::span<Biome_t> biomes, uint16_t lake, int16_t shore) {
    for (Biome_t& biome : biomes) {
        PlanetTypeBiome entry;
        entry.Biome = &biome;
        entry.RiverMode = 0;
        entry.CategoryIds = {1, 2};
        type.Biomes.push_back(entry);
    }
    type.Biomes[lake].RiverMode = 1;
    type.Biomes[lake].CategoryIds = {2};
    type.GeneratorVersion = 2;
    BiomeTransitionRuleSet rules;
    rules.rules[lake] = {1, 2, shore};
    rules.MaxSize = 2;
    type.TransitionRules[0] = rules;
}

/// A lake planet whose land 0 carries rivers of biome 2: lake 1, `shore` around it, biomes 0 and
/// 1 selectable, pole biome `pole`.
inline void AddRiverLakePlanet(PlanetType& type, std::span<Biome_t> biomes, int16_t shore, uint16_t pole) {
    AddLakePlanetBiomes(type, biomes, 1, shore);
    type.Biomes[0].RiverBiome = 2;
    type.SelectableBiomeCount = 2;
    type.PoleBiomes = {pole};
}

/// The planet of the biome grid's benchmark and pinned digests, on five `biomes`: land warm (0, from
/// 250 K) and cold (1, to 260 K) with river 3 through both, the lake 2 and its shore 4 around
/// both lands; pole biome 1 unless `withPoleList` is false.
inline void AddClimateLakePlanet(PlanetType& type, std::span<Biome_t, 5> biomes, bool withPoleList = true) {
    biomes[0].MinTemperature = 250;
    biomes[1].MaxTemperature = 260;
    AddLakePlanetBiomes(type, biomes, 2, 4);
    type.Biomes[0].RiverBiome = 3;
    type.Biomes[1].RiverBiome = 3;
    type.SelectableBiomeCount = 3;
    if (withPoleList)
        type.PoleBiomes = {1};
    type.TransitionRules[1] = type.TransitionRules[0];
}
