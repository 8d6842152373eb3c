#pragma once
// A ship's channels: tick events on the fast scheduler that apply one channelled damage entry of
// a completed ship cast once per tick. They sit in the ship's channel list from their start to
// their end; the last one to end closes the pilot's channel bar. A new cast of the ship ends them.
#include <atomic>
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"

class Ability;
class Player_t;
class SpaceShip;

/// A running channel of a ship (type 20).
class TickEventChannelSpaceShip : public TickEvent {
public:
    TickEventChannelSpaceShip(int32_t ticks, int32_t intervalMs, SharedPointer<SpaceShip> owner,
                              SharedPointer<Player_t> player);
    ~TickEventChannelSpaceShip() override;

    /// The channel end, once however often the scheduler calls it: under the ship's lock it
    /// leaves the ship's channel list; when it was still there and the list is now empty, the
    /// player is told the channel ended (abort, cast slot -1, reason 0). A channel a new cast
    /// already took off the list ends silently.
    void Cancel() final;
    int32_t GetType() const final { return TICKEVENT_CHANNEL_SPACESHIP; }

    /// The owner ship; empty once it is gone.
    SharedPointer<SpaceShip> GetOwner() const { return owner_.Lock(); }

protected:
    // Weak: the ship's channel list holds the channel, and a channel that held its ship back
    // would keep both alive once a stopping scheduler let it go without its end.
    WeakPointer<SpaceShip> owner_;
    SharedPointer<Player_t> player_; ///< who is told; may be empty

private:
    std::atomic<bool> ended_{false};
};

/// One channelled damage entry of a completed ship cast: each tick applies the entry from the
/// owner ship at the target. A tick that applies nothing does not end the channel.
class TickEventChannelAbilityDamageSpaceShip final : public TickEventChannelSpaceShip {
public:
    TickEventChannelAbilityDamageSpaceShip(int32_t ticks, int32_t intervalMs, SharedPointer<SpaceShip> owner,
                                           SharedPointer<Player_t> player, SharedPointer<SpaceShip> target,
                                           SharedPointer<const Ability> ability, uint16_t damageIndex,
                                           uint64_t mountIndex);
    ~TickEventChannelAbilityDamageSpaceShip() override;

    void DoTickAction() override;

    const SharedPointer<SpaceShip> target;
    const SharedPointer<const Ability> ability;
    const uint16_t damageIndex;
    const uint64_t mountIndex;
};
