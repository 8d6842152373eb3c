#pragma once
#include "core/Time.h"

/// A running channel that may let its caster move; a channel that does not implement it is ended
/// by any move of its caster. No channelled tick event of an ability is built yet (nothing fills a
/// player's channelled ticks), so nothing implements it: the channelled tick events of abilities
/// implement it, from their damage entry's channelling movement speed, once they exist. Asked
/// under the caster's lock.
class MovableChannel {
public:
    virtual ~MovableChannel() = default;
    /// The movement speed factor the channel's entry allows its caster at `now` (0: moving ends
    /// the channel).
    virtual double GetChannelingMovementSpeed(TIME now) const = 0;
};
