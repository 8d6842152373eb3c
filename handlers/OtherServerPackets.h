#pragma once

// What the server a player is handed over to sends for him over the link his home server keeps
// to it: damage reports (passed on to his client, and his home copy's health, mana, food and
// breath follow them), reports of his leaving and re-entering that world (501, 502), and the
// outcome of the batches of changes to his stored character.

/// Installs the handling of those packets.
void RegisterOtherServerPacketHandlers();
