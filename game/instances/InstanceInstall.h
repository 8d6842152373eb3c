#pragma once
// The terrain instances' one entry for the composition root and for tests.

class HostSet;

/// Installs the instances' implementation of every host the lower layers declare for the terrain
/// instances and effects (the registry's InstanceRuntime, the area effects of TerrainEffectRuntime and their NPC tick pass) into `hosts`, which keeps it.
/// The combat areas bounded by the encounters' gates (EncounterCombatAreas) are the combat's
/// to install (InstallCombat), once. Start-up, or a test's set-up: while no other thread reads
/// those hosts.
void InstallInstances(HostSet& hosts);
