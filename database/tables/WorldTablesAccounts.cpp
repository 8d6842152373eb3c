// The one compiled copy of the world's tables of accounts, parties, friends and ignore (see WorldTables.h).
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_ACCOUNTS()
