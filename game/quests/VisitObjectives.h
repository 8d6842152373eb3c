#pragma once
// The objective kinds of visiting space objects: a number of different planets or space
// stations, optionally of given types. Progress: the number of objects visited (u16), then one
// 32-byte entry per object (its sector x, y, z and its index in the sector). Read-only after
// loading.
#include <cstdint>
#include <set>
#include <utility>

#include "core/Vector.h"
#include "game/quests/QuestObjective.h"

/// A space object kind (as SpaceObject::GetSpaceObjectType reports it) and a type id.
using QuestVisitTarget_t = std::pair<int32_t, uint64_t>;

/// A planet or station the player reached: where it is in the universe and what it is.
struct QuestVisitedObject_t {
    VECTOR3<int64_t> sector{};
    uint64_t index = 0; // the object's index in its sector
    int32_t kind = 0;   // 2 planet, 5 space station
    uint64_t typeId = 0;
};

class QuestObjectiveVisitSpaceObjectBase : public QuestObjective {
public:
    /// count × 32 + 2: the counter and room for every entry.
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return uint64_t(count) * 32 + 2; }
    /// (objects visited, count).
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    /// No object visited yet.
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Records the object when it is of the accepted kind (and of a type in `targets`, when
    /// that is not empty), not recorded yet and fewer than `count` are; true then.
    bool SpaceObjectVisited(const ResizeableBuffer& progress, const QuestVisitedObject_t& visited) const override;
    uint16_t GetNeededAmount() const override { return count; }
    bool RequiresGeneration() const override { return false; }

    uint16_t count = 0;
    /// Empty: any type of the accepted kind.
    std::set<QuestVisitTarget_t> targets;

protected:
    explicit QuestObjectiveVisitSpaceObjectBase(int32_t kind) : acceptedKind_(kind) {}

private:
    int32_t acceptedKind_;
};

/// Visit `count` planets (kind 2).
class QuestObjectiveVisitPlanet final : public QuestObjectiveVisitSpaceObjectBase {
public:
    static constexpr int32_t kKind = 2;
    QuestObjectiveVisitPlanet() : QuestObjectiveVisitSpaceObjectBase(kKind) {}
    uint32_t GetType() const override { return QUESTOBJECTIVE_VISIT_PLANET; }
};

/// Visit `count` space stations (kind 5).
class QuestObjectiveVisitSpaceStation final : public QuestObjectiveVisitSpaceObjectBase {
public:
    static constexpr int32_t kKind = 5;
    QuestObjectiveVisitSpaceStation() : QuestObjectiveVisitSpaceObjectBase(kKind) {}
    uint32_t GetType() const override { return QUESTOBJECTIVE_VISIT_SPACE_STATION; }
};
