#include "core/Update.h"

// Least implementation until the automatic update is built: no download host is contacted,
// so no update is ever found. (An empty download base URL gives the same answer by design.)
bool CheckForUpdate(EUpdateAction, bool, const std::vector<std::string>&) { return false; }
