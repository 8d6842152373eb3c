/*
 * Runs one input through the round trip of older layouts from several tables; the first failed
 * check aborts before the remaining ones run.
 */
#include "tests/database/fuzz/RowFuzz.h"

#include "database/tables/TableLayouts.h"

namespace Database::Fuzz {

void FuzzOlderRows(std::span<const uint8_t> data) {
    using namespace Layouts;
    FuzzRows<AccountsOld6, SpaceshipsOld<17, E8, E8>, SpaceshipsOld<18, E8, E8>, SpaceshipsOld16<E8, E8>,
             QuestsOld4, WeaponAbilitiesOld, MarkerOld<6>, MarkerOld<9>, VehiclesOld<9, E8>, VehiclesOld<10, E8>,
             InstancesOld7>(data);
}

}  // namespace Database::Fuzz
