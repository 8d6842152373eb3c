/*
 * Ages, collects, drifts and finally removes the piles that lie in space. A tick locks the pile
 * twice: first to count and copy its place, then to store the move. The search for a ship and the
 * pick-up run between the two without the pile's lock, which is why the second part checks again
 * whether the pile is gone. The cells are told only after the lock is released.
 */
#include "universe/SpaceDroppedItems.h"

#include <cmath>
#include <limits>

#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/items/DroppedItem.h"
#include "world/players/OnlinePlayers.h"

namespace {

constexpr double kCollectDistanceSquared = 2506.25390625;  // 50.0625²
constexpr double kDriftDistanceSquared = 2250187.50390625; // 1500.0625²
constexpr double kDriftSpeed = 100.0;
constexpr double kTickSeconds = 0.05;
constexpr uint32_t kMovingSendPeriod = 5;
constexpr int kPositionQueue = 1;
constexpr int kRemovalQueue = 2;
constexpr int kNearbyCells = 1; // the observers of the coarse cells around, where piles are shown

// The absolute position of a pile in space: free space holds it as it is, a location relative to
// an object adds the object's place.
UniversePosition_t AbsolutePosition(const SpaceLocationKey& key, const UniversePositionHighPrecision_t& position) {
    if (key == kFreeSpaceLocationKey)
        return position.ToUniversePosition();
    return Universe::GetSector(key.x)->GetAnchor(key, position);
}

// `at` must be the place the cells currently hold the pile at: the old position after a pick-up,
// the moved one after expiry. The pile's lock must not be held by the caller's own scope here, as
// in both calls.
void Remove(const SharedPointer<DroppedItem_t>& pile, const SpaceLocationKey& key,
            const UniversePositionHighPrecision_t& at) {
    Universe::RemoveDroppedItem(key, at, pile);
    Universe::SendPacketToNearbyPlayers(NetworkPacketCharacterEvent::Single(DroppedItem_t::kRemovedEvent, pile->id),
                                        kRemovalQueue, key, at, kNearbyCells);
    DroppedItem_t::Unregister(*pile);
}

} // namespace

void DoTickInSpace(const SharedPointer<DroppedItem_t>& pile, const std::vector<TickedShip_t>& ships, double) {
    if (!pile)
        return;
    SpaceLocationKey key;
    UniversePositionHighPrecision_t position;
    bool mayBeTaken = false;
    {
        LOCK own(pile->GetMutex());
        if (pile->removed)
            return;
        ++pile->age;
        // Read before the count goes down: a delay of 1 still blocks this tick and becomes 0, and
        // the next tick is the first that may collect.
        mayBeTaken = pile->pickupDelay == 0;
        if (pile->pickupDelay != 0)
            --pile->pickupDelay;
        key = pile->spaceLocation;
        position = pile->spacePosition;
    }
    const UniversePosition_t absolute = AbsolutePosition(key, position);
    VECTOR3<double> velocity{0, 0, 0};
    if (mayBeTaken && !ships.empty()) {
        const TickedShip_t* nearest = nullptr;
        double best = std::numeric_limits<double>::infinity();
        for (const TickedShip_t& ship : ships) {
            const double d = UniversePosition_t::Subtract(ship.position, absolute).GetLengthSquared();
            if (d < best) {
                best = d;
                nearest = &ship;
            }
        }
        // Only the nearest ship is considered. If it is within reach but is no player's ship, or
        // its owner is offline, no farther ship is tried and the pile does not drift either,
        // because the drift branch is the else of this one.
        if (nearest && nearest->ship && best <= kCollectDistanceSquared) {
            uint64_t ownerId = 0;
            bool playerShip = false;
            {
                // Held just to copy the two owner fields, so neither the owner look-up nor the
                // pick-up runs under the ship's lock.
                LOCK ship(nearest->ship->GetMutex());
                playerShip = nearest->ship->ownerType == SpaceShip::EOwnerType::Player;
                ownerId = nearest->ship->ownerId;
            }
            if (playerShip)
                if (SharedPointer<Player_t> owner = OnlinePlayers::GetPlayer(ownerId))
                    if (DroppedItem_t::PickUp(pile, owner)) {
                        // Reached when PickUp reports true; otherwise the tick goes on with zero
                        // velocity, so the pile stays in place but can still expire.
                        Remove(pile, key, position);
                        return;
                    }
        } else if (nearest && key == kFreeSpaceLocationKey && best <= kDriftDistanceSquared) {
            const UniversePosition_t d = UniversePosition_t::Subtract(nearest->position, absolute);
            // Positions count 256 steps per unit: a difference of (512, 0, 0) is 2 units, which
            // gives a velocity of (100, 0, 0) and a move of 5 units in this tick.
            const VECTOR3<double> towards{double(d.x) / 256.0, double(d.y) / 256.0, double(d.z) / 256.0};
            const double length = towards.GetLength();
            if (length > 0)
                velocity = towards * (kDriftSpeed / length);
        }
    }
    const bool moves = velocity.x != 0 || velocity.y != 0 || velocity.z != 0;
    SharedPointer<NetworkPacket> packet;
    UniversePositionHighPrecision_t moved;
    bool force = false, expired = false;
    {
        // The pile was unlocked during the search, so another thread may have removed it
        // meanwhile.
        LOCK own(pile->GetMutex());
        if (pile->removed)
            return;
        ++pile->moveCounter;
        moved = UniversePositionHighPrecision_t::Add(pile->spacePosition,
                                                     UniversePositionHighPrecision_t::FromVECTOR3(velocity * kTickSeconds));
        // Must be worked out before `moving` is overwritten, since a start or stop shows only as a
        // difference from the last tick.
        force = (pile->moveCounter % kMovingSendPeriod == 0 && moves) || moves != pile->moving;
        pile->moving = moves;
        pile->spacePosition = moved;
        packet = pile->SendUniversePosition(moved, {float(velocity.x), float(velocity.y), float(velocity.z)});
        // At 0.05 seconds a tick, 6000 ticks are 300 seconds. The flag is set under the lock, so a
        // later tick returns at once.
        expired = pile->age >= DroppedItem_t::kLifetimeTicks;
        if (expired)
            pile->removed = true;
    }
    // Done for an expired pile too, so that Remove finds it in the cells at `moved`.
    Universe::MoveDroppedItem(key, position, key, moved, pile, packet, force);
    if (expired)
        Remove(pile, key, moved);
}

void SpaceDroppedItems::SendDroppedItemPosition(const SharedPointer<NetworkPeer>& player, const DroppedItem_t& item) {
    SharedPointer<NetworkPacket> packet;
    {
        // The lock covers reading the position and building the packet; sending happens after it
        // is released.
        SHAREDLOCK own(item.GetMutex());
        packet = item.SendUniversePosition(item.spacePosition);
    }
    NetworkPacket::Send(packet, player, kPositionQueue);
}
