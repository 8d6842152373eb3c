#pragma once
// The universe's one entry for the composition root and for tests.

class HostSet;

/// Installs the universe's implementation of every host the lower layers declare for sectors,
/// spaceships and vehicles, and the stand-ins of their parts not built yet, into `hosts`, which
/// keeps them. Start-up (after the planet types are known to the type tables), or a test's
/// set-up: while no other thread reads those hosts.
void InstallUniverse(HostSet& hosts);
