#pragma once
// The big-endian state bytes of scenario actions: a read past the end gives 0, a write that does
// not fit is skipped. Private to the scenario actions of this folder.
#include <cstdint>
#include <span>
#include <vector>

namespace ScenarioStateBytes {

inline uint64_t ReadU64(std::span<const uint8_t> state, size_t offset) {
    if (offset > state.size() || state.size() - offset < 8)
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value = (value << 8) | state[offset + i];
    return value;
}
inline uint16_t ReadU16(std::span<const uint8_t> state, size_t offset) {
    if (offset > state.size() || state.size() - offset < 2)
        return 0;
    return uint16_t((state[offset] << 8) | state[offset + 1]);
}
inline uint8_t ReadU8(std::span<const uint8_t> state, size_t offset) {
    return offset < state.size() ? state[offset] : 0;
}
inline bool WriteU64(std::vector<uint8_t>& state, size_t offset, uint64_t value) {
    if (offset > state.size() || state.size() - offset < 8)
        return false;
    for (size_t i = 0; i < 8; ++i)
        state[offset + i] = uint8_t(value >> (56 - 8 * i));
    return true;
}
inline bool WriteU16(std::vector<uint8_t>& state, size_t offset, uint16_t value) {
    if (offset > state.size() || state.size() - offset < 2)
        return false;
    state[offset] = uint8_t(value >> 8);
    state[offset + 1] = uint8_t(value);
    return true;
}
inline bool WriteU8(std::vector<uint8_t>& state, size_t offset, uint8_t value) {
    if (offset >= state.size())
        return false;
    state[offset] = value;
    return true;
}
inline void AppendU64(std::vector<uint8_t>& state, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        state.push_back(uint8_t(value >> shift));
}

/// The counted list of the player actions: a u16 count, then fixed-size entries.
struct CountedList_t {
    std::span<const uint8_t> state;
    size_t entrySize = 8;
    uint16_t Count() const { return ReadU16(state, 0); }
    /// Whether `entry` is among the first Count() entries.
    bool Contains(std::span<const uint8_t> entry) const {
        const uint16_t count = Count();
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = 2 + entrySize * i;
            if (at > state.size() || state.size() - at < entrySize)
                return false;
            if (std::equal(entry.begin(), entry.end(), state.begin() + ptrdiff_t(at)))
                return true;
        }
        return false;
    }
};

/// Appends an entry: writes count + 1, then the entry at 2 + size x old count, each only when it
/// fits; sets `changed`.
inline void AppendEntry(std::vector<uint8_t>& state, bool& changed, std::span<const uint8_t> entry) {
    changed = true;
    const uint16_t old = ReadU16(state, 0);
    WriteU16(state, 0, uint16_t(old + 1));
    const size_t at = 2 + entry.size() * old;
    if (at <= state.size() && state.size() - at >= entry.size())
        std::copy(entry.begin(), entry.end(), state.begin() + ptrdiff_t(at));
}

inline std::vector<uint8_t> U64Entry(uint64_t value) {
    std::vector<uint8_t> bytes;
    AppendU64(bytes, value);
    return bytes;
}

} // namespace ScenarioStateBytes
