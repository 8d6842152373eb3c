#pragma once
// The objective kinds of dungeon encounters: defeat a named encounter (one done byte), or
// receive a quest item from its loot (no progress bytes: the item in the bags is the progress).
// Names are compared whole, letter case included. Read-only after loading.
#include <cstdint>
#include <string>

#include "game/quests/QuestObjective.h"

class QuestObjectiveDungeonEncounter final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_DUNGEON_ENCOUNTER; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 1; }
    /// (min(done byte, 1), 1); 0 done without a byte.
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Sets the done byte for this objective's encounter; false for another name or when done.
    bool EncounterDefeated(const ResizeableBuffer& progress, const std::string& name) const override;
    uint16_t GetNeededAmount() const override { return 1; }
    bool RequiresGeneration() const override { return false; }

    std::string encounter;
};

class QuestObjectiveDungeonEncounterLoot final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_DUNGEON_ENCOUNTER_LOOT; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    /// (the quest items of this objective in the bags, at most 1; 1).
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    /// Appends one quest item of this objective to `items` for this objective's encounter while
    /// the objective is not done; false otherwise.
    bool EncounterLootReceived(const ResizeableBuffer& progress, const std::string& name, const QuestID_t& quest,
                               QuestObjectiveProgress_t current, std::vector<InventoryItem_t>& items) const override;
    uint16_t GetNeededAmount() const override { return 1; }
    bool RequiresGeneration() const override { return false; }

    std::string encounter;
    uint64_t itemId = 0;
};
