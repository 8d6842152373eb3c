#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace platform {

/// Replaces `path` with exactly `bytes`: writes a temporary file next to it, flushes it to
/// the disk, renames it over `path` and flushes the folder. A crash at any moment leaves
/// either the old or the new file under `path`, never a partial one.
/// Returns false (and leaves `path` untouched) when any step fails.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

} // namespace platform
