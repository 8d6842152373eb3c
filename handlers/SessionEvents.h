#pragma once
// The client's session events (log out, disconnect, spawn after loading, casts, party answers,
// respawn, ships and vehicles, the end of model uses, repairs, re-placing, scenario notices), its
// character events (shared-quest answers, latency report, vehicle pick-up), its notice of a seen
// terrain effect, and its movement reports, which go to the movement check.

/// Installs the handlers of the client events (type 25) this server acts on, the character events
/// (type 43), the seen terrain effects (type 94) and the movement reports (types 9 and 82).
void RegisterSessionEventHandlers();
