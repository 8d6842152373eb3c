#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// Replaces `path` with exactly `bytes`: writes "<path>.tmp", flushes it to the device, renames
/// it over `path` and flushes the folder. A crash at any moment leaves either the old or the
/// new file under `path`, never a partial one and never none.
/// Returns false (leaving `path` untouched) when any step fails.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

/// Reads a whole (small) file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
