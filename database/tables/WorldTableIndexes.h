#pragma once
// The explicit instantiation declarations of the world's indexes (see the end of WorldTables.h):
// a unit that creates or builds an index of the world's tables includes this header, so that it
// refers to the one compiled copy of the index instead of compiling the index again. The units
// that only read, query or change the tables need none of it.
#include "core/StoredEnums.h"
#include "database/tables/DatabaseIndex.h"
#include "database/tables/TableLayouts.h"
#include "database/tables/WorldTables.h"

/// The indexes of the tables of accounts, parties, friends and ignore.
#define DATABASE_WORLD_INDEXES_ACCOUNTS(kind) \
    kind template class Database::Index<Database::Layouts::Accounts, 0>; \
    kind template class Database::Index<Database::Layouts::Friends, 0>; \
    kind template class Database::Index<Database::Layouts::Friends, 0, 1>;
DATABASE_WORLD_INDEXES_ACCOUNTS(extern)

/// The indexes of the tables of players.
#define DATABASE_WORLD_INDEXES_PLAYERS(kind) \
    kind template class Database::Index<Database::Layouts::Players<EPartyRank>, 0>; \
    kind template class Database::Index<Database::Layouts::Players<EPartyRank>, 19>; \
    kind template class Database::Index<Database::Layouts::Players<EPartyRank>, 21>; \
    kind template class Database::Index<Database::Layouts::Players<EPartyRank>, 25>; \
    kind template class Database::Index<Database::Layouts::Players<EPartyRank>, 31>;
DATABASE_WORLD_INDEXES_PLAYERS(extern)

/// The indexes of the tables of what a character holds and has done.
#define DATABASE_WORLD_INDEXES_BELONGINGS(kind) \
    kind template class Database::Index<Database::Layouts::InventoryItems, 0, 1, 2>; \
    kind template class Database::Index<Database::Layouts::Quests, 1>; \
    kind template class Database::Index<Database::Layouts::Quests, 1, 0, 4>; \
    kind template class Database::Index<Database::Layouts::Professions, 1>; \
    kind template class Database::Index<Database::Layouts::Professions, 1, 0>; \
    kind template class Database::Index<Database::Layouts::PlayerRecipes, 0>; \
    kind template class Database::Index<Database::Layouts::PlayerRecipes, 0, 1>; \
    kind template class Database::Index<Database::Layouts::PlayerCurrency, 0>; \
    kind template class Database::Index<Database::Layouts::PlayerCurrency, 0, 1>;
DATABASE_WORLD_INDEXES_BELONGINGS(extern)

/// The indexes of the tables of what a character has learned and earned.
#define DATABASE_WORLD_INDEXES_SKILLS(kind) \
    kind template class Database::Index<Database::Layouts::WeaponAbilities, 0>; \
    kind template class Database::Index<Database::Layouts::WeaponAbilities, 0, 1, 2>; \
    kind template class Database::Index<Database::Layouts::WeaponExperience, 0>; \
    kind template class Database::Index<Database::Layouts::WeaponExperience, 0, 1>; \
    kind template class Database::Index<Database::Layouts::TalentPoints, 0>; \
    kind template class Database::Index<Database::Layouts::TalentPoints, 0, 1>; \
    kind template class Database::Index<Database::Layouts::AchievementsEarned, 0>; \
    kind template class Database::Index<Database::Layouts::AchievementsEarned, 0, 1>; \
    kind template class Database::Index<Database::Layouts::AchievementProgress, 0>; \
    kind template class Database::Index<Database::Layouts::AchievementProgress, 0, 1, 2, 3>;
DATABASE_WORLD_INDEXES_SKILLS(extern)

/// The indexes of the tables of ships, vehicles, places and markers.
#define DATABASE_WORLD_INDEXES_PLACES(kind) \
    kind template class Database::Index<Database::Layouts::Spaceships<ESpaceShipOwnerType, ESpaceShipState>, 3, 4>; \
    kind template class Database::Index<Database::Layouts::Spaceships<ESpaceShipOwnerType, ESpaceShipState>, 0, 1>; \
    kind template class Database::Index<Database::Layouts::Vehicles<EVehicleState>, 0>; \
    kind template class Database::Index<Database::Layouts::Exploration, 0>; \
    kind template class Database::Index<Database::Layouts::Exploration, 0, 1, 2>; \
    kind template class Database::Index<Database::Layouts::Marker, 0, 1, 2>; \
    kind template class Database::Index<Database::Layouts::Marker, 0>; \
    kind template class Database::Index<Database::Layouts::Marker, 1, 2, 5, 6>; \
    kind template class Database::Index<Database::Layouts::FavoritePlanets, 0>; \
    kind template class Database::Index<Database::Layouts::Instances, 1, 2, 3, 4, 5, 7>; \
    kind template class Database::Index<Database::Layouts::Instances, 1, 2, 3, 4, 5>; \
    kind template class Database::Index<Database::Layouts::Instances, 0, 1>; \
    kind template class Database::Index<Database::Layouts::Instances, 0>; \
    kind template class Database::Index<Database::Layouts::Instances, 6>;
DATABASE_WORLD_INDEXES_PLACES(extern)
