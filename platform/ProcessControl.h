#pragma once
#include <cstdint>

namespace platform {

/// Asks a process to stop (SIGTERM); false when there is no such process.
bool RequestProcessStop(int64_t processId);

/// Interrupts a process as Ctrl+C on its console does (SIGINT); false when there is no such process.
bool InterruptProcess(int64_t processId);

/// Ends a process at once (SIGKILL); false when there is no such process.
bool KillProcess(int64_t processId);

/// Collects a child started by SpawnProcess when it has ended, without waiting. True and
/// `exitCode` (128 plus the signal number when a signal ended it) when it has; false while it
/// runs or when it is no child of this process.
bool TryWaitForProcess(int64_t processId, int& exitCode);

/// A TCP port on the loopback address that nothing listens on right now (the system picks it).
/// 0 when none could be found.
uint16_t FindFreeLocalPort();

} // namespace platform
