// The one compiled copy of the world's tables of the other older layouts (see WorldTables.h).
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_OLD_LAYOUTS()
