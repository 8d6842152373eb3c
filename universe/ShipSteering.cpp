// The steering of NPC ships in combat and their position updates.
#include "universe/ShipSteering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/Matrix.h"
#include "core/Mutex.h"
#include "damage/AbilityDamageEvaluation.h"
#include "net/packets/MovementPackets.h"
#include "rules/Ability.h"
#include "universe/Sector.h"
#include "universe/ShipAbilities.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"

namespace {

// Works out one combat tick of an NPC ship: where it aims, whether it closes in, stands or dodges,
// and how far it turns and accelerates. RunCombatStep drives it while both ships are locked,
// gathering the needs of abilities and effects into an Input_t, which Steer turns into flags and a
// desired velocity. The ability step then gets those flags and decides whether the ship moves.
// UpdateNpcPosition runs last and without ship locks, on a snapshot taken earlier, and writes the
// new rotation, position and velocity back to the ship.
constexpr double kSnapAngle = 0.017453292519943295; // 1°
// Single precision has steps of 8192 at this size, so the constant is really 120000004096.
constexpr double kFreeSpaceAccelerationBase = double(float(1.2e11));
constexpr double kOtherObjectAccelerationBase = 50.0;
constexpr double kSlowAcceleration = 25.0;
constexpr double kFastSpeed = 100.0;

VECTOR3<double> Cross(const VECTOR3<double>& a, const VECTOR3<double>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double AngleBetween(const VECTOR3<double>& unitA, const VECTOR3<double>& unitB) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN;
    // hence the clamp.
    return std::acos(std::clamp(unitA.Dot(unitB), -1.0, 1.0));
}

/// The rotation that takes the forward axis of `orientation` onto `aim`, by at most `maxAngle`,
/// applied to `orientation`.
VECTOR3<double> Rotated(const VECTOR3<double>& orientation, const VECTOR3<double>& aim, double maxAngle) {
    const VECTOR3<double> forward = ShipSteering::ForwardOf(orientation);
    const VECTOR3<double> u = aim.Normalized();
    VECTOR3<double> axis = Cross(forward, u);
    double angle;
    // Parallel and opposite directions both give a zero cross product, which names no axis. Any
    // perpendicular serves then: the angle is 0 when already pointing at the aim and a half turn
    // when pointing away.
    if (axis.GetLengthSquared() == 0.0) {
        axis = forward.GetPerpendicular();
        angle = forward.Dot(u) >= 0.0 ? 0.0 : std::numbers::pi;
    } else {
        axis = axis.Normalized();
        angle = AngleBetween(forward, u);
    }
    // An infinite maxAngle leaves the angle as it is, which is how Steer asks for the complete
    // turn.
    angle = std::min(angle, maxAngle);
    MATRIX3 turned;
    // The turn stands on the left because its axis is given in the frame the ship flies in, not in
    // the ship's own axes.
    MATRIX3::Multiply(turned, MATRIX3::FromAxisAngle(axis, angle), MATRIX3::FromEulerAngles(orientation));
    return MatrixToEulerAngles(turned);
}

bool IsNaN(const VECTOR3<double>& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

} // namespace

VECTOR3<double> ShipSteering::ForwardOf(const VECTOR3<double>& orientation) {
    const MATRIX3 m = MATRIX3::FromEulerAngles(orientation);
    return {m.m02, m.m12, m.m22};
}

VECTOR3<double> ShipSteering::TurnTowards(const VECTOR3<double>& orientation, const VECTOR3<double>& aim,
                                          double maxAngle) {
    // A zero aim has no direction to normalise, so it is caught before Rotated.
    if (aim.GetLengthSquared() == 0.0)
        return orientation;
    return Rotated(orientation, aim, maxAngle);
}

ShipSteering::Result_t ShipSteering::Steer(const Input_t& in) {
    Result_t out;
    out.distanceSquared = in.aim.GetLengthSquared();
    const VECTOR3<double> forward = ForwardOf(in.orientation);
    const VECTOR3<double> u = in.aim.Normalized();
    out.angle = AngleBetween(forward, u);
    // Half a unit of slack: with an engage range of 20 the ship counts as in range up to 20.5.
    out.inRange = (in.engageRange + 0.5) * (in.engageRange + 0.5) >= out.distanceSquared;
    out.aligned = out.angle <= kAlignedAngle;
    // Only a ship that needs facing breaks off, and it does so when either range or alignment is
    // missing.
    out.breakOff = in.needsFacing && !(out.inRange && out.aligned);
    // The first test has no slack, so at 20.3 with a range of 20 the ship is in range and still
    // closes in.
    out.approach = (in.canMove && in.needsRange && in.engageRange * in.engageRange < out.distanceSquared) ||
                   (!out.inRange && in.needsFacing);

    VECTOR3<double> perTick{};
    const double topPerTick = in.topSpeed / 20.0;
    // A dodge takes precedence over the approach and uses the full top speed; NaN in one component
    // is enough to mean no dodge.
    if (in.canMove && !IsNaN(in.dodge)) {
        perTick = in.dodge.Normalized() * topPerTick;
    } else if (out.approach) {
        // Normally the ship stops half a unit inside its range: at 20.3 with a range of 20 it
        // wants 0.8 this tick, under the cap of 1.875, which makes 16 per second. When breaking
        // off it heads for the aim point itself.
        const double step = std::sqrt(out.distanceSquared) - (out.breakOff ? 0.0 : in.engageRange - 0.5);
        double length = std::min(step, topPerTick);
        // Written as a negated test so that a NaN length becomes 0 as well as a negative one.
        if (!(length > 0.0))
            length = 0.0;
        perTick = u * length;
    }
    out.velocityPerSecond = perTick * 20.0;
    // This is the final orientation without a turn limit, meant for the ability step; the limited
    // turn of the tick is made separately in UpdateNpcPosition.
    out.desiredOrientation = Rotated(in.orientation, in.aim, std::numeric_limits<double>::infinity());
    return out;
}

// Adds three corrections to v, then brakes. Flying at 10 straight along a desired 37.5 with a
// limit of 1.25, only the push along w acts and the speed becomes 11.25. With a desired speed of 0
// the sideways term and the brake each take 1.25, so 10 becomes 7.5.
VECTOR3<double> ShipSteering::Accelerate(const VECTOR3<double>& v, const VECTOR3<double>& desired, double a) {
    const double D = desired.GetLength();
    const double c = v.GetLength();
    // At rest, or with no desired speed, a zero vector stands in for the direction, which avoids
    // dividing by zero and makes the cosine o zero.
    const VECTOR3<double> n = c == 0.0 ? v : v / c;
    const VECTOR3<double> w = D == 0.0 ? VECTOR3<double>{} : desired / D;
    const double o = n.Dot(w);
    // Speed still lacking along the desired direction; never negative, so this term does not
    // brake.
    const double m = std::min(a, std::max(D - o * c, 0.0));
    const double t = std::min(a, c);
    // The second term pushes sideways to the current flight, towards w; the third removes drift
    // across w and is capped by the current speed so that it cannot reverse a slow ship.
    VECTOR3<double> next = v + w * m + (w - n * o) * a - (n - w * o) * t;
    const double length = next.GetLength();
    // D is at least 0, so a length above it is nonzero and the division holds.
    if (length > D)
        next = next - next / length * std::min(a, length - D);
    const double after = next.GetLength();
    if (D > 0.0 && after > 0.0) {
        // Snapping changes the direction only and keeps the speed reached; it stops tiny leftover
        // angles from lingering.
        const double angle = AngleBetween(next / after, w);
        if (angle > 0.0 && angle < kSnapAngle)
            next = w * after;
    }
    return next;
}

const Planet* ShipSteering::PlanetOf(const SpaceLocationKey& key) {
    if (key == kFreeSpaceKey)
        return nullptr;
    const SharedPointer<Sector> sector = Universe::FindSector(key.x);
    if (!sector)
        return nullptr;
    // The cast gives null both when no object is found and when the object is no planet.
    return dynamic_cast<const Planet*>(sector->GetObject(key.y));
}

double ShipSteering::AccelerationBase(const SpaceLocationKey& key) {
    if (key == kFreeSpaceKey)
        return kFreeSpaceAccelerationBase;
    const SharedPointer<Sector> sector = Universe::FindSector(key.x);
    const SpaceObject* object = sector ? sector->GetObject(key.y) : nullptr;
    if (!object)
        return kFreeSpaceAccelerationBase;
    // A radius of 6000 gives a base of 3000, thus 1500 per second² at fast speeds.
    if (const auto* planet = dynamic_cast<const Planet*>(object))
        return double(float(planet->GetRadius() * 0.5));
    return kOtherObjectAccelerationBase;
}

double ShipSteering::AccelerationLimit(double base, double currentSpeed, double desiredSpeed) {
    // Exactly 100 still counts as slow. Steer keeps the desired speed at 37.5 or less, so in the
    // combat step only the current velocity can select the fast branch.
    return currentSpeed > kFastSpeed || desiredSpeed > kFastSpeed ? 0.5 * base : kSlowAcceleration;
}

void ShipSteering::UpdateNpcPosition(const PositionUpdate_t& update) {
    SpaceShip& ship = *update.ship;
    {
        // Held for the course check alone and released before MoveSpaceShip, which runs without
        // this lock.
        LOCK hold(ship.GetMutex());
        // The end time itself still belongs to the course; movement resumes on the first tick
        // after it.
        if (ship.course && !(update.universeTime > ship.course->endTime))
            return;
    }
    // At 1.8° per tick a half turn takes 100 ticks, or 5 seconds.
    const VECTOR3<double> orientation = TurnTowards(update.orientation, update.aim, kMaxTurnPerTick);
    const double desiredSpeed = update.desiredVelocity.GetLength();
    const double limit =
        AccelerationLimit(AccelerationBase(update.key), update.velocity.GetLength(), desiredSpeed) * kTickSeconds;
    const VECTOR3<double> velocity = Accelerate(update.velocity, update.desiredVelocity, limit);
    // The new velocity moves the ship: at 37.5 per second it covers 1.875 units in the tick.
    const UniversePositionHighPrecision_t position = UniversePositionHighPrecision_t::Add(
        update.position, UniversePositionHighPrecision_t::FromVECTOR3(velocity * kTickSeconds));

    auto* packet =
        new NetworkPacketCharacterUniversePositionEx(PacketIds_t{}, {}, NetworkPacketCharacterUniversePositionEx::kType);
    packet->sector = update.key.x;
    packet->value64 = update.key.y;
    packet->characterId = ship.GetId();
    packet->position = position;
    // Position and orientation are those after the tick, while the last vector is the velocity
    // from before it.
    packet->vectors = {orientation.ToFloat(), update.desiredVelocity.ToFloat(), update.velocity.ToFloat()};
    packet->value16 = kShipMovingObjectKind;
    packet->value32 = update.broadcastCounter;
    const SharedPointer<NetworkPacket> held(packet);
    // A ship that wants no speed and keeps its orientation passes false here, even while leftover
    // velocity still carries it.
    const bool send = desiredSpeed != 0.0 || !(orientation == update.orientation);
    Universe::MoveSpaceShip(update.key, update.position, update.key, position, update.ship, held, nullptr, send);

    LOCK hold(ship.GetMutex());
    ship.rotation = orientation;
    ship.position = position;
    ship.velocity = velocity;
}

namespace {

bool IsCentred(const Ability& ability) { return ability.targetType == Ability::ETargetType::Self; }

bool IsAreaEntry(const AbilityDamage& entry) {
    return entry.type != AbilityDamage::EType::Single && entry.type != AbilityDamage::EType::Self;
}

// Stricter than not casting: a running periodic effect also counts as something to serve. An idle
// ship is then told to face its target and keep range.
bool NeedsNothing(const ShipAbilityState& state, const Ability* candidate) {
    return !candidate && !state.castAbility && state.castTimeLeft <= 0 && state.periodicEffects.empty();
}

bool WantsRange(const Ability* ability) {
    if (!ability)
        return false;
    if (!IsCentred(*ability))
        return true;
    // An ability centred on the ship reaches others only through an area entry, so one such entry
    // is enough to need range. Entries may be null.
    for (const auto& entry : ability->damage)
        if (entry && IsAreaEntry(*entry))
            return true;
    return false;
}

} // namespace

bool ShipSteering::NeedsFacing(const ShipAbilityState& state, const Ability* candidate) {
    if (NeedsNothing(state, candidate))
        return true;
    if ((state.castAbility && !IsCentred(*state.castAbility)) || (candidate && !IsCentred(*candidate)))
        return true;
    for (const ShipEffectRecord& effect : state.periodicEffects)
        if (effect.ability && !IsCentred(*effect.ability))
            return true;
    return false;
}

bool ShipSteering::NeedsRange(const ShipAbilityState& state, const Ability* candidate) {
    if (NeedsNothing(state, candidate))
        return true;
    if (WantsRange(state.castAbility.get()) || WantsRange(candidate))
        return true;
    for (const ShipEffectRecord& effect : state.periodicEffects) {
        if (!effect.ability)
            continue;
        if (!IsCentred(*effect.ability))
            return true;
        const auto& entries = effect.ability->damage;
        // Only the entry this effect runs is looked at, unlike WantsRange, which scans them all;
        // the index is checked against the list first.
        if (effect.damageIndex < entries.size() && entries[effect.damageIndex] && IsAreaEntry(*entries[effect.damageIndex]))
            return true;
    }
    return false;
}

double ShipSteering::GetMovementFactor(const SharedPointer<SpaceShip>& ship, const ShipAbilityState& state,
                                       const Ability* candidate, TIME now) {
    const SharedPointer<Entity> caster(ship);
    // Infinity marks that nothing has set a factor yet, and becomes 1 at the end.
    double factor = std::numeric_limits<double>::infinity();
    if (state.castAbility)
        factor = std::min(factor, AbilityDamageEvaluation::GetCastingMovementSpeed(*state.castAbility, caster, now));
    if (candidate && candidate->castTime != 0)
        factor = std::min(factor, AbilityDamageEvaluation::GetCastingMovementSpeed(*candidate, caster, now));
    for (const ShipEffectRecord& effect : state.periodicEffects)
        factor = std::min(factor, effect.movementFactor);
    return std::isinf(factor) ? 1.0 : factor;
}

VECTOR3<double> ShipSteering::AimAt(const SharedPointer<SpaceShip>& ship, const SharedPointer<SpaceShip>& target,
                                    const VECTOR3<double>& toTarget, const Ability* candidate, TIME now,
                                    double universeTime) {
    const ShipAbilityState& state = *ship->abilities;
    // A running cast decides the aim; the candidate counts only without one.
    const Ability* aim = state.castAbility ? state.castAbility.get() : candidate;
    if (!aim)
        return toTarget;
    const SpaceLocationKey key = ship->GetSpaceObjectAddressAt(universeTime);
    // Near an object that is no planet the ship aims at the target as it stands.
    if (key != kFreeSpaceKey && !PlanetOf(key))
        return toTarget;
    // Tested for being positive before the conversion, since a negative time would become a huge
    // unsigned lead.
    uint64_t lead = state.castAbility && state.castTimeLeft > 0 ? uint64_t(state.castTimeLeft) : 0;
    const uint64_t ms = uint64_t(std::max(universeTime, 0.0) * 1000.0);
    AbilityDamage::Context_t context(SharedPointer<CharacterBase>(), SharedPointer<CharacterBase>(),
                                     SharedPointer<Terrain>(), now, ship->GetPositionHighPrecision(ms),
                                     target->GetPositionHighPrecision(ms), ForwardOf(ship->rotation));
    context.casterShip = SharedPointer<Entity>(ship);
    context.targetShip = SharedPointer<Entity>(target);
    context.shipPositionTime = ms;
    uint32_t delay = 0;
    // Entries' delays are not added up; the longest one counts.
    for (const auto& entry : aim->damage)
        if (entry)
            delay = std::max(delay, AbilityDamageEvaluation::EvaluateForSpaceShip(*entry, context, context.targetShip));
    lead += delay;
    // The target's velocity is kept in its own frame, the frame the vector to it is in.
    return toTarget + target->velocity * (double(lead) / 1000.0);
}

void ShipSteering::RunCombatStep(const SharedPointer<SpaceShip>& ship, const SharedPointer<SpaceShip>& target,
                                 MULTILOCK& pairLock, const VECTOR3<double>& toTarget, double distanceSquared,
                                 TIME now, double universeTime, const VECTOR3<double>& dodge,
                                 uint32_t broadcastCounter) {
    NpcCombatStep_t step =
        ShipAbilities::BeginNpcCombatStep(ship, target, pairLock, distanceSquared, now, universeTime);
    const ShipAbilityState& state = *ship->abilities;
    const Ability* candidate = step.candidate.get();
    const bool casting = state.HasPendingAbility();
    Input_t in;
    in.aim = AimAt(ship, target, toTarget, candidate, now, universeTime);
    in.orientation = ship->rotation;
    in.engageRange = step.engageRange;
    // The movement factor matters only while an ability is pending, and only whether it is above
    // 0; its size does not scale the speed.
    in.canMove = !casting || GetMovementFactor(ship, state, candidate, now) > 0.0;
    in.needsFacing = NeedsFacing(state, candidate);
    in.needsRange = NeedsRange(state, candidate);
    in.topSpeed = casting ? kCastingTopSpeed : kTopSpeed;
    in.dodge = dodge;
    const Result_t steering = Steer(in);
    step.desiredOrientation = steering.desiredOrientation;

    // Place, rotation and velocity are copied while the locks are held, because finishing the
    // ability step releases them.
    const SpaceShip::CellPlace_t place = ship->GetCellPlace();
    PositionUpdate_t update;
    update.ship = ship;
    update.universeTime = universeTime;
    update.broadcastCounter = broadcastCounter;
    update.desiredVelocity = steering.velocityPerSecond;
    update.aim = in.aim;
    update.position = place.position;
    update.key = place.key;
    update.orientation = ship->rotation;
    update.velocity = ship->velocity;
    // Must come before the position update, which takes the ship's lock itself; a false result
    // leaves the ship unmoved this tick.
    if (ShipAbilities::FinishNpcCombatStep(step, steering.inRange, steering.aligned, in.needsRange, steering.breakOff))
        UpdateNpcPosition(update);
}
