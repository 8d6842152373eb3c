#pragma once
// A movement the server imposes on a character or a vehicle (crowd control, a script's move-to, a
// vehicle's way out of a ship), stepped once per movement step of 1/64 s. One record serves all
// of them: the character's queue, a vehicle's exit points and a scripted move-to's state.
#include <cstdint>
#include <optional>
#include <string>

#include "core/Vector.h"

class Terrain;

/// One imposed movement. Plain data; its owner's lock guards it.
struct ForcedMovement {
    /// Bits of `mode`.
    static constexpr uint8_t kTowardTarget = 1; ///< `target` is a point to reach, not a step
    static constexpr uint8_t kLandAtEnd = 2;    ///< the ridden vehicle lands when the entry ends
    static constexpr uint8_t kCrowdControl = 4; ///< shown to the client; the server does not read it
    static constexpr uint8_t kStopAtEnd = 8;    ///< zero velocity when the entry ends

    uint64_t startTime = 0;  ///< total length in steps of 1/64 s
    uint64_t endTime = 0;    ///< steps still to run
    uint8_t mode = 0;        ///< kTowardTarget | kLandAtEnd | kCrowdControl | kStopAtEnd
    VECTOR3<double> target{0, 0, 0};           ///< the per-step displacement, or the point to reach
    VECTOR3<double> startOrientation{0, 0, 0}; ///< captured at the first step
    VECTOR3<double> endOrientation{0, 0, 0};   ///< the rotation to turn to
    uint8_t flag = 0;        ///< non-zero until the first step has run (the start rotation is taken then)
    std::string name;        ///< what imposed it: "Stun", "Fear", or empty for a script
    friend bool operator==(const ForcedMovement&, const ForcedMovement&) = default;

    /// What one step of an entry asks for.
    struct Step_t {
        VECTOR3<double> vector{0, 0, 0};   ///< the displacement of this step
        VECTOR3<double> rotation{0, 0, 0}; ///< the rotation after it
        bool setsPosition = false;         ///< moved without collision (toward a target)
        bool land = false;                 ///< the last step of an entry that lands its vehicle
        bool stop = false;                 ///< the last step of an entry that stops
    };

    /// Advances the entry by one step from `position` facing `rotation`: none when no steps are
    /// left. Toward a target, the step covers an equal share of what remains (through `terrain`'s
    /// position difference when given, so a wrapping terrain takes the short way) and turns so
    /// that the target rotation is reached on the last step; otherwise it is the stored
    /// displacement and turns within the first min(total, 4) steps. A total below the remaining
    /// steps counts as the remaining steps.
    std::optional<Step_t> Step(const Terrain* terrain, const VECTOR3<double>& position, const VECTOR3<double>& rotation);

    /// Whether every number of the entry is finite (an entry that is not is never queued).
    bool IsFinite() const;
};
