// The one compiled copy of the world's tables of ships, vehicles, places and markers, with their indexes
// (see WorldTables.h).
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_PLACES()
DATABASE_WORLD_INDEXES_PLACES()
