#include "database/engine/TypeSignature.h"

#include <algorithm>

namespace Database {

bool SignatureMatches(std::span<const uint8_t> stored, std::string_view expected) {
    // A stored text may be followed by a zero byte and leftovers inside its stated length.
    auto end = std::find(stored.begin(), stored.end(), uint8_t{0});
    std::size_t length = static_cast<std::size_t>(end - stored.begin());
    return length == expected.size() &&
           std::equal(stored.begin(), end, expected.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

}  // namespace Database
