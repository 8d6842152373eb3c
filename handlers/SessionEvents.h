#pragma once
// The client's session events (log out, disconnect, spawn after loading, respawn), its latency
// report, and its movement reports, which go to the movement check.

/// Installs the handlers of the client events (type 25) this server acts on, the latency report
/// of the character events (type 43, code 28) and the movement reports (types 9 and 82).
void RegisterSessionEventHandlers();
