/*
 * Advances an imposed movement by one step and returns the displacement and rotation for the
 * caller to apply. The entry itself carries the progress: endTime counts down, and flag tells that
 * the start rotation has yet to be taken.
 */
#include "terrain/ForcedMovement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/VectorChecks.h"
#include "terrain/TerrainGeometry.h"

namespace {

constexpr double kFullTurnRadians = 2.0 * std::numbers::pi;

// `angle` moved by one turn toward `toward` when it lies more than half a turn away, so that the
// character turns the short way from a wrapped rotation.
double AngleNearestTo(double angle, double toward) {
    // At 6.0 toward 0.2 the gap is 5.8, so the result is about -0.28 and the character turns 0.48
    // instead. At most one turn is added or taken off.
    if (!std::isfinite(angle))
        return toward;
    if (angle - toward > std::numbers::pi)
        return angle - kFullTurnRadians;
    if (toward - angle > std::numbers::pi)
        return angle + kFullTurnRadians;
    return angle;
}

} // namespace

bool ForcedMovement::IsFinite() const {
    return ::IsFinite(target) && ::IsFinite(startOrientation) && ::IsFinite(endOrientation);
}

std::optional<ForcedMovement::Step_t> ForcedMovement::Step(const Terrain* terrain, const VECTOR3<double>& position,
                                                           const VECTOR3<double>& rotation) {
    if (endTime == 0)
        return std::nullopt;
    // Keeps total at or above remaining, so the shares below stay within 0 to 1.
    startTime = std::max(startTime, endTime);
    if (flag != 0) {
        startOrientation = {AngleNearestTo(rotation.x, endOrientation.x), AngleNearestTo(rotation.y, endOrientation.y),
                            AngleNearestTo(rotation.z, endOrientation.z)};
    }
    const double total = double(startTime);
    const double remaining = double(endTime);
    Step_t step;
    if (mode & kTowardTarget) {
        const VECTOR3<double> left =
            terrain ? TerrainGeometry::PositionDifference(*terrain, position, target) : target - position;
        // Worked out anew from the actual position, so the last step covers whatever is left; 8
        // left over 4 steps gives 2.
        step.vector = {left.x / remaining, left.y / remaining, left.z / remaining};
        step.setsPosition = true;
        const double share = (remaining - 1.0) / total;
        step.rotation = endOrientation + (startOrientation - endOrientation) * share;
    } else {
        step.vector = target;
        // k is the number of this step, from 1; with total 10 the shares are 1/4, 2/4, 3/4 and
        // then 1.
        const double k = total - remaining + 1.0;
        const double share = std::min(1.0, k / std::min(total, 4.0));
        step.rotation = startOrientation + (endOrientation - startOrientation) * share;
    }
    if (endTime == 1) {
        step.land = (mode & kLandAtEnd) != 0;
        step.stop = (mode & kStopAtEnd) != 0;
    }
    --endTime;
    flag = 0;
    return step;
}
