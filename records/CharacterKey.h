#pragma once
// The character key: 64 random bytes that name a character across game servers.
#include <array>
#include <cstdint>

namespace Database {

/// A character key, word 0 first.
using CharacterKey_t = std::array<uint64_t, 8>;

}  // namespace Database
