// The one compiled copy of the world's tables of players, with their indexes
// (see WorldTables.h).
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_PLAYERS()
DATABASE_WORLD_INDEXES_PLAYERS()
