#pragma once
// The limits of script packets (protocol type 77): what a script may create and what the server
// accepts from a client, whose bytes are read here before any of them becomes a script value.
#include <cstddef>
#include <cstdint>
#include <span>

/// The longest packet name, in bytes (without its zero byte).
inline constexpr size_t kMaxScriptPacketName = 1024;
/// The largest value: its type byte and stored form.
inline constexpr size_t kMaxScriptPacketValue = size_t(1) << 20;
/// The deepest nesting of stored maps and vectors in a received value (a top-level container is 1).
inline constexpr int kMaxScriptPacketNesting = 32;

/// Whether `bytes` hold exactly one stored script value, nothing before or after it: known type
/// bytes, whole numbers, every text ending in a zero byte inside the span, every element count
/// no larger than the bytes left could hold, containers nested at most `maxNesting` deep.
/// Reads nothing outside the span and allocates nothing.
bool IsWellFormedStoredValue(std::span<const uint8_t> bytes, int maxNesting = kMaxScriptPacketNesting);
