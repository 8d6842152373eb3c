// The one compiled copy of the world's tables of the older players layouts (see OldWorldTables.h).
#include "database/tables/OldWorldTables.h"

DATABASE_WORLD_TABLES_OLD_PLAYERS()
