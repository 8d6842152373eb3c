#pragma once
// The players' one entry for the composition root and for tests.

class HostSet;

/// Installs the players' implementation of every host the lower layers declare for them
/// (connections' peers, entities, hand-overs, friends, chat commands, start items, movement
/// checks, the terrain world's players, quest items' accepted quests, teleporter markers, LAN
/// discovery, loot models, model storages) and the stand-ins of the player subsystems not built
/// yet into `hosts` (the scenario notices are the quest runtime's, InstallQuests), which keeps them. Start-up, or a test's
/// set-up: while no other thread reads those hosts.
void InstallPlayers(HostSet& hosts);
