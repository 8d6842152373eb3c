#pragma once
// How stored values order where they form an index key or are matched by a query: numbers by
// value (signed only for int64_t), texts byte by byte as unsigned bytes with a proper prefix
// first, case-insensitive names by their folded key, arrays and vectors component by
// component, enumerations by their stored value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/NetworkBuffer.h"
#include "core/TextEncoding.h"
#include "core/Vector.h"

namespace Database {

template <typename T>
struct ColumnOrder {
    static bool Less(const T& a, const T& b) { return a < b; }
};

template <>
struct ColumnOrder<std::string> {
    // char_traits<char> compares as unsigned char, so "Z" < "a" and bytes >= 0x80 sort last.
    static bool Less(const std::string& a, const std::string& b) { return a.compare(b) < 0; }
};

template <>
struct ColumnOrder<CaseInsensitiveString> {
    static bool Less(const CaseInsensitiveString& a, const CaseInsensitiveString& b) {
        return ColumnOrder<std::string>::Less(a.GetKey(), b.GetKey());
    }
};

template <typename T, std::size_t N>
struct ColumnOrder<std::array<T, N>> {
    static bool Less(const std::array<T, N>& a, const std::array<T, N>& b) {
        for (std::size_t i = 0; i < N; ++i) {
            if (ColumnOrder<T>::Less(a[i], b[i]))
                return true;
            if (ColumnOrder<T>::Less(b[i], a[i]))
                return false;
        }
        return false;
    }
};

template <typename X, typename Y, typename Z>
struct ColumnOrder<VECTOR3<X, Y, Z>> {
    static bool Less(const VECTOR3<X, Y, Z>& a, const VECTOR3<X, Y, Z>& b) {
        if (ColumnOrder<X>::Less(a.x, b.x))
            return true;
        if (ColumnOrder<X>::Less(b.x, a.x))
            return false;
        if (ColumnOrder<Y>::Less(a.y, b.y))
            return true;
        if (ColumnOrder<Y>::Less(b.y, a.y))
            return false;
        return ColumnOrder<Z>::Less(a.z, b.z);
    }
};

/// Equality in the same order: neither value orders before the other. Queries that scan compare
/// with it, so a scan and an index find the same rows.
template <typename T>
bool ColumnEquals(const T& a, const T& b) {
    return !ColumnOrder<T>::Less(a, b) && !ColumnOrder<T>::Less(b, a);
}

/// Lexicographic order of two tuples of key values: the first element decides, ties go to the
/// next. Two keys are equal when neither orders before the other.
struct KeyLess {
    template <typename... Ts>
    bool operator()(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b) const {
        return LessFrom<0>(a, b);
    }

private:
    template <std::size_t I, typename... Ts>
    static bool LessFrom(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b) {
        if constexpr (I == sizeof...(Ts)) {
            return false;
        } else {
            using T = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Ts...>>>;
            if (ColumnOrder<T>::Less(std::get<I>(a), std::get<I>(b)))
                return true;
            if (ColumnOrder<T>::Less(std::get<I>(b), std::get<I>(a)))
                return false;
            return LessFrom<I + 1>(a, b);
        }
    }
};

/// The values of columns N... of a column tuple, in that order: the key of a row in the index
/// over those columns.
template <std::size_t... N, typename... Columns>
auto GetKeyColumns(const std::tuple<Columns...>& columns) {
    return std::tuple<std::tuple_element_t<N, std::tuple<Columns...>>...>(std::get<N>(columns)...);
}

/// Orders two column tuples by their columns N..., in that order.
template <std::size_t... N>
struct ColumnsLess {
    template <typename... Columns>
    bool operator()(const std::tuple<Columns...>& a, const std::tuple<Columns...>& b) const {
        return KeyLess{}(std::tie(std::get<N>(a)...), std::tie(std::get<N>(b)...));
    }
};

}  // namespace Database
