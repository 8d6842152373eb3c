#pragma once
// The combat subsystem's one entry for the composition root and for tests.

class HostSet;

/// Installs the combat rules' implementation of every host the lower layers declare for them
/// (CharacterCombat, the damage evaluation's variables, the damage rules' areas and lines of
/// sight, the NPCs' combat pass and the areas it asks about) into `hosts`, which keeps them. Start-up, or a test's set-up: while no other thread
/// reads those hosts.
void InstallCombat(HostSet& hosts);
