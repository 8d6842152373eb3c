#pragma once
// The character key: 64 random bytes that name a character across game servers. It works as a
// login secret between servers, so it comes from the system random source or not at all.
#include <array>
#include <cstdint>

#include "records/CharacterKey.h"

namespace Database {

/// A source of random bytes with the contract of OpenSSL's RAND_bytes: returns 1 on success.
using RandomBytesSource = int (*)(unsigned char* out, int count);

/// Fills `key` with 64 bytes from the system random source (`source`, when given, replaces
/// it). Returns false when the source fails; `key` is then all zeros and must not be stored.
bool CreateRandomKey(std::array<uint64_t, 8>& key, RandomBytesSource source = nullptr);

}  // namespace Database
