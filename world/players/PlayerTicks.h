#pragma once
// The two once-a-second ticks of a player in the world: hunger (interval keys, food, breath,
// starvation and drowning) and regeneration (health, mana and the chunk-loading report). Each
// holds its player until it ends, which it does by itself at the first run after the player has
// left the world; its Cancel lets go of the player.
#include <functional>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"

class CharacterBase;
class Player_t;
struct ModifyValueTalentBuffDesc_t;

/// Turns a talent or buff change that a value computation collected into the action that applies
/// it later, once the caller's locks are free. The damage rules implement it (server/Wiring.cpp
/// installs it); asked only when the interval keys of a hunger tick collected a change.
class CollectedChangeHost {
public:
    virtual ~CollectedChangeHost() = default;
    virtual std::function<void()> ToAction(const ModifyValueTalentBuffDesc_t& record,
                                           const SharedPointer<CharacterBase>& character) = 0;
};

struct ValueRequestState_t;

/// Turns the talent and buff changes `state` collected for `player` into actions (through
/// CollectedChangeHost) appended to `actions`.
void CollectChangeActions(const ValueRequestState_t& state, const SharedPointer<Player_t>& player,
                          std::vector<std::function<void()>>& actions);
/// Runs and clears collected actions; called once every lock is let go, since they lock the
/// player again.
void RunCollectedActions(std::vector<std::function<void()>>& actions);

/// The hunger tick of one player; run by the fast scheduler once a second.
class TickEventHunger final : public TickEvent {
public:
    explicit TickEventHunger(const SharedPointer<Player_t>& player);
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_HUNGER; }

private:
    // Weak: the player holds its ticks, and a tick that held it back would keep both alive for
    // good once the scheduler let the tick go. Touched only by the running thread and the cancel.
    WeakPointer<Player_t> player_;
};

/// The regeneration tick of one player; run by the fast scheduler once a second.
class TickEventRegeneration final : public TickEvent {
public:
    explicit TickEventRegeneration(const SharedPointer<Player_t>& player);
    void Cancel() override;
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_REGENERATION; }

private:
    WeakPointer<Player_t> player_; // weak for the reason the hunger tick gives
};

/// The interval keys the hunger tick evaluates at run `runCount` (the first run is 1):
/// "Character.OnInterval" always, then each longer interval whose period divides the count.
std::vector<std::string> HungerIntervalKeys(uint64_t runCount);
