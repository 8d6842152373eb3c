#pragma once
#include "core/Time.h"

/// A running channel that may let its caster move; a channel that does not implement it is ended
/// by any move of its caster. Asked under the caster's lock.
class MovableChannel {
public:
    virtual ~MovableChannel() = default;
    /// Whether the caster may move at `now` without ending the channel.
    virtual bool AllowsMovement(TIME now) const = 0;
};
