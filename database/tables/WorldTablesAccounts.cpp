// The one compiled copy of the world's tables of accounts, parties, friends and ignore, with their indexes
// (see WorldTables.h).
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_ACCOUNTS()
DATABASE_WORLD_INDEXES_ACCOUNTS()
