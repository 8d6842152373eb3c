#pragma once
// The world's 22 stored tables: their types, their data file names and the globals that hold
// them once the database is open (Database::Initialize in database/schema/Database.h).
#include <memory>
#include <tuple>

#include "core/StoredEnums.h"
#include "database/tables/DatabaseTable.h"
#include "database/tables/TableLayouts.h"

namespace Database {

/// The table type of a column list given as a tuple type.
template <typename Tuple>
struct TableOf;
template <typename... Columns>
struct TableOf<std::tuple<Columns...>> {
    using type = DatabaseTable<Columns...>;
};
template <typename Tuple>
using TableOf_t = typename TableOf<Tuple>::type;

using AccountsTable_t = TableOf_t<Layouts::Accounts>;
using PlayersTable_t = TableOf_t<Layouts::Players<EPartyRank>>;
using InventoryItemsTable_t = TableOf_t<Layouts::InventoryItems>;
using PartiesTable_t = TableOf_t<Layouts::Parties<ELootMethod, EItemQuality>>;
using SpaceShipsTable_t = TableOf_t<Layouts::Spaceships<ESpaceShipOwnerType, ESpaceShipState>>;
using ExplorationTable_t = TableOf_t<Layouts::Exploration>;
using QuestsTable_t = TableOf_t<Layouts::Quests>;
using ProfessionsTable_t = TableOf_t<Layouts::Professions>;
/// The type of "playerrecipes.db" and "playerabilities.db".
using PlayerRecipesTable_t = TableOf_t<Layouts::PlayerRecipes>;
using WeaponAbilitiesTable_t = TableOf_t<Layouts::WeaponAbilities>;
using WeaponExperienceTable_t = TableOf_t<Layouts::WeaponExperience>;
using TalentPointsTable_t = TableOf_t<Layouts::TalentPoints>;
using MarkerTable_t = TableOf_t<Layouts::Marker>;
using FavoritePlanetsTable_t = TableOf_t<Layouts::FavoritePlanets>;
using PlayerCurrencyTable_t = TableOf_t<Layouts::PlayerCurrency>;
using VehiclesTable_t = TableOf_t<Layouts::Vehicles<EVehicleState>>;
using AchievementsEarnedTable_t = TableOf_t<Layouts::AchievementsEarned>;
using AchievementProgressTable_t = TableOf_t<Layouts::AchievementProgress>;
using InstancesTable_t = TableOf_t<Layouts::Instances>;
/// The type of "friends.db" and "ignore.db".
using FriendsTable_t = TableOf_t<Layouts::Friends>;

/// The open tables: null until Initialize opens them, then kept until the process ends (or
/// CloseTables). Used only inside transactions (database/engine/DatabaseTransaction.h).
extern std::unique_ptr<AccountsTable_t> Accounts;
extern std::unique_ptr<PlayersTable_t> Players;
extern std::unique_ptr<InventoryItemsTable_t> InventoryItems;
extern std::unique_ptr<PartiesTable_t> Parties;
extern std::unique_ptr<SpaceShipsTable_t> SpaceShips;
extern std::unique_ptr<ExplorationTable_t> Exploration;
extern std::unique_ptr<QuestsTable_t> Quests;
extern std::unique_ptr<ProfessionsTable_t> Professions;
extern std::unique_ptr<PlayerRecipesTable_t> PlayerRecipes;
extern std::unique_ptr<PlayerRecipesTable_t> PlayerAbilities;
extern std::unique_ptr<WeaponAbilitiesTable_t> WeaponAbilities;
extern std::unique_ptr<WeaponExperienceTable_t> WeaponExperience;
extern std::unique_ptr<TalentPointsTable_t> TalentPoints;
extern std::unique_ptr<MarkerTable_t> Marker;
extern std::unique_ptr<FavoritePlanetsTable_t> FavoritePlanets;
extern std::unique_ptr<PlayerCurrencyTable_t> PlayerCurrency;
extern std::unique_ptr<VehiclesTable_t> Vehicles;
extern std::unique_ptr<AchievementsEarnedTable_t> AchievementsEarned;
extern std::unique_ptr<AchievementProgressTable_t> AchievementProgress;
extern std::unique_ptr<InstancesTable_t> Instances;
extern std::unique_ptr<FriendsTable_t> Friends;
extern std::unique_ptr<FriendsTable_t> Ignore;

/// Calls visit(global, data file name, index list) for every table in the order the database
/// opens them; the index list (a Database::IndexList) is in the order the indexes are built.
template <typename Visit>
void ForEachWorldTable(Visit&& visit) {
    visit(Accounts, "accounts.db", Layouts::AccountsIndexes{});
    visit(Players, "players.db", Layouts::PlayersIndexes<EPartyRank>{});
    visit(InventoryItems, "inventoryitems.db", Layouts::InventoryItemsIndexes{});
    visit(Parties, "parties.db", Layouts::PartiesIndexes{});
    visit(SpaceShips, "spaceships.db", Layouts::SpaceshipsIndexes<ESpaceShipOwnerType, ESpaceShipState>{});
    visit(Exploration, "exploration.db", Layouts::ExplorationIndexes{});
    visit(Quests, "quests.db", Layouts::QuestsIndexes{});
    visit(Professions, "professions.db", Layouts::ProfessionsIndexes{});
    visit(PlayerRecipes, "playerrecipes.db", Layouts::PlayerRecipesIndexes{});
    visit(PlayerAbilities, "playerabilities.db", Layouts::PlayerRecipesIndexes{});
    visit(WeaponAbilities, "weaponabilities.db", Layouts::WeaponAbilitiesIndexes{});
    visit(WeaponExperience, "weaponexperience.db", Layouts::WeaponExperienceIndexes{});
    visit(TalentPoints, "talentpoints.db", Layouts::TalentPointsIndexes{});
    // The map markers' file is named in the singular.
    visit(Marker, "marker.db", Layouts::MarkerIndexes{});
    visit(FavoritePlanets, "favoriteplanets.db", Layouts::FavoritePlanetsIndexes{});
    visit(PlayerCurrency, "playercurrency.db", Layouts::PlayerCurrencyIndexes{});
    visit(Vehicles, "vehicles.db", Layouts::VehiclesIndexes<EVehicleState>{});
    visit(AchievementsEarned, "achievementsearned.db", Layouts::AchievementsEarnedIndexes{});
    visit(AchievementProgress, "achievementprogress.db", Layouts::AchievementProgressIndexes{});
    visit(Instances, "instances.db", Layouts::InstancesIndexes{});
    visit(Friends, "friends.db", Layouts::FriendsIndexes{});
    visit(Ignore, "ignore.db", Layouts::FriendsIndexes{});
}

}  // namespace Database
