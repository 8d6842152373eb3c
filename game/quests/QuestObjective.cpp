#include "game/quests/QuestObjective.h"

#include <string>

#include "game/quests/Quest.h"
#include "game/quests/QuestProgressView.h"

Network::CBuffer_t QuestObjective::ResizeableBuffer::Readable() const {
    if (!bytes || offset >= bytes->size())
        return {};
    return {bytes->data() + offset, bytes->size() - offset};
}

Network::Buffer_t QuestObjective::ResizeableBuffer::Writable() const {
    if (!bytes || offset >= bytes->size())
        return {};
    return {bytes->data() + offset, bytes->size() - offset};
}

bool QuestObjective::IsActive(const QuestProgressView_t& view, bool questIsActive) const {
    if (!questIsActive && !(flags & (ObjectiveProgressWithoutAccepting | ObjectiveProgressWhileInArea)))
        return false;
    const SharedPointer<const Quest> owner = quest.Lock();
    if (index > view.branchCounts.size())
        return false;
    if (!owner)
        return true;
    static const std::map<uint16_t, uint64_t> kNone;
    const std::map<uint16_t, uint64_t>& counted = index == 0 ? kNone : view.branchCounts[size_t(index - 1)];
    const std::map<uint16_t, uint64_t>& required = requiredPreviousObjectives;
    const auto needed = [&](uint16_t branch) -> uint64_t {
        const auto at = required.find(branch);
        return at == required.end() ? 0 : at->second;
    };
    if (decisionBranches.empty())
        return false;

    bool satisfied = false;
    for (const uint16_t branch : decisionBranches) {
        // The player chose an alternative of this branch that the objective is not part of.
        if (const auto alternatives = owner->branchAlternatives.find(branch); alternatives != owner->branchAlternatives.end())
            for (const uint16_t other : alternatives->second)
                if (view.chosenBranches.contains(other) && !decisionBranches.contains(other))
                    return false;
        if (satisfied)
            continue;
        if (const auto done = counted.find(branch); done != counted.end()) {
            if (needed(branch) > done->second)
                return false;
            satisfied = true;
        } else if (const auto predecessors = owner->branchPredecessors.find(branch);
                   predecessors != owner->branchPredecessors.end()) {
            for (const uint16_t predecessor : predecessors->second) {
                const auto before = counted.find(predecessor);
                if (before == counted.end())
                    continue;
                if (needed(predecessor) > before->second)
                    return false;
                satisfied = true;
                break;
            }
        } else {
            if (needed(branch) != 0)
                return false;
            satisfied = true;
        }
    }
    return satisfied;
}

QuestObjectiveProgress_t QuestObjective::GetProgressAt(const QuestProgressView_t& view, const Player_t& player,
                                                       const QuestID_t& key, const Network::CBuffer_t& progress,
                                                       const std::vector<QuestObjectiveProgress_t>& earlier,
                                                       QuestItemReservations_t& reserved, bool force) const {
    if (force || IsActive(view, true))
        return GetProgress(player, key, progress, earlier, reserved);
    return {0, 1};
}

std::string QuestObjective::ChangeKey(const QuestID_t& key) const {
    return "Q" + std::to_string(key.questId) + "O" + std::to_string(index);
}

std::vector<QuestSpawnRequest_t> QuestObjectiveGenerateTerrainObject::GetSpawnRequests(uint64_t areaId) const {
    std::vector<QuestSpawnRequest_t> out;
    if (const auto area = terrainObjects.find(areaId); area != terrainObjects.end())
        for (const auto& [terrainObjectId, groups] : area->second)
            GetSpawnRequestsFor(areaId, terrainObjectId, out);
    return out;
}

void QuestObjectiveGenerateTerrainObject::GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId,
                                                              std::vector<QuestSpawnRequest_t>& out) const {
    const auto area = terrainObjects.find(areaId);
    if (area == terrainObjects.end())
        return;
    const auto object = area->second.find(terrainObjectId);
    if (object == area->second.end())
        return;
    const uint64_t n = GetNeededAmount();
    out.push_back({n, n + n / 2, terrainObjectId, object->second});
}
