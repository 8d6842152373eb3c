#pragma once
// What every cast event holds, whoever casts: the ability being cast. A cast completes when its
// interval has passed; what completing means (and its kind code) is the concrete event's.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"

class Ability;

/// A cast in progress, run once by the fast scheduler; held by SharedPointer like every tick
/// event. The ability is fixed at construction and read by any thread.
class TickEventCastAbilityBase : public TickEvent {
public:
    /// A cast with cast time `castTimeMs`: an instant cast (0) runs at its filing time, any
    /// other after its cast time.
    TickEventCastAbilityBase(uint32_t castTimeMs, SharedPointer<const Ability> ability)
        : TickEvent(1, castTimeMs == 0 ? EFirstRun::AtOnce : EFirstRun::AfterInterval,
                    castTimeMs == 0 ? 1 : int32_t(std::min<uint32_t>(castTimeMs, INT32_MAX))),
          ability(std::move(ability)) {}
    ~TickEventCastAbilityBase() override; // beside the ability, which it may delete

    const SharedPointer<const Ability> ability;
};
