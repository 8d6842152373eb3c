/*
 * Instantiates the round trip for the current row layouts and sends one input through them in list
 * order; a failed check aborts the process, so the layouts after it do not run.
 */
#include "tests/database/fuzz/RowFuzz.h"

#include "database/tables/TableLayouts.h"

namespace Database::Fuzz {

void FuzzLiveRows(std::span<const uint8_t> data) {
    using namespace Layouts;
    FuzzRows<Accounts, Players<E8>, InventoryItems, Parties<E8, E8>, Spaceships<E8, E8>, Exploration, Quests,
             Professions, PlayerRecipes, WeaponAbilities, WeaponExperience, TalentPoints, Marker, FavoritePlanets,
             PlayerCurrency, Vehicles<E8>, AchievementsEarned, AchievementProgress, Instances, Friends>(data);
}

}  // namespace Database::Fuzz
