#include "core/VectorChecks.h"

#include <numbers>

double WrapAngle(double angle) {
    constexpr double kPi = std::numbers::pi;
    if (angle > -kPi && angle <= kPi)
        return angle;
    const double r = std::remainder(angle, 2.0 * kPi); // within [-pi, pi]
    return r <= -kPi ? r + 2.0 * kPi : r;
}
