// The scenario objective's progress byte, its spawn reference table and the NPC modifiers of
// its "ChangeNpc" actions.
#include "game/quests/ScenarioObjective.h"

#include <algorithm>

#include "core/NetworkBuffer.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"

// Stand-in (subsystem 24): nothing sets the completion byte until the terrain instances run
// scenarios, so a scenario objective reports not completed; waits for the scenario run time.
QuestObjectiveProgress_t QuestObjectiveScenario::GetProgress(const Player_t&, const QuestID_t&,
                                                             const Network::CBuffer_t& progress,
                                                             const std::vector<QuestObjectiveProgress_t>&,
                                                             QuestItemReservations_t&) const {
    const bool completed = progress.remaining >= 1 && progress.cursor[0] != 0;
    return {completed ? 1 : 0, 1};
}

void QuestObjectiveScenario::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU8(progress, 0);
}

void AddSpawnReference(SpawnReferenceTable& table, const std::vector<int64_t>& requests, const std::string& spawnName,
                       uint64_t object, uint64_t minIndex, uint64_t maxIndex, uint32_t kind,
                       const std::string& extraName) {
    const auto [at, added] = table.Lookup.try_emplace(SpawnReferenceKey{spawnName, object, kind, extraName},
                                                      table.Entries.size());
    if (added) {
        SpawnReference_t& entry = table.Entries.emplace_back();
        entry.SpawnName = spawnName;
        entry.ExtraName = extraName;
        entry.Object = object;
        entry.Kind = kind;
        entry.MinIndex = minIndex;
        entry.MaxIndex = maxIndex;
    }
    SpawnReference_t& entry = table.Entries[at->second];
    entry.MinIndex = std::min(entry.MinIndex, minIndex);
    entry.MaxIndex = std::max(entry.MaxIndex, maxIndex);
    // An empty request list has no last position; the slot then wraps as an unsigned count does.
    entry.Requests.push_back({uint64_t(requests.size()) - 1, maxIndex, minIndex});
}

namespace {

constexpr uint64_t kNotAttackableMarks = NPC_t::FlagBits::perPlayerTarget | NPC_t::FlagBits::perPlayerTargetForTargetable;

// Stores what clients are shown, marking the NPC changed when it differs.
void Show(NPC_t& npc, uint64_t shown) {
    if (shown != npc.VisibleFlags)
        npc.Changed = 1;
    npc.VisibleFlags = shown;
}

void SetAttitude(NPC_t& npc, uint64_t attitude) {
    Show(npc, (npc.Flags & kNotAttackableMarks) | attitude);
    npc.Flags = (npc.Flags & ~NPC_t::FlagBits::attitudeMask) | attitude;
}

} // namespace

void NpcModifier::operator()(NPC_t& npc) const {
    using Bits = NPC_t::FlagBits;
    switch (kind) {
    case ENpcModifier::SetAttitudeFriendly:
        SetAttitude(npc, 0);
        break;
    case ENpcModifier::SetAttitudeNeutral:
        SetAttitude(npc, 1);
        break;
    case ENpcModifier::SetAttitudeHostile:
        SetAttitude(npc, 2);
        break;
    case ENpcModifier::MakeAttackable:
        Show(npc, npc.VisibleFlags & ~kNotAttackableMarks);
        npc.Flags &= ~kNotAttackableMarks;
        break;
    case ENpcModifier::MakeNotAttackable:
        Show(npc, npc.VisibleFlags | Bits::perPlayerTarget);
        npc.Flags |= Bits::perPlayerTarget;
        break;
    case ENpcModifier::SetHelpPlayerInCombat:
        npc.Flags = (npc.Flags & ~Bits::attackable) | Bits::targetable;
        break;
    case ENpcModifier::ClearHelpPlayerInCombat:
        npc.Flags &= ~(Bits::attackable | Bits::targetable);
        break;
    case ENpcModifier::SetAI:
        // The record keeps one AI id, whose change the AI tick reports; an id without a
        // definition gets the default definition but is still stored.
        npc.AIID.Set(aiId);
        npc.AI = AI_Base::GetAI(aiId);
        break;
    }
}
