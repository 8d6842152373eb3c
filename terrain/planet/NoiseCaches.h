#pragma once
#include <cstdint>

class NoiseCaches {
public:
    /// Takes over the generated-quest counter (atomic exchange) and builds or loads
    /// "data/cache/cave_noise".
    static bool InitializeCaveNoise(uint64_t generatedQuestCounter);
    /// Builds or loads the distance, river and block noise caches under "data/cache/".
    static void Initialize();
    /// The generated-quest counter's current value, as "server.info" stores it.
    static uint64_t GetGeneratedQuestCounter();
};

class BiomeLoader {
public:
    /// Loads "data/biomes.xml" and the world's planet-type files; false when they could not be
    /// loaded.
    static bool Initialize();
};
