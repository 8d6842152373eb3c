/*
 * Decides whether a player stands at the place generated for a quest objective and keeps the
 * answer in one progress byte. Two events can finish the objective, a position update or the use
 * of an item, and both look at the byte before they run the shared box distance test. The test
 * needs the generated quest's records, so without a generated quest neither event completes
 * anything.
 */
#include "game/quests/LocationObjectives.h"

#include <utility>

#include "quests/GeneratedQuest.h"
#include "rules/Ability.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace {
// The entity records that mark a location.
constexpr uint64_t kLocationRecord = 0x4;

// Callers compare the result with 0, so any nonzero byte counts as done.
uint8_t ReadDone(const Network::CBuffer_t& progress) {
    uint8_t done = 0;
    Network::ReadU8(progress, done);
    return done;
}
} // namespace

QuestObjectiveProgress_t QuestObjectiveLocationBase::GetProgress(const Player_t&, const QuestID_t&,
                                                                 const Network::CBuffer_t& progress,
                                                                 const std::vector<QuestObjectiveProgress_t>&,
                                                                 QuestItemReservations_t&) const {
    return {uint16_t(ReadDone(progress) != 0 ? 1 : 0), 1};
}

void QuestObjectiveLocationBase::InitializeProgress(Network::Buffer_t& progress) const {
    // The buffer returned by the write replaces the caller's, which leaves it positioned behind
    // this byte.
    progress = Network::WriteU8(progress, 0);
}

bool QuestObjectiveLocationBase::IsAtLocation(const Terrain& terrain, const VECTOR3<double>& position,
                                              const GeneratedQuest& generated) const {
    const SpaceLocationKey& here = TerrainGeometry::LocationOf(terrain);
    // A quest can hold records of other kinds, objectives and terrains, so all four tests must
    // pass. The first match decides the answer and later ones are not tried.
    for (const GeneratedQuest::QuestObjective_t& record : generated.entities) {
        if (!(record.flags & kLocationRecord) || record.objective != index || record.sector != here.x ||
            record.spaceObject != here.y)
            continue;
        // The record's box in cells (half blocks) as a centre and half extents in blocks.
        const VECTOR3<double> half{record.size.x * 0.25, record.size.y * 0.25, record.size.z * 0.25};
        // For example, position.x 10 and size.x 4 give a half extent of 1 and a centre of 6, a box
        // from 5 to 7 blocks.
        const VECTOR3<double> centre{record.position.x * 0.5 + half.x, record.position.y * 0.5 + half.y,
                                     record.position.z * 0.5 + half.z};
        // The direction of the difference does not matter, since the test below treats both sides
        // of the box alike.
        const VECTOR3<double> d = TerrainGeometry::PositionDifference(terrain, centre, position);
        // Each axis takes the squared distance outside the box from the squared radius. With
        // radius 1 and half extent 2, a delta of 2.5 overshoots by 0.5 and leaves 0.75; an axis
        // within the extent takes nothing.
        double r2 = radius * radius;
        const std::pair<double, double> axes[] = {{d.x, half.x}, {d.y, half.y}, {d.z, half.z}};
        for (const auto& [delta, extent] : axes) {
            if (delta < -extent)
                r2 -= (delta + extent) * (delta + extent);
            else if (delta > extent)
                r2 -= (delta - extent) * (delta - extent);
        }
        return r2 > 0.0;
    }
    return false;
}

bool QuestObjectiveReachLocation::PositionReached(const ResizeableBuffer& progress, const Terrain& terrain,
                                                  const VECTOR3<double>& position, const GeneratedQuest* generated) const {
    const Network::Buffer_t out = progress.Writable();
    // The null test must come before the dereference in the last condition, and the room test
    // makes sure there is a byte to write.
    if (!generated || out.remaining == 0 || ReadDone(progress.Readable()) != 0 ||
        !IsAtLocation(terrain, position, *generated))
        return false;
    Network::WriteU8(out, 1);
    return true;
}

int32_t QuestObjectiveUseItemAtLocation::ItemUsed(const ResizeableBuffer& progress, Terrain* terrain, Player_t& player,
                                                  const GeneratedQuest* generated, SharedPointer<const Ability>* castFirst,
                                                  bool& consumeUsed) const {
    if (ReadDone(progress.Readable()) != 0)
        return QuestItemUseNothing;
    if (!terrain || !generated)
        return QuestItemUseNotHere;
    // The position is read under the player's mutex, which the caller must already hold.
    PlayerMutex(player).AssertHeld();
    if (!IsAtLocation(*terrain, PlayerAsCharacter(player).GetPosition(), *generated))
        return QuestItemUseNotHere;
    // Set only once the location matches, so the earlier returns leave the caller's value as it
    // was.
    consumeUsed = consume;
    // This way out leaves the done byte at 0. A call with a null castFirst skips it and completes
    // the objective.
    if (castFirst && ability) {
        *castFirst = ability;
        return QuestItemUseCastFirst;
    }
    Network::WriteU8(progress.Writable(), 1);
    return QuestItemUseCompleted;
}
