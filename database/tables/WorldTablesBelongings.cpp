// The one compiled copy of the world's tables of what a character holds and has done, with their indexes
// (see WorldTables.h).
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_BELONGINGS()
DATABASE_WORLD_INDEXES_BELONGINGS()
