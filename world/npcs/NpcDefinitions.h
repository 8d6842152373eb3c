#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"

class AI_Base;

/// A non-player character.
// Least implementation until NPCs are built: the registry and the fields that the dialog
// request reads; creation, the entity side and the rest of the NPC arrive with its subsystem.
class NPC_t {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);

    explicit NPC_t(uint64_t id);
    ~NPC_t();
    NPC_t(const NPC_t&) = delete;
    NPC_t& operator=(const NPC_t&) = delete;

    /// Sets the NPC id counter (atomic exchange); start-up hands it the value of "server.info".
    static void SetIdCounter(uint64_t value);
    /// The counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();

    /// The registered NPC of that id; empty when none is.
    static SharedPointer<NPC_t> GetNPC(uint64_t id);
    /// Files the NPC under its id. An NPC already filed under that id stays; false then.
    static bool Register(const SharedPointer<NPC_t>& npc);
    /// Removes the entry of the NPC's id (nothing when absent).
    static void Unregister(const NPC_t& npc);

    /// The NPC's lock: entry (id & 127) of the NPC lock stripes.
    // Least implementation until NPCs are entities: no NPC is attached to an entity, whose lock
    // it would share.
    SharedMutex& GetMutex() const;

    const uint64_t id;
    SharedPointer<AI_Base> AI;              // its AI definition; may be empty
    uint64_t terrainInstanceId = kNone;     // kNone outside terrain instances
    uint64_t encounterIndex = kNone;        // its encounter in the instance; kNone: none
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

/// An AI definition of "data/ai.xml". Read-only once loaded.
class AI_Base {
public:
    /// One choice of a dialog text.
    struct DialogOption_t {
        std::string lua;             // a script handler reference; empty: no script runs
        bool startEncounter = false; // engages the NPC's encounter in its terrain instance
    };

    /// Loads "data/ai.xml"; false when the AI definitions could not be loaded.
    static bool Initialize();

    uint64_t id = 0; // the high 32 bits name the plugin of its script handlers
    /// Text id -> that text's options in file order.
    std::map<std::string, std::vector<DialogOption_t>> dialog;
};

/// Loads "data/factions.xml".
bool LoadFactions();
