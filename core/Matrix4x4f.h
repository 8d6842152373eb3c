#pragma once
// A 4 x 4 float matrix for placing model boxes: row by row, applied to column vectors.
#include <array>
#include <cstdint>

#include "core/Vector.h"

struct Matrix4x4f {
    /// Element (i, j) at index i x 4 + j.
    std::array<float, 16> m{};

    static Matrix4x4f Identity() {
        Matrix4x4f r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
        return r;
    }
    static Matrix4x4f Translation(const VECTOR3<float>& t) {
        Matrix4x4f r = Identity();
        r.m[3] = t.x;
        r.m[7] = t.y;
        r.m[11] = t.z;
        return r;
    }
    /// A turn of `quarterTurns` x 90 degrees about the vertical axis; x turns towards -z.
    static Matrix4x4f RotationY(uint32_t quarterTurns) {
        static constexpr float kCos[4] = {1.0f, 0.0f, -1.0f, 0.0f};
        static constexpr float kSin[4] = {0.0f, 1.0f, 0.0f, -1.0f};
        const float c = kCos[quarterTurns & 3], s = kSin[quarterTurns & 3];
        Matrix4x4f r = Identity();
        r.m[0] = c;
        r.m[2] = s;
        r.m[8] = -s;
        r.m[10] = c;
        return r;
    }
    /// a · b: element (i, j) = sum over k of a(i, k) b(k, j).
    static Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b) {
        Matrix4x4f r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += a.m[size_t(i * 4 + k)] * b.m[size_t(k * 4 + j)];
                r.m[size_t(i * 4 + j)] = sum;
            }
        return r;
    }
    VECTOR3<float> TransformPoint(const VECTOR3<float>& p) const {
        return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
    }
};
