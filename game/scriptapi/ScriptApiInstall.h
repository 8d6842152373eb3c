#pragma once
// The script API's one entry for the composition root and for tests.

class HostSet;

/// Installs the script API's implementation of every host the lower layers declare for calls into
/// scripts (ScriptApi) into `hosts`, which keeps it, and the game script functions that every
/// plugin state made afterwards registers. Start-up, or a test's set-up: while no other
/// thread reads those hosts.
void InstallScriptApi(HostSet& hosts);
