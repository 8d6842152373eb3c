#pragma once
// The older layouts of the world's tables, apart from the live ones (WorldTables.h) so that only
// the units of the version upgrade compile their table types.
#include <cstddef>

#include "core/StoredEnums.h"
#include "database/tables/DatabaseTable.h"
#include "database/tables/TableLayouts.h"
#include "database/tables/WorldTables.h"

namespace Database {

/// The older layouts of the world's tables, which only the version upgrade opens
/// (database/schema/VersionUpgrade.cpp). None of them has a secondary index.
namespace OldTables {
/// players with 26, 27, 29, 30, 31, 32, 33 or 34 columns; the name column is a plain string.
template <std::size_t N>
using Players_t = TableOf_t<Layouts::PlayersOld<N, EPartyRank>>;
using Accounts6_t = TableOf_t<Layouts::AccountsOld6>;
using Spaceships16_t = TableOf_t<Layouts::SpaceshipsOld16<ESpaceShipOwnerType, ESpaceShipState>>;
/// spaceships with 17 or 18 columns.
template <std::size_t N>
using Spaceships_t = TableOf_t<Layouts::SpaceshipsOld<N, ESpaceShipOwnerType, ESpaceShipState>>;
/// vehicles with 9 or 10 columns.
template <std::size_t N>
using Vehicles_t = TableOf_t<Layouts::VehiclesOld<N, EVehicleState>>;
using Instances7_t = TableOf_t<Layouts::InstancesOld7>;
using Quests4_t = TableOf_t<Layouts::QuestsOld4>;
/// marker with 6 or 9 columns.
template <std::size_t N>
using Marker_t = TableOf_t<Layouts::MarkerOld<N>>;
using WeaponAbilities_t = TableOf_t<Layouts::WeaponAbilitiesOld>;
}  // namespace OldTables

}  // namespace Database

// The older layouts have no index and answer no query: only their file members are compiled once.

/// The tables of the older players layouts.
#define DATABASE_WORLD_TABLES_OLD_PLAYERS(kind) \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<26>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<27>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<29>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<30>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<31>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<32>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<33>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Players_t<34>);
DATABASE_WORLD_TABLES_OLD_PLAYERS(extern)

/// The tables of the other older layouts.
#define DATABASE_WORLD_TABLES_OLD_LAYOUTS(kind) \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Accounts6_t); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Spaceships16_t); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Spaceships_t<17>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Spaceships_t<18>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Vehicles_t<9>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Vehicles_t<10>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Instances7_t); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Quests4_t); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Marker_t<6>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::Marker_t<9>); \
    DATABASE_TABLE_FILE_INSTANTIATION(kind, Database::OldTables::WeaponAbilities_t);
DATABASE_WORLD_TABLES_OLD_LAYOUTS(extern)
