// Getting in and out of vehicles, a shuttle's take-off and landing, and taking a world vehicle
// back into a player's bags.
#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "terrain/ChunkVehicleMoves.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainKind.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/TerrainTypes.h"
#include "terrain/TerrainViewers.h"
#include "universe/Vehicle.h"
#include "universe/VehicleRiding.h"
#include "universe/VehicleType.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Party.h"
#include "world/players/Player.h"

namespace {

constexpr int kRiderInfoQueue = 2;
constexpr int kPickUpNoticeQueue = 1;
// Passed as the skipped character id when an announcement leaves nobody out.
constexpr uint64_t kNobody = ~uint64_t(0);

/// The free place for a player who gets out: a character's box, searched as a standing place
/// that keeps its height and asks the chunk content first, its no-spawn boxes included.
constexpr VECTOR3<double> kLeavingHalfExtents{0.21875, 0.9375, 0.21875};
constexpr VECTOR3<double> kLeavingProbe{0.2, 0.4, 0.2};
const TerrainRecords::Cell_t kLeavingBoxCells{1, 4, 1};
constexpr uint16_t kLeavingSearchFlags = SpawnSearchFlags::AllowEnclosedSpace | SpawnSearchFlags::KeepHeight |
                                         SpawnSearchFlags::KeepHeightOnGround | SpawnSearchFlags::ChunkContentOption;

/// Where an announcement goes once every lock is released: the players who see the vehicle's
/// chunk and the acting character's party, each but the one skipped.
struct Announcement_t {
    SharedPointer<NetworkPacket> packet;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> at{};
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    SharedPointer<Party> party;
    SharedPointer<Player_t> skipped;

    // Runs after the locks are released, on values copied while they were held. An empty packet
    // sends nothing. Terrain and party are each optional, so an announcement without a party still
    // reaches the players near the vehicle.
    void Send() const {
        if (!packet)
            return;
        if (terrain)
            TerrainViewers::SendToNearbyPlayers(*terrain, at, instanceId, packet, Vehicle::kRidingQueue, skipped);
        if (party)
            party->SendToMembers(packet, Vehicle::kRidingQueue, skipped ? skipped->characterId : kNobody);
    }
};

/// The party of a player (none for another character); the caller holds the player's lock.
SharedPointer<Party> PartyOf(const SharedPointer<Player_t>& player) {
    // A character that is not a player converts to an empty pointer, so callers pass the result of
    // that conversion without a check of their own.
    if (!player)
        return {};
    player->GetMutex().AssertHeld();
    return player->social.party;
}

SharedPointer<NetworkPacket> RidingEvent(uint8_t code, uint64_t vehicleId) {
    return SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(code, vehicleId));
}

/// A take-off's or landing's event for the vehicle's surroundings; the caller holds the stripe.
Announcement_t FlightEvent(uint8_t code, const Vehicle& v, SharedPointer<Terrain> terrain) {
    // The party stays empty here because reading it needs the player's lock, while this function
    // relies only on the vehicle's stripe. SendFlightEvent fills it in afterwards.
    Announcement_t announcement;
    announcement.packet = RidingEvent(code, v.id);
    announcement.terrain = std::move(terrain);
    announcement.at = v.GetPosition();
    announcement.instanceId = v.instanceId;
    return announcement;
}

/// Adds the acting player's party (read under the caller's `held` lock, the player's), releases
/// that lock and sends the event.
void SendFlightEvent(Announcement_t& announcement, const SharedPointer<CharacterBase>& actor, Lockable& held) {
    // For a character that is no player, or when `held` is not locked, the party is left out and
    // only the surroundings hear of the event. The lock is not taken again, so the caller comes
    // back without it and must not go on using state that the lock guards.
    const SharedPointer<Player_t> player(actor);
    if (player && held.IsHeld()) {
        player->GetMutex().AssertHeld();
        announcement.party = PartyOf(player);
    }
    held.Unlock();
    announcement.Send();
}

} // namespace

// Locks the character first and the vehicle's stripe second, the order the other methods here keep
// as well; taking them the other way round could deadlock. What is to be sent is collected under
// both locks and goes out after they are released.
void Vehicle::Enter(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& character) {
    if (!vehicle || !character)
        return;
    const SharedPointer<Player_t> player(character);
    Announcement_t announcement;
    SharedPointer<NetworkPacket> castNotice;
    {
        LOCK characterLock(character->GetMutex());
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        // Counts all riders against all seats as a quick refusal. Passing it does not yet promise
        // a seat, because the search below may have to start at seat 1.
        if (!v.type || v.riders.size() >= v.type->GetSeatCount() || character->HasInteractionBlock())
            return;
        const size_t seats = v.type->GetSeatCount();
        // Seat 0, the driver's as its owner-only rule suggests in use, goes to the owner, or to
        // whoever comes first when the vehicle has no owner. Others start at 1. With two seats and
        // rider B in seat 1, a third character C finds no seat and is refused, although seat 0 is
        // free and only one of two seats is taken.
        size_t seat = v.ownerId == kNoOwner || v.ownerId == character->GetID() ? 0 : 1;
        while (seat < seats && v.riders.contains(uint8_t(seat)))
            ++seat;
        if (seat >= seats)
            return;
        v.riders.emplace(uint8_t(seat), character);
        // Built after the rider is entered and while both locks are held, so it is made from the
        // new seating.
        announcement.packet = v.CreateInfoPacket({}, {}, TIME::Now());
        announcement.terrain = v.GetTerrain();
        announcement.at = v.GetPosition();
        announcement.instanceId = character->GetTerrainInstanceID();
        if (player) {
            player->GetMutex().AssertHeld();
            // The interaction object is the link from rider to vehicle: VehicleTickPass finds the
            // ridden vehicle by this id, and Leave refuses a player whose id does not match. The
            // position record carries the same id, and Leave resets both together.
            player->SetInteractionObject(v.id, uint32_t(seat));
            player->positionRecord->vehicleId = v.id;
            announcement.party = PartyOf(player);
            announcement.skipped = player;
            // Must happen while the player's lock is held. The returned notice is empty when no
            // cast ran, and is kept for sending after the locks are gone.
            castNotice = Host<VehicleRiderCastHost>::Get().AbortCast(*player);
        }
    }
    // The rider is skipped in both broadcasts below, so it gets the packet directly.
    if (player)
        NetworkPacket::Send(announcement.packet, SharedPointer<NetworkPeer>(player), kRiderInfoQueue);
    if (announcement.terrain) {
        TerrainViewers::SendToNearbyPlayers(*announcement.terrain, announcement.at, announcement.instanceId,
                                            announcement.packet, kRidingQueue, announcement.skipped);
        // Goes to the surroundings only; the party is not told of the ended cast.
        if (castNotice)
            TerrainViewers::SendToNearbyPlayers(*announcement.terrain, announcement.at, announcement.instanceId,
                                                castNotice, 0, announcement.skipped);
    }
    // A party is set only for a player, so `player` is not empty here.
    if (announcement.party)
        announcement.party->SendToMembers(announcement.packet, kRidingQueue, player->characterId);
}

// Takes a character out of its seat without the conditions of Leave: no check for ground or
// take-off, no search for a free place. It changes only the vehicle's rider map, so the
// character's interaction object, position and vehicle id stay as they are. Nobody is skipped in
// the announcement.
void Vehicle::RemoveRider(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& character) {
    if (!vehicle || !character)
        return;
    const SharedPointer<Player_t> player(character);
    Announcement_t announcement;
    {
        LOCK characterLock(character->GetMutex());
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        // Riders are matched by object, not by seat. When nothing was erased the character did not
        // ride, and no announcement is made.
        if (std::erase_if(v.riders, [&](const auto& entry) { return entry.second.get() == character.get(); }) == 0)
            return;
        announcement.packet = v.CreateInfoPacket({}, {}, TIME::Now());
        announcement.terrain = v.GetTerrain();
        announcement.at = v.GetPosition();
        announcement.instanceId = character->GetTerrainInstanceID();
        announcement.party = PartyOf(player);
    }
    announcement.Send();
}

// Called with `playerLock` held and returns with it held on every path, but releases it in between
// for the search and again for sending. The caller must read anything the lock guards afresh after
// the call.
bool Vehicle::Leave(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player, Lockable& playerLock) {
    if (!vehicle || !player)
        return false;
    Announcement_t announcement;
    {
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        SharedPointer<Terrain> terrain = v.GetTerrain();
        TerrainRecords::SpawnLocation_t place;
        // While the locks are released the vehicle may change terrain, which makes the place found
        // useless. If the search ran on terrain A and the vehicle is on B afterwards, it runs
        // again on B. The loop ends when the terrain is the same before and after, or when the
        // vehicle has none.
        for (;;) {
            if (!terrain)
                return false;
            // Copied while both locks are held, since the search below runs without them.
            const VECTOR3<double> from = v.GetPosition();
            player->GetMutex().AssertHeld();
            const TerrainRecords::PhaseSet_t phases = player->GetPhases();
            const uint64_t instanceId = player->GetTerrainInstanceID();
            // The search loads chunks and may wait for their generation: never under a lock.
            stripe.Unlock();
            playerLock.Unlock();
            place = TerrainSpawnSearch::FindSpawnPosition(*terrain, from, 0, 0, {from.x, from.z}, kLeavingSearchFlags,
                                                          player, TIME::Now(), phases, instanceId, {}, 0,
                                                          kLeavingBoxCells, kLeavingHalfExtents, kLeavingProbe,
                                                          {0, 0, 0});
            // The player's lock comes back before the stripe, to keep the order player, then
            // vehicle.
            playerLock.Relock();
            stripe.Relock();
            SharedPointer<Terrain> now = v.GetTerrain();
            if (now == terrain)
                break;
            terrain = std::move(now);
        }
        player->GetMutex().AssertHeld();
        // Checked only after the search, because the rider may have been removed, or the vehicle
        // may have lifted off, while the locks were open.
        const bool rides = std::any_of(v.riders.begin(), v.riders.end(),
                                       [&](const auto& entry) { return entry.second.get() == player.get(); });
        // A shuttle may not be left in the air but may be in liquid: hovering it refuses, in
        // liquid or on the ground it lets the player out, provided the lifted check below passes
        // too.
        const bool mayGetOut = v.physicsState.onGround || (v.type && v.type->canLeaveInAir) ||
                               (v.physicsState.inLiquid && v.type && v.type->canLeaveInLiquid);
        if (player->GetInteractionObjectID() != v.id || (v.lifted && !TerrainKind::PlanetFlagB(*terrain)) ||
            !mayGetOut || !rides)
            return false;
        std::erase_if(v.riders, [&](const auto& entry) { return entry.second.get() == player.get(); });
        // Only the turn about the y axis is kept, so the vehicle stands level once the player is
        // out.
        v.rotation.x = 0;
        v.rotation.z = 0;
        player->SetPosition(place.Position);
        player->SetInteractionObject(Player_t::kNone, 0);
        player->positionRecord->vehicleId = Player_t::kNone;
        // Ends the flight state even when other riders stay aboard. The exit points belong to the
        // last take-off and would otherwise go on steering the vehicle.
        v.lifted = false;
        v.exitPoints.clear();
        announcement.packet = v.CreateInfoPacket({}, {}, TIME::Now());
        announcement.terrain = terrain;
        announcement.at = v.GetPosition();
        announcement.instanceId = player->GetTerrainInstanceID();
        announcement.party = PartyOf(player);
        announcement.skipped = player;
        if (TerrainGeometry::TypeOf(*terrain) == TerrainTypes::kStation)
            player->VisitsSpaceStation(TerrainGeometry::LocationOf(*terrain));
    }
    // Nothing is sent under the player's lock; it is taken again below because the caller expects
    // to hold it.
    playerLock.Unlock();
    NetworkPacket::Send(announcement.packet, SharedPointer<NetworkPeer>(player), kRiderInfoQueue);
    announcement.Send();
    playerLock.Relock();
    return true;
}

// Returns true when the vehicle is in the lifted state afterwards. An already lifted vehicle sends
// no second event and leaves `held` untouched, as a refusal does; an actual take-off returns with
// `held` released by SendFlightEvent.
bool Vehicle::TakeOff(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& actor, Lockable& held) {
    if (!vehicle)
        return false;
    Announcement_t announcement;
    {
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        if (v.lifted)
            return true;
        SharedPointer<Terrain> terrain = v.GetTerrain();
        if (!v.type || !terrain)
            return false;
        // Cooling comes first, so that the heat check sees the heat of this moment and not that
        // left by the last take-off.
        v.CoolDown(TIME::Now());
        // Heat is added only where PlanetFlagC holds for the terrain; elsewhere a take-off costs
        // none. The plain vehicle type refuses heat altogether, so it cannot lift off on such a
        // terrain.
        if (TerrainKind::PlanetFlagC(*terrain) && !v.type->AddTakeOffHeat(v.heat))
            return false;
        // Taken from the position at take-off. The terrain is still needed here, which is why it
        // is moved into the event only afterwards.
        v.SetExitPoints(TerrainKind::ExitPoints(*terrain, v.GetPosition(), v.GetExtents()));
        v.lifted = true;
        announcement = FlightEvent(kEventTookOff, v, std::move(terrain));
    }
    SendFlightEvent(announcement, actor, held);
    return true;
}

// Counterpart of TakeOff. A vehicle that is not lifted, or has no terrain, causes no event and
// leaves `held` as it was; otherwise `held` is released on return.
void Vehicle::Land(const SharedPointer<Vehicle>& vehicle, const SharedPointer<CharacterBase>& actor, Lockable& held) {
    if (!vehicle)
        return;
    Announcement_t announcement;
    {
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        SharedPointer<Terrain> terrain = v.GetTerrain();
        if (!v.lifted || !terrain)
            return;
        v.lifted = false;
        announcement = FlightEvent(kEventLanded, v, std::move(terrain));
    }
    SendFlightEvent(announcement, actor, held);
}

bool Vehicle::PickUp(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player) {
    if (!vehicle || !player)
        return false;
    InventoryItem_t stack;
    Player_t::ChangedSlots changed;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> at;
    uint64_t instanceId = kNoInstance;
    TerrainRecords::ChunkKey_t chunk{};
    {
        LOCK playerLock(player->GetMutex());
        // Refuses a player who is still tied to an interaction object, such as a vehicle being
        // ridden, who is dead, or who is on no terrain.
        if (player->HasInteractionObject() || player->IsDead() || !player->GetTerrain())
            return false;
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        // Taken out of the world before the bags are tried: a second pick-up of the same vehicle
        // finds it gone, never a second stack.
        if (v.removed || !v.riders.empty() || v.item.count == 0)
            return false;
        // The untouched copy serves twice: to restore the vehicle when the bags are full, and to
        // tell the player what was received.
        stack = v.item;
        v.removed = true;
        v.item.count = 0;
        // Placing lowers the count of the stack passed in, so what remains is what found no room.
        // With 3 items and room for 2, `placed.count` ends at 1 and the whole pick-up is undone.
        InventoryItem_t placed = stack;
        Player_t::InventoryOriginals previous;
        player->PlaceItemInInventory(placed, changed, &previous);
        if (placed.count != 0) {
            // Some of it found no room: the bags go back as they were and the vehicle stays.
            player->ApplyInventoryChanges(previous);
            v.removed = false;
            v.item = stack;
            return false;
        }
        // Reached only when the whole stack is in the bags; from here on the pick-up is not
        // undone.
        ForgetVehicle(v.id);
        terrain = v.GetTerrain();
        at = v.GetPosition();
        instanceId = v.instanceId;
        // The chunk key is worked out from the position read under the stripe, for the removal
        // that follows without locks.
        if (terrain)
            chunk = TerrainGeometry::ChunkKeyOf(*terrain, at.x, at.z);
        if (player->GetRecipientId() != Player_t::kNone) {
            AtomicPlayerActionParts parts;
            player->MakeSetItemActions(parts, changed);
            SendAtomicPlayerAction(player, std::move(parts));
        }
    }
    if (terrain) {
        TerrainViewers::SendToNearbyPlayers(*terrain, at, instanceId, RidingEvent(kEventPickedUp, vehicle->id),
                                            kPickUpNoticeQueue, {});
        ChunkVehicleMoves::RemoveVehicleFromChunk(*terrain, chunk, instanceId, vehicle);
    }
    Player_t::SendInventoryUpdate(player, changed, true);
    Player_t::SendItemPacket(player, stack, NetworkPacketItem::kLootRewardsBag, 0);
    return true;
}

// Both must be on the same terrain and in the same instance, and the player must have no
// interaction object. Locks are taken here, player first.
bool Vehicle::IsWithinReach(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Player_t>& player) {
    if (!vehicle || !player)
        return false;
    LOCK playerLock(player->GetMutex());
    LOCK stripe(vehicle->GetMutex());
    const SharedPointer<Terrain> terrain = vehicle->GetTerrain();
    if (!terrain || terrain != player->GetTerrain() || player->HasInteractionObject() ||
        vehicle->instanceId != player->GetTerrainInstanceID())
        return false;
    const VECTOR3<double> d =
        TerrainGeometry::PositionDifference(*terrain, player->GetPosition(), vehicle->GetPosition());
    // Compares squares, which saves the root; a distance of exactly kReach still counts. A
    // difference of (3, 0, 4) gives 25, which is within a reach of 5.
    return d.x * d.x + d.y * d.y + d.z * d.z <= kReach * kReach;
}
