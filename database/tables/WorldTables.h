#pragma once
// The world's 22 stored tables: their types, their data file names and the object that holds
// them once the database is open (Database::Initialize in database/schema/Database.h).
#include <cstddef>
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

/// The column numbers of each table by meaning, for std::get on a row's columns:
/// `std::get<Columns::Players::Level>(row->columns)`. The older layouts share the numbers of
/// their first columns with the live ones. A column that no access function gives a meaning
/// to is named by its number. "playerabilities" uses PlayerRecipes, "ignore" Friends.
/// Players::PlaceKind holds the kind in its low byte and the handed-over flag (0x100) above it.
namespace Columns {
namespace Accounts {
enum : std::size_t { Name, PasswordDigest, Salt, Column3, Column4, Column5, Flags };
}
namespace Players {
enum : std::size_t {
    AccountId, Position, Velocity, PlaceSector, PlaceId, PlaceKind, Level, Experience, SpeciesId, Health,
    Mana, Food, SelectionBytes1, SelectionBytes2, SelectionText, SelectionValue, ModelVariation0,
    ModelVariation1, LastSaveTime, PartyId, PartyRank, SecondaryGroupId, Column22, Column23, Column24,
    Name, PlayTime, InteractionObjectId, InteractionKind, StateBlob, Phases, Key, RestPool, VisitRequest,
};
}
namespace InventoryItems {
enum : std::size_t { CharacterId, Bag, Slot, ItemId, InstanceData, Count, Flags };
}
namespace Parties {
enum : std::size_t { LootMethod, LootQuality };
}
namespace Spaceships {
enum : std::size_t {
    OwnerId, OwnerKind, ShipType, LocationSector, LocationObject, OriginSectorPart, OriginSector,
    OriginObject, OriginOffset, CourseStart, SectorPart, Offset, Orientation, Column13, State, Name,
    OriginOrientation, Items, HomeRowId,
};
}
namespace Exploration {
enum : std::size_t { CharacterId, PlanetSector, PlanetObject, Chunks };
}
namespace Quests {
enum : std::size_t { QuestId, CharacterId, State, Progress, SourceId, GeneratedQuest };
}
namespace Professions {
enum : std::size_t { ProfessionId, CharacterId, Rank, Skill };
}
namespace PlayerRecipes {
enum : std::size_t { CharacterId, LearnedId };
}
namespace WeaponAbilities {
enum : std::size_t { CharacterId, FirstKey, SecondKey, Bindings };
}
namespace WeaponExperience {
enum : std::size_t { CharacterId, WeaponType, Level, Experience, Carried, Flags };
}
namespace TalentPoints {
enum : std::size_t { CharacterId, Group, Talents };
}
namespace Marker {
enum : std::size_t {
    CharacterId, PlanetSector, PlanetObject, Position, Text, Kind, BlockPosition, Column7, Column8,
    Column9,
};
}
namespace FavoritePlanets {
enum : std::size_t { CharacterId, PlanetSector, PlanetObject, Text, Flags };
}
namespace PlayerCurrency {
enum : std::size_t { CharacterId, Currency, Amount };
}
namespace Vehicles {
enum : std::size_t {
    OwnerId, VehicleType, TerrainSector, TerrainObject, SectorPart, Offset, Orientation, Motion, State,
    StateBlob, Column10,
};
}
namespace AchievementsEarned {
enum : std::size_t { CharacterId, AchievementId, Value };
}
namespace AchievementProgress {
enum : std::size_t { CharacterId, AchievementId, FirstKey, SecondKey, Progress };
}
namespace Instances {
enum : std::size_t { InstanceId, CharacterId, PlaceSector, PlaceObject, Entrance, PlaceName, Expiry, Flag };
}
namespace Friends {
enum : std::size_t { OwnerId, Key, Name, Note };
}
}  // namespace Columns
static_assert(Columns::Accounts::Flags + 1 == std::tuple_size_v<Layouts::Accounts>);
static_assert(Columns::Players::VisitRequest + 1 == std::tuple_size_v<Layouts::Players<EPartyRank>>);
static_assert(Columns::InventoryItems::Flags + 1 == std::tuple_size_v<Layouts::InventoryItems>);
static_assert(Columns::Parties::LootQuality + 1 == std::tuple_size_v<Layouts::Parties<ELootMethod, EItemQuality>>);
static_assert(Columns::Spaceships::HomeRowId + 1 == std::tuple_size_v<Layouts::Spaceships<ESpaceShipOwnerType, ESpaceShipState>>);
static_assert(Columns::Exploration::Chunks + 1 == std::tuple_size_v<Layouts::Exploration>);
static_assert(Columns::Quests::GeneratedQuest + 1 == std::tuple_size_v<Layouts::Quests>);
static_assert(Columns::Professions::Skill + 1 == std::tuple_size_v<Layouts::Professions>);
static_assert(Columns::PlayerRecipes::LearnedId + 1 == std::tuple_size_v<Layouts::PlayerRecipes>);
static_assert(Columns::WeaponAbilities::Bindings + 1 == std::tuple_size_v<Layouts::WeaponAbilities>);
static_assert(Columns::WeaponExperience::Flags + 1 == std::tuple_size_v<Layouts::WeaponExperience>);
static_assert(Columns::TalentPoints::Talents + 1 == std::tuple_size_v<Layouts::TalentPoints>);
static_assert(Columns::Marker::Column9 + 1 == std::tuple_size_v<Layouts::Marker>);
static_assert(Columns::FavoritePlanets::Flags + 1 == std::tuple_size_v<Layouts::FavoritePlanets>);
static_assert(Columns::PlayerCurrency::Amount + 1 == std::tuple_size_v<Layouts::PlayerCurrency>);
static_assert(Columns::Vehicles::Column10 + 1 == std::tuple_size_v<Layouts::Vehicles<EVehicleState>>);
static_assert(Columns::AchievementsEarned::Value + 1 == std::tuple_size_v<Layouts::AchievementsEarned>);
static_assert(Columns::AchievementProgress::Progress + 1 == std::tuple_size_v<Layouts::AchievementProgress>);
static_assert(Columns::Instances::Flag + 1 == std::tuple_size_v<Layouts::Instances>);
static_assert(Columns::Friends::Note + 1 == std::tuple_size_v<Layouts::Friends>);

/// The world's 22 open tables: one object that the server's start-up owns for the life of the
/// process (tests and tools make their own). Filled by Database::Initialize
/// (database/schema/Database.h); a table is null until it is opened. Used only inside
/// transactions (database/engine/DatabaseTransaction.h), which give the thread-safety.
/// Destroying the object closes every table, as Close does.
class WorldTables_t {
public:
    WorldTables_t();
    ~WorldTables_t();
    WorldTables_t(const WorldTables_t&) = delete;
    WorldTables_t& operator=(const WorldTables_t&) = delete;

    /// Closes every table, last opened first, and leaves them null; writes nothing.
    void Close();

    std::unique_ptr<AccountsTable_t> accounts;
    std::unique_ptr<PlayersTable_t> players;
    std::unique_ptr<InventoryItemsTable_t> inventoryItems;
    std::unique_ptr<PartiesTable_t> parties;
    std::unique_ptr<SpaceShipsTable_t> spaceShips;
    std::unique_ptr<ExplorationTable_t> exploration;
    std::unique_ptr<QuestsTable_t> quests;
    std::unique_ptr<ProfessionsTable_t> professions;
    std::unique_ptr<PlayerRecipesTable_t> playerRecipes;
    std::unique_ptr<PlayerRecipesTable_t> playerAbilities;
    std::unique_ptr<WeaponAbilitiesTable_t> weaponAbilities;
    std::unique_ptr<WeaponExperienceTable_t> weaponExperience;
    std::unique_ptr<TalentPointsTable_t> talentPoints;
    std::unique_ptr<MarkerTable_t> marker;
    std::unique_ptr<FavoritePlanetsTable_t> favoritePlanets;
    std::unique_ptr<PlayerCurrencyTable_t> playerCurrency;
    std::unique_ptr<VehiclesTable_t> vehicles;
    std::unique_ptr<AchievementsEarnedTable_t> achievementsEarned;
    std::unique_ptr<AchievementProgressTable_t> achievementProgress;
    std::unique_ptr<InstancesTable_t> instances;
    std::unique_ptr<FriendsTable_t> friends;
    std::unique_ptr<FriendsTable_t> ignore;
};

/// Calls visit(table slot (its unique_ptr), data file name, index list) for every table of `tables` in the
/// order the database opens them; the index list (a Database::IndexList) is in the order the
/// indexes are built.
template <typename Visit>
void ForEachWorldTable(WorldTables_t& tables, Visit&& visit) {
    visit(tables.accounts, "accounts.db", Layouts::AccountsIndexes{});
    visit(tables.players, "players.db", Layouts::PlayersIndexes<EPartyRank>{});
    visit(tables.inventoryItems, "inventoryitems.db", Layouts::InventoryItemsIndexes{});
    visit(tables.parties, "parties.db", Layouts::PartiesIndexes{});
    visit(tables.spaceShips, "spaceships.db", Layouts::SpaceshipsIndexes<ESpaceShipOwnerType, ESpaceShipState>{});
    visit(tables.exploration, "exploration.db", Layouts::ExplorationIndexes{});
    visit(tables.quests, "quests.db", Layouts::QuestsIndexes{});
    visit(tables.professions, "professions.db", Layouts::ProfessionsIndexes{});
    visit(tables.playerRecipes, "playerrecipes.db", Layouts::PlayerRecipesIndexes{});
    visit(tables.playerAbilities, "playerabilities.db", Layouts::PlayerRecipesIndexes{});
    visit(tables.weaponAbilities, "weaponabilities.db", Layouts::WeaponAbilitiesIndexes{});
    visit(tables.weaponExperience, "weaponexperience.db", Layouts::WeaponExperienceIndexes{});
    visit(tables.talentPoints, "talentpoints.db", Layouts::TalentPointsIndexes{});
    // The map markers' file is named in the singular.
    visit(tables.marker, "marker.db", Layouts::MarkerIndexes{});
    visit(tables.favoritePlanets, "favoriteplanets.db", Layouts::FavoritePlanetsIndexes{});
    visit(tables.playerCurrency, "playercurrency.db", Layouts::PlayerCurrencyIndexes{});
    visit(tables.vehicles, "vehicles.db", Layouts::VehiclesIndexes<EVehicleState>{});
    visit(tables.achievementsEarned, "achievementsearned.db", Layouts::AchievementsEarnedIndexes{});
    visit(tables.achievementProgress, "achievementprogress.db", Layouts::AchievementProgressIndexes{});
    visit(tables.instances, "instances.db", Layouts::InstancesIndexes{});
    visit(tables.friends, "friends.db", Layouts::FriendsIndexes{});
    visit(tables.ignore, "ignore.db", Layouts::FriendsIndexes{});
}

}  // namespace Database

// The world's tables and their indexes are compiled once, each group in its own source
// (database/tables/WorldTables<Group>.cpp, which expands its macros with `kind` empty); every other
// unit that names the tables sees the declarations below and only refers to that code. The
// indexes' declarations are in WorldTableIndexes.h, for the units that create the indexes.

/// The tables of accounts, parties, friends and ignore.
#define DATABASE_WORLD_TABLES_ACCOUNTS(kind) \
    DATABASE_TABLE_INSTANTIATION(kind, Database::AccountsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::PartiesTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::FriendsTable_t);
DATABASE_WORLD_TABLES_ACCOUNTS(extern)

/// The tables of players.
#define DATABASE_WORLD_TABLES_PLAYERS(kind) \
    DATABASE_TABLE_INSTANTIATION(kind, Database::PlayersTable_t);
DATABASE_WORLD_TABLES_PLAYERS(extern)

/// The tables of what a character holds and has done.
#define DATABASE_WORLD_TABLES_BELONGINGS(kind) \
    DATABASE_TABLE_INSTANTIATION(kind, Database::InventoryItemsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::QuestsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::ProfessionsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::PlayerRecipesTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::PlayerCurrencyTable_t);
DATABASE_WORLD_TABLES_BELONGINGS(extern)

/// The tables of what a character has learned and earned.
#define DATABASE_WORLD_TABLES_SKILLS(kind) \
    DATABASE_TABLE_INSTANTIATION(kind, Database::WeaponAbilitiesTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::WeaponExperienceTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::TalentPointsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::AchievementsEarnedTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::AchievementProgressTable_t);
DATABASE_WORLD_TABLES_SKILLS(extern)

/// The tables of ships, vehicles, places and markers.
#define DATABASE_WORLD_TABLES_PLACES(kind) \
    DATABASE_TABLE_INSTANTIATION(kind, Database::SpaceShipsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::VehiclesTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::ExplorationTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::MarkerTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::FavoritePlanetsTable_t); \
    DATABASE_TABLE_INSTANTIATION(kind, Database::InstancesTable_t);
DATABASE_WORLD_TABLES_PLACES(extern)
