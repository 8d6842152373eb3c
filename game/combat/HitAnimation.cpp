/*
 * Supplies the parts of a travelling hit's animation: Facing turns a direction into angles and
 * Radius evaluates a size, both in the form Make takes to fill a packet with one element. No state
 * is kept between calls.
 */
#include "game/combat/HitAnimation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "damage/AbilityDamageEvaluation.h"

namespace HitAnimation {

SharedPointer<NetworkPacketDamageAnimation> Make(uint64_t reference, uint64_t sourceId, uint16_t flags,
                                                 const UniversePositionHighPrecision_t& position,
                                                 const VECTOR3<float>& angles, double radius, uint64_t projectileId) {
    SharedPointer<NetworkPacketDamageAnimation> packet(new NetworkPacketDamageAnimation(SharedPointer<NetworkPeer>()));
    NetworkPacketDamageAnimation::Element_t& e = packet->element;
    e.reference = reference;
    e.sourceId = sourceId;
    e.flags = flags;
    packet->SetOrigin(position.ToUniversePosition());
    e.angles = angles;
    e.radius = float(radius);
    e.projectileId = projectileId;
    packet->AddElement();
    return packet;
}

double Radius(const AbilityDamage& entry, AbilityDamage::Context_t& context, LockedEntities_t& locked,
              DeferredActions_t& actions) {
    AbilityDamageUse_t use;
    use.lockedEntities = &locked;
    const double radius = AbilityDamageEvaluation::GetRadius(entry, context, use);
    // The deferred actions sit in the local `use` and would be lost on return, so they are
    // appended behind whatever the caller has already gathered.
    for (std::function<void()>& action : use.deferredActions)
        actions.push_back(std::move(action));
    return radius;
}

VECTOR3<float> Facing(const VECTOR3<double>& direction) {
    const double length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // The negated test also catches NaN, and the second one an infinite length, before the
    // division.
    if (!(length > 0.0) || !std::isfinite(length))
        return {0.0f, 0.0f, 0.0f};
    const double x = direction.x / length, y = direction.y / length, z = direction.z / length;
    // Rounding can push y just past 1, where acos gives NaN, hence the clamp. Direction (0, 0, 2)
    // gives heading 0 and pitch -pi/2; straight up gives pitch 0.
    return {float(std::atan2(x, z)), float(-std::acos(std::clamp(y, -1.0, 1.0))), 0.0f};
}

} // namespace HitAnimation
