#include "game/quests/VisitObjectives.h"

QuestObjectiveProgress_t QuestObjectiveVisitSpaceObjectBase::GetProgress(const Player_t&, const QuestID_t&,
                                                                         const Network::CBuffer_t& progress,
                                                                         const std::vector<QuestObjectiveProgress_t>&,
                                                                         QuestItemReservations_t&) const {
    uint16_t visited = 0;
    Network::ReadU16(progress, visited);
    return {visited, count};
}

void QuestObjectiveVisitSpaceObjectBase::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU16(progress, 0);
}
