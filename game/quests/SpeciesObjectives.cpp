/*
 * Keeps quest progress that is counted by NPC species: kills of a species, and interactions with
 * NPCs of a species. The objectives hold just the rules; the player's progress is passed in as a
 * buffer that begins with a u16 count, set to 0 by InitializeProgress and read back through
 * QuestNpcIdList. The kill objective raises that count itself. The interaction objective first
 * decides whether an NPC is one of its own, and leaves the counting and the conditions to its
 * `interaction` member.
 */
#include "game/quests/SpeciesObjectives.h"

#include "world/npcs/Npc.h"


QuestObjectiveProgress_t QuestObjectiveKillSpecies::GetProgress(const Player_t&, const QuestID_t&,
                                                                const Network::CBuffer_t& progress,
                                                                const std::vector<QuestObjectiveProgress_t>&,
                                                                QuestItemReservations_t&) const {
    return {QuestNpcIdList::Count(progress), neededCount};
}

void QuestObjectiveKillSpecies::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU16(progress, 0);
}

// Returns true just when the stored count changed. With `neededCount` 5, a kill at 4 writes 5 and
// returns true, and a further one returns false, so the count never passes the goal.
bool QuestObjectiveKillSpecies::SpeciesKilled(const ResizeableBuffer& progress, const Character_t& killed) const {
    if (!speciesIds.contains(killed.GetSpeciesID()))
        return false;
    const Network::CBuffer_t bytes = progress.Readable();
    const uint16_t n = QuestNpcIdList::Count(bytes);
    // The second test guards the write below, which needs two bytes.
    if (n >= neededCount || bytes.remaining < 2)
        return false;
    Network::WriteU16(progress.Writable(), uint16_t(n + 1));
    return true;
}

// The species alone is not enough: an NPC that carries quest entries of its own is not served,
// even when its species matches.
bool QuestObjectiveInteractSpecies::Serves(const NPC_t& npc) const REQUIRES_SHARED(npc.GetMutex()) {
    return speciesIds.contains(npc.GetSpeciesID()) && npc.QuestInfo.empty();
}

uint64_t QuestObjectiveInteractSpecies::GetProgressSize(const Network::CBuffer_t* progress) const {
    // The size depends on the progress itself and on whether this objective is a part of a
    // combined one, so the flag has to be passed the same way here as in the other calls.
    return QuestNpcIdList::Size(progress, interaction.neededCount, (flags & ObjectiveCombinedPart) != 0);
}

QuestObjectiveProgress_t QuestObjectiveInteractSpecies::GetProgress(const Player_t&, const QuestID_t&,
                                                                    const Network::CBuffer_t& progress,
                                                                    const std::vector<QuestObjectiveProgress_t>&,
                                                                    QuestItemReservations_t&) const {
    return {QuestNpcIdList::Count(progress), interaction.neededCount};
}

uint16_t QuestObjectiveInteractSpecies::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                            const InventoryItem_t& stack) const {
    return interaction.MissingItems(quest, index, (flags & ObjectiveCombinedPart) != 0, held, stack);
}

void QuestObjectiveInteractSpecies::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU16(progress, 0);
}

bool QuestObjectiveInteractSpecies::NpcKilled(const ResizeableBuffer& progress, NPC_t& npc, uint16_t) const
    REQUIRES_SHARED(npc.GetMutex()) {
    return interaction.Killed(progress, (flags & ObjectiveCombinedPart) != 0, npc);
}

bool QuestObjectiveInteractSpecies::SpeciesInteractedWith(const ResizeableBuffer& progress,
                                                          QuestNpcEvent_t& event) const {
    // Tested before the lock assertion, which already goes through the pointer.
    if (!event.npc)
        return false;
    event.npc->GetMutex().AssertHeld(); // the interaction's, under which Interacted runs too
    if (!Serves(*event.npc))
        return false;
    return interaction.Interacted(progress, *this, event);
}

bool QuestObjectiveInteractSpecies::CanInteractWithSpecies(const Network::CBuffer_t& progress,
                                                           const SharedPointer<Player_t>& player, const QuestID_t& quest,
                                                           const NPC_t& npc, uint64_t& abilityId) const
    REQUIRES_SHARED(npc.GetMutex()) {
    // Set before the species test, so the caller gets the objective's ability even when the answer
    // is no. CanInteract receives the same reference.
    abilityId = interaction.abilityId;
    if (!Serves(npc))
        return false;
    return interaction.CanInteract(progress, (flags & ObjectiveCombinedPart) != 0, player, quest, npc, abilityId);
}

void QuestObjectiveInteractSpecies::UpdateNpcChanges(const Network::CBuffer_t& progress, const QuestProgressView_t& view,
                                                     bool questCompleted, const SharedPointer<Player_t>& player,
                                                     const SharedPointer<NPC_t>& npc, bool remove, bool sendText) const {
    npc->GetMutex().AssertHeldShared(); // the caller's, which the virtual call cannot name
    // A species without listed changes leaves the NPC untouched. Otherwise the changes also depend
    // on whether this very NPC's id is in the progress list, so two NPCs of one species can look
    // different to the same player.
    if (const std::vector<QuestNpcChange_t>* list = FindSpeciesChanges(npcChanges, npc->GetSpeciesID()))
        ApplyNpcChanges(view, questCompleted, QuestNpcIdList::Contains(progress, npc->ID), *list, player, npc, remove,
                        sendText);
}
