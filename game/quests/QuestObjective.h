#pragma once
// The objective part of a quest definition: the abstract base every objective kind derives
// from, its type codes and flag word, and the progress bytes it reads and writes.
//
// Objectives are built by the quest parser on the start-up thread and are read-only
// afterwards: any thread may call them without a lock. Per-player state never lives in an
// objective; it lives in the accepted quest's progress bytes, which the caller guards with the
// player's lock and hands to every operation.
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "game/quests/QuestDistance.h"
#include "game/quests/QuestHubPick.h"
#include "game/quests/QuestSpawnRequest.h"
#include "items/InventoryPosition.h"
#include "quests/PlayerQuestState.h"

class Ability;
class CharacterBase;
class Character_t;
class GeneratedQuest;
class NPC_t;
class Player_t;
class Quest;
class Terrain;
struct InventoryItem_t;
struct QuestModelUse_t;
struct QuestNpcChange_t;
struct QuestVisitedObject_t;
struct QuestProgressView_t;

/// The objective flag word; the parser sets it, the runtime only reads it.
enum EObjectiveFlag : uint64_t {
    ObjectiveOptional = 0x1,
    ObjectivePhaseTransition = 0x2,
    ObjectiveExistsInPastPhases = 0x4,
    ObjectiveExistsInFuturePhases = 0x8,
    ObjectiveCombinedPart = 0x10,
    ObjectiveAllBranches = 0x20,
    ObjectiveEntity = 0x40,
    ObjectiveProgressWithoutAccepting = 0x80,
    ObjectiveProgressWhileInArea = 0x100,
};
/// Bits 32-63 of the flag word: the delay of the phase transition.
inline constexpr unsigned kObjectivePhaseTransitionDelayShift = 32;

/// Objective type codes (`QuestObjective::GetType`); 1 and 27 are unused.
enum EQuestObjectiveType : uint32_t {
    QUESTOBJECTIVE_COLLECT_ITEM = 0, // also the have-item kind
    QUESTOBJECTIVE_CRAFT_ITEM = 2,
    QUESTOBJECTIVE_PROFESSION_SKILL = 3,
    QUESTOBJECTIVE_COLLECT_ITEM_FROM_START = 4,
    QUESTOBJECTIVE_COLLECT_ITEM_DROP = 5,
    QUESTOBJECTIVE_COLLECT_ITEM_DROP_TERRAIN_OBJECT = 6,
    QUESTOBJECTIVE_COLLECT_ITEM_MODEL = 7,
    QUESTOBJECTIVE_COLLECT_ITEM_MODEL_TERRAIN_OBJECT = 8,
    QUESTOBJECTIVE_KILL_NPCS = 9,
    QUESTOBJECTIVE_KILL_NPCS_TERRAIN_OBJECT = 10,
    QUESTOBJECTIVE_VISIT_PLANET = 11,
    QUESTOBJECTIVE_VISIT_SPACE_STATION = 12,
    QUESTOBJECTIVE_INTERACT_NPCS = 13,
    QUESTOBJECTIVE_INTERACT_NPCS_TERRAIN_OBJECT = 14,
    QUESTOBJECTIVE_INTERACT_MODEL = 15,
    QUESTOBJECTIVE_INTERACT_MODEL_TERRAIN_OBJECT = 16,
    QUESTOBJECTIVE_TALK_TO_NPCS = 17,
    QUESTOBJECTIVE_TALK_TO_NPCS_TERRAIN_OBJECT = 18,
    QUESTOBJECTIVE_SCENARIO = 19,
    QUESTOBJECTIVE_DUNGEON_ENCOUNTER = 20,
    QUESTOBJECTIVE_DUNGEON_ENCOUNTER_LOOT = 21,
    QUESTOBJECTIVE_PHASING_TRANSITION = 22,
    QUESTOBJECTIVE_EVENT = 23,
    QUESTOBJECTIVE_KILL_SPECIES = 24,
    QUESTOBJECTIVE_INTERACT_SPECIES = 25,
    QUESTOBJECTIVE_REACH_LOCATION = 26,
    QUESTOBJECTIVE_USE_ITEM = 28,
    QUESTOBJECTIVE_COMBINED = 29,
};

/// Answers of `QuestObjective::ItemUsed`.
enum EQuestItemUse : int32_t {
    QuestItemUseCompleted = 0, // the objective is complete now
    QuestItemUseNotHere = 1,   // the use does not count here
    QuestItemUseCastFirst = 2, // the returned ability is cast first; the use counts when it completes
    QuestItemUseNothing = 3,   // the item means nothing to the objective
};

/// (done, needed) of one objective.
using QuestObjectiveProgress_t = std::pair<uint16_t, uint16_t>;
/// Inventory position -> objective index -> items of the stack one evaluation counted for it,
/// so that no stack counts for two objectives of one quest.
using QuestItemReservations_t = std::map<InventoryPosition_t, std::map<uint64_t, uint16_t>>;

/// What one NPC event (a hit, a death, an interaction, a talk) hands every objective it reaches.
/// The flag and the lists are shared by those objectives: the once-only effects on the NPC
/// happen at the first, and `deferred` runs after the caller released its locks.
struct QuestNpcEvent_t {
    SharedPointer<Player_t> player; // empty: no player (the NPC counts as friendly to nobody)
    SharedPointer<NPC_t> npc;
    QuestID_t key;
    std::vector<SharedPointer<CharacterBase>> characters; // of the event, handed to scripts
    std::set<InventoryPosition_t>* slots = nullptr;       // changed slots (a taken quest item)
    std::map<InventoryPosition_t, InventoryItem_t>* items = nullptr;
    std::vector<std::function<void()>>* deferred = nullptr;
    bool npcHandled = false;
};

class QuestObjective {
public:
    /// Flag bits the registry reads (the same as EObjectiveFlag).
    static constexpr uint64_t kPhaseTransition = ObjectivePhaseTransition;
    static constexpr uint64_t kProgressWhileInArea = ObjectiveProgressWhileInArea;
    /// The NPCs the NPC-placing kinds describe for quest generation (ObjectiveNpcDescriptions.h).
    struct WorldNpcDesc_t;
    struct HubNpcDesc_t;

    /// The progress bytes of one objective of an accepted quest: the quest's whole byte vector
    /// and where this objective's bytes begin. Kinds whose progress is a list insert bytes
    /// inside their own part, so offsets are recomputed from the sizes, never stored.
    struct ResizeableBuffer {
        uint64_t offset = 0;
        std::vector<uint8_t>* bytes = nullptr;

        /// The bytes from `offset` to the end of the vector (empty when offset is past it).
        Network::CBuffer_t Readable() const;
        /// The same span, writable.
        Network::Buffer_t Writable() const;
    };

    virtual ~QuestObjective() = default;
    /// The kind's type code (EQuestObjectiveType).
    virtual uint32_t GetType() const = 0;
    /// Bytes of progress this objective uses in `progress` (the span that begins at its own
    /// offset); given none, the size before any progress.
    virtual uint64_t GetProgressSize(const Network::CBuffer_t* progress) const = 0;
    /// (done, needed) for the player. `earlier` holds the results of the objectives evaluated
    /// before this one; `reserved` the items the evaluation has counted so far. Under the
    /// player's lock.
    virtual QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest,
                                                 const Network::CBuffer_t& progress,
                                                 const std::vector<QuestObjectiveProgress_t>& earlier,
                                                 QuestItemReservations_t& reserved) const = 0;
    /// How many more of `stack`'s item the objective takes, given `held` of them.
    virtual uint16_t GetMissingItemCount(const QuestID_t&, uint16_t /*held*/, const InventoryItem_t&) const { return 0; }
    /// Writes the initial progress bytes when the quest is accepted (GetProgressSize(nullptr) of them).
    virtual void InitializeProgress(Network::Buffer_t& progress) const = 0;

    // Event operations: each answers whether it changed the progress bytes.
    /// The NPC died (the caller matched the NPC's quest entry to this objective's index).
    virtual bool NpcKilled(const ResizeableBuffer&, NPC_t&, uint16_t /*index*/) const { return false; }
    /// The NPC was hit (or died and NpcKilled did not count it): whether it gave up here.
    virtual bool NpcConfronted(const ResizeableBuffer&, QuestNpcEvent_t&) const { return false; }
    /// A completed interaction cast on the NPC counts for the objective.
    virtual bool NpcInteractedWith(const ResizeableBuffer&, QuestNpcEvent_t&) const { return false; }
    /// Applies the objective's NPC changes for one NPC and player (ApplyNpcChanges); the
    /// caller holds both locks. `questCompleted`: the accepted quest is in the completed state.
    virtual void UpdateNpcChanges(const Network::CBuffer_t&, const QuestProgressView_t&, bool /*questCompleted*/,
                                  const SharedPointer<Player_t>&, const SharedPointer<NPC_t>&, bool /*remove*/,
                                  bool /*sendText*/) const {}
    /// The player reached a planet or station (game/quests/VisitObjectives.h).
    virtual bool SpaceObjectVisited(const ResizeableBuffer&, const QuestVisitedObject_t&) const { return false; }
    /// Whether the player may start an interaction cast on the NPC for this objective;
    /// `abilityId` receives the cast's ability whatever the answer (0: the default cast).
    virtual bool CanInteractWithNpc(const Network::CBuffer_t&, const SharedPointer<Player_t>&, const QuestID_t&,
                                    const NPC_t&, uint64_t& abilityId) const {
        abilityId = 0;
        return false;
    }
    /// The player completed an interaction with a placed model (game/quests/ModelObjectives.h):
    /// `use` carries the model, the caller's change record and the handled flag that keeps the
    /// once-only effects at the first objective that takes it.
    virtual bool ModelInteractedWith(const ResizeableBuffer&, QuestModelUse_t& /*use*/) const { return false; }
    /// May the player start an interaction with the model for this objective. `ability`
    /// receives the interaction's ability (also on a refusal); `alreadyUsed` is set when the
    /// player has used this model for the objective before.
    virtual bool CanInteractWithModel(const Network::CBuffer_t&, const QuestModelUse_t& /*use*/,
                                      SharedPointer<const Ability>& /*ability*/, bool& /*alreadyUsed*/) const {
        return false;
    }
    /// The player moved on `terrain` to `position` (the reach-location kinds).
    virtual bool PositionReached(const ResizeableBuffer&, const Terrain&, const VECTOR3<double>& /*position*/,
                                 const GeneratedQuest*) const {
        return false;
    }
    /// The player talked to the NPC (no cast).
    virtual bool NpcTalkedTo(const ResizeableBuffer&, QuestNpcEvent_t&) const { return false; }
    /// The player crafted `amount` of `itemId`.
    virtual bool ItemCrafted(const ResizeableBuffer&, uint64_t /*itemId*/, uint16_t /*amount*/) const { return false; }
    /// Whether the items the objective counted are taken when the quest is completed.
    virtual bool TakesItemsOnCompletion() const { return true; }
    virtual bool ScenarioCompleted(const ResizeableBuffer&) const { return false; }
    virtual bool EncounterDefeated(const ResizeableBuffer&, const std::string& /*name*/) const { return false; }
    /// The loot of the encounter `name` is made for the player; `current` is the objective's
    /// (done, needed). A quest item the objective hands out is appended to `items`.
    virtual bool EncounterLootReceived(const ResizeableBuffer&, const std::string& /*name*/, const QuestID_t&,
                                       QuestObjectiveProgress_t /*current*/,
                                       std::vector<InventoryItem_t>& /*items*/) const {
        return false;
    }
    /// A named game event: `key` tells occurrences apart (the same key counts once), `amount`
    /// (when not 0) counts in place of a key.
    virtual bool EventTriggered(const ResizeableBuffer&, const std::string& /*name*/, std::string_view /*key*/,
                                double /*value*/, const std::string& /*text*/, uint64_t /*amount*/) const {
        return false;
    }
    /// A character of some species died; kills of listed species count once per death and player.
    virtual bool SpeciesKilled(const ResizeableBuffer&, const Character_t&) const { return false; }
    /// A completed interaction cast on an NPC of some species counts for the objective.
    virtual bool SpeciesInteractedWith(const ResizeableBuffer&, QuestNpcEvent_t&) const { return false; }
    /// CanInteractWithNpc for an NPC that carries no quest entries, matched by its species.
    virtual bool CanInteractWithSpecies(const Network::CBuffer_t&, const SharedPointer<Player_t>&, const QuestID_t&,
                                        const NPC_t&, uint64_t& abilityId) const {
        abilityId = 0;
        return false;
    }
    /// The player used the objective's interaction item: EQuestItemUse. `ability` (may be
    /// null: no cast wanted) receives the ability to cast first; `consume` whether the used
    /// item is taken.
    virtual int32_t ItemUsed(const ResizeableBuffer&, Terrain*, Player_t&, const GeneratedQuest*,
                             SharedPointer<const Ability>* /*ability*/, bool& /*consume*/) const {
        return QuestItemUseNothing;
    }
    virtual bool HasNamedEntity(const std::string& /*name*/) const { return false; }
    /// Adds the ids of the quests this part refers to.
    virtual void GetReferencedQuests(std::set<uint64_t>&) const {}
    /// The weighted spawn candidates the objective takes among one hub's spawn points for the
    /// hub name `name` (quest generation); the empty pick by default and for a name it lacks.
    virtual QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& /*candidates*/, const std::string& /*name*/,
                                           std::mt19937_64& /*engine*/) const {
        return {};
    }
    virtual uint16_t GetNeededAmount() const { return 0; }
    virtual bool IsSingleCount() const { return true; }
    virtual uint8_t GetTargetMarker() const { return 0; }
    uint8_t GetTargetMarkerAlt() const { return GetTargetMarker(); }
    /// The marker of a target NPC with flag word `npcFlags` (quest generation passes the flag
    /// word of the NPC description it places); GetTargetMarker for the kinds whose marker does
    /// not depend on the NPC.
    virtual uint8_t GetNpcTargetMarker(uint64_t /*npcFlags*/) const { return GetTargetMarker(); }
    uint8_t GetNpcTargetMarkerAlt(uint64_t npcFlags) const { return GetNpcTargetMarker(npcFlags); }
    /// Whether the objective must be placed into terrain by quest generation.
    virtual bool RequiresGeneration() const { return true; }

    /// Whether the objective may progress now (branches, alternatives, previous objectives).
    /// Fails closed for an index beyond the view and without branches, open when the quest
    /// is gone. `questIsActive`: the accepted quest is in an active state.
    bool IsActive(const QuestProgressView_t& view, bool questIsActive) const;
    /// GetProgress when `force` is set or the objective is active, else (0, 1).
    QuestObjectiveProgress_t GetProgressAt(const QuestProgressView_t& view, const Player_t& player,
                                           const QuestID_t& quest, const Network::CBuffer_t& progress,
                                           const std::vector<QuestObjectiveProgress_t>& earlier,
                                           QuestItemReservations_t& reserved, bool force) const;
    /// The shared body of UpdateNpcChanges: chooses the last change of `changes` whose
    /// Condition holds (one without a Condition only when `npcCounts`) and records it on the
    /// NPC for the player under "Q<quest>O<index>"; with none chosen and `removeWhenNone`,
    /// removes what an earlier change left. With `sendText` (a live event, not an NPC being
    /// described), the player is told of the change at once and hears one of its texts. The
    /// caller holds the player's and the NPC's locks.
    void ApplyNpcChanges(const QuestProgressView_t& view, bool completed, bool npcCounts,
                         const std::vector<QuestNpcChange_t>& changes, const SharedPointer<Player_t>& player,
                         const SharedPointer<NPC_t>& npc, bool removeWhenNone, bool sendText) const;
    /// The key of this objective's NPC changes for `quest`: "Q<quest id>O<index>".
    std::string ChangeKey(const QuestID_t& quest) const;

    uint64_t questId = 0;
    uint64_t index = 0;
    /// Per decision branch: completed mandatory objectives before this one that it needs.
    std::map<uint16_t, uint64_t> requiredPreviousObjectives;
    /// Never empty once loaded.
    std::set<uint16_t> decisionBranches;
    WeakPointer<const Quest> quest;
    QuestDistanceRequirements_t distances;
    uint64_t flags = 0;
};

/// The objective's phase transition as its flag word carries it: whether it has one (bit 0x2),
/// and its delay (bits 32-47). Quest generation files the positions of an objective with one in
/// its hub's registry.
inline std::pair<bool, uint16_t> DecodeFlagWord(const QuestObjective& objective) {
    return {(objective.flags & ObjectivePhaseTransition) != 0,
            uint16_t(objective.flags >> kObjectivePhaseTransitionDelayShift)};
}

/// The quest terrain objects a part is generated into: area id -> terrain object id -> its
/// spawn groups.
using QuestTerrainObjects_t = std::map<uint64_t, std::map<uint64_t, std::vector<uint64_t>>>;

/// Base of the objective kinds generated into a quest terrain object.
class QuestObjectiveGenerateTerrainObject : public QuestObjective {
public:
    /// One request per terrain object named under `areaId`, in ascending terrain object id.
    std::vector<QuestSpawnRequest_t> GetSpawnRequests(uint64_t areaId) const;
    /// Appends the request for one terrain object: needed n, maximum n + n/2; nothing for an
    /// area or terrain object the kind's table lacks.
    virtual void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const;
    /// The terrain object ids the kind's table holds under `areaId`, ascending.
    virtual std::vector<uint64_t> GetSpawnRequestObjects(uint64_t areaId) const;

    QuestTerrainObjects_t terrainObjects;
};

/// Whether the player holds an item tagged for objective `objectiveIndex` of `quest`
/// (0xFFFF ties none: true); with `remove`, takes every such stack, recording the slots and
/// the originals for the caller's change record. Under the player's lock.
bool CheckHasItemFromObjectiveIndex(const SharedPointer<Player_t>& player, std::set<InventoryPosition_t>& slots,
                                    std::map<InventoryPosition_t, InventoryItem_t>& items, const QuestID_t& quest,
                                    uint16_t objectiveIndex, bool remove);
/// The same without removal.
bool HasItemFromObjectiveIndex(const SharedPointer<Player_t>& player, const QuestID_t& quest, uint16_t objectiveIndex);
