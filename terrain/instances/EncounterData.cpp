/*
 * Tracks one encounter from idle through engaged to completed or reset as its NPCs join, die,
 * leave or vanish. Adding an NPC starts an engagement, which is handed to the runtime host.
 * Defeats and removals change the NPC maps first and then run UpdateStatus, which compares roster
 * and defeated set and settles the outcome.
 */
#include "terrain/instances/EncounterData.h"

#include <algorithm>

#include "core/Host.h"

// Members initialise in declaration order, and `definition` is declared after `effects` and
// `blockStates`, so both sizes are read before the move empties `encounter`.
TerrainInstance::EncounterData_t::EncounterData_t(uint64_t instanceId, std::shared_ptr<const Encounter_t> encounter)
    : instanceID(instanceId),
      effects(encounter ? encounter->effects.size() : 0),
      blockStates(encounter ? encounter->fills.size() : 0, false),
      definition(std::move(encounter)) {}

void TerrainInstance::EncounterData_t::AddNPC(const EncounterNpc_t& npc, uint64_t now) {
    if (completed)
        return;
    activeNPCs.insert_or_assign(npc.id, npc.npc);
    if (npc.eligible)
        npcs.insert_or_assign(npc.id, npc.npc);
    Engage(now);
}

void TerrainInstance::EncounterData_t::RegisterNPC(const EncounterNpc_t& npc) {
    if (npc.eligible)
        npcs.insert_or_assign(npc.id, npc.npc);
}

void TerrainInstance::EncounterData_t::NPCDefeated(const EncounterNpc_t& npc) {
    activeNPCs.erase(npc.id);
    if (npc.eligible) {
        npcs.insert_or_assign(npc.id, npc.npc);
        defeatedNPCs.insert_or_assign(npc.id, npc.npc);
    }
    UpdateStatus();
}

void TerrainInstance::EncounterData_t::RemoveNPC(uint64_t npcId) {
    activeNPCs.erase(npcId);
    // A pending reset blocks defeat in UpdateStatus until the last active NPC is gone.
    if (npcs.contains(npcId))
        resetPending = true;
    UpdateStatus();
}

// Unlike RemoveNPC this requests no reset: with roster 1, 2, 3 and defeated 1, 2, forgetting 3
// leaves equal sets, which counts as defeat while engaged.
void TerrainInstance::EncounterData_t::ForgetNPC(uint64_t npcId) {
    npcs.erase(npcId);
    defeatedNPCs.erase(npcId);
    activeNPCs.erase(npcId);
    crossings.erase(npcId);
    UpdateStatus();
}

void TerrainInstance::EncounterData_t::Engage(uint64_t now) {
    if (engaged || completed)
        return;
    engaged = true;
    elapsedMs = 0;
    engageTime = now;
    ++engageCount;
    EncounterEngagement_t engagement;
    engagement.instanceId = instanceID;
    engagement.count = engageCount;
    // The first engagement takes tickets 1 and 2, the second 3 and 4, so jobs of a later
    // engagement wait in IsTurnOf until the earlier ones have finished.
    engagement.ticketA = ticketsIssued + 1;
    engagement.ticketB = ticketsIssued + 2;
    engagement.engageTime = engageTime;
    engagement.definition = definition;
    ticketsIssued += 2;
    Host<EncounterRuntimeHost>::Get().Engaged(engagement);
}

void TerrainInstance::EncounterData_t::UpdateStatus() {
    // Same ids in the same order: the maps are ordered, so equal key sequences mean the roster
    // and the defeated set agree.
    const bool defeated = engaged && !resetPending && npcs.size() == defeatedNPCs.size() &&
                          std::equal(npcs.begin(), npcs.end(), defeatedNPCs.begin(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; });
    // A check that held for an earlier engagement must never complete this one.
    while (!passedConditions.empty() && *passedConditions.begin() < engageCount)
        passedConditions.erase(passedConditions.begin());
    const bool checkHeld = passedConditions.contains(engageCount);
    if (defeated) {
        const bool hasCheck = definition && definition->hooks.checkCompleted;
        // The encounter stays engaged meanwhile; a later call completes it once this engagement's
        // number is in `passedConditions`.
        if (hasCheck && !checkHeld)
            Host<EncounterRuntimeHost>::Get().QueueDefeatCheck(instanceID, definition, engageCount);
        if (!hasCheck || checkHeld) {
            engaged = false;
            completed = true;
        }
    }
    // The roster survives the reset, so the next engagement needs those NPCs defeated anew.
    if (resetPending && activeNPCs.empty()) {
        resetPending = false;
        engaged = false;
        defeatedNPCs.clear();
    }
}

void TerrainInstance::EncounterData_t::ClearEngagement() {
    activeNPCs.clear();
    npcs.clear();
    defeatedNPCs.clear();
    participants.clear();
    participantParties.clear();
    partyLoot.clear();
}
