#pragma once
// The NPCs' one entry for the composition root and for tests. It sits with the think step, the
// highest of the NPC libraries, so that it reaches all of them.

class HostSet;

/// Installs the NPCs' implementation of every host the lower layers declare for them (chunks'
/// NPCs, the character rules' questions, the think step, the item loader's species and loot
/// lists) and the stand-ins of their parts not built yet (vendors, ability spawns) into `hosts`,
/// which keeps them. Start-up, or a test's set-up: while no other thread reads those hosts.
void InstallNpcs(HostSet& hosts);
