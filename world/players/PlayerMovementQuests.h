#pragma once
// Quest progress from movement: the quest models a movement step touched and the areas of
// generated quests its new position lies in advance the player's objectives (through the quest
// runtime, world/players/QuestMovementRuntime.h); a touched model an objective shares reaches the
// party members near the player after the step.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "physics/BlockShapes.h"

class Player_t;
class Terrain;

/// What one movement step leaves for after the player's lock is released. Owned by the step.
struct MovementQuestWork_t {
    std::vector<std::set<VECTOR2<uint8_t, uint16_t>>> changedSlots; ///< one set per objective that changed items
    std::vector<std::function<void()>> deferred;                    ///< run in order

    /// Sends the player one inventory update per changed-slot set, then runs the deferred
    /// actions; leaves the work empty. Called without the player's lock.
    void Finish(const SharedPointer<Player_t>& player);
};

namespace PlayerMovementQuests {

/// Squared distance within which a party member shares a touched model (40 units).
inline constexpr double kShareRange2 = 1600.0;
/// Objective entries of a quest model that take a touch.
inline constexpr uint16_t kTouchFlags = 0x04 | 0x20;

/// The quest progress of one step of `player` on `terrain` that ended at `position`: first
/// the touched quest models of `contacts` (entries with a touch flag) advance the objective
/// each names, then the generated-quest areas holding the cell of `position` (widened by 6
/// cells below and 2 above) give their progress, and the reach-location objectives hear the
/// position. Inventory changes and party shares go to
/// `work`; the atomic actions of a player kept on another server are sent at once. Under the
/// player's lock.
void AfterStep(const SharedPointer<Player_t>& player, const Terrain& terrain, const Physics::QuestContacts_t& contacts,
               const VECTOR3<double>& position, MovementQuestWork_t& work);

/// Whether `cell` lies in the area of origin `min` and size `size` (cells), whose vertical range
/// is widened by 6 cells below and 2 above.
bool IsInsideArea(const VECTOR3<int64_t>& min, const VECTOR3<uint32_t>& size, const VECTOR3<int64_t>& cell);

} // namespace PlayerMovementQuests
