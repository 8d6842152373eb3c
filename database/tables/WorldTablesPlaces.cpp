// The one compiled copy of the world's tables of ships, vehicles, places and markers (see WorldTables.h).
#include "database/tables/WorldTables.h"

DATABASE_WORLD_TABLES_PLACES()
