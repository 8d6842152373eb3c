#pragma once
// The two once-a-second ticks of a player in the world: hunger (interval keys, food, breath,
// starvation and drowning) and regeneration (health, mana and the chunk-loading report). Each
// holds its player until it ends, which it does by itself at the first run after the player has
// left the world; its Cancel lets go of the player.
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"

class Player_t;

/// The hunger tick of one player; run by the fast scheduler once a second.
class TickEventHunger final : public TickEvent {
public:
    explicit TickEventHunger(const SharedPointer<Player_t>& player);
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_HUNGER; }

private:
    SharedPointer<Player_t> player_; // touched only by the running thread and the cancel
};

/// The regeneration tick of one player; run by the fast scheduler once a second.
class TickEventRegeneration final : public TickEvent {
public:
    explicit TickEventRegeneration(const SharedPointer<Player_t>& player);
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_REGENERATION; }

private:
    SharedPointer<Player_t> player_;
};

/// The interval keys the hunger tick evaluates at run `runCount` (the first run is 1):
/// "Character.OnInterval" always, then each longer interval whose period divides the count.
std::vector<std::string> HungerIntervalKeys(uint64_t runCount);
