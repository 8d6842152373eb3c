#pragma once
#include <string>
#include <vector>

/// Asks the maker's download host whether a newer server exists; unless `checkOnly`, downloads
/// it and starts the updater program with `keptArguments`. `installMode` installs the server at
/// its first start. True when an update was found (and, unless checking only, its updater was
/// started). Without a configured download base URL nothing is contacted and the answer is
/// false at once.
bool CheckForUpdate(bool checkOnly, bool installMode, bool publicTestBranch,
                    const std::vector<std::string>& keptArguments);
