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
/// The same, returning 0 or the system error of the step that failed (a short write on a full
/// disk gives DiskFull).
uint32_t WriteFileAtomicallyWithError(const std::string& path, std::span<const uint8_t> bytes);

/// Reads a whole (small) file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
/// The same, telling why: 0, or the system error (platform::SystemError; FileNotFound only
/// when nothing of that name exists, AccessDenied for a folder, ReadFault when fewer bytes
/// came than the file holds).
uint32_t ReadWholeFileWithError(const std::string& path, std::vector<uint8_t>& bytes);

/// "<what> (<the system's text for the error>)", e.g. "... (No space left on device)": how a
/// failed file operation is named in the logs.
std::string DescribeFileError(const std::string& what, uint32_t systemError);
