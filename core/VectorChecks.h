#pragma once
// Checks and normal forms of the vectors and angles a client or a script sends.
#include <cmath>

#include "core/Vector.h"

/// Whether no component of `v` is not-a-number or infinite.
template <class A, class B, class C> bool IsFinite(const VECTOR3<A, B, C>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// `angle` (radians) brought into (-pi, pi] by whole turns, so a huge angle turns as far as its
/// remainder. Not-a-number and infinities give not-a-number.
double WrapAngle(double angle);
/// Each angle of `angles` wrapped by WrapAngle.
VECTOR3<double> WrapAngles(const VECTOR3<double>& angles);
