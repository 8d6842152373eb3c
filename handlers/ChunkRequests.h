#pragma once
// The handler of a client's chunk requests (type 8) and releases (type 53).
#include <cstdint>

class NetworkPacketGetChunk;

/// How much of a terrain one client may ask for.
struct ChunkRequestLimits_t {
    /// Chunks around the player's own chunk that it may ask for on the terrain it stands on (on
    /// a terrain it only keeps, within twice that distance of the first chunk it asked for
    /// there; farther keys are dropped); a player holds at most (2 d + 1)^2 chunks of any terrain.
    uint32_t viewDistance = 24;
    /// Requests of one player that workers answer at once; the rest wait in order.
    uint32_t inWork = 2;
    uint32_t MaxHeldChunks() const { return (2 * viewDistance + 1) * (2 * viewDistance + 1); }
};

/// Handles one chunk request or release with `limits`: checks the key, relays it while the
/// player plays on another server, finds the terrain of the packet's location among the
/// player's (never loading one) and queues the request behind the player's waiting ones. The
/// calling worker then answers waiting requests while fewer than `limits.inWork` are in work.
void HandleChunkRequest(NetworkPacketGetChunk& packet, const ChunkRequestLimits_t& limits);

/// Installs the handler of types 8 and 53 with the limits of the server's settings.
void RegisterChunkRequestHandler();
