/*
 * Implements the script functions that read and change where players, NPCs, vehicles and ships are
 * and which way they face. The entries at the end pass a body to ScriptFrame::Run with the kind of
 * result a failure gives; the bodies check arguments, unwrap handles and take locks before they
 * touch game state. Scripted player movement runs from SetMovement through PlanScriptedMovement
 * into the player's queue of forced steps, while an NPC's own movement state is changed directly.
 * Universe positions are pairs of a location key and a position, found through a ship, a vehicle
 * or a terrain's owner. StartTeleport differs in first giving up the locks the call holds.
 */
#include "game/scriptapi/ScriptFunctions.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/UniversePosition.h"
#include "game/scriptapi/MovementPlan.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "game/scriptapi/SpaceObjects.h"
#include "net/packets/MovementPackets.h"
#include "scripting/TerrainEffectTypeLookup.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerForcedMovement.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/Teleport.h"

// Where characters, vehicles and ships are, where they look, and how scripts move them. Every
// change is made at once under the lock the function takes; nothing is queued for the commit.

namespace {

// The most forced steps a player's queue holds for scripts: a script that plans movements in a
// loop must not grow a player's queue without end (each point is two steps).
constexpr size_t kMaxQueuedMovement = 256;

bool IsFinite(const VECTOR3<double>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The direction a rotation (x pitch, y heading) looks along: the forward axis (0, 0, 1) turned.
VECTOR3<double> Forward(const VECTOR3<double>& r) {
    // The result has length 1. Heading pi/2 with pitch 0 gives (1, 0, 0), and a positive pitch
    // looks down, as y is -sin(pitch).
    return {std::sin(r.y) * std::cos(r.x), -std::sin(r.x), std::cos(r.y) * std::cos(r.x)};
}

// Serves both view functions. The horizontal form clears the pitch before the direction is
// computed instead of flattening the result, so the vector keeps length 1 and a usable heading
// even when the character looks straight up or down.
int ViewVector(ScriptFrame& f, bool horizontal) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    VECTOR3<double> r = character->GetRotation();
    if (horizontal)
        r = {0, r.y, 0};
    return f.PushVector(Forward(r));
}

// Has two forms, told apart by the handle in argument 2: a terrain places a vehicle on it, a
// universe position places a spaceship in space. Argument 3 is the position in the first form and
// the velocity in the second.
int SetPositionBody(ScriptFrame& f) {
    if (f.Count() != 3 && f.Count() != 4)
        return f.Fail();
    if (SharedPointer<LuaContext::TerrainObject> place = f.Handle<LuaContext::TerrainObject>(2)) {
        // The raw pointer stays valid because place keeps the wrapper alive to the end of this
        // branch.
        const auto* held = dynamic_cast<const LuaContext::TerrainObjectOf<Terrain>*>(place.get());
        SharedPointer<CharacterBase> character = f.Character(1);
        std::optional<VECTOR3<double>> at = f.Vector(3);
        if (!held || !held->terrain || !character || !at || !IsFinite(*at) || !f.LockCharacter(*character))
            return f.Fail();
        SharedPointer<Vehicle> vehicle = f.VehicleArg(1);
        if (!vehicle)
            return f.Fail(); // only a vehicle is placed this way
        // Without a fourth argument the vehicle keeps its present rotation, which is read only
        // once the lock is held.
        VECTOR3<double> turn = vehicle->rotation;
        if (f.Count() == 4) {
            std::optional<VECTOR3<double>> given = f.Vector(4);
            if (!given || !IsFinite(*given))
                return f.Fail();
            turn = *given;
        }
        return f.PushBoolean(Vehicle::SetPositionOnTerrain(vehicle, held->terrain, *at,
                                                           vehicle->GetTerrainInstanceID(), turn));
    }
    SharedPointer<LuaContext::SpaceShipObject> ship = f.Handle<LuaContext::SpaceShipObject>(1);
    SharedPointer<LuaContext::UniversePositionObject> where = f.Handle<LuaContext::UniversePositionObject>(2);
    if (!ship || !ship->ship || !where || !f.LockShip(*ship->ship))
        return f.Fail();
    // One time serves both the course check and the placement, so the state that was tested is the
    // state at the moment the ship is placed.
    const double t = f.Context().GetUniverseTime();
    if (ship->ship->GetStateAt(t) == ESpaceShipState::OnCourse)
        return f.Fail(); // a ship on its way is not taken off its course
    std::optional<VECTOR3<double>> velocity = f.Vector(3);
    if (!velocity || !IsFinite(*velocity) || (f.Count() == 4 && !f.IsTable(4)))
        return f.Fail();
    SpaceShip::SetPosition(ship->ship, where->position, where->key, *velocity, t);
    return f.PushBoolean(true);
}

// A refused call returns no value at all, which differs from the nil given for a short table. The
// lock is taken only after the arguments have been read, so a malformed call does not take it.
int SetRotationBody(ScriptFrame& f) {
    if (f.Count() != 2 && f.Count() != 3)
        return 0;
    SharedPointer<CharacterBase> character = f.Character(1);
    std::optional<std::vector<double>> values = f.Array(2);
    if (!character || !values)
        return 0;
    // A table of fewer than three values names no rotation: nothing is turned, and the script
    // sees nil rather than a missing value it might read as a success.
    if (values->size() < 3)
        return f.PushNil();
    uint32_t hold = 0;
    if (f.Count() == 3) {
        std::optional<double> given = f.Number(3);
        if (!given)
            return 0;
        // Saturating first matters because converting a double outside the integer range is
        // undefined in C++. After it, -1 becomes 4294967295 and 2^32 + 5 becomes 5.
        hold = uint32_t(SaturateToInt64(*given)); // taken modulo 2^32, as an unsigned time
    }
    if (!f.LockCharacter(*character))
        return 0;
    // Values after the third are ignored.
    const VECTOR3<double> rotation{(*values)[0], (*values)[1], (*values)[2]};
    if (!IsFinite(rotation))
        return 0;
    // The hold time reaches only an NPC; for other characters the third argument is checked but
    // has no effect.
    if (SharedPointer<NPC_t> npc = f.Npc(1)) {
        npc->GetMutex().AssertHeld(); // held by the call's context until it commits
        npc->SetRotation(rotation, hold);
    } else
        character->SetRotation(rotation);
    return 0;
}

// Plans a player's movement to one point or along a path and appends it to the steps already
// queued. The position, heading and terrain are read under the player's lock, which is still held
// when the steps are queued, so the plan fits the state it is added to.
int SetMovementBody(ScriptFrame& f) {
    if (f.Count() < 2)
        return f.Fail();
    std::vector<VECTOR3<double>> points;
    // A path gives only its waypoints: the plan starts where the player stands, not at the path's
    // own start.
    if (SharedPointer<Lua::PathObject> path = f.Handle<Lua::PathObject>(2))
        points = path->waypoints;
    else if (std::optional<VECTOR3<double>> point = f.Vector(2))
        points.push_back(*point);
    if (points.empty())
        return f.Fail();
    double duration = 1;
    if (f.Count() >= 3) {
        std::optional<double> given = f.Number(3);
        // A missing duration means 1 second, while one that is not a number, or is zero, negative
        // or NaN, means 0. The plan then uses the fewest updates it allows, at least one for each
        // move.
        duration = given && *given > 0 ? *given : 0;
    }
    SharedPointer<Player_t> player = f.Player(1);
    if (!player || !f.LockCharacter(PlayerAsCharacter(*player)))
        return f.Fail();
    PlayerMutex(*player).AssertHeld(); // held by the call's context until it commits
    SharedPointer<Terrain> terrain = PlayerAsCharacter(*player).GetTerrain();
    if (!terrain)
        return f.Fail();
    std::optional<std::vector<ForcedMovement>> steps = PlanScriptedMovement(
        PlayerAsCharacter(*player).GetPosition(), PlayerAsCharacter(*player).GetRotation().y, points, duration,
        [&](const VECTOR3<double>& a, const VECTOR3<double>& b) {
            // The order a, b gives the way from a to b, which the planner adds to its current
            // position; swapping them would send the player backwards.
            return TerrainGeometry::PositionDifference(*terrain, a, b);
        });
    std::deque<ForcedMovement>& queue = MovementOf(*player).terrainMovement.forcedMovements;
    // The plan is queued whole or not at all: with 250 steps waiting, a path of 4 points adds 8,
    // which makes 258 and is refused with the queue unchanged.
    if (!steps || queue.size() + steps->size() > kMaxQueuedMovement)
        return f.Fail();
    for (ForcedMovement& step : *steps)
        PlayerForcedMovement::QueueScriptedMovement(queue, std::move(step)); // a turn of 0 steps is passed over
    return f.PushBoolean(true);
}

// Adds a vector to an NPC's velocity. Calls add up, since each starts from the velocity the NPC
// has at that moment.
int AddMovementBody(ScriptFrame& f) {
    if (f.Count() < 2)
        return f.Fail();
    std::optional<VECTOR3<double>> delta = f.Vector(2);
    // Only an NPC keeps a movement of its own on the server; a player's comes from its client and a
    // vehicle's from its rider.
    SharedPointer<NPC_t> npc = f.Npc(1);
    if (!npc || !delta || !f.LockCharacter(*npc))
        return f.Fail();
    npc->GetMutex().AssertHeld(); // held by the call's context until it commits
    const VECTOR3<float> now = npc->movement.MovementState.velocity;
    const VECTOR3<float> sum{now.x + float(delta->x), now.y + float(delta->y), now.z + float(delta->z)};
    // Testing the sum rather than the argument refuses an infinite or NaN delta and also two
    // finite values whose sum overflows a float.
    if (!std::isfinite(sum.x) || !std::isfinite(sum.y) || !std::isfinite(sum.z))
        return f.Fail();
    // The call receives the whole new velocity, not just the script's delta.
    npc->SetMovementDelta(sum);
    return f.PushBoolean(true);
}

// MoveToEffect (seek) and CancelMoveToEffect: the effect types whose areas the NPC seeks out.
int SeekEffect(ScriptFrame& f, bool seek) {
    if (f.Count() != 2)
        return f.Fail();
    SharedPointer<NPC_t> npc = f.Npc(1);
    SharedPointer<Lua::TerrainEffectTypeObject> type = f.Handle<Lua::TerrainEffectTypeObject>(2);
    if (!npc || !type || !f.LockCharacter(*npc))
        return f.Fail();
    npc->GetMutex().AssertHeld(); // held by the call's context until it commits
    if (seek)
        npc->combat.IdSetA.insert(type->id);
    else
        npc->combat.IdSetA.erase(type->id);
    // A script cannot tell from the result whether the set was changed or the arguments were
    // refused.
    return f.Fail(); // false in every case
}

// The universe place of a terrain's owner as GetUniversePosition reports a player on it.
std::optional<std::pair<SpaceLocationKey, UniversePositionHighPrecision_t>> PlaceOfTerrainOwner(ScriptFrame& f,
                                                                                          const Terrain& terrain);

// Locks the ship and gives its place as a key and a position. The key tells how to read the
// position: with the free-space key it is absolute, with another key it is relative to that
// object. A null ship or a failed lock gives none, so callers may pass on a lookup's result
// unchecked.
std::optional<std::pair<SpaceLocationKey, UniversePositionHighPrecision_t>> PlaceOfShip(ScriptFrame& f,
                                                                                       const SharedPointer<SpaceShip>& ship) {
    if (!ship || !f.LockShip(*ship))
        return std::nullopt;
    // The same time is used for the address and the position, so that a ship arriving or leaving
    // cannot yield a key from one moment and a position from another.
    const double t = f.Context().GetUniverseTime();
    // On its way or in free space the ship's place is absolute; at an object it is the ship's
    // offset in that object's frame.
    if (ship->GetSpaceObjectAddressAt(t) == kFreeSpaceLocationKey)
        return std::make_pair(kFreeSpaceLocationKey, ship->GetPositionAt(t));
    SpaceLocationKey key;
    UniversePositionHighPrecision_t local;
    // The call fills in the angles too, but a universe position has no place for them.
    VECTOR3<double> angles;
    ship->GetAnchoredPlaceAt(t, key, local, angles);
    return std::make_pair(key, local);
}

std::optional<std::pair<SpaceLocationKey, UniversePositionHighPrecision_t>> PlaceOfTerrainOwner(ScriptFrame& f,
                                                                                          const Terrain& terrain) {
    const SpaceLocationKey& owner = TerrainGeometry::LocationOf(terrain);
    // The owner's y has two meanings. Up to 0xFFFFFFFF it is an index into the sector's objects,
    // so 3 is the fourth object; from 0x100000000 on it is a spaceship's id, and the sector
    // coordinates must then all be 0.
    if (owner.y <= 0xFFFFFFFFull) {
        SharedPointer<Sector> sector = Universe::GetSector(owner.x);
        if (!sector || owner.y >= sector->GetObjects().size())
            return std::nullopt;
        // A zero position is the origin of the object's frame: where on the terrain the player
        // stands is not part of the answer.
        return std::make_pair(owner, UniversePositionHighPrecision_t{});
    }
    if (owner.x.x != 0 || owner.x.y != 0 || owner.x.z != 0)
        return std::nullopt;
    return PlaceOfShip(f, SpaceShip::GetSpaceShip(owner.y, true));
}

// Accepts a spaceship or a player. For a player, a vehicle it interacts with comes first: in space
// the vehicle's position is the answer, otherwise the vehicle's terrain takes the place of the
// player's and its owner is reported.
int GetUniversePositionBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    std::optional<std::pair<SpaceLocationKey, UniversePositionHighPrecision_t>> place;
    if (SharedPointer<LuaContext::SpaceShipObject> ship = f.Handle<LuaContext::SpaceShipObject>(1)) {
        place = PlaceOfShip(f, ship->ship);
    } else {
        SharedPointer<Player_t> player = f.Player(1);
        if (!player || !f.LockCharacter(PlayerAsCharacter(*player)))
            return f.Fail();
        SharedPointer<Terrain> terrain = PlayerAsCharacter(*player).GetTerrain();
        // An id with all bits set means that the player interacts with nothing. With any other id
        // a vehicle must be found: the call fails rather than fall back to the player's own
        // terrain.
        if (PlayerAsCharacter(*player).GetInteractionObjectID() != ~uint64_t(0)) {
            SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(PlayerAsCharacter(*player).GetInteractionObjectID());
            if (!vehicle || !f.LockCharacter(*vehicle))
                return f.Fail();
            if (vehicle->state == Vehicle::FreeSpace) {
                place = std::make_pair(kFreeSpaceLocationKey, vehicle->position);
            } else if (vehicle->state == Vehicle::NearSpaceObject) {
                const SpaceLocationKey key = vehicle->GetLocationKey();
                SharedPointer<Sector> sector = Universe::GetSector(key.x);
                // The sector is fetched only to make sure that the object exists, so that a script
                // is not handed a key that leads nowhere.
                if (!sector || key.y >= sector->GetObjects().size())
                    return f.Fail();
                place = std::make_pair(key, vehicle->position);
            } else {
                terrain = vehicle->GetTerrain();
            }
        }
        // This runs only if the vehicle has not settled the place. With no terrain either, place
        // stays empty and the call fails.
        if (!place && terrain)
            place = PlaceOfTerrainOwner(f, *terrain);
    }
    if (!place)
        return f.Fail();
    return f.PushObject(SharedPointer<LuaContext::Object_t>(
        new LuaContext::UniversePositionObject(place->first, place->second)));
}

double LengthOf(const VECTOR3<double>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Measures three kinds of argument. The vector (3, 4, 0) gives 5; a path from the origin through
// (3, 4, 0) and (3, 4, 2) gives 5 + 2 = 7. For a universe position only the position counts, not
// its location key.
int LengthBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    if (SharedPointer<LuaContext::UniversePositionObject> at = f.Handle<LuaContext::UniversePositionObject>(1))
        return f.PushNumber(LengthOf(at->position.ToVECTOR3()));
    if (SharedPointer<Lua::PathObject> path = f.Handle<Lua::PathObject>(1))
        return f.PushNumber(PathLength(path->start, path->waypoints));
    if (std::optional<VECTOR3<double>> v = f.Vector(1))
        return f.PushNumber(LengthOf(*v));
    return f.Fail();
}

// These words reach scripts, which may compare against them, so changing one changes the script
// interface. An error without a word of its own gives an empty text.
const char* TeleportErrorWord(NetworkPacketBeamTo::ETeleportError error) {
    switch (error) {
    case NetworkPacketBeamTo::ETeleportError::Busy: return "IsCasting";
    case NetworkPacketBeamTo::ETeleportError::NoTarget: return "NoSuitablePosition";
    case NetworkPacketBeamTo::ETeleportError::InInstance: return "InInstance";
    default: return "";
    }
}

// Checks the argument types while nothing has been given up yet, then commits, and only afterwards
// unwraps the handles and teleports. A call with wrong types therefore fails without forcing an
// early commit.
int StartTeleportBody(ScriptFrame& f) {
    if (f.Count() < 4 || !f.IsHandle(1) || !f.IsHandle(2) || !f.IsTable(3) || !f.IsBoolean(4))
        return f.Fail();
    // The teleport takes the player's lock itself: nothing of the script may be held meanwhile.
    if (!f.CommitFrom(INT32_MIN))
        return f.Fail();
    SharedPointer<Player_t> player = f.Player(1);
    SharedPointer<Lua::SpaceObjectIDObject> target = f.Handle<Lua::SpaceObjectIDObject>(2);
    std::optional<VECTOR3<double>> at = f.Vector(3);
    if (!player || !target || !at || !IsFinite(*at))
        return f.Fail();
    // Reading the value without a check is allowed here because IsBoolean(4) was tested at the
    // top. The optional fifth argument has no such test, so a missing or non-boolean value counts
    // as false.
    const bool exact = *f.Boolean(4);
    const bool sameTerrain = f.Count() >= 5 && f.Boolean(5).value_or(false);
    PlayerTeleport::Destination_t destination;
    destination.sector = target->key.x;
    destination.objectIndex = target->key.y;
    destination.position = *at;
    // The script says whether the position is exact, while the teleport takes the opposite, hence
    // the negation.
    const NetworkPacketBeamTo::ETeleportError error = PlayerTeleport::Teleport(player, destination, !exact, sameTerrain);
    if (error != NetworkPacketBeamTo::ETeleportError::None)
        return f.PushBoolean(false) + f.PushText(TeleportErrorWord(error));
    return f.PushBoolean(true) + f.PushText("");
}

} // namespace

// The failure kind given to Run is part of what scripts see: a view vector that cannot be read is
// a zero vector, which no successful call returns, since a direction has length 1.
int Lua::GetViewVector(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::ZeroVector, [](ScriptFrame& f) { return ViewVector(f, false); });
}
int Lua::GetViewVectorHorizontal(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::ZeroVector, [](ScriptFrame& f) { return ViewVector(f, true); });
}
int Lua::SetPosition(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, SetPositionBody); }
int Lua::SetRotation(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, SetRotationBody); }
int Lua::SetMovement(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, SetMovementBody); }
int Lua::AddMovement(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::False, AddMovementBody); }
// Starting and cancelling share one body, so both accept the same arguments and take the same
// lock; only the flag decides between adding the type and removing it.
int Lua::MoveToEffect(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return SeekEffect(f, true); });
}
int Lua::CancelMoveToEffect(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::False, [](ScriptFrame& f) { return SeekEffect(f, false); });
}
int Lua::GetUniversePosition(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetUniversePositionBody); }
int Lua::Length(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, LengthBody); }
int Lua::StartTeleport(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::FalseAndText, StartTeleportBody); }
