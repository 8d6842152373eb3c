#pragma once
// What the ships' parking and the building of ships from stored rows share: the height of a
// planet's atmosphere that bounds its parking zone, and a ship's angles carried into a turned frame.
#include "core/Matrix.h"

/// The atmosphere above a planet of `radius`: 400 units for a radius of 6000.
inline double ShipAtmosphereHeight(double radius) { return radius / 6000.0 * 400.0; }

/// The Euler angles `angles` seen after `turn`.
inline VECTOR3<double> ShipTurnedAngles(const MATRIX3& turn, const VECTOR3<double>& angles) {
    MATRIX3 product;
    MATRIX3::Multiply(product, turn, MATRIX3::FromEulerAngles(angles));
    return MatrixToEulerAngles(product);
}
