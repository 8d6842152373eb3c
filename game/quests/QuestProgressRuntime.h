#pragma once
// The quest runtime's answers to what the lower layers ask of a player's quest progress: how
// many quest items a player may still take, which NPCs a player still needs, what NPCs read
// of the quest definitions and of the player's quests, and the progress a player's movement
// gives. InstallQuests installs it. Safe for concurrent use: it keeps no state but a cache of
// what NPCs read of the definitions (under its own lock); every call that names a player comes
// with that player's lock held.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "physics/BlockShapes.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/npcs/QuestInteractionRuntime.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "world/players/PlayerQuestEvents.h"
#include "world/players/QuestEncounterHost.h"
#include "world/players/QuestItemLimits.h"
#include "world/players/QuestItemUseHost.h"
#include "world/players/QuestModelInteractionHost.h"
#include "world/players/QuestMovementRuntime.h"

class QuestProgressRuntime final : public QuestItemLimits,
                                   public NpcQuestNeedHost,
                                   public NpcKillObjectiveHost,
                                   public NpcQuestDefinitionHost,
                                   public NpcQuestProgressHost,
                                   public QuestMovementRuntime,
                                   public PlayerQuestEventHost,
                                   public QuestItemUseHost,
                                   public QuestInteractionRuntime,
                                   public NpcKillCreditHost,
                                   public QuestEncounterHost,
                                   public QuestModelInteractionHost,
                                   public Physics::QuestModelViewHost {
public:
    using ActionParts = QuestMovementRuntime::ActionParts;
    using DeferredActions = QuestMovementRuntime::DeferredActions;

    // --- NPC quest interactions (NpcObjectiveRuntime.cpp) ---
    std::optional<OpenQuest_t> FindOpenQuest(const Player_t& player, const QuestID_t& key) override;
    bool IsObjectiveActive(const Player_t& player, const QuestID_t& key, uint16_t objective, bool fullCheck) override;
    std::optional<uint64_t> CanInteractWithNpc(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc,
                                               const std::string& text, uint64_t instanceId) override;
    bool TalkTo(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc, const std::string& text,
                uint64_t instanceId, ActionParts& actions, DeferredActions& deferred) override;
    std::optional<Interaction_t> FindSpeciesInteraction(Player_t& player, const QuestID_t& key, uint16_t objective,
                                                        NPC_t& npc, ActionParts& actions) override;
    uint64_t GetHandOutItem(const Player_t& player, const QuestID_t& key, uint16_t objective, bool species) override;
    Advance_t Interacted(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc, const std::string* text,
                         uint64_t instanceId, ActionParts& actions, DeferredActions& deferred) override;
    void CollectNpcTexts(Player_t& player, const QuestID_t& key, uint16_t objective, NPC_t& npc) override;

    // --- the credit for a defeated or hit NPC (NpcObjectiveRuntime.cpp) ---
    /// The NPC objectives its quest entries name (kill, else confront) and the first species
    /// objective that takes the death, for every credited player.
    void NpcKilled(const SharedPointer<NPC_t>& npc, const Players_t& players, XOrShift_RNG_64& rng) override;
    /// The confront objectives its quest entries name, for every credited player.
    void NpcHit(const SharedPointer<NPC_t>& npc, const Players_t& players) override;

    // --- the quest items a player uses ---
    std::optional<std::vector<uint16_t>> QuestItemObjectives(uint64_t generatedId, uint64_t itemId) override;
    Answer_t ItemUsed(Player_t& player, const QuestID_t& key, uint16_t objective, const SharedPointer<Terrain>& terrain,
                      bool askAbility) override;

    // --- what the quests hear of a player ---
    void ItemCrafted(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t count,
                     std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) override;
    void MarkCompletedQuests(Player_t& player) override;
    void NamedEvent(const SharedPointer<Player_t>& player, const std::string& name, std::string_view key,
                    std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) override;
    void SpaceObjectVisited(Player_t& player, const SpaceLocationKey& location, int32_t kind, uint64_t typeId,
                            std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) override;

    // --- the encounters of terrain instances ---
    bool EncounterDefeated(Player_t& player, const std::string& name, AtomicPlayerActionParts& parts) override;
    void EncounterLootReceived(Player_t& player, const std::string& encounterKey, InventoryItem_t& stack,
                               AtomicPlayerActionParts& parts) override;

    // --- a player's use of a placed quest model ---
    std::optional<uint64_t> FindModelInteraction(Player_t& player, const Terrain& terrain,
                                                 const TerrainRecords::ModelInfo_t& model, uint64_t instanceId) override;
    uint8_t QuestModelInteraction(Player_t& player, const SpaceLocationKey& location,
                                  const TerrainRecords::ModelInfo_t& model, TIME now, bool record) override;
    void CompleteModelInteraction(Player_t& player, const SharedPointer<Terrain>& terrain,
                                  const TerrainRecords::ModelInfo_t& model, uint64_t instanceId,
                                  std::set<InventoryPosition_t>& changed) override;
    /// Whether the player sees the quest view (state 2) of a quest model: one of the objectives
    /// its quest map names is open for the player and would take the model now.
    bool SeesQuestView(const Player_t& player, const Terrain& terrain, const TerrainRecords::ModelInfo_t& model,
                       const TerrainRecords::QuestInfo_t& quests, TIME time, bool flag) const override;

    // --- the inventory's quest items ---
    std::pair<uint16_t, bool> GetNumQuestItemsToBeStored(const Player_t& player, uint64_t questId, uint64_t sourceId,
                                                         std::optional<uint16_t> objective,
                                                         const InventoryItem_t& stack) override;

    // --- what an NPC corpse asks before it respawns ---
    bool IsSingleKillObjective(uint64_t generatedId, uint16_t objective) override;
    bool NeedsObjective(Player_t& player, uint64_t generatedId, uint16_t objective) override;
    bool HasActiveQuest(Player_t& player, uint64_t generatedId) override;

    // --- what NPCs read of the quest definitions ---
    std::vector<uint64_t> GetLinkedQuests(uint64_t generatedId, uint16_t roleFlag, uint16_t index) override;
    std::optional<uint64_t> GetDefinitionId(uint64_t generatedId) override;
    const NpcQuestDefinition_t* GetDefinition(uint64_t definitionId) override;
    std::vector<NpcPlacedQuest_t> GetPlacedQuestsNear(const Terrain& terrain, VECTOR2<int64_t> centre) override;

    // --- what NPCs read of a player's quest progress ---
    std::optional<NpcAcceptedQuest_t> FindAcceptedQuest(Player_t& player, uint64_t generatedId) override;
    bool HasCompletedQuest(Player_t& player, uint64_t definitionId) override;
    bool HasCompletedAnyQuest(Player_t& player, const std::set<uint64_t>& definitionIds) override;
    void SendQuestProgress(const SharedPointer<Player_t>& player, uint64_t generatedId) override;
    void ApplyObjectiveChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player, uint64_t generatedId,
                              uint16_t objective, const NpcAcceptedQuest_t& accepted) override;
    void ApplyCompletionChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                               uint64_t generatedId) override;

    // --- a player's movement ---
    std::optional<MovementQuest_t> FindQuest(uint64_t generatedId) override;
    uint64_t GetQuestSourceId(const Player_t& player) override;
    void AddQuestProgress(Player_t& player, const QuestID_t& key, const ObjectiveHook& hook, ActionParts& actions) override;
    Touch_t ModelInteractedWith(Player_t& player, const QuestID_t& key, uint16_t objective, const TouchedModel_t& model,
                                bool member, uint64_t instanceId, DeferredActions& deferred) override;
    void PositionReached(Player_t& player, const Terrain& terrain, const VECTOR3<double>& position,
                         ActionParts& actions) override;
    std::vector<Area_t> GetAreas(const SpaceLocationKey& location, int64_t x, int64_t z) override;
    void UpdateQuestObjectiveProgress(Player_t& player, const QuestID_t& key, ActionParts& actions) override;

private:
    /// Whether one of the objectives `quests` names would take a use of the model now. Under the
    /// player's lock.
    bool QuestView(Player_t& player, const TerrainRecords::ModelInfo_t& model,
                   const TerrainRecords::QuestInfo_t& quests) const;

    MUTEX definitionsLock_;
    std::map<uint64_t, std::unique_ptr<NpcQuestDefinition_t>> definitions_ GUARDED_BY(definitionsLock_);
};
