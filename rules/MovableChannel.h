#pragma once
#include "core/Time.h"

/// A running channel that may let its caster move. A channelled tick event of a character
/// implements it when its damage entry can allow moving; a channel that does not is ended by any
/// move of its caster. Asked under the caster's lock.
class MovableChannel {
public:
    virtual ~MovableChannel() = default;
    /// The movement speed factor the channel's entry allows its caster at `now` (0: moving ends
    /// the channel).
    virtual double GetChannelingMovementSpeed(TIME now) const = 0;
};
