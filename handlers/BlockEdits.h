#pragma once
// The players' edits of a terrain: placing, digging and picking up blocks, ores, plants and
// models (type 19), and writing the texts of a model (type 31).
#include <cstdint>
#include <span>

class NetworkPacketUpdateBlockReceive;
class NetworkPacketUpdateModelReceive;

/// What one edit request may ask for.
struct BlockEditLimits_t {
    /// Positions of one request; a request of more is refused whole.
    uint32_t maxPositions = 64;
    /// How far (cells, straight line from the player's cell) an edited position may lie.
    uint32_t reachCells = 24;
};

/// What a player's model data may hold: text records only, each and all within these sizes.
struct ModelTextLimits_t {
    uint32_t maxRecordBytes = 1024;
    uint32_t maxDataBytes = 4096;
    uint32_t reachCells = 24;
};

/// The element handler of type 19: keeps the position just read.
void CollectBlockEditPosition(NetworkPacketUpdateBlockReceive& packet);
/// The header check of type 19: a request of more positions than the limit is refused before
/// any position is read.
bool AcceptBlockEditCount(NetworkPacketUpdateBlockReceive& packet, const BlockEditLimits_t& limits);
/// Works through a type-19 request whose positions were collected: who may edit, the items of
/// the slot taken once, each position placed, dug or picked up, the rest given back and the
/// inventory sent once.
void HandleBlockEditRequest(NetworkPacketUpdateBlockReceive& packet, const BlockEditLimits_t& limits);

/// Whether model data bytes from a client hold only well-formed text records (kind 0, whole,
/// valid client text) within the limits.
bool IsAcceptableClientModelData(std::span<const uint8_t> data, const ModelTextLimits_t& limits);
/// The type-31 request: the player's texts replace the model's texts; its other records (loot)
/// stay the server's.
void HandleModelTextRequest(NetworkPacketUpdateModelReceive& packet, const ModelTextLimits_t& limits);

/// Installs the handlers of types 19 and 31 with the limits of the server's settings.
void RegisterBlockEditHandlers();
