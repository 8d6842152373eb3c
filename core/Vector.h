#pragma once
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/MathHelpers.h"

/// Two components of possibly different types, x then y. Ordered component by component.
template <class A, class B = A>
struct VECTOR2 {
    A x{};
    B y{};

    friend constexpr bool operator==(const VECTOR2&, const VECTOR2&) = default;
    friend constexpr auto operator<=>(const VECTOR2&, const VECTOR2&) = default;

    /// Component-wise floor.
    VECTOR2 GetFloor() const
        requires std::is_floating_point_v<A> && std::is_floating_point_v<B>
    {
        return {std::floor(x), std::floor(y)};
    }

    /// Each component truncated toward zero (see TruncateToInt64 for values out of range).
    constexpr VECTOR2<int64_t, int64_t> ToInt64() const
        requires std::is_floating_point_v<A> && std::is_floating_point_v<B>
    {
        return {TruncateToInt64(x), TruncateToInt64(y)};
    }

    /// x² + y².
    constexpr A GetLengthSquared() const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B>
    {
        return x * x + y * y;
    }
};

/// Three components of possibly different types, x, y, then z. Ordered component by component.
template <class A, class B = A, class C = A>
struct VECTOR3 {
    A x{};
    B y{};
    C z{};

    friend constexpr bool operator==(const VECTOR3&, const VECTOR3&) = default;
    friend constexpr auto operator<=>(const VECTOR3&, const VECTOR3&) = default;

    /// Component-wise floor.
    VECTOR3 GetFloor() const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B> && std::is_same_v<A, C>
    {
        return {std::floor(x), std::floor(y), std::floor(z)};
    }

    /// Each component truncated toward zero (see TruncateToInt64 for values out of range).
    constexpr VECTOR3<int64_t> ToInt64() const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B> && std::is_same_v<A, C>
    {
        return {TruncateToInt64(x), TruncateToInt64(y), TruncateToInt64(z)};
    }

    /// x² + y² + z².
    constexpr A GetLengthSquared() const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B> && std::is_same_v<A, C>
    {
        return x * x + y * y + z * z;
    }

    /// x² + y² + z² summed in 64-bit integers, wrapping as the processor does on overflow, then
    /// converted to double once.
    constexpr double LengthSquaredAsDouble() const
        requires std::is_same_v<A, int64_t> && std::is_same_v<B, int64_t> && std::is_same_v<C, int64_t>
    {
        const uint64_t ux = uint64_t(x), uy = uint64_t(y), uz = uint64_t(z);
        return double(int64_t(ux * ux + uy * uy + uz * uz));
    }

    A GetLength() const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B> && std::is_same_v<A, C>
    {
        return std::sqrt(GetLengthSquared());
    }

    constexpr A Dot(const VECTOR3& o) const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B> && std::is_same_v<A, C>
    {
        return x * o.x + y * o.y + z * o.z;
    }

    /// The vector divided by its length. A zero double vector gives not-a-number components;
    /// a zero float vector is returned unchanged.
    VECTOR3 GetNormalized() const
        requires std::is_floating_point_v<A> && std::is_same_v<A, B> && std::is_same_v<A, C>
    {
        A length = GetLength();
        if constexpr (std::is_same_v<A, float>) {
            if (length == 0.0f)
                return *this;
        }
        return {x / length, y / length, z / length};
    }

    /// The vector divided by its length, as the combat code wants it: a vector of length
    /// exactly 0 comes back unchanged (a NaN length still divides).
    VECTOR3 Normalized() const
        requires std::is_same_v<A, double> && std::is_same_v<B, double> && std::is_same_v<C, double>
    {
        A length = GetLength();
        if (length == 0.0)
            return *this;
        return {x / length, y / length, z / length};
    }

    /// The components in single precision.
    constexpr VECTOR3<float> ToFloat() const
        requires std::is_same_v<A, double> && std::is_same_v<B, double> && std::is_same_v<C, double>
    {
        return {float(x), float(y), float(z)};
    }

    /// The components in double precision (exact).
    constexpr VECTOR3<double> ToDouble() const
        requires std::is_same_v<A, float> && std::is_same_v<B, float> && std::is_same_v<C, float>
    {
        return {x, y, z};
    }

    /// A unit vector orthogonal to this one, chosen among three candidates for the best
    /// conditioning. The zero vector gives not-a-number components.
    VECTOR3 GetPerpendicular() const
        requires std::is_same_v<A, double> && std::is_same_v<B, double> && std::is_same_v<C, double>;
};

template <class A, class B>
constexpr VECTOR2<A, B> operator+(const VECTOR2<A, B>& a, const VECTOR2<A, B>& b) {
    return {A(a.x + b.x), B(a.y + b.y)};
}
template <class A, class B>
constexpr VECTOR2<A, B> operator-(const VECTOR2<A, B>& a, const VECTOR2<A, B>& b) {
    return {A(a.x - b.x), B(a.y - b.y)};
}
template <class A, class B, class C>
constexpr VECTOR3<A, B, C> operator+(const VECTOR3<A, B, C>& a, const VECTOR3<A, B, C>& b) {
    return {A(a.x + b.x), B(a.y + b.y), C(a.z + b.z)};
}
template <class A, class B, class C>
constexpr VECTOR3<A, B, C> operator-(const VECTOR3<A, B, C>& a, const VECTOR3<A, B, C>& b) {
    return {A(a.x - b.x), B(a.y - b.y), C(a.z - b.z)};
}

/// Scalar products of double vectors; an integer factor is converted to double first.
constexpr VECTOR2<double> operator*(const VECTOR2<double>& v, double s) { return {v.x * s, v.y * s}; }
constexpr VECTOR2<double> operator*(double s, const VECTOR2<double>& v) { return v * s; }
constexpr VECTOR3<double> operator*(const VECTOR3<double>& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
constexpr VECTOR3<double> operator*(double s, const VECTOR3<double>& v) { return v * s; }

/// Division of a two-component vector of one type by a scalar: floating-point division for
/// doubles, truncating division for integers (the divisor is widened to the component type).
template <class T, class S>
    requires std::is_arithmetic_v<T> && std::is_arithmetic_v<S>
constexpr VECTOR2<T, T> operator/(const VECTOR2<T, T>& v, S s) {
    return {T(v.x / T(s)), T(v.y / T(s))};
}
template <class T, class S>
    requires std::is_arithmetic_v<T> && std::is_arithmetic_v<S>
constexpr VECTOR3<T, T, T> operator/(const VECTOR3<T, T, T>& v, S s) {
    return {T(v.x / T(s)), T(v.y / T(s)), T(v.z / T(s))};
}

template <class A, class B, class C>
inline VECTOR3<A, B, C> VECTOR3<A, B, C>::GetPerpendicular() const
    requires std::is_same_v<A, double> && std::is_same_v<B, double> && std::is_same_v<C, double>
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    VECTOR3 c1{}, c2{}, c3{};
    double e1 = kInfinity, e2 = kInfinity, e3 = kInfinity;
    if (x != 0) {
        c1 = {-(y + z) / x, 1, 1};
        e1 = c1.GetLengthSquared();
    }
    if (y != 0) {
        c2 = {1, -(x + z) / y, 1};
        e2 = c2.GetLengthSquared();
    }
    if (z != 0) {
        c3 = {1, 1, -(x + y) / z};
        e3 = c3.GetLengthSquared();
    }
    // Ties go to the later candidate.
    const VECTOR3& chosen = e1 < e2 ? (e1 < e3 ? c1 : c3) : (e2 < e3 ? c2 : c3);
    return chosen.GetNormalized();
}

/// Where a position is relative to: the sector coordinates and the index of a space object
/// in that sector.
using SpaceLocationKey = VECTOR2<VECTOR3<int64_t>, uint64_t>;

/// The key of free space, outside every sector's objects.
inline constexpr SpaceLocationKey kFreeSpaceLocationKey{
    {INT64_MAX, INT64_MAX, INT64_MAX}, UINT64_MAX};

/// -1, 0 or +1: sector x, y, z as signed values, then the object index as unsigned.
constexpr int CompareLocationKeys(const SpaceLocationKey& a, const SpaceLocationKey& b) {
    auto order = a <=> b;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
