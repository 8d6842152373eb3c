#pragma once
// A player's channels: tick events on the fast scheduler that apply one damage entry of a
// completed cast once per tick while the player keeps channelling. They sit in the player's
// channel list from their start to their end; the last one to end closes the client's channel
// bar.
#include <atomic>
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "rules/MovableChannel.h"

class Ability;
class CharacterBase;
class Player_t;
struct ValueRequestState_t;

/// A running channel of a player (type 19).
class TickEventChannel : public TickEvent, public MovableChannel {
public:
    TickEventChannel(int32_t ticks, int32_t intervalMs, const SharedPointer<Player_t>& owner, int32_t castId);
    ~TickEventChannel() override;

    /// The channel end, once however often the scheduler calls it: leaves the owner's channel
    /// list (the last element takes its place) and its item channel; when it was still in the
    /// list and the list is now empty, the owner is told the cast `castId` ended (abort reason 0).
    /// A channel a new cast already took off the list ends silently.
    void Cancel() final;
    int32_t GetType() const final { return TICKEVENT_CHANNEL; }

    const int32_t castId; // -1 for item channels

protected:
    // Weak: the owner's channel list holds the channel, and a channel that held its owner back
    // would keep both alive once a stopping scheduler let it go without its end.
    WeakPointer<Player_t> owner_;

private:
    std::atomic<bool> ended_{false};
};

/// One channelled damage entry of a completed ability cast: each tick applies the entry from the
/// owner at the target through AbilityHits; a tick that applies nothing ends the channel.
class TickEventChannelAbilityDamage final : public TickEventChannel {
public:
    TickEventChannelAbilityDamage(int32_t ticks, int32_t intervalMs, const SharedPointer<CharacterBase>& target,
                                  const SharedPointer<Player_t>& owner, SharedPointer<const Ability> ability,
                                  uint16_t damageIndex, int32_t castId, bool freeCast);

    void DoTickAction() override;
    /// Whether the entry's channelling movement speed for the owner is not 0. Under the owner's lock.
    bool AllowsMovement(TIME now) const override;

    const SharedPointer<const Ability> ability;
    const uint64_t damageIndex;
    const bool freeCast;

private:
    WeakPointer<CharacterBase> target_; // weak: a self channel's target is its owner
};

namespace ChannelEvents {

/// Starts the channelled entry `damageIndex` of `ability` cast by `caster` at `target`, completed
/// at `due`: the entry's tick count and its channel time (modified for the channelled-time keys,
/// then hasted) give one channel of that many ticks spread over the time, the first one interval
/// after `due`. It joins the caster's channel list and the fast scheduler. A channel time of at
/// most 1 ms, fewer than one tick, or ticks closer than 1 ms start nothing. Returns the channel
/// time in ms (truncated, saturated), 0 when nothing started; the modifiers that fired go to
/// `state`. Under the caster's and the target's locks.
uint32_t StartAbilityChannel(const SharedPointer<CharacterBase>& target, const SharedPointer<Player_t>& caster,
                             const SharedPointer<const Ability>& ability, uint16_t damageIndex, TIME due,
                             int32_t castId, bool freeCast, ValueRequestState_t& state);

} // namespace ChannelEvents
