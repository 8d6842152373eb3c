#pragma once
// The objective kinds matched by an NPC's species instead of by the quest entries quest
// generation gives its NPCs: kill NPCs of listed species, interact with NPCs of listed species.
// They work on the NPCs that already live in the world; an NPC placed for some quest (one with
// quest entries) still counts for a kill but never serves an interaction. Read-only after
// loading.
#include <cstdint>
#include <unordered_set>

#include "game/quests/NpcObjectives.h"

/// Kill `neededCount` NPCs of `speciesIds` (type 24): a u16 big-endian counter.
class QuestObjectiveKillSpecies final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_KILL_SPECIES; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 2; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Counts a death of a listed species while the count is below the needed one.
    bool SpeciesKilled(const ResizeableBuffer& progress, const Character_t& killed) const override;
    uint16_t GetNeededAmount() const override { return neededCount; }

    uint16_t neededCount = 0;
    std::unordered_set<uint64_t> speciesIds;
};

/// Interact with `neededCount` distinct NPCs of `speciesIds` that carry no quest entries
/// (type 25); the interaction itself is that of QuestObjectiveInteractNpcs. The shown progress is
/// the stored count, also when the objective hands out items.
class QuestObjectiveInteractSpecies final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_INTERACT_SPECIES; }
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override;
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override;
    uint16_t GetMissingItemCount(const QuestID_t& quest, uint16_t held, const InventoryItem_t& stack) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    bool NpcKilled(const ResizeableBuffer& progress, NPC_t& npc, uint16_t index) const override;
    bool SpeciesInteractedWith(const ResizeableBuffer& progress, QuestNpcEvent_t& event) const override;
    bool CanInteractWithSpecies(const Network::CBuffer_t& progress, const SharedPointer<Player_t>& player,
                                const QuestID_t& quest, const NPC_t& npc, uint64_t& abilityId) const override;
    void UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view, bool questCompleted,
                          const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc, bool remove,
                          bool sendText) const override;
    uint16_t GetNeededAmount() const override { return interaction.neededCount; }
    bool RequiresGeneration() const override { return false; }

    /// Whether the NPC is of a listed species and carries no quest entries.
    bool Serves(const NPC_t& npc) const;

    QuestNpcInteraction_t interaction;
    std::unordered_set<uint64_t> speciesIds;
    QuestNpcChanges_t npcChanges;
};
