#pragma once
#include <cmath>

#include "core/Vector.h"

/// A 3×3 matrix of doubles, stored row by row (entry (r, c) is element 3r + c), acting on column
/// vectors: (M·v).x = m00·v.x + m01·v.y + m02·v.z. A product A·B applied to v rotates by B
/// first, then by A. The operations that write an out matrix read all their inputs first, so the
/// out matrix may be one of the inputs.
struct MATRIX3 {
    double m00 = 1, m01 = 0, m02 = 0;
    double m10 = 0, m11 = 1, m12 = 0;
    double m20 = 0, m21 = 0, m22 = 1;

    friend bool operator==(const MATRIX3&, const MATRIX3&) = default;

    /// Ry(y) · Rx(x) · Rz(z) of right-handed elementary rotations, angles in radians.
    static MATRIX3 FromEulerAngles(const VECTOR3<double>& angles);
    /// The rotation by `angle` about the unit `axis`. A cosine or sine within the single-precision
    /// 1e-6 of an integer is snapped to it, so right angles give exact 0, 1 and -1 entries.
    static MATRIX3 FromAxisAngle(const VECTOR3<double>& axis, double angle);
    /// M · v.
    VECTOR3<double> Transform(const VECTOR3<double>& v) const;
    /// M · v for a float vector: v widened, the rows summed in double, each result rounded to float.
    static VECTOR3<float> TransformFloat(const MATRIX3& m, const VECTOR3<float>& v);

    /// A frame whose row 2 is the unit `axis`, row 0 the normalised reference × axis and row 1
    /// axis × row 0. An axis parallel to the reference gives NaN rows 0 and 1.
    static MATRIX3& FromAxes(MATRIX3& out, const VECTOR3<double>& axis, const VECTOR3<double>& reference);
    /// The adjugate of `source` divided by its determinant. A singular matrix is not detected: its
    /// entries come out infinite or NaN.
    static MATRIX3& Inverse(MATRIX3& out, const MATRIX3& source);
    /// left · right.
    static MATRIX3& Multiply(MATRIX3& out, const MATRIX3& left, const MATRIX3& right);
};

/// The angles (x, y, z) that FromEulerAngles turns into `m`. At the poles (m12 = ±1, x = ∓π/2)
/// y and z are not apart: z is 0 and y takes the whole turn about the vertical axis.
VECTOR3<double> MatrixToEulerAngles(const MATRIX3& m);
