#include "handlers/ChunkRequests.h"

#include <cstdlib>
#include <map>

#include "core/Log.h"
#include "core/Settings.h"
#include "core/Time.h"
#include "handlers/RelayedRequests.h"
#include "net/PacketTypes.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "world/players/Player.h"

namespace {

constexpr int64_t kChunkKeyLimit = int64_t(1) << 60;
constexpr int64_t kChunkRequestWarningSeconds = 60;

/// Logs a WARNING about the player's chunk requests unless one was logged in the last minute.
void WarnAboutChunkRequests(Player_t& player, std::string_view text) REQUIRES(player.GetMutex()) {
    const int64_t now = TIME::Now().ticks / TIME::FromMilliseconds(1000).ticks;
    int64_t& last = player.terrainState.lastChunkRequestWarning;
    if (last != INT64_MIN && now - last < kChunkRequestWarningSeconds)
        return;
    last = now;
    Log(LOGFILE_ERROR, LOG_WARNING, "Chunk requests of character ", player.characterId, ": ", text);
}

/// Whether `key` lies within `distance` chunks of the chunk the player stands in, measured the
/// short way across a planet's wrap.
bool WithinViewDistance(const Terrain& terrain, const VECTOR3<double>& position, const TerrainRecords::ChunkKey_t& key,
                        uint32_t distance) {
    const TerrainRecords::ChunkKey_t own = TerrainGeometry::ChunkKeyOf(terrain, position.x, position.z);
    const VECTOR2<int64_t> cells =
        TerrainGeometry::CellDifference2D(terrain, {own.x * 2, own.y * 2}, {key.x * 2, key.y * 2});
    const int64_t limit = int64_t(distance) * 128;
    return std::llabs(cells.x) <= limit && std::llabs(cells.y) <= limit;
}

/// Answers one request or release; the player's lock is not held.
void AnswerChunkOrder(const SharedPointer<Player_t>& player, const ChunkRequestOrder_t& order,
                      const ChunkRequestLimits_t& limits) {
    if (order.release) {
        TerrainPresence::ReleaseChunkForPlayer(order.terrain, order.key, order.instanceId, player);
        return;
    }
    if (TerrainPresence::SendChunkToPlayer(order.terrain, order.key, player, limits.MaxHeldChunks()))
        return;
    LOCK guard(player->GetMutex());
    WarnAboutChunkRequests(*player, "it holds as many chunks of a terrain as the view distance allows; a request "
                                    "beyond them is not answered.");
}

} // namespace

void HandleChunkRequest(NetworkPacketGetChunk& packet, const ChunkRequestLimits_t& limits) {
    SharedPointer<Player_t> player(packet.GetPlayer());
    if (!player)
        return;
    if (packet.chunkX < -kChunkKeyLimit || packet.chunkX > kChunkKeyLimit || packet.chunkZ < -kChunkKeyLimit ||
        packet.chunkZ > kChunkKeyLimit)
        return;
    if (RelayedToOtherServer(packet))
        return;
    const bool release = packet.header.type == Network::ReceivedType::ReleaseChunk;
    const SpaceLocationKey location{packet.sector, packet.objectIndex};
    const TerrainRecords::ChunkKey_t key{packet.chunkX, packet.chunkZ};
    {
        LOCK guard(player->GetMutex());
        if (!player->IsInWorld() && player->loginState.load() != ELoginState::OutOfWorldTicking)
            return;
        SharedPointer<Terrain> terrain = player->FindCachedTerrain(location);
        if (!terrain)
            return;
        // On a terrain the player only keeps (the planet under its ship, one it has left) the
        // view is anchored at the first chunk asked for there until the terrain leaves the
        // cache or the player stands on it: a client far from it could otherwise have chunks
        // generated all over the terrain. Twice the view distance around the anchor holds any
        // view square that contains it, whatever order the client asks in.
        std::map<SpaceLocationKey, TerrainRecords::ChunkKey_t>& views = player->terrainState.cachedTerrainViews;
        VECTOR3<double> centre = player->GetPosition();
        uint32_t distance = limits.viewDistance;
        if (terrain == player->positionRecord->terrain) {
            views.erase(location);
        } else {
            const TerrainRecords::ChunkKey_t anchor = views.try_emplace(location, key).first->second;
            centre = {double(anchor.x), 0, double(anchor.y)};
            distance = 2 * limits.viewDistance;
        }
        if (!release && !WithinViewDistance(*terrain, centre, key, distance)) {
            WarnAboutChunkRequests(*player, "a chunk farther than the view distance was asked for and is not sent.");
            return;
        }
        player->NoteChunkRequest(key, release, limits.MaxHeldChunks());
        PlayerTerrainState_t& state = player->terrainState;
        if (state.waitingChunkRequests.size() >= limits.MaxHeldChunks()) {
            WarnAboutChunkRequests(*player, "more requests wait than it may hold chunks; the newest is dropped.");
            return;
        }
        state.waitingChunkRequests.push_back({std::move(terrain), key, player->GetTerrainInstanceID(), release});
        if (state.chunkRequestsInWork >= std::max<uint32_t>(limits.inWork, 1))
            return; // a worker in work takes it up when it is done
        ++state.chunkRequestsInWork;
    }
    for (;;) {
        ChunkRequestOrder_t order;
        {
            LOCK guard(player->GetMutex());
            PlayerTerrainState_t& state = player->terrainState;
            if (state.waitingChunkRequests.empty()) {
                --state.chunkRequestsInWork;
                return;
            }
            order = std::move(state.waitingChunkRequests.front());
            state.waitingChunkRequests.pop_front();
        }
        try {
            AnswerChunkOrder(player, order, limits);
        } catch (...) {
            // This worker leaves the player's requests: it counts itself out, or the waiting
            // ones would never be taken up again.
            LOCK guard(player->GetMutex());
            --player->terrainState.chunkRequestsInWork;
            throw;
        }
    }
}

void RegisterChunkRequestHandler() {
    PacketHandler<NetworkPacketGetChunk>::handle = [](NetworkPacketGetChunk& packet) {
        const ServerConfig& config = ServerSettings::Config();
        HandleChunkRequest(packet, {.viewDistance = config.chunkViewDistance, .inWork = config.chunkRequestsInWork});
    };
}
