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
#include "world/npcs/NpcKillCredit.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/npcs/QuestInteractionRuntime.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "world/players/PlayerQuestEvents.h"
#include "world/players/QuestItemLimits.h"
#include "world/players/QuestItemUseHost.h"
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
                                   public NpcKillCreditHost {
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
    // Stand-in (subsystem 24): the encounter objectives are not built, so no quest adds an item to an encounter's loot; waits for the encounter objectives of the quest runtime.
    void EncounterLootReceived(Player_t&, const std::string&, InventoryItem_t&, AtomicPlayerActionParts&) override {}

    // --- the quest items a player uses ---
    std::optional<std::vector<uint16_t>> QuestItemObjectives(uint64_t generatedId, uint64_t itemId) override;
    Answer_t ItemUsed(Player_t& player, const QuestID_t& key, uint16_t objective, const SharedPointer<Terrain>& terrain,
                      bool askAbility) override;

    // --- what the quests hear of a player ---
    void ItemCrafted(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t count,
                     std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) override;
    void MarkCompletedQuests(Player_t& player) override;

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
    // Stand-in (subsystem 24): the model objectives are not built, so a touched quest model
    // advances no objective; waits for the model objectives of the quest runtime.
    Touch_t ModelInteractedWith(Player_t&, const QuestID_t&, uint16_t, const TouchedModel_t&, bool, uint64_t,
                                DeferredActions&) override {
        return {};
    }
    std::vector<Area_t> GetAreas(const SpaceLocationKey& location, int64_t x, int64_t z) override;
    void UpdateQuestObjectiveProgress(Player_t& player, const QuestID_t& key, ActionParts& actions) override;

private:
    MUTEX definitionsLock_;
    std::map<uint64_t, std::unique_ptr<NpcQuestDefinition_t>> definitions_ GUARDED_BY(definitionsLock_);
};
