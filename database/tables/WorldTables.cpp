#include "database/tables/WorldTables.h"

namespace Database {

std::unique_ptr<AccountsTable_t> Accounts;
std::unique_ptr<PlayersTable_t> Players;
std::unique_ptr<InventoryItemsTable_t> InventoryItems;
std::unique_ptr<PartiesTable_t> Parties;
std::unique_ptr<SpaceShipsTable_t> SpaceShips;
std::unique_ptr<ExplorationTable_t> Exploration;
std::unique_ptr<QuestsTable_t> Quests;
std::unique_ptr<ProfessionsTable_t> Professions;
std::unique_ptr<PlayerRecipesTable_t> PlayerRecipes;
std::unique_ptr<PlayerRecipesTable_t> PlayerAbilities;
std::unique_ptr<WeaponAbilitiesTable_t> WeaponAbilities;
std::unique_ptr<WeaponExperienceTable_t> WeaponExperience;
std::unique_ptr<TalentPointsTable_t> TalentPoints;
std::unique_ptr<MarkerTable_t> Marker;
std::unique_ptr<FavoritePlanetsTable_t> FavoritePlanets;
std::unique_ptr<PlayerCurrencyTable_t> PlayerCurrency;
std::unique_ptr<VehiclesTable_t> Vehicles;
std::unique_ptr<AchievementsEarnedTable_t> AchievementsEarned;
std::unique_ptr<AchievementProgressTable_t> AchievementProgress;
std::unique_ptr<InstancesTable_t> Instances;
std::unique_ptr<FriendsTable_t> Friends;
std::unique_ptr<FriendsTable_t> Ignore;

}  // namespace Database
