#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"

class AI_Base;

/// A non-player character.
// Stand-in (subsystem 21): until NPCs are built: the registry and the fields that the dialog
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
    // Stand-in (subsystem 21): until NPCs are entities: no NPC is attached to an entity, whose lock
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

/// One ability of a playable species: granted from `minLevel` on, at once when `alwaysKnown`,
/// otherwise once the player has learned it.
struct SpeciesAbility_t {
    uint64_t abilityId = 0;
    uint8_t minLevel = 0;
    bool alwaysKnown = false;
    bool autoFill = false; // put into the free slots of a weapon ability bar when the bar is made
};

/// The species definitions. Written only during start-up on the main thread (or by a test before
/// it reads them); read afterwards from any thread without locks. The answers point into
/// definitions that live until ResetPlayable.
// Stand-in (subsystem 21): "data/characters.xml" is not read yet, so no playable species is defined: none grants an ability or a follower limit until its loader calls DefinePlayable.
class Species {
public:
    /// Loads "data/characters.xml"; appends to `deferredChecks` the checks that must run once
    /// the terrain-object definitions exist. False when the species could not be loaded.
    static bool Initialize(std::vector<std::function<void()>>& deferredChecks);
    /// The ability list of the species; empty when it does not exist or is an NPC species.
    static std::span<const SpeciesAbility_t> GetPlayableAbilities(uint64_t speciesId);
    /// The species' attribute (follower limit) of that name; 0 when the species or the
    /// attribute does not exist.
    static uint64_t GetAttribute(uint64_t speciesId, std::string_view name);
    /// Defines playable species `speciesId` with its abilities and attributes (replacing an
    /// earlier definition of that id), as the loader does.
    static void DefinePlayable(uint64_t speciesId, std::vector<SpeciesAbility_t> abilities,
                               std::map<std::string, uint64_t, std::less<>> attributes, uint64_t factionId = 0);
    /// The faction id ("FactionID") of a playable species; none for a species that does not
    /// exist or is not playable.
    static std::optional<uint64_t> GetPlayableFactionId(uint64_t speciesId);
    /// Forgets every playable species definition.
    static void ResetPlayable();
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
