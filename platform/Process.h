#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions_t {
    /// When not empty, the child's standard output goes to this file (created or truncated).
    std::string stdoutPath;
    /// The same for its standard error.
    std::string stderrPath;
};

/// Starts the program at `path` (a relative path is taken from the working folder; no search
/// of PATH, no shell) with `argv` as its argument vector, argv[0] included, the caller's
/// environment and working folder, and default signal handling. Only standard input, output
/// and error are passed on to the child. Returns 0 and sets `processId`, or the system's error
/// code (a missing or non-executable program is reported here, not in the child).
int SpawnProcess(const std::string& path, const std::vector<std::string>& argv, int64_t& processId,
                 const SpawnOptions_t& options = {});

/// Waits for a child started by SpawnProcess to end. Returns 0 and sets `exitCode` (128 plus
/// the signal number when a signal ended it), or the system's error code.
int WaitForProcess(int64_t processId, int& exitCode);

/// The id of the running process.
int64_t GetCurrentProcessId();

} // namespace platform
