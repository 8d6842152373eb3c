#pragma once
// The scenario objective (kind 19): the NPCs and models a scenario places at the spawn points of
// its terrain instance, the players' spawn places, the character the players may play as, and
// its phases, each an ordered map from action id to the action that the server runs or the
// players must do.
//
// Built by the quest parser on the start-up thread (ScenarioReader.cpp), read-only afterwards:
// any thread may read it without a lock. The objective owns its actions. The run of a scenario
// (its clock, the actions' state bytes per phase, its named NPCs and models, its players) lives
// in the terrain instance; the actions' operations (ScenarioActionKinds.cpp, ScenarioPlayerActions.cpp,
// ScenarioBuffActions.cpp) work on that run and on the state bytes they are handed.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formulas/ModelVariationSlot.h"
#include "game/instances/ScenarioActions.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/ScenarioModifiers.h"
#include "game/quests/ScenarioSpawnRequests.h"
#include "game/quests/ScenarioSpawnReferences.h"
#include "quests/ScenarioInfo.h"
#include "terrain/instances/TerrainInstance.h"

/// A spawn place of a scenario entity: a spawn type and whether every spawn point of it is used.
struct ScenarioSpawnType_t {
    std::string type;
    bool all = false;
};

/// An NPC a scenario spawns ("spawnNpc"); its attitude and strength live in its group's flags.
struct ScenarioNpcDesc_t {
    uint64_t speciesId = 0;
    uint64_t aiId = 0; // the species' default AI unless "AI" is given
    uint64_t factionId = 0;
    int32_t levelOffset = 0;
    std::pair<ModelVariationValue, ModelVariationValue> variation{}; // (value, mask)
    bool useHubAI = false;
    std::vector<ScenarioSpawnType_t> spawnTypes;
};

/// A model a scenario spawns ("spawnModel").
struct ScenarioModelDesc_t {
    uint64_t modelId = 0;
    std::vector<ScenarioSpawnType_t> spawnTypes;
};

/// A group of NPCs or models spawned under one entity name.
template <class Entry>
struct ScenarioSpawnDef_t {
    using Entry_t = Entry;
    static constexpr uint16_t kSpawnGroup = 1;
    uint16_t kind = kSpawnGroup;
    std::string name;
    uint64_t npcFlags = 0; // NPC groups: the quest NPC flag word (attitude in bits 0-1)
    uint16_t count = 1;    // how many spawn positions the group needs ("Count")
    std::vector<Entry> entries;
};
using ScenarioNpcSpawnDef_t = ScenarioSpawnDef_t<ScenarioNpcDesc_t>;
using ScenarioModelSpawnDef_t = ScenarioSpawnDef_t<ScenarioModelDesc_t>;

/// One source of copied NPCs: the placed NPCs of other quest parts, or spawn groups of the hub.
struct ScenarioCopySource_t {
    std::vector<QuestReuse_t> reuses;
    std::vector<std::string> spawnTypes;
};

/// NPCs copied into the scenario under one entity name ("copyNpcs").
struct ScenarioCopyDef_t {
    uint16_t kind = 0;
    std::string name;
    bool excludeListed = false;
    uint16_t count = 0; // how many copies the group needs ("Count"); 0: as many as there are
    std::vector<ScenarioCopySource_t> sources;
};

/// A model that already stands at a spawn point of the scenario's structure ("existingModel").
struct ScenarioExistingModel_t {
    uint64_t object = 0;
    uint64_t minIndex = 0;
    uint64_t maxIndex = 0;
    std::string spawnName;
};

/// Where players enter the scenario ("playerSpawn").
struct ScenarioPlayerSpawn_t {
    uint32_t kind = kSpawnByName;
    uint64_t object = 0;
    std::string name;
    uint64_t index = 0;
    uint64_t phase = ~uint64_t(0);    // all ones: any phase
    uint64_t actionId = ~uint64_t(0); // all ones: none
    bool complete = false;
};

/// A place of the inventory: (container, slot).
using ScenarioItemPlace_t = std::pair<uint8_t, uint16_t>;

/// An item the played character starts with.
struct ScenarioStartingItem_t {
    uint64_t itemId = 0;
    uint32_t count = 1;
    std::optional<uint16_t> flags;
};

/// The character the players of the scenario play as ("playAsCharacter").
struct ScenarioPlayAsCharacter_t {
    uint64_t speciesId = 0;
    std::string name;
    std::map<ScenarioItemPlace_t, ScenarioStartingItem_t> items;
};

class QuestObjectiveScenario final : public QuestObjective, public ScenarioObjectiveBase {
public:
    /// What every action carries (its id, the actions of its phase it waits for, its lines) and
    /// the operations the run calls (game/instances/ScenarioActions.h).
    using ActionBase = ScenarioActionBase;
    using EStart = ScenarioActionBase::EStart;
    /// What a player event hands the objective's event operations: the run of the player's
    /// scenario held under its stripe, with its current phase (TerrainInstance::GetLocked).
    using ScenarioContext_t = TerrainInstance::LockedScenario_t;

    /// The spawn point an action names: the key of the spawn reference table and the index.
    struct SpawnPlace_t {
        uint32_t kind = kSpawnByName;
        uint64_t index = 0;
        uint64_t object = 0;
        std::string name;
        /// The registry key of this place.
        ScenarioSpawnKey_t Key() const { return {name, object, int32_t(kind)}; }
    };

    /// Actions the server runs; each reports its kind code.
    class Action : public ActionBase {
    public:
        using ActionBase::ActionBase;
        virtual uint32_t GetType() const = 0;
    };
    /// An action on the NPCs registered under `name`.
    class ActionNpc : public Action {
    public:
        ActionNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string name_)
            : Action(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)) {}
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override { return counts.AvailableNpcs(name) != 0; }
        std::string name;
    };
    /// An action on the models registered under `name`.
    class ActionModel : public Action {
    public:
        ActionModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string name_)
            : Action(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)) {}
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            return counts.AvailableModels(name) != 0;
        }
        std::string name;
    };

    /// State: one done byte. Walks the named NPCs to its spawn point.
    class ActionMoveNpc final : public ActionNpc {
    public:
        ActionMoveNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, SpawnPlace_t place_,
                      std::string name_, float speed_, bool completeOnArrival_, uint64_t count_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), place(std::move(place_)),
              speed(speed_), completeOnArrival(completeOnArrival_), count(count_) {}
        uint32_t GetType() const override { return 1; }
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        /// Kept by a save only once the walk is done.
        bool IsFinished(std::span<const uint8_t> state) const override;
        SpawnPlace_t place;
        float speed = 0;
        bool completeOnArrival = false;
        uint64_t count = 0;
    };
    /// State: none. Places a model at its spawn point and names it.
    class ActionSpawnModel final : public Action {
    public:
        ActionSpawnModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                         SpawnPlace_t place_, std::string name_, uint64_t modelId_)
            : Action(id_, std::move(requires_), std::move(texts_)), place(std::move(place_)), name(std::move(name_)),
              modelId(modelId_) {}
        uint32_t GetType() const override { return 2; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        /// Names the model again (the saved terrain holds it); places nothing.
        void Restore(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::span<const uint8_t> state) const override;
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            ++counts.models[name];
            return true;
        }
        SpawnPlace_t place;
        std::string name;
        uint64_t modelId = 0;
    };
    /// State: none. Creates an NPC at its spawn point and names it.
    class ActionSpawnNpc final : public Action {
    public:
        ActionSpawnNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                       SpawnPlace_t place_, std::string name_, uint64_t npcFlags_, uint64_t speciesId_, uint64_t aiId_)
            : Action(id_, std::move(requires_), std::move(texts_)), place(std::move(place_)), name(std::move(name_)),
              npcFlags(npcFlags_), speciesId(speciesId_), aiId(aiId_) {}
        uint32_t GetType() const override { return 3; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            ++counts.npcs[name];
            return true;
        }
        SpawnPlace_t place;
        std::string name;
        uint64_t npcFlags = 0;
        uint64_t speciesId = 0; // checked when the NPC is spawned, not when read
        uint64_t aiId = 0;
    };
    /// "Wait" and "Cutscene". State: the start time (u64) and a done byte.
    class ActionWait final : public Action {
    public:
        ActionWait(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, uint64_t time_)
            : Action(id_, std::move(requires_), std::move(texts_)), time(time_) {}
        uint32_t GetType() const override { return 4; }
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        uint64_t time = 0;
    };
    /// State: the start time (u64) and a done byte. The named NPCs show the cast; nothing else.
    class ActionUseAbility final : public ActionNpc {
    public:
        ActionUseAbility(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                         std::string ability_, std::string name_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), ability(std::move(ability_)) {}
        uint32_t GetType() const override { return 6; }
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        std::string ability; // the ability's name, looked up when the NPC casts it
    };
    /// State: none.
    class ActionChangeNpc final : public ActionNpc {
    public:
        ActionChangeNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                        std::vector<NpcModifier> modifiers_, std::string name_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), modifiers(std::move(modifiers_)) {}
        uint32_t GetType() const override { return 7; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        /// Applies the modifiers in order. The caller holds the NPC's lock.
        void Apply(NPC_t& npc) const {
            for (const NpcModifier& modifier : modifiers)
                modifier(npc);
        }
        std::vector<NpcModifier> modifiers;
    };
    /// The player buff actions (8 apply, 10 remove); `buff` names the buff, looked up when the
    /// action runs. State of the apply kind: the start time (u64); of the remove kind: none.
    template <uint32_t Kind>
    class ActionPlayerBuff final : public Action {
    public:
        static constexpr bool kRemove = Kind == 10;
        ActionPlayerBuff(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string buff_)
            : Action(id_, std::move(requires_), std::move(texts_)), buff(std::move(buff_)) {}
        uint32_t GetType() const override { return Kind; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        void PlayerAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<Player_t>& player,
                         std::span<const uint8_t> state, ScenarioBuffUpdates_t& updates) const override;
        std::string buff;
    };
    /// The NPC buff actions (9 apply, 12 remove) on the NPCs named `name`.
    template <uint32_t Kind>
    class ActionNpcBuff final : public ActionNpc {
    public:
        static constexpr bool kRemove = Kind == 12;
        ActionNpcBuff(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string buff_,
                      std::string name_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), buff(std::move(buff_)) {}
        uint32_t GetType() const override { return Kind; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                      const std::string& name, std::span<const uint8_t> state,
                      ScenarioBuffUpdates_t& updates) const override;
        std::string buff;
    };
    using ActionApplyBuffToPlayer = ActionPlayerBuff<8>;
    using ActionRemoveBuffFromPlayer = ActionPlayerBuff<10>;
    using ActionApplyBuffToNpc = ActionNpcBuff<9>;
    using ActionRemoveBuffFromNpc = ActionNpcBuff<12>;
    /// State: none. Marks the named NPCs for permanent removal.
    class ActionDespawnNpc final : public Action {
    public:
        ActionDespawnNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string name_)
            : Action(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)) {}
        uint32_t GetType() const override { return 11; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            counts.npcs.erase(name);
            counts.further.erase(name);
            return true;
        }
        std::string name;
    };
    /// State: none. Changes the state word of every model named `name`.
    class ActionChangeModel final : public ActionModel {
    public:
        ActionChangeModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                          std::vector<ModelFlagModifier> modifiers_, std::string name_)
            : ActionModel(id_, std::move(requires_), std::move(texts_), std::move(name_)),
              modifiers(std::move(modifiers_)) {}
        uint32_t GetType() const override { return 13; }
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        /// Applies the modifiers in order to a model's flag word.
        void Apply(uint64_t& modelFlags) const {
            for (const ModelFlagModifier& modifier : modifiers)
                modifier(modelFlags);
        }
        std::vector<ModelFlagModifier> modifiers;
    };

    /// Actions the players must do. The interaction operations answer whether the interaction
    /// counts (changing `state` when it does); every kind answers false unless it says otherwise.
    /// They run under the run's stripe (the context's lock) and the caller's player and NPC locks.
    class PlayerAction : public ActionBase {
    public:
        using ActionBase::ActionBase;
        /// The model at block `position` of entity name `name` was used with `interaction`.
        virtual bool ModelInteractedWith(ScenarioActionState_t&, const VECTOR3<int64_t>& /*position*/,
                                         uint32_t /*interaction*/, const std::string& /*name*/) const {
            return false;
        }
        /// May the model be used: `abilityId` gets the interaction's ability; `alreadyUsed` is set
        /// when this model already counted.
        virtual bool CanInteractWithModel(std::span<const uint8_t>, const VECTOR3<int64_t>& /*position*/,
                                          uint32_t /*interaction*/, uint64_t& /*abilityId*/, const std::string& /*name*/,
                                          bool& /*alreadyUsed*/) const {
            return false;
        }
        /// An interaction cast on the NPC of entity name `name` completed. The caller holds the
        /// NPC's lock.
        virtual bool NpcInteractedWith(ScenarioActionState_t&, uint64_t /*questId*/, const SharedPointer<NPC_t>&,
                                       const std::string& /*name*/, const ScenarioContext_t&) const {
            return false;
        }
        /// May the player interact with the NPC: `abilityId` gets the interaction's ability.
        virtual bool CanInteractWithNpc(std::span<const uint8_t>, const NPC_t&, uint64_t& /*abilityId*/,
                                        const std::string& /*name*/) const {
            return false;
        }
    };
    /// State: u16 count, then `count` entries of 24 bytes (x, y, z of each model used).
    class PlayerActionInteractModel final : public PlayerAction {
    public:
        enum EInteraction : uint32_t { Regular = 0, StandOn = 1 };
        PlayerActionInteractModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                                  std::string name_, uint32_t interaction_, uint64_t abilityId_, uint16_t count_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)),
              interaction(interaction_), abilityId(abilityId_), count(count_) {}
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        bool ModelInteractedWith(ScenarioActionState_t& state, const VECTOR3<int64_t>& position, uint32_t interaction,
                                 const std::string& name) const override;
        bool CanInteractWithModel(std::span<const uint8_t> state, const VECTOR3<int64_t>& position,
                                  uint32_t interaction, uint64_t& abilityId, const std::string& name,
                                  bool& alreadyUsed) const override;
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            return counts.AvailableModels(name) >= count;
        }
        std::string name;
        uint32_t interaction = Regular;
        uint64_t abilityId = 0; // 0: none
        uint16_t count = 1;
    };
    /// State: u16 count, then `count` NPC ids (u64) in the order counted.
    class PlayerActionAttack final : public PlayerAction {
    public:
        PlayerActionAttack(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                           std::string name_, double health_, uint16_t count_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)), health(health_),
              count(count_) {}
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                      const std::string& name, std::span<const uint8_t> state,
                      ScenarioBuffUpdates_t& updates) const override;
        /// Each attack reserves its NPCs: two attacks on one name need them both.
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            uint64_t& reserved = counts.reserved[name];
            if (counts.AvailableNpcs(name) < reserved + count)
                return false;
            reserved += count;
            return true;
        }
        std::string name;
        double health = 0.0; // 0.0 asks for a kill
        uint16_t count = 1;
    };
    /// State: u16 count, then `count` NPC ids (u64) in the order counted.
    class PlayerActionInteractNpc final : public PlayerAction {
    public:
        PlayerActionInteractNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                                std::string name_, uint16_t count_, uint32_t attitude_, double maxHealth_,
                                std::map<uint64_t, QuestNpcChange_t> changes_, uint64_t abilityId_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)), count(count_),
              attitude(attitude_), maxHealth(maxHealth_), changes(std::move(changes_)), abilityId(abilityId_) {}
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        void NpcAdded(const SharedPointer<TerrainInstance>& instance, const SharedPointer<NPC_t>& npc,
                      const std::string& name, std::span<const uint8_t> state,
                      ScenarioBuffUpdates_t& updates) const override;
        bool NpcInteractedWith(ScenarioActionState_t& state, uint64_t questId, const SharedPointer<NPC_t>& npc,
                               const std::string& name, const ScenarioContext_t& context) const override;
        bool CanInteractWithNpc(std::span<const uint8_t> state, const NPC_t& npc, uint64_t& abilityId,
                                const std::string& name) const override;
        /// The change for an NPC of `speciesId`: its own entry, else the entry 0, else null.
        const QuestNpcChange_t* FindChange(uint64_t speciesId) const;
        bool CheckRequirements(ScenarioGenerationCounts_t& counts) const override {
            return counts.AvailableNpcs(name) >= count;
        }
        std::string name;
        uint16_t count = 1;
        uint32_t attitude = 0;  // 0 Friendly, 1 Neutral, 2 Hostile
        double maxHealth = 1.0; // the health fraction at or below which the NPC may be interacted with
        std::map<uint64_t, QuestNpcChange_t> changes; // by species id
        uint64_t abilityId = 0;
    };
    /// State: one done byte. Done once any player of the run stands in the spawn point's box.
    class PlayerActionReachLocation final : public PlayerAction {
    public:
        PlayerActionReachLocation(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                                  SpawnPlace_t place_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), place(std::move(place_)) {}
        ScenarioProgress_t GetProgress(std::span<const uint8_t> state) const override;
        ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                                  ScenarioActionState_t& state) const override;
        EStart Start(const SharedPointer<TerrainInstance>& instance, Lockable& lock,
                     std::vector<uint8_t>& state) const override;
        SpawnPlace_t place;
    };

    /// One phase: action id -> action, owned.
    using Phase_t = ScenarioPhase_t;

    uint32_t GetType() const override { return QUESTOBJECTIVE_SCENARIO; }
    /// One byte: whether the scenario was completed.
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 1; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Sets the completion byte; false when it was set already (or the byte is missing).
    bool ScenarioCompleted(const ResizeableBuffer& progress) const override;
    uint16_t GetNeededAmount() const override { return 1; }
    bool HasNamedEntity(const std::string& name) const override { return hubNames.contains(name); }
    uint64_t GetDefinitionId() const override { return questId; }

    // The spawn requests of quest generation for one hub: false when the hub's name is not one
    // of the scenario's hubs or a definition cannot be served (requests appended before stay;
    // the caller drops the output of a hub it gives up); true with nothing appended for a
    // scenario without definitions of the kind.
    bool CollectNpcSpawnRequests(const ScenarioHubSpawnGroups_t& groups, const std::string& hubName,
                                 std::mt19937_64& engine, std::vector<ScenarioSpawnRequest_t>& out) const;
    bool CollectModelSpawnRequests(const ScenarioHubSpawnGroups_t& groups, const std::string& hubName,
                                   std::mt19937_64& engine, std::vector<ScenarioSpawnRequest_t>& out) const;
    /// Copies of the NPCs other parts placed (`parts`), with positions relative to the hub's
    /// origin (`offset`: across the seam), or of the hub's spawn positions.
    bool CollectNpcCopyRequests(const VECTOR2<int64_t>& hubOrigin, const ScenarioHubSpawnGroups_t& groups,
                                const std::string& hubName, const ScenarioPartSpawnLookup_t& parts,
                                const ScenarioOffset2D_t& offset, std::vector<ScenarioSpawnRequest_t>& out) const;

    // The player events, forwarded to the started actions of the current phase of the player's
    // run of this scenario (found by the player's terrain instance, the event's generated quest
    // and this objective's index). The first action that takes the event ends the walk and its
    // changed state is reported to the run's players. The caller holds the player's (and the
    // NPC's) lock; the run's stripe is taken here, after them.
    bool NpcInteractedWith(const ResizeableBuffer&, QuestNpcEvent_t& event) const override;
    bool CanInteractWithNpc(const Network::CBuffer_t&, const SharedPointer<Player_t>& player, const QuestID_t& quest,
                            const NPC_t& npc, uint64_t& abilityId) const override;
    bool ModelInteractedWith(const ResizeableBuffer&, QuestModelUse_t& use) const override;
    bool CanInteractWithModel(const Network::CBuffer_t&, const QuestModelUse_t& use,
                              SharedPointer<const Ability>& ability, bool& alreadyUsed) const override;

    /// The forwarding itself, for a context already held (tests, the notice): false without a
    /// current phase or when no started action takes the event.
    bool ForwardNpcInteraction(const ScenarioContext_t& context, const SharedPointer<NPC_t>& npc,
                               const std::string& name) const;
    bool ForwardCanInteractWithNpc(const ScenarioContext_t& context, const NPC_t& npc, uint64_t& abilityId,
                                   const std::string& name) const;
    bool ForwardModelInteraction(const ScenarioContext_t& context, const VECTOR3<int64_t>& position,
                                 uint32_t interaction, const std::string& name) const;
    bool ForwardCanInteractWithModel(const ScenarioContext_t& context, const VECTOR3<int64_t>& position,
                                     uint32_t interaction, uint64_t& abilityId, const std::string& name,
                                     bool& alreadyUsed) const;

    std::set<std::string> hubNames; // never empty once read: "" stands for the start's hub
    QuestReuse_t start;
    std::vector<ScenarioNpcSpawnDef_t> npcSpawns;
    std::vector<ScenarioCopyDef_t> npcCopies;
    std::vector<ScenarioModelSpawnDef_t> modelSpawns;
    std::map<std::string, std::vector<ScenarioExistingModel_t>> existingModels;
    /// Every spawn point the scenario names, once each, with the index range asked for.
    std::vector<SpawnReference_t> spawnKeys;
    /// One value per spawn reference recorded, in recording order (kept for quest generation).
    std::vector<int64_t> spawnKeyCounts;
    std::vector<ScenarioPlayerSpawn_t> playerSpawns;
    /// Spawn groups the quest file never fills; kept for quest generation.
    std::vector<ScenarioNpcSpawnDef_t> generationList;
    std::vector<QuestTerrainObjectReference_t> structureRequests;
    // phases and serverScript: ScenarioObjectiveBase
    std::optional<ScenarioPlayAsCharacter_t> playAsCharacter;
    bool singlePlayer = false;
};

/// Reads the children of one scenario action element: adds each "requires" "ID" to `required`
/// and appends each "text", "modelText" and "playerText" child as a line. Never fails, never logs.
void ParseDialogueLines(const pugi::xml_node& action, std::set<uint64_t>& required,
                        std::vector<DialogueLine_t>& lines);

/// Reads one "phase" element into its action map, registering the spawn points its actions name
/// in `references`. Never fails: unknown kinds and words are passed over.
QuestObjectiveScenario::Phase_t ReadScenarioPhase(const pugi::xml_node& phase, ScenarioSpawnReferences_t& references);
