#pragma once
// The animation players see of a hit that travels (type 91): its launch, and its arrival where it
// lands, shared by the abilities' and the terrain effects' moving damage.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "damage/AbilityDamageContext.h"
#include "net/packets/CombatPackets.h"
#include "rules/AbilityDamage.h"

namespace HitAnimation {

/// One animation element at `position`.
SharedPointer<NetworkPacketDamageAnimation> Make(uint64_t reference, uint64_t sourceId, uint16_t flags,
                                                 const UniversePositionHighPrecision_t& position,
                                                 const VECTOR3<float>& angles, double radius, uint64_t projectileId);

/// The radius an animation shows for `entry`; what the evaluation defers goes to `actions`.
/// Under the locks of `locked`.
double Radius(const AbilityDamage& entry, AbilityDamage::Context_t& context, LockedEntities_t& locked,
              DeferredActions_t& actions);

/// The heading and pitch of `direction` (atan2(x, z), -acos(y) of the normalised vector, no
/// roll); a direction of no length, or not finite, faces nowhere: all zero.
VECTOR3<float> Facing(const VECTOR3<double>& direction);

} // namespace HitAnimation
