/*
 * Reads and updates the progress bytes of a visit objective. The stored count tells how many
 * entries behind it are valid, so a new entry goes right after the last one and the count rises
 * with it. Limit, kind, type, earlier entries and room are checked before anything is written, so
 * a refused visit leaves the progress as it was.
 */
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
    // Zeroing the count is enough: entries beyond it are not read.
    progress = Network::WriteU16(progress, 0);
}

namespace {
constexpr uint64_t kEntrySize = 32;
} // namespace

bool QuestObjectiveVisitSpaceObjectBase::SpaceObjectVisited(const ResizeableBuffer& progress,
                                                            const QuestVisitedObject_t& visited) const {
    const Network::CBuffer_t in = progress.Readable();
    uint16_t n = 0;
    Network::ReadU16(in, n);
    if (n >= count || visited.kind != acceptedKind_)
        return false;
    if (!targets.empty() && !targets.contains({visited.kind, visited.typeId}))
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        Network::CBuffer_t at = in;
        // A count larger than the buffer holds ends the search here; entry 1 needs 2 + 2 * 32 = 66
        // bytes.
        if (at.remaining < 2 + (i + 1) * kEntrySize)
            break;
        at.Skip(2 + i * kEntrySize);
        int64_t x = 0, y = 0, z = 0;
        uint64_t objectIndex = 0;
        Network::ReadU64(Network::ReadI64(Network::ReadI64(Network::ReadI64(at, x), y), z), objectIndex);
        if (VECTOR3<int64_t>{x, y, z} == visited.sector && objectIndex == visited.index)
            return false;
    }
    Network::Buffer_t out = progress.Writable();
    const uint64_t skip = 2 + uint64_t(n) * kEntrySize;
    // Must precede the count's write, or a full buffer would count an object without an entry.
    // With n = 2 the entry starts at byte 66 and needs 98 bytes in all.
    if (out.remaining < skip + kEntrySize)
        return false;
    Network::WriteU16(out, uint16_t(n + 1));
    out = Network::Buffer_t(out.cursor + skip, out.remaining - skip);
    Network::WriteU64(Network::WriteI64(Network::WriteI64(Network::WriteI64(out, visited.sector.x), visited.sector.y),
                                        visited.sector.z),
                      visited.index);
    return true;
}
