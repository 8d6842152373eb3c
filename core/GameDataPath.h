#pragma once
#include <string>
#include <string_view>

/// The path of a file that a data file names (a model file, for example): `dataFolder` (ending
/// with '/') followed by `name`, each '\' of the name turned into '/' (the data files were
/// written for systems that use either separator). Empty when the name could reach outside the
/// game data: empty, absolute ('/' or '\' first), naming a drive (a ':' in its first
/// component), with a "." or ".." component or an empty one, or holding a zero byte; and empty
/// when the file exists but its real path (symbolic links followed) lies outside the real path
/// of `dataFolder`. A name that passes but names no existing file gives its path (opening it
/// then fails). The one resolver of data-file names.
std::string ResolveGameDataFile(std::string_view dataFolder, std::string_view name);
