#pragma once
// Text names of stored column types. A data file carries the signature of the column list it
// was written with, so a file of another layout is refused instead of being misread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/TextEncoding.h"
#include "core/Vector.h"

namespace Database {

/// Type text of one column type. Only the types that stored layouts use have a text; any
/// other type fails to compile.
template <typename T>
struct ColumnTypeText;

#define TESSAROTH_COLUMN_TYPE_TEXT(type, text)                                  \
    template <>                                                                 \
    struct ColumnTypeText<type> {                                               \
        static void Append(std::string& out) { out += text; }                   \
    };
TESSAROTH_COLUMN_TYPE_TEXT(uint64_t, "uint64_t")
TESSAROTH_COLUMN_TYPE_TEXT(uint32_t, "uint32_t")
TESSAROTH_COLUMN_TYPE_TEXT(uint16_t, "uint16_t")
TESSAROTH_COLUMN_TYPE_TEXT(uint8_t, "uint8_t")
TESSAROTH_COLUMN_TYPE_TEXT(int64_t, "int64_t")
TESSAROTH_COLUMN_TYPE_TEXT(float, "float")
TESSAROTH_COLUMN_TYPE_TEXT(double, "double")
TESSAROTH_COLUMN_TYPE_TEXT(std::string, "std::string")
// The name column stores only its text, so it reads like any other string.
TESSAROTH_COLUMN_TYPE_TEXT(CaseInsensitiveString, "std::string")
#undef TESSAROTH_COLUMN_TYPE_TEXT

/// An enumeration reads as its storage type; the enumeration's own name never appears.
template <typename Storage, typename E>
struct ColumnTypeText<Network::EnumWrapper<Storage, E>> {
    static void Append(std::string& out) { ColumnTypeText<Storage>::Append(out); }
};

/// A compound type text: the opening piece, the texts of the parts separated by ",", then ">".
template <typename First, typename... Rest>
void AppendCompoundTypeText(std::string& out, std::string_view opening) {
    out += opening;
    ColumnTypeText<First>::Append(out);
    ((out += ',', ColumnTypeText<Rest>::Append(out)), ...);
    out += '>';
}

template <typename T>
struct ColumnTypeText<std::vector<T>> {
    static void Append(std::string& out) { AppendCompoundTypeText<T>(out, "std::vector<"); }
};

template <typename T>
struct ColumnTypeText<std::set<T>> {
    static void Append(std::string& out) { AppendCompoundTypeText<T>(out, "std::set<"); }
};

template <typename T, std::size_t N>
struct ColumnTypeText<std::array<T, N>> {
    static void Append(std::string& out) {
        out += "std::array<";
        ColumnTypeText<T>::Append(out);
        out += ',' + std::to_string(N) + '>';
    }
};

template <typename A, typename B>
struct ColumnTypeText<VECTOR2<A, B>> {
    static void Append(std::string& out) { AppendCompoundTypeText<A, B>(out, "VECTOR2<"); }
};

template <typename X, typename Y, typename Z>
struct ColumnTypeText<VECTOR3<X, Y, Z>> {
    static void Append(std::string& out) { AppendCompoundTypeText<X, Y, Z>(out, "VECTOR3<"); }
};

/// The signature of a column list: the type texts in column order joined by single blanks.
/// The row id is not a column and has no text.
template <typename First, typename... Rest>
std::string GetTypeSignature() {
    std::string out;
    ColumnTypeText<First>::Append(out);
    ((out += ' ', ColumnTypeText<Rest>::Append(out)), ...);
    return out;
}

/// The same for a column list given as a `std::tuple` of the column types.
template <typename Tuple>
struct TupleTypeSignature;
template <typename... Columns>
struct TupleTypeSignature<std::tuple<Columns...>> {
    static std::string Get() { return GetTypeSignature<Columns...>(); }
};

/// Name of a secondary index: its column numbers in index order, in decimal, joined by "_".
template <std::size_t First, std::size_t... Rest>
std::string GetIndexName() {
    std::string out = std::to_string(First);
    ((out += '_', out += std::to_string(Rest)), ...);
    return out;
}

/// True when the signature stored in a data file names the expected column list: the stored
/// bytes up to their first zero byte (or all of them) must equal `expected` exactly.
bool SignatureMatches(std::span<const uint8_t> stored, std::string_view expected);

}  // namespace Database
