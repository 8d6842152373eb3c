#pragma once
// What the creature spawns of a planet big chunk ask of the species and of the terrain objects,
// answered from the species table and the calling thread's copies of the objects.
// server/Wiring.cpp installs it. Safe for concurrent use: the species are read-only once loaded.
#include "terrain/planet/BigChunkCreatureSpawns.h"

class SpeciesCreatures final : public BigChunkCreatureHost {
public:
    std::optional<Creature_t> FindCreature(uint64_t speciesId) const override;
    ModelVariationValue GetRandomModelVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const override;
    bool FindObjectSpawns(QueueThreadMemory_t& memory, const TerrainObjectGenerateInfo& record, const std::string& firstName,
                          const std::string& secondName, std::vector<TerrainObjectSpawnDefinition_t>& out) const override;
};
