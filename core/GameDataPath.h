#pragma once
#include <string>
#include <string_view>

/// The path of a file that a data file names (a model file, for example): `dataFolder` (ending
/// with '/') followed by `name`. Empty when the name could reach outside the game data: empty,
/// absolute ('/' or '\' first, or a drive letter), with a "." or ".." component or an empty one,
/// or holding a zero byte.
std::string ResolveGameDataFile(std::string_view dataFolder, std::string_view name);
