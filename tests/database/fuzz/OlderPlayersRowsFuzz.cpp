/*
 * Runs one input through the round trip of eight PlayersOld layouts in list order, each decoding
 * the same bytes afresh.
 */
#include "tests/database/fuzz/RowFuzz.h"

#include "database/tables/TableLayouts.h"

namespace Database::Fuzz {

void FuzzOlderPlayersRows(std::span<const uint8_t> data) {
    using namespace Layouts;
    FuzzRows<PlayersOld<26, E8>, PlayersOld<27, E8>, PlayersOld<29, E8>, PlayersOld<30, E8>, PlayersOld<31, E8>,
             PlayersOld<32, E8>, PlayersOld<33, E8>, PlayersOld<34, E8>>(data);
}

}  // namespace Database::Fuzz
