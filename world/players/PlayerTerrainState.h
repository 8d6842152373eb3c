#pragma once
// What a player keeps about the terrains it is shown: the models it interacted with, and its
// chunk requests waiting for a worker. Held by the player as one record
// (`Player_t::terrainState`) and guarded by the player's lock.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <climits>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class Terrain;
class TerrainEffect;

/// One model a player interacted with: its anchor cell and the terrain's location.
struct ModelInteraction_t {
    VECTOR3<int64_t> anchor{};
    SpaceLocationKey location{};
    friend auto operator<=>(const ModelInteraction_t&, const ModelInteraction_t&) = default;
    friend bool operator==(const ModelInteraction_t&, const ModelInteraction_t&) = default;
};

/// A chunk request or release of the client, waiting for its turn.
struct ChunkRequestOrder_t {
    SharedPointer<Terrain> terrain;
    VECTOR2<int64_t> key{};
    uint64_t instanceId = 0;
    bool release = false;
};

/// A terrain effect the player was shown whose type asks for the client's acknowledgement.
struct ShownTerrainEffect_t {
    uint64_t handlerData = 0;
    TIME shown;
    bool seen = false; // set when the client acknowledges it
};

/// A player's contact with a terrain effect: when the player last touched it, how far into its
/// exposure the effect has acted, and whether the contact ended. For an effect that acts at every
/// step (`everyStep`) the exposure is the effect's own time up to which it acted on the player.
struct TerrainEffectContact_t {
    TIME lastContact;
    TIME exposure;
    bool ended = false;
    bool everyStep = false;
};

/// The terrain record of a player.
struct PlayerTerrainState_t {
    std::set<ModelInteraction_t> modelInteractions;
    /// Requests in the order they came, not yet taken by a worker.
    std::deque<ChunkRequestOrder_t> waitingChunkRequests;
    /// Requests workers are answering now.
    uint32_t chunkRequestsInWork = 0;
    /// When the last WARNING about this player's chunk requests was logged (monotonic seconds;
    /// INT64_MIN: never).
    int64_t lastChunkRequestWarning = INT64_MIN;
    /// Effect id -> the effect as it was shown.
    std::map<uint64_t, ShownTerrainEffect_t> shownTerrainEffects;
    /// Effect id -> the player's contact with it.
    std::map<uint64_t, TerrainEffectContact_t> terrainEffectContacts;
    /// Effect id -> the effects whose type players track, added as they are shown.
    std::map<uint64_t, SharedPointer<TerrainEffect>> trackedTerrainEffects;

    /// The chunks the client asked for and has not released, kept while `useRequestedChunks` is
    /// set (a loading phase clears the flag and measures the chunks around the player instead);
    /// what the loading progress measures.
    std::set<VECTOR2<int64_t>> requestedChunks;
    bool useRequestedChunks = true;
    /// Per terrain the player only keeps (not the one it stands on), the chunk its view of it is
    /// anchored at: the first it asked for there. Requests farther than twice the view distance
    /// from it are refused. Dropped with the terrain from the cache, and when the player
    /// stands on the terrain.
    std::map<SpaceLocationKey, VECTOR2<int64_t>> cachedTerrainViews;
};
