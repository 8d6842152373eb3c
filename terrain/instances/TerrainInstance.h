#pragma once
#include <cstdint>

class TerrainInstance {
public:
    /// Takes over the instance id counter and loads the saved instances.
    static void Initialize(uint64_t instanceIdCounter);
    /// Writes each instance's "encounters.dat".
    static void SaveAll();
    /// The instance id counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();
};

class TerrainEffectType {
public:
    /// Loads "data/terraineffects.xml".
    static bool Initialize();
};
