#include "core/VectorChecks.h"

#include <numbers>

double WrapAngle(double angle) {
    constexpr double kPi = std::numbers::pi;
    if (angle > -kPi && angle <= kPi)
        return angle;
    const double r = std::remainder(angle, 2.0 * kPi); // within [-pi, pi]
    return r <= -kPi ? r + 2.0 * kPi : r;
}

VECTOR3<double> WrapAngles(const VECTOR3<double>& angles) {
    return {WrapAngle(angles.x), WrapAngle(angles.y), WrapAngle(angles.z)};
}
