#pragma once
// Terrain instances and the records a dungeon's generation leaves for them: one encounter record
// per encounter, with the placed positions of its spawns, fills, effects and loot and the compiled
// conditions the instance evaluates. The records are plain data made once when the dungeon's big
// chunk is generated and shared read-only afterwards; any thread may read them.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainRecords.h"

class ChunkNpc;
class Player_t;
class Terrain;
class TerrainInstance;
struct LootList_t;
template <class Result, class Context, class... Args> class CompiledFormula;

/// The hooks of one encounter; a hook that is not defined is empty.
struct EncounterHooks_t {
    using Hook_t = std::function<void(const SharedPointer<TerrainInstance>&, const SharedPointer<Terrain>&,
                                      uint64_t encounterIndex, TIME time)>;
    using Check_t = std::function<bool(const SharedPointer<TerrainInstance>&, const SharedPointer<Terrain>&,
                                       uint64_t encounterIndex, TIME time)>;
    Hook_t update, start, end;
    Check_t checkCompleted;
};

class TerrainInstance {
public:
    /// One encounter of a generated dungeon, filled by the dungeon's creation.
    struct Encounter_t final : TerrainRecords::DungeonEncounterRecord_t {
        /// What a condition reads: filled by the instance for each evaluation.
        struct ConditionFormulaContext_t {
            std::map<std::string, bool> encounters; ///< the instance's encounters by name: completed
            bool active = false;                    ///< the condition's own encounter runs
            bool completed = false;                 ///< the condition's own encounter is completed
        };
        using ConditionFormula_t = CompiledFormula<uint64_t, const ConditionFormulaContext_t, uint64_t, std::string>;
        /// A compiled condition, shared read-only by every encounter of its dungeon that uses
        /// the same text; empty when absent or when the text did not compile. A value other
        /// than 0 holds.
        using Condition_t = std::shared_ptr<const ConditionFormula_t>;

        /// A placed element's box (cells) and facing (a direction code).
        struct Box_t {
            int32_t facing = 0;
            VECTOR3<int64_t> size{0, 0, 0};
            VECTOR3<int64_t> corner{0, 0, 0};
            friend bool operator==(const Box_t&, const Box_t&) = default;
        };
        /// A plane followers must not cross, world units.
        struct Threshold_t {
            VECTOR3<double> point{0, 0, 0}, normal{0, 0, 0}, centre{0, 0, 0}, halfExtents{0, 0, 0};
            friend bool operator==(const Threshold_t&, const Threshold_t&) = default;
        };
        struct Fill_t {
            uint32_t block = 0;
            Condition_t condition;
            Box_t box;
        };
        struct Effect_t {
            uint64_t effectId = 0;
            Condition_t condition;
            Box_t box;
        };
        struct Activation_t {
            Condition_t condition;
            VECTOR3<int64_t> corner{0, 0, 0};
        };
        struct LootModel_t {
            uint64_t itemId = 0;
            uint8_t rotation = 0; ///< quarter turns 0 to 3
            VECTOR3<int64_t> corner{0, 0, 0};
            friend bool operator==(const LootModel_t&, const LootModel_t&) = default;
        };

        /// An encounter with empty hooks, spawns and lists.
        Encounter_t(uint64_t index, std::string name) : TerrainRecords::DungeonEncounterRecord_t(index, std::move(name)) {}

        EncounterHooks_t hooks;
        std::map<std::string, std::vector<Box_t>> spawns; ///< by spawn-type name
        std::vector<Threshold_t> thresholds;
        std::vector<Fill_t> fills;
        std::vector<Effect_t> effects;
        std::vector<Activation_t> activations;
        std::shared_ptr<const LootList_t> loot; ///< the definition's loot; null when none
        std::vector<LootModel_t> lootModels;
    };

    /// The live record of one encounter of a run (terrain/instances/EncounterData.h).
    struct EncounterData_t;

    /// The group a run is meant for: one tank, one healer, three damage dealers.
    static constexpr uint64_t kFullGroup = 5;
    static constexpr uint64_t kNoScenario = UINT64_MAX;

    /// The lock of the instance of `id` (one of 64 stripes by id & 63): every field below is read
    /// and written under it.
    static MUTEX& GetMutex(uint64_t id);

    /// The places a new player may take: 0 for a group bigger than kFullGroup or a closed run,
    /// else the places its members leave free.
    uint64_t GetFreePlaces() const;
    /// How many NPC followers the players leave room for: 0 for a group bigger than kFullGroup or
    /// a run without followers, else the group size minus the players, never below 0.
    uint64_t GetWantedFollowerCount() const;

    // Fields of a live run (guarded by GetMutex(id)).
    uint64_t id = 0;
    std::string name; ///< the dungeon's name or the scenario key
    VECTOR3<double> startPosition{0, 0, 0};
    bool noFollowers = false;
    bool closed = false;
    uint64_t placeCount = kFullGroup; ///< its group size
    uint64_t scenario = kNoScenario;
    int64_t expiry = 0; ///< seconds since 1970-01-01 UTC
    /// The characters that belong to the run by id; followers are temporary NPCs among them.
    std::map<uint64_t, SharedPointer<ChunkNpc>> members;
    /// The players inside the run by id. Held weakly: the terrain layer never drops the last
    /// handle of a player (its owners end it).
    std::map<uint64_t, WeakPointer<Player_t>> players;
    std::vector<EncounterData_t> encounters;

    /// Takes over the instance id counter and loads the saved instances.
    static void Initialize(uint64_t instanceIdCounter);
    /// Writes each instance's "encounters.dat".
    static void SaveAll();
    /// The instance id counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();
};

using EncounterCondition_t = TerrainInstance::Encounter_t::Condition_t;
using EncounterConditionContext_t = TerrainInstance::Encounter_t::ConditionFormulaContext_t;

/// Compiles a condition text for unsigned results over the encounter context, the shorthands
/// "EncounterActive", "EncounterNotActive", "EncounterCompleted" and "EncounterNotCompleted"
/// first replaced by their formulas. Empty when the text does not compile; logs nothing.
EncounterCondition_t CompileEncounterCondition(const std::string& text);

/// The variable of a condition's braced text: its arguments (a number unused, a name) and the
/// function reading it from the context; a null function when the text names no variable.
std::pair<std::tuple<uint64_t, std::string>, uint64_t (*)(const EncounterConditionContext_t*,
                                                          const std::tuple<uint64_t, std::string>&)>
ResolveEncounterConditionVariable(std::string_view text);

/// The value of a compiled condition for `context`; 0 for an empty one.
uint64_t EvaluateEncounterCondition(const EncounterCondition_t& condition, const EncounterConditionContext_t& context);

class TerrainEffectType {
public:
    /// Loads "data/terraineffects.xml".
    static bool Initialize();
};

#include "terrain/instances/EncounterData.h"
