#pragma once

namespace platform {

/// Routes SIGINT and SIGTERM to a process-wide flag instead of ending the process, so the
/// main loop can stop the server in order. Safe to call more than once.
void InstallStopSignalHandlers();

/// True once SIGINT or SIGTERM arrived since the handlers were installed.
bool StopSignalReceived();

} // namespace platform
