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
#include "quests/ScenarioInfo.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainRecords.h"

class ChunkNpc;
struct EntityScriptData;
class NPC_t;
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

    /// The state of one scenario stage: each finished action's state bytes by action key.
    using StageStates_t = std::map<uint64_t, std::vector<uint8_t>>;

    /// What a creator (the dungeon portal, the scenario start) fills for a new run.
    struct Data_t {
        SpaceLocationKey location{};             ///< the terrain that holds the run
        std::string name;                        ///< the scenario key or the dungeon's name
        VECTOR3<int64_t> origin{0, 0, 0};        ///< the dungeon's origin cell; zero for scenarios
        VECTOR3<double> entryPosition{0, 0, 0};  ///< where entering players are placed
        uint8_t minLevel = 1;
        uint64_t groupSize = 1;                  ///< the players the run is made for
        uint64_t maxPlayers = 5;                 ///< most players admitted at once
        uint64_t questID = UINT64_MAX;           ///< the scenario's generated quest; all ones for a dungeon
        uint16_t objectiveIndex = 0xFFFF;        ///< the scenario's objective; 0xFFFF for a dungeon
        uint64_t sourceKey = 0;                  ///< the creator's own key (the dungeon id); not kept
        std::vector<std::shared_ptr<const Encounter_t>> encounters; ///< empty for scenarios
    };

    /// A scenario run held under its lock with its current stage, as GetLocked answers it;
    /// every member empty (stageIndex -1) when the run was not found.
    struct LockedScenario_t {
        SharedPointer<TerrainInstance> instance;
        std::shared_ptr<LOCK> lock;      ///< holds the run's stripe while kept
        StageStates_t* stage = nullptr;  ///< the current stage; null without stages
        int64_t stageIndex = -1;
    };

    /// The group a run is meant for: one tank, one healer, three damage dealers.
    static constexpr uint64_t kFullGroup = 5;
    static constexpr uint64_t kNoScenario = UINT64_MAX;
    static constexpr uint64_t kNoParty = UINT64_MAX;

    /// The lock of the instance of `id` (one of 64 stripes by id & 63): every field below is read
    /// and written under it. Lock order: a stripe before the registry's own lock, before a
    /// party's stripe.
    static MUTEX& GetMutex(uint64_t id);

    /// The places of the group its players leave free, which the NPC tick's upkeep fills with
    /// followers: 0 for a group bigger than kFullGroup or a run without followers, else the
    /// group size minus the players, never below 0.
    uint64_t GetFreePlaces() const;
    /// Whether `partyId` (kNoParty without party) may enter now: fewer players than maxPlayers,
    /// and an empty run or one bound to that party. Under the run's lock.
    bool Admits(uint64_t partyId) const;

    // Fields of a live run (guarded by GetMutex(id)); the creation data are never changed.
    uint64_t id = 0;
    SpaceLocationKey location{};
    std::string name;
    VECTOR3<int64_t> origin{0, 0, 0};
    VECTOR3<double> startPosition{0, 0, 0}; ///< the creation's entry position
    uint8_t minLevel = 1;
    bool noFollowers = false;
    uint64_t placeCount = kFullGroup; ///< its group size
    uint64_t maxPlayers = kFullGroup;
    uint64_t scenario = kNoScenario;  ///< the scenario's generated quest id
    uint16_t objectiveIndex = 0xFFFF;
    int64_t expiry = 0; ///< seconds since 1970-01-01 UTC
    uint64_t partyID = kNoParty; ///< the party the run is bound to
    /// One state map per scenario stage reached, in stage order; the last is the current one.
    std::vector<StageStates_t> stages;
    uint64_t scenarioTime = 0; ///< milliseconds, 50 per scenario tick
    /// The characters that belong to the run by id; followers are temporary NPCs among them.
    std::map<uint64_t, SharedPointer<ChunkNpc>> members;
    /// The players inside the run by id. Held weakly: the terrain layer never drops the last
    /// handle of a player (its owners end it).
    std::map<uint64_t, WeakPointer<Player_t>> players;
    /// Where each player of a scenario run stood when it entered, by id: where it goes back to.
    std::map<uint64_t, VECTOR3<double>> returnPositions;
    /// The scenario's NPCs by scenario name, then by NPC id; an NPC that died stays until it
    /// is registered again.
    std::map<std::string, std::map<uint64_t, WeakPointer<NPC_t>>, std::less<>> namedNPCs;
    /// The scenario's models by entity name: the scenario's standing models, copied when the run
    /// is made, and those its actions placed.
    std::map<std::string, std::vector<ScenarioModel_t>, std::less<>> namedModels;
    std::set<uint64_t> targetNPCs;        ///< NPC ids scenario actions released
    std::set<uint64_t> pendingTargetNPCs; ///< NPC ids scenario actions record while they run
    std::vector<EncounterData_t> encounters;
    /// The scenario's script data (the scripting layer's record), made on first use.
    std::shared_ptr<EntityScriptData> scriptData;

    // --- the registry (game/instances/TerrainInstanceRegistry.cpp; the server links it) ---
    // Lock order: a run's stripe before the registry lock; GetInstance holds the registry lock
    // alone and only for the lookup.

    /// Takes over the instance id counter from the server information file. Start-up, once.
    static void Initialize(uint64_t instanceIdCounter);
    /// Files the save of every run every 120 s on the slow scheduler, the first one interval
    /// from now. Start-up, once the schedulers exist; false when the slow one does not.
    static bool StartPeriodicSave();
    /// The instance id counter's current value, as "server.info" stores it.
    static uint64_t GetIdCounter();
    /// A fresh instance id: the counter after an atomic increment.
    static uint64_t NewId();
    /// The registered run of `id`; empty when there is none.
    static SharedPointer<TerrainInstance> GetInstance(uint64_t id);
    /// The scenario run of `id` when it plays objective `objectiveIndex` of quest `questId`,
    /// held under its stripe through the returned lock; every member empty otherwise.
    static LockedScenario_t GetLocked(uint64_t id, uint64_t questId, uint16_t objectiveIndex);
    /// The run registered under `id`, made first (its state file read, its scenario restored,
    /// its encounters' restore jobs queued) when there is none. The caller holds no stripe.
    static SharedPointer<TerrainInstance> Create(uint64_t id, const Data_t& data, int64_t expiryTime);
    /// `player` enters `instance` (once; a second entry does nothing); the scenario's started
    /// actions answer the entry and the run's players see the buffs they changed. The caller
    /// holds the player's lock, then the run's stripe, and has decided admission (Admits).
    static void AddPlayer(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player);
    /// Registers `npc` under the scenario name `name`; a living NPC already registered under it
    /// is left as it is. The scenario's started actions answer the new name and the run's
    /// players see the buffs they changed. The caller holds the NPC's lock, then the run's stripe.
    static void AddNamedNPC(const SharedPointer<TerrainInstance>& instance, const std::string& name,
                            const SharedPointer<NPC_t>& npc);
    /// `player` leaves its run and is set back onto its terrain. `playerLock`, the caller's hold
    /// of the player's own lock, is released before the run's stripe is taken (and left
    /// untouched when the player stands on no terrain).
    static void RemovePlayer(const SharedPointer<Player_t>& player, Lockable& playerLock);
    /// Writes the state file of every registered run, then lets go of the expired ones with
    /// their records and folders. The registry lock is held only to copy the registry.
    static void SaveAll();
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

#include "terrain/instances/EncounterData.h"
