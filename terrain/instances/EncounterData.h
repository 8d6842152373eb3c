#pragma once
// The live record of one encounter of a dungeon run: which NPCs fight in it, which must be
// defeated and which are, its engagements and the tickets that order its jobs. The record only
// keeps and evaluates that state; what an engagement does over time (its tick, the jobs it
// queues) is the encounter runtime's, reached through EncounterRuntimeHost.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/instances/TerrainInstance.h"

class NPC_t;
class Player_t;
class TerrainEffect;
struct EntityScriptData;

/// One player taking part in an engagement; made and read by the encounter runtime.
struct EncounterParticipant_t;

/// The loot settings of one party taking part in an encounter, taken when its first member joined.
struct EncounterPartyLoot_t {
    std::set<uint64_t> members; ///< character ids of the party's participants
    uint32_t lootMethod = 0;
    uint32_t lootQuality = 0;
    uint64_t lootMaster = UINT64_MAX; ///< with loot method 0: the first marked member by id, else -1
};

/// An NPC as the encounter record takes it: its id, a weak handle and whether it counts towards
/// the defeat (no controlling entity and not spawned as optional). The caller reads both under
/// the NPC's lock.
struct EncounterNpc_t {
    uint64_t id = 0;
    WeakPointer<NPC_t> npc;
    bool eligible = false;
};

/// What starts with one engagement and identifies it to its tick and jobs.
struct EncounterEngagement_t {
    uint64_t instanceId = 0;
    uint64_t count = 0;   ///< the engagement's number (engageCount after the increment)
    uint64_t ticketA = 0; ///< the conditional-terrain job's turn
    uint64_t ticketB = 0; ///< the conclusion's turn
    uint64_t engageTime = 0;
    std::shared_ptr<const TerrainInstance::Encounter_t> definition;
};

/// What the record asks of the encounter runtime (game/instances). Installed by the composition
/// root; called with the owning instance's lock held, so an implementation must not wait for it.
class EncounterRuntimeHost {
public:
    virtual ~EncounterRuntimeHost() = default;
    /// A new engagement began: tell the instance's players and schedule its tick.
    virtual void Engaged(const EncounterEngagement_t& engagement) = 0;
    /// The roster is defeated but the definition asks its defeat check first: run it off the
    /// lock and, when it holds, add `engageCount` to the record's passed conditions.
    virtual void QueueDefeatCheck(uint64_t instanceId, const std::shared_ptr<const TerrainInstance::Encounter_t>& definition,
                                  uint64_t engageCount) = 0;
};

/// Every member is guarded by the owning instance's lock (TerrainInstance::GetMutex(instanceID));
/// every operation expects it held. Jobs that outlive the lock find the record again by the
/// definition's index.
struct TerrainInstance::EncounterData_t {
    /// Sizes the effect slots and block flags to `definition` (all empty or clear).
    EncounterData_t(uint64_t instanceId, std::shared_ptr<const Encounter_t> definition);
    /// The same for a record of `owner`, whose id is set.
    EncounterData_t(const TerrainInstance& owner, std::shared_ptr<const Encounter_t> definition)
        : EncounterData_t(owner.id, std::move(definition)) {}

    /// Joins `npc` to the fight (and, when eligible, to the roster), then engages at Unix second
    /// `now`. Nothing once the encounter is completed.
    void AddNPC(const EncounterNpc_t& npc, uint64_t now);
    /// Puts an eligible NPC on the roster without engaging.
    void RegisterNPC(const EncounterNpc_t& npc);
    /// Counts `npc` as defeated (when eligible) and re-evaluates the status.
    void NPCDefeated(const EncounterNpc_t& npc);
    /// Takes NPC `npcId` out of the fight without a defeat; a roster NPC marks the engagement for
    /// reset. Then re-evaluates the status.
    void RemoveNPC(uint64_t npcId);
    /// Erases NPC `npcId` from every NPC map (it left the world), then re-evaluates the status.
    void ForgetNPC(uint64_t npcId);
    /// Starts an engagement at Unix second `now` unless one runs or the encounter is completed;
    /// the new engagement goes to EncounterRuntimeHost::Engaged.
    void Engage(uint64_t now);
    /// Evaluates defeat (with the definition's check, when it has one) and reset.
    void UpdateStatus();
    bool IsEngaged() const { return engaged; }
    bool IsCompleted() const { return completed; }
    bool IsResetPending() const { return resetPending; }
    void MarkStarted() { started = true; }

    /// Whether the job holding `ticket` may run now: every earlier ticket is done.
    bool IsTurnOf(uint64_t ticket) const { return ticketsDone + 1 == ticket; }
    /// The job whose turn it was has run (or failed): the next ticket may run.
    void FinishTurn() { ++ticketsDone; }
    /// Empties the maps an engagement fills; its conclusion calls it.
    void ClearEngagement();

    uint64_t instanceID = 0;
    uint64_t lastPullTime = 0;
    std::vector<SharedPointer<TerrainEffect>> effects; ///< per effect entry; empty while absent
    std::vector<bool> blockStates;                     ///< per block fill; set while placed
    uint64_t elapsedMs = 0;
    bool engaged = false;
    bool completed = false;
    bool resetPending = false;
    bool started = false;
    uint64_t engageTime = 0;
    uint64_t engageCount = 0;
    uint64_t ticketsIssued = 0;
    uint64_t ticketsDone = 0;
    std::map<uint64_t, WeakPointer<NPC_t>> activeNPCs;
    std::map<uint64_t, WeakPointer<NPC_t>> npcs; ///< the roster
    std::map<uint64_t, WeakPointer<NPC_t>> defeatedNPCs;
    std::map<const Player_t*, std::shared_ptr<EncounterParticipant_t>> participants;
    std::map<uint64_t, uint64_t> participantParties; ///< character id -> party id, -1 without
    std::map<uint64_t, EncounterPartyLoot_t> partyLoot;
    std::set<uint64_t> passedConditions; ///< engagement numbers whose defeat check held
    /// The gates each of the encounter's NPCs has crossed (EncounterBoundaryCrossing_t::crossed),
    /// by NPC id; kept until the NPC leaves the world.
    std::map<uint64_t, std::vector<bool>> crossings;
    std::shared_ptr<const Encounter_t> definition;
    /// The encounter's script data (the scripting layer's record), made on first use.
    std::shared_ptr<EntityScriptData> scriptData;
};
