#pragma once
#include <cstdint>

namespace Database {

/// Upgrades the stored tables of a world written by an older server (`worldVersion` is its
/// version code, 0 for the oldest worlds). Called once at start-up, after the definitions are
/// loaded and before `Initialize`. False when an upgrade failed.
bool UpdateVersion(uint32_t worldVersion);

/// Brings up the world's database: undoes an interrupted commit and opens every table. Called
/// once at start-up after `UpdateVersion`. False when the database could not be opened.
bool Initialize();

} // namespace Database
