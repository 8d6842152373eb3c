#pragma once
// What the server answers for the quest definitions and the quest runtime until they are built:
// one object serves every host the lower layers declare for the quests. InstallQuests
// (game/quests/QuestInstall.h) installs it.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "physics/BlockShapes.h"
#include "terrain/planet/QuestScenarioTable.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/npcs/NpcQuestHosts.h"
#include "world/npcs/NpcRespawnQuests.h"
#include "world/npcs/QuestInteractionRuntime.h"
#include "world/players/PlayerHosts.h"
#include "world/players/QuestItemLimits.h"
#include "world/players/QuestMovementRuntime.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// Safe for concurrent use from any thread; every answer but the scenario table's is fixed.
class NoQuestRuntime final : public PlayerQuestsHost,
                             public QuestAreaHost,
                             public QuestItemLimits,
                             public QuestMovementRuntime,
                             public QuestInteractionRuntime,
                             public NpcQuestDefinitionHost,
                             public NpcQuestProgressHost,
                             public NpcKillObjectiveHost,
                             public NpcKillCreditHost,
                             public NpcQuestNeedHost,
                             public Physics::QuestModelViewHost,
                             public QuestScenarioTable {
public:
    using ActionParts = QuestRuntimeActions::ActionParts;
    using DeferredActions = QuestRuntimeActions::DeferredActions;

    // --- a player's generated and accepted quests ---
    // Stand-in (subsystem 24): the hand-over of generated quests is not built; a player holds no generated quests of its own, and a received generated quest is not taken over (a hand-over or quest part carrying one is refused).
    std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>> HeldGeneratedQuests(Player_t&) override {
        return {};
    }
    SharedPointer<const GeneratedQuest> TableQuestOf(Player_t&, const QuestID_t&) override { return {}; }
    Network::CBuffer_t ReadGeneratedQuest(Network::CBuffer_t in, uint32_t, SharedPointer<const GeneratedQuest>& quest) override {
        quest.Release();
        return in;
    }
    void RegisterGeneratedQuest(Player_t&, uint64_t, const SharedPointer<const GeneratedQuest>&) override {}
    /// This server's quests from the registry, another server's from the copy the player's record
    /// keeps; none for the player's own (source all ones), which it holds none of yet. Under the
    /// player's lock.
    const GeneratedQuest* GetGeneratedQuest(const SharedPointer<Player_t>& player, const QuestID_t& key) override;
    /// Erases the record of this server's or the linked server's quest (this server's switches its
    /// phases back to the first), marks another source's ended (state 3). Under the player's lock.
    void RemoveAcceptedQuest(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                             uint64_t sourceId) override;

    // --- the characters' quest areas: the entities of the registered generated quests ---
    bool FindQuestArea(uint64_t generatedId, uint16_t index, QuestArea_t& area) override;

    // --- the inventory's quest items ---
    // Stand-in (subsystem 23): no quest definition is loaded, so no quest is found and every quest item may be taken without limit (65535, not limited); waits for the quest definitions and their objectives.
    std::pair<uint16_t, bool> GetNumQuestItemsToBeStored(const Player_t&, uint64_t, uint64_t, std::optional<uint16_t>,
                                                         const InventoryItem_t&) override {
        return {0xFFFF, false};
    }

    // --- a player's movement ---
    // Stand-in (subsystem 23, 24): the areas around a step are the registry's, but no quest element is read yet, so a touched quest model and a quest area find no quest and movement advances no objective; waits for the quest file's parts (the definitions' area flag) and the quest runtime (the objectives' model test and progress).
    std::optional<MovementQuest_t> FindQuest(uint64_t) override { return std::nullopt; }
    /// No quest source keys this server's quests yet (also what NPC quest interactions read).
    uint64_t GetQuestSourceId(const Player_t&) override { return ~uint64_t(0); }
    void AddQuestProgress(Player_t&, const QuestID_t&, const ObjectiveHook&, ActionParts&) override {}
    Touch_t ModelInteractedWith(Player_t&, const QuestID_t&, uint16_t, const TouchedModel_t&, bool, uint64_t,
                                DeferredActions&) override {
        return {};
    }
    /// The fine area records around the column, wrapped by the location's loaded terrain.
    std::vector<Area_t> GetAreas(const SpaceLocationKey& location, int64_t x, int64_t z) override;
    void UpdateQuestObjectiveProgress(Player_t&, const QuestID_t&, ActionParts&) override {}

    // --- NPC quest interactions ---
    // Stand-in (subsystem 24): players keep their accepted quests, but no quest definition is loaded and nothing evaluates an objective yet, so no quest is open for an interaction, no objective is active and none advances; an NPC quest interaction (type 37, kind 0x45) therefore starts no cast and changes nothing; waits for the quest runtime's objectives.
    std::optional<OpenQuest_t> FindOpenQuest(const Player_t&, const QuestID_t&) override { return std::nullopt; }
    bool IsObjectiveActive(const Player_t&, const QuestID_t&, uint16_t, bool) override { return false; }
    std::optional<uint64_t> CanInteractWithNpc(Player_t&, const QuestID_t&, uint16_t, NPC_t&, const std::string&,
                                               uint64_t) override {
        return std::nullopt;
    }
    bool TalkTo(Player_t&, const QuestID_t&, uint16_t, NPC_t&, const std::string&, uint64_t, ActionParts&,
                DeferredActions&) override {
        return false;
    }
    std::optional<Interaction_t> FindSpeciesInteraction(Player_t&, const QuestID_t&, uint16_t, NPC_t&,
                                                        ActionParts&) override {
        return std::nullopt;
    }
    uint64_t GetHandOutItem(const Player_t&, const QuestID_t&, uint16_t, bool) override { return 0; }
    Advance_t Interacted(Player_t&, const QuestID_t&, uint16_t, NPC_t&, const std::string*, uint64_t, ActionParts&,
                         DeferredActions&) override {
        return {};
    }
    void CollectNpcTexts(Player_t&, const QuestID_t&, uint16_t, NPC_t&) override {}

    // --- what NPCs read of the quest definitions ---
    /// The unique follow-ups the role's event of the generated quest starts.
    std::vector<uint64_t> GetLinkedQuests(uint64_t generatedId, uint16_t roleFlag, uint16_t index) override;
    std::optional<uint64_t> GetDefinitionId(uint64_t generatedId) override;
    // Stand-in (subsystem 23): no quest element is read yet, so no definition is there to describe to an NPC (rumour range, tags, linked quests); waits for the quest file's parts.
    const NpcQuestDefinition_t* GetDefinition(uint64_t) override { return nullptr; }
    /// The coarse area records around the centre.
    std::vector<NpcPlacedQuest_t> GetPlacedQuestsNear(const Terrain& terrain, VECTOR2<int64_t> centre) override;

    // --- what NPCs read of a player's quest progress ---
    // Stand-in (subsystem 24): players keep the accepted quests of their record, but not yet the local quest source id that keys this server's quests among them, nothing records a finished quest, and no quest's objective or completion change exists, so an NPC finds no accepted or completed quest, shows every quest entry to everyone and no quest changes its look; waits for the quest runtime.
    std::optional<NpcAcceptedQuest_t> FindAcceptedQuest(Player_t&, uint64_t) override { return std::nullopt; }
    bool HasCompletedQuest(Player_t&, uint64_t) override { return false; }
    bool HasCompletedAnyQuest(Player_t&, const std::set<uint64_t>&) override { return false; }
    void SendQuestProgress(const SharedPointer<Player_t>&, uint64_t) override {}
    void ApplyObjectiveChange(const SharedPointer<NPC_t>&, const SharedPointer<Player_t>&, uint64_t, uint16_t,
                              const NpcAcceptedQuest_t&) override {}
    void ApplyCompletionChange(const SharedPointer<NPC_t>&, const SharedPointer<Player_t>&, uint64_t) override {}

    // --- what an NPC corpse asks before it respawns ---
    // Stand-in (subsystem 23): no quest element is read yet, so no objective counts a single
    // kill; waits for the quest file's parts.
    bool IsSingleKillObjective(uint64_t, uint16_t) override { return false; }
    // Stand-in (subsystem 24): players keep the accepted quests of their record, but not yet the
    // local quest source id that keys this server's quests among them nor the objectives' progress
    // rules, so no player needs a corpse for a quest; waits for the quest runtime.
    bool NeedsObjective(Player_t&, uint64_t, uint16_t) override { return false; }
    bool HasActiveQuest(Player_t&, uint64_t) override { return false; }

    // --- the credit for a defeated or hit NPC ---
    // Stand-in (subsystem 24): NPCs carry no quest-drop or generated-quest table yet and no
    // objective counts a kill, a confrontation, a species or an encounter's loot, so a kill or a
    // hit credits nothing and no quest adds an item to an encounter's loot; waits for the NPC,
    // species and encounter objectives of the quest runtime (and the quest definitions'
    // objectives of subsystem 23).
    void NpcKilled(const SharedPointer<NPC_t>&, const Players_t&, XOrShift_RNG_64&) override {}
    void NpcHit(const SharedPointer<NPC_t>&, const Players_t&) override {}
    void EncounterLootReceived(Player_t&, const std::string&, InventoryItem_t&, AtomicPlayerActionParts&) override {}

    // --- what a player's collisions see of quest models ---
    // Stand-in (subsystem 24): every player sees every model as placed (state 0), never in a quest
    // view; waits for the players' quest progress, which decides who sees a quest model's state 2.
    bool SeesQuestView(const Player_t&, const Terrain&, const TerrainRecords::ModelInfo_t&, const TerrainRecords::QuestInfo_t&,
                       TIME, bool) const override {
        return false;
    }

    // --- the scenario entries planet generation leaves ---
    // Stand-in (subsystem 24): keeps the entries in a table of its own under one program-wide lock, and no scenario action reads them; waits for the quest runtime's scenario actions, which take the table over.
    void RegisterEntries(const std::map<std::string, uint64_t>& entries) override;
    std::optional<uint64_t> FindEntry(const std::string& name) override;

private:
    SharedMutex scenarioMutex;
    std::map<std::string, uint64_t> scenarioEntries GUARDED_BY(scenarioMutex);
};
