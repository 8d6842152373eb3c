#pragma once
#include <cstdint>

namespace System {

enum class EStart {
    Running, // the server runs
    Failed,  // it must not run: an error (logged to the start-up log), install mode or an update handed over
    Stopped, // SIGINT or SIGTERM came during start-up; the start went no further
};

/// Brings the whole server up in its fixed order from the command line (`argv[0]` is the
/// program path); a stop signal is heeded between the phases and while noise caches are built.
/// Runs on the main thread.
EStart Initialize(int32_t argc, char** argv);

} // namespace System

/// The main loop: every 50 ms polls the stop signals and the named shutdown semaphores, hands
/// new connections to the network and, with reduced performance, follows the processors other
/// server processes leave free. Returns when a stop was requested.
void ServerMessageLoop();

/// The orderly end of the process, after a successful or a failed start: stops the network, the
/// workers and the schedulers, saves the world, writes the logs, releases the world folder and,
/// after a successful run, hands over to the updater when an update or restart is due. False
/// when the final save failed.
bool ServerShutdown();

/// The process entry: start-up, then the main loop, or the start-up error semaphores; the
/// shutdown in every case. Returns the exit status: 0 after a run or a start stopped by a
/// signal, 1 when the start or the final save failed.
int RunServer(int argc, char** argv);
