#pragma once
// What a step of the player's own movement does to its casts: a running cast that may not go on
// while its caster moves is aborted, and channels that do not allow moving end.
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class NetworkPacket;
class Player_t;

namespace PlayerMovingCasts {

/// A step longer than this (squared distance, world units) interrupts casts.
inline constexpr double kCastBreakingDistance2 = 1e-4;

/// Interrupts what a step from `from` to `to` at `now` breaks, when it is longer than
/// kCastBreakingDistance2: the running cast is aborted (AbortCast, PlayerCombat.h) unless its
/// ability lets its caster move while casting and the cast was started with its last flag clear,
/// and every channel that does not allow moving is finished (its end takes it off the channel
/// list). Returns the notice for the players near the player (character event 7): the abort's,
/// or, when no cast was aborted and every running channel is now finished, that the channels
/// stopped; empty when nothing was interrupted. Under the player's lock.
SharedPointer<NetworkPacket> InterruptCasts(const SharedPointer<Player_t>& player, const VECTOR3<double>& from,
                                            const VECTOR3<double>& to, TIME now);

} // namespace PlayerMovingCasts
