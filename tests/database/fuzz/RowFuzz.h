#pragma once
// The round trip that the fuzz target runs on row payloads, shared by the units that each
// instantiate it for a group of stored layouts (compiled in parallel: each group is a long unit).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/NetworkBuffer.h"
#include "database/engine/ColumnCodec.h"

namespace Database::Fuzz {

/// Stands in for every enumeration column: the codec sees only its one-byte storage.
enum class E8 : int32_t {};

/// Decodes the payload into a default row; whatever was read must encode, and its encoding
/// must decode and encode to the same bytes again. Aborts otherwise.
template <typename Columns>
void FuzzRow(std::span<const uint8_t> data) {
    Columns row{};
    DeserializeRow(Network::CBuffer_t(data.data(), data.size()), row);
    std::vector<uint8_t> first;
    if (!EncodeRow(row, first))
        std::abort();  // decoded texts hold no zero byte, so nothing may be refused
    Columns again{};
    if (DeserializeRow(Network::CBuffer_t(first), again).remaining != 0)
        std::abort();
    std::vector<uint8_t> second;
    if (!EncodeRow(again, second) || second != first)
        std::abort();
}

template <typename... Layouts>
void FuzzRows(std::span<const uint8_t> data) {
    (FuzzRow<Layouts>(data), ...);
}

/// The round trip for every live layout (LiveRowsFuzz.cpp).
void FuzzLiveRows(std::span<const uint8_t> data);
/// The same for every older players layout (OlderPlayersRowsFuzz.cpp).
void FuzzOlderPlayersRows(std::span<const uint8_t> data);
/// The same for the other older layouts (OlderRowsFuzz.cpp).
void FuzzOlderRows(std::span<const uint8_t> data);

}  // namespace Database::Fuzz
