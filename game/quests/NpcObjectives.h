#pragma once
// The objective kinds about NPCs that quest generation placed for a quest: kill or confront a
// number of them, interact with a number of distinct ones through a short cast, talk to a number
// of distinct ones. The NPCs are matched by the quest entries they carry (the caller calls an
// objective only for the index an entry names); the objectives never search the world. Read-only
// after loading; the event operations run under the player's and the NPC's locks and leave
// whatever must run without them (buff packets, scripts) to the event's deferred list.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/ObjectiveNpcDescriptions.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPartReaders.h"
#include "rules/Buff.h"

/// Species id -> the per-player NPC changes; key 0 applies to every species.
using QuestNpcChanges_t = std::map<uint64_t, std::vector<QuestNpcChange_t>>;

/// The changes for `speciesId`, else those of key 0; null when neither exists.
const std::vector<QuestNpcChange_t>* FindSpeciesChanges(const QuestNpcChanges_t& changes, uint64_t speciesId);

/// The progress of the kinds that record the NPCs they counted: a u16 big-endian count n, then
/// n u64 big-endian NPC ids. A fixed part is 2 + 8 x needed bytes long; a CombinedPart grows by
/// 8 bytes per recorded NPC (later objectives' bytes move).
namespace QuestNpcIdList {
/// The count (0 when fewer than 2 bytes remain).
uint16_t Count(const Network::CBuffer_t& progress);
/// Whether `npcId` is among the recorded ids (reading stops at the end of the span).
bool Contains(const Network::CBuffer_t& progress, uint64_t npcId);
/// GetProgressSize of such a part.
uint64_t Size(const Network::CBuffer_t* progress, uint16_t needed, bool combined);
/// Writes count n + 1 and records `npcId` at 2 + 8 n (inserting 8 bytes there for a combined
/// part); the id is written only where 8 bytes fit.
void Append(const QuestObjective::ResizeableBuffer& progress, uint64_t npcId, bool combined);
} // namespace QuestNpcIdList

/// Kill or confront `neededCount` NPCs (type 9): a u16 big-endian counter.
class QuestObjectiveKillNpcsBase : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_KILL_NPCS; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 2; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// The species changes: shown as done once the objective is complete.
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;
    uint16_t GetNeededAmount() const override { return neededCount; }
    bool IsSingleCount() const override { return neededCount == 1; }
    uint8_t GetTargetMarker() const override { return neededCount == 1 ? 16 : 1; }
    bool HasNamedEntity(const std::string& name) const override;
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& candidates, const std::string& name,
                                   std::mt19937_64& engine) const override;

    uint16_t neededCount = 0;
    QuestNpcChanges_t npcChanges;
    QuestObjectiveNpcPlacement_t placement;

protected:
    /// Raises the counter by one, up to the needed count (0xFFFF for a CombinedPart).
    bool CountOne(const ResizeableBuffer& progress) const;
};

/// Kill `neededCount` NPCs.
class QuestObjectiveKillNpcs final : public QuestObjectiveKillNpcsBase {
public:
    bool NpcKilled(const ResizeableBuffer& progress, NPC_t& npc, uint16_t index) const override;
};

/// Bring `neededCount` NPCs down to `maxHealthFraction` of their health: each gives up, turns
/// friendly, gets `buff`, runs `luaFunction` and leaves after `despawnMs`.
class QuestObjectiveConfrontNpcs final : public QuestObjectiveKillNpcsBase {
public:
    bool NpcConfronted(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const override;
    /// The confront texts (on NPCs that show themselves friendly), then the species changes.
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;

    double maxHealthFraction = 0.5;
    SharedPointer<const Buff> buff;
    std::string luaFunction;
    uint32_t despawnMs = 5000;
    std::vector<QuestNpcChange_t> confrontChanges;
};

/// Kill `neededCount` NPCs spawned inside the objective's quest terrain objects (type 10).
class QuestObjectiveKillNpcsTerrainObject final : public QuestObjectiveGenerateTerrainObject {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_KILL_NPCS_TERRAIN_OBJECT; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 2; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    bool NpcKilled(const ResizeableBuffer& progress, NPC_t& npc, uint16_t index) const override;
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;
    uint16_t GetNeededAmount() const override { return neededCount; }
    bool IsSingleCount() const override { return neededCount == 1; }
    uint8_t GetTargetMarker() const override { return 255; }
    void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const override;
    std::vector<uint64_t> GetSpawnRequestObjects(uint64_t areaId) const override;

    uint16_t neededCount = 0;
    TerrainObjectNpcTable_t terrainObjectNpcs; // filled by the terrain-object callback of the kind
    std::vector<QuestTerrainObjectReference_t> terrainObjectReferences;
    QuestNpcChanges_t npcChanges;
};

/// What an interaction with an NPC asks and does; shared by the interact kinds (placed NPCs, NPCs
/// in terrain objects, NPCs of listed species).
struct QuestNpcInteraction_t {
    uint64_t itemId = 0;                    // handed out at each interaction; 0 none
    uint16_t requiredItemObjective = 0xFFFF; // a quest item of this objective must be held
    bool consumeRequiredItem = false;
    uint16_t neededCount = 0;
    double maxHealthFraction = 1.0; // at most this health; 0 or below, or above 1, means 1
    SharedPointer<const Buff> buff; // given to the NPC; an NPC that has it cannot be used
    std::string luaFunction;
    uint64_t abilityId = 0; // the cast; 0 the default cast
    bool defeatMode = false; // the NPC turns into an enemy and counts when it dies
    uint64_t defeatSpeciesId = 0;
    std::array<uint64_t, 2> defeatModelVariation{};
    std::array<uint64_t, 2> defeatModelVariationMask{};
    std::optional<uint64_t> defeatAi;
    std::optional<uint32_t> despawnMs;
    bool turnFriendly = true;
    bool forceUnique = false;

    /// The health limit in force: a limit of 0 or below (or not a number) reads as full health.
    double HealthLimit() const;
    /// The checks both the start and the completion of an interaction make; `attitude`
    /// receives the NPC's attitude toward the player (0 without one).
    bool CommonChecks(const Network::CBuffer_t& progress, bool combined, const Player_t* player, const NPC_t& npc,
                      uint32_t& attitude) const;
    /// CanInteractWithNpc: the ability first, the common checks, then the required item.
    bool CanInteract(const Network::CBuffer_t& progress, bool combined, const SharedPointer<Player_t>& player,
                     const QuestID_t& key, const NPC_t& npc, uint64_t& ability) const;
    /// NpcInteractedWith for `objective` (its flags and index).
    bool Interacted(const QuestObjective::ResizeableBuffer& progress, const QuestObjective& objective,
                    QuestNpcEvent_t& event) const;
    /// NpcKilled in defeat mode: a used-up NPC counts at its death.
    bool Killed(const QuestObjective::ResizeableBuffer& progress, bool combined, const NPC_t& npc) const;
    /// The shown progress: the tagged items held when the objective hands out items, else n.
    QuestObjectiveProgress_t Progress(const Player_t& player, const QuestID_t& key, uint64_t index,
                                      const Network::CBuffer_t& progress, QuestItemReservations_t& reserved) const;
    uint16_t MissingItems(const QuestID_t& key, uint64_t index, bool combined, uint16_t held,
                          const InventoryItem_t& stack) const;
};

/// The interact kinds over the objective base `Base`: the progress is a QuestNpcIdList, and
/// every event goes to `interaction`.
template <class Base> class QuestObjectiveInteractNpcsOf : public Base {
public:
    using ResizeableBuffer = QuestObjective::ResizeableBuffer;
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override;
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t& reserved) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    bool NpcKilled(const ResizeableBuffer& progress, NPC_t& npc, uint16_t index) const override;
    bool NpcInteractedWith(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const override;
    bool CanInteractWithNpc(const Network::CBuffer_t& progress, const SharedPointer<Player_t>& player,
                            const QuestID_t& quest, const NPC_t& npc, uint64_t& abilityId) const override;
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;
    uint16_t GetNeededAmount() const override { return interaction.neededCount; }

    QuestNpcInteraction_t interaction;
    QuestNpcChanges_t npcChanges;
};

/// Interact with `neededCount` distinct NPCs placed for the quest (type 13).
class QuestObjectiveInteractNpcs : public QuestObjectiveInteractNpcsOf<QuestObjective> {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_INTERACT_NPCS; }
    uint8_t GetTargetMarker() const override { return interaction.neededCount == 1 ? 16 : 1; }
    /// A friendly target is marked as one to talk to, whatever the count.
    uint8_t GetNpcTargetMarker(uint64_t npcFlags) const override;
    bool HasNamedEntity(const std::string& name) const override;
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& candidates, const std::string& name,
                                   std::mt19937_64& engine) const override;

    QuestObjectiveNpcPlacement_t placement;
};

/// QuestObjectiveInteractNpcs for NPCs spawned inside the objective's quest terrain objects
/// (type 14).
class QuestObjectiveInteractNpcsTerrainObject final
    : public QuestObjectiveInteractNpcsOf<QuestObjectiveGenerateTerrainObject> {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_INTERACT_NPCS_TERRAIN_OBJECT; }
    uint8_t GetTargetMarker() const override { return 255; }
    void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const override;
    std::vector<uint64_t> GetSpawnRequestObjects(uint64_t areaId) const override;

    TerrainObjectNpcTable_t terrainObjectNpcs; // filled by the terrain-object callback of the kind
    std::vector<QuestTerrainObjectReference_t> terrainObjectReferences;
};

/// Talk to `neededCount` distinct NPCs placed for the quest (type 17): no cast, no condition.
class QuestObjectiveTalkToNpcs : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_TALK_TO_NPCS; }
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override;
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    bool NpcTalkedTo(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const override;
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;
    uint16_t GetNeededAmount() const override { return neededCount; }
    uint8_t GetTargetMarker() const override { return 4; }
    bool HasNamedEntity(const std::string& name) const override;
    /// As the other NPC kinds, except that an NPC without a species takes the spawn point's
    /// own species, with its variation names laid onto that species' slots.
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& candidates, const std::string& name,
                                   std::mt19937_64& engine) const override;

    uint16_t neededCount = 0;
    std::string luaFunction;
    QuestNpcChanges_t npcChanges;
    QuestObjectiveNpcPlacement_t placement;
};

/// QuestObjectiveTalkToNpcs for NPCs spawned inside the objective's quest terrain objects
/// (type 18).
class QuestObjectiveTalkToNpcsTerrainObject final : public QuestObjectiveGenerateTerrainObject {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_TALK_TO_NPCS_TERRAIN_OBJECT; }
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override;
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    bool NpcTalkedTo(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const override;
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;
    uint16_t GetNeededAmount() const override { return neededCount; }
    uint8_t GetTargetMarker() const override { return 255; }
    void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const override;
    std::vector<uint64_t> GetSpawnRequestObjects(uint64_t areaId) const override;

    uint16_t neededCount = 0;
    std::string luaFunction;
    TerrainObjectNpcTable_t terrainObjectNpcs; // filled by the terrain-object callback of the kind
    std::vector<QuestTerrainObjectReference_t> terrainObjectReferences;
    QuestNpcChanges_t npcChanges;
};

/// Queues the call of an objective's script `reference` ("plugin::function", or a function of
/// the quest's own plugin: the quest id with its low 32 bits cleared), to run from
/// `event.deferred` once the caller's locks are released. Its arguments: the player, the NPC,
/// the quest key (quest id, then source id), the event's characters (`withCharacters`, else an
/// empty list) and the objective's new `count`. The plugin is looked up only among the calling
/// thread's loaded plugins, and only a global that is a function runs.
void QueueObjectiveScript(const std::string& reference, uint64_t questId, const QuestNpcEvent_t& event, uint16_t count,
                          bool withCharacters);

