#include "database/engine/Database.h"

// Least implementation until the database engine is built: there are no stored tables yet,
// so there is nothing to upgrade or open.
namespace Database {

bool UpdateVersion(uint32_t) { return true; }

bool Initialize() { return true; }

} // namespace Database
