#pragma once
#include <cstdint>
#include <functional>
#include <vector>

/// A non-player character. Only the id counter exists so far.
class NPC_t {
public:
    /// Sets the NPC id counter (atomic exchange); start-up hands it the value of "server.info".
    static void SetIdCounter(uint64_t value);
    /// The counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();
};

class LootTable {
public:
    /// Loads "data/loottables.xml".
    static bool Initialize();
};

class Species {
public:
    /// Loads "data/characters.xml"; appends to `deferredChecks` the checks that must run once
    /// the terrain-object definitions exist. False when the species could not be loaded.
    static bool Initialize(std::vector<std::function<void()>>& deferredChecks);
};

class AI_Base {
public:
    /// Loads "data/ai.xml"; false when the AI definitions could not be loaded.
    static bool Initialize();
};

/// Loads "data/factions.xml".
bool LoadFactions();
