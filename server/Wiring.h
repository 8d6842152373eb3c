#pragma once
// The composition root: the one place that knows every host interface (core/Host.h) the lower
// layers declare and the server's implementation of each.

namespace Database {
class WorldTables_t;
}

/// Creates the server's implementation of every host and installs it. Called once by start-up
/// on the main thread before any subsystem runs; a host whose work needs state that a later
/// start-up phase opens (the world's tables) reaches that state through the phase's result.
void InstallHosts();

/// Hands the world's open tables to the hosts that work on them (the character store...); the
/// database phase calls it once the tables are open, the shutdown with nullptr before they
/// close. Until then those hosts find nothing stored (see each host's contract). Main thread,
/// while no worker runs.
void AttachWorldTables(Database::WorldTables_t* tables);

/// Uninstalls every host and destroys the implementations; called last by the shutdown, after
/// every thread that could read a host has ended.
void UninstallHosts();
