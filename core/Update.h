#pragma once
#include <cstdint>
#include <string>
#include <vector>

/// What CheckForUpdate does with an update it finds.
enum class EUpdateAction : uint8_t {
    CheckOnly,    ///< only tells whether one exists
    HandOver,     ///< downloads it and starts the updater program
    FirstInstall, ///< as HandOver, installing the server at its first start
};

/// Asks the maker's download host whether a newer server exists and acts on it as `action`
/// says, starting the updater with `keptArguments`. True when an update was found (and, unless
/// only checking, its updater was started). Without a configured download base URL nothing is
/// contacted and the answer is false at once.
bool CheckForUpdate(EUpdateAction action, bool publicTestBranch, const std::vector<std::string>& keptArguments);
