#pragma once
// The composition root: the one place that knows every host interface (core/Host.h) the lower
// layers declare and the server's implementation of each.

/// Creates the server's implementation of every host and installs it. Called once by start-up
/// on the main thread before any subsystem runs; a host whose work needs state that a later
/// start-up phase opens (the world's tables) reaches that state through the phase's result.
void InstallHosts();

/// Uninstalls every host and destroys the implementations; called last by the shutdown, after
/// every thread that could read a host has ended.
void UninstallHosts();
