#pragma once
// The combat subsystem's one entry for the composition root and for tests.
#include <memory>

class HostSet;
class NpcCombatAreasHost;

/// Installs the combat rules' implementation of every host the lower layers declare for them
/// (CharacterCombat, the damage evaluation's variables, the damage rules' areas and lines of
/// sight, the NPCs' combat pass) into `hosts`, which keeps them, and `areas` as the areas the
/// combat pass asks about: the composition root's choice, since the instances bound them by
/// their encounters' gates. Start-up, or a test's set-up: while no other thread reads those hosts.
void InstallCombat(HostSet& hosts, std::shared_ptr<NpcCombatAreasHost> areas);

/// The same with the combat's own areas (EffectCombatAreas): a world without instances.
void InstallCombat(HostSet& hosts);
