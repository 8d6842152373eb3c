#pragma once
// The scenario objective (kind 19): the NPCs and models a scenario places at the spawn points of
// its terrain instance, the players' spawn places, the character the players may play as, and
// its phases, each an ordered map from action id to the action that the server runs or the
// players must do.
//
// Built by the quest parser on the start-up thread (ScenarioReader.cpp), read-only afterwards:
// any thread may read it without a lock. The objective owns its actions. The run of a scenario
// (its start, tick, restore and the actions' state bytes) lives in the terrain instance and is
// not built yet: until then the objective only reports its one progress byte.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formulas/ModelVariationSlot.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPartReaders.h"
#include "game/quests/ScenarioModifiers.h"
#include "game/quests/ScenarioSpawnReferences.h"

/// Who speaks a dialogue line: the element it was read from.
enum class EDialogueSpeaker : uint32_t { Npc = 0, Model = 1, Player = 2 };
/// The chat style of a dialogue line.
enum class EDialogueStyle : uint32_t { Say = 0, Yell = 1, Whisper = 2 };

/// One line said when a scenario action starts.
struct DialogueLine_t {
    std::string Name; // the entity name of the speaker
    std::string Text; // the element's first text node
    uint64_t Index = 0;
    uint32_t Delay = 0; // milliseconds after the start
    EDialogueSpeaker Speaker = EDialogueSpeaker::Npc;
    EDialogueStyle Style = EDialogueStyle::Say;
};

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
    static constexpr uint16_t kSpawnGroup = 1;
    uint16_t kind = kSpawnGroup;
    std::string name;
    uint64_t npcFlags = 0; // NPC groups: the quest NPC flag word (attitude in bits 0-1)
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

class QuestObjectiveScenario final : public QuestObjective {
public:
    /// What every action carries: its id, the actions of its phase it waits for, its lines.
    class ActionBase {
    public:
        ActionBase(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_)
            : id(id_), required(std::move(requires_)), texts(std::move(texts_)) {}
        virtual ~ActionBase() = default;

        uint64_t id = 0;
        std::set<uint64_t> required;
        std::vector<DialogueLine_t> texts;
    };

    /// The spawn point an action names: the key of the spawn reference table and the index.
    struct SpawnPlace_t {
        uint32_t kind = kSpawnByName;
        uint64_t index = 0;
        uint64_t object = 0;
        std::string name;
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
        std::string name;
    };
    /// An action on the models registered under `name`.
    class ActionModel : public Action {
    public:
        ActionModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string name_)
            : Action(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)) {}
        std::string name;
    };

    class ActionMoveNpc final : public ActionNpc {
    public:
        ActionMoveNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, SpawnPlace_t place_,
                      std::string name_, float speed_, bool completeOnArrival_, uint64_t count_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), place(std::move(place_)),
              speed(speed_), completeOnArrival(completeOnArrival_), count(count_) {}
        uint32_t GetType() const override { return 1; }
        SpawnPlace_t place;
        float speed = 0;
        bool completeOnArrival = false;
        uint64_t count = 0;
    };
    class ActionSpawnModel final : public Action {
    public:
        ActionSpawnModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                         SpawnPlace_t place_, std::string name_, uint64_t modelId_)
            : Action(id_, std::move(requires_), std::move(texts_)), place(std::move(place_)), name(std::move(name_)),
              modelId(modelId_) {}
        uint32_t GetType() const override { return 2; }
        SpawnPlace_t place;
        std::string name;
        uint64_t modelId = 0;
    };
    class ActionSpawnNpc final : public Action {
    public:
        ActionSpawnNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                       SpawnPlace_t place_, std::string name_, uint64_t npcFlags_, uint64_t speciesId_, uint64_t aiId_)
            : Action(id_, std::move(requires_), std::move(texts_)), place(std::move(place_)), name(std::move(name_)),
              npcFlags(npcFlags_), speciesId(speciesId_), aiId(aiId_) {}
        uint32_t GetType() const override { return 3; }
        SpawnPlace_t place;
        std::string name;
        uint64_t npcFlags = 0;
        uint64_t speciesId = 0; // checked when the NPC is spawned, not when read
        uint64_t aiId = 0;
    };
    /// "Wait" and "Cutscene".
    class ActionWait final : public Action {
    public:
        ActionWait(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, uint64_t time_)
            : Action(id_, std::move(requires_), std::move(texts_)), time(time_) {}
        uint32_t GetType() const override { return 4; }
        uint64_t time = 0;
    };
    class ActionUseAbility final : public ActionNpc {
    public:
        ActionUseAbility(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                         std::string ability_, std::string name_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), ability(std::move(ability_)) {}
        uint32_t GetType() const override { return 6; }
        std::string ability; // the ability's name, looked up when the NPC casts it
    };
    class ActionChangeNpc final : public ActionNpc {
    public:
        ActionChangeNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                        std::vector<NpcModifier> modifiers_, std::string name_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), modifiers(std::move(modifiers_)) {}
        uint32_t GetType() const override { return 7; }
        /// Applies the modifiers in order. The caller holds the NPC's lock.
        void Apply(NPC_t& npc) const {
            for (const NpcModifier& modifier : modifiers)
                modifier(npc);
        }
        std::vector<NpcModifier> modifiers;
    };
    /// The buff actions; `buff` names the buff, looked up when the action runs.
    template <uint32_t Kind>
    class ActionPlayerBuff final : public Action {
    public:
        ActionPlayerBuff(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string buff_)
            : Action(id_, std::move(requires_), std::move(texts_)), buff(std::move(buff_)) {}
        uint32_t GetType() const override { return Kind; }
        std::string buff;
    };
    template <uint32_t Kind>
    class ActionNpcBuff final : public ActionNpc {
    public:
        ActionNpcBuff(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string buff_,
                      std::string name_)
            : ActionNpc(id_, std::move(requires_), std::move(texts_), std::move(name_)), buff(std::move(buff_)) {}
        uint32_t GetType() const override { return Kind; }
        std::string buff;
    };
    using ActionApplyBuffToPlayer = ActionPlayerBuff<8>;
    using ActionRemoveBuffFromPlayer = ActionPlayerBuff<10>;
    using ActionApplyBuffToNpc = ActionNpcBuff<9>;
    using ActionRemoveBuffFromNpc = ActionNpcBuff<12>;
    class ActionDespawnNpc final : public Action {
    public:
        ActionDespawnNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_, std::string name_)
            : Action(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)) {}
        uint32_t GetType() const override { return 11; }
        std::string name;
    };
    class ActionChangeModel final : public ActionModel {
    public:
        ActionChangeModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                          std::vector<ModelFlagModifier> modifiers_, std::string name_)
            : ActionModel(id_, std::move(requires_), std::move(texts_), std::move(name_)),
              modifiers(std::move(modifiers_)) {}
        uint32_t GetType() const override { return 13; }
        /// Applies the modifiers in order to a model's flag word.
        void Apply(uint64_t& modelFlags) const {
            for (const ModelFlagModifier& modifier : modifiers)
                modifier(modelFlags);
        }
        std::vector<ModelFlagModifier> modifiers;
    };

    /// Actions the players must do.
    class PlayerAction : public ActionBase {
    public:
        using ActionBase::ActionBase;
    };
    class PlayerActionInteractModel final : public PlayerAction {
    public:
        enum EInteraction : uint32_t { Regular = 0, StandOn = 1 };
        PlayerActionInteractModel(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                                  std::string name_, uint32_t interaction_, uint64_t abilityId_, uint16_t count_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)),
              interaction(interaction_), abilityId(abilityId_), count(count_) {}
        std::string name;
        uint32_t interaction = Regular;
        uint64_t abilityId = 0; // 0: none
        uint16_t count = 1;
    };
    class PlayerActionAttack final : public PlayerAction {
    public:
        PlayerActionAttack(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                           std::string name_, double health_, uint16_t count_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)), health(health_),
              count(count_) {}
        std::string name;
        double health = 0.0;
        uint16_t count = 1;
    };
    class PlayerActionInteractNpc final : public PlayerAction {
    public:
        PlayerActionInteractNpc(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                                std::string name_, uint16_t count_, uint32_t attitude_, double maxHealth_,
                                std::map<uint64_t, QuestNpcChange_t> changes_, uint64_t abilityId_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), name(std::move(name_)), count(count_),
              attitude(attitude_), maxHealth(maxHealth_), changes(std::move(changes_)), abilityId(abilityId_) {}
        std::string name;
        uint16_t count = 1;
        uint32_t attitude = 0;  // 0 Friendly, 1 Neutral, 2 Hostile
        double maxHealth = 1.0; // the health fraction at or below which the NPC may be interacted with
        std::map<uint64_t, QuestNpcChange_t> changes; // by species id
        uint64_t abilityId = 0;
    };
    class PlayerActionReachLocation final : public PlayerAction {
    public:
        PlayerActionReachLocation(uint64_t id_, std::set<uint64_t> requires_, std::vector<DialogueLine_t> texts_,
                                  SpawnPlace_t place_)
            : PlayerAction(id_, std::move(requires_), std::move(texts_)), place(std::move(place_)) {}
        SpawnPlace_t place;
    };

    /// One phase: action id -> action, owned.
    using Phase_t = std::map<uint64_t, std::unique_ptr<ActionBase>>;

    uint32_t GetType() const override { return QUESTOBJECTIVE_SCENARIO; }
    /// One byte: whether the scenario was completed.
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 1; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;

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
    std::vector<Phase_t> phases;
    std::string serverScript; // "plugin::function", resolved among the loaded plugins at run time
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
