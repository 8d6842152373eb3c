// The one compiled copy of the world's tables of players (see WorldTables.h).
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_PLAYERS()
