#include "database/schema/CharacterKey.h"

#include <openssl/rand.h>

namespace Database {

bool CreateRandomKey(std::array<uint64_t, 8>& key, RandomBytesSource source) {
    if (source == nullptr)
        source = &RAND_bytes;
    // No clock-seeded fallback: a key that can be predicted could be used to log in elsewhere.
    if (source(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(sizeof(key))) != 1) {
        key.fill(0);
        return false;
    }
    return true;
}

}  // namespace Database
