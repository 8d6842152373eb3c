/*
 * Terrain code calls this host through the TerrainPlayerHost interface. Questions about a player
 * and changes to it pass on to `real`, while quest questions are answered from the two maps a test
 * fills. The sending calls end in lists instead: each adds a record under `sentLock`, in the order
 * the calls get the lock. A test then empties `sent` through Take and reads the other lists
 * directly.
 */
#pragma once
// The player host of the terrain world as the server installs it (world/players'
// PlayerTerrainHost), except that what the terrain sends is recorded instead of queued on a
// connection, and the quests a viewer holds and the quest definitions are the test's own.
// Installed while one lives. Includers link world_players.
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/Host.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainHost.h"

struct RecordingTerrainPlayers final : TerrainPlayerHost {
    struct Sent_t {
        // Tells which player a record is for, by comparing addresses. The record doesn't keep the
        // player alive, so the pointer must not be followed once the player may be gone. It is
        // null when the player was already gone at the send.
        const Player_t* player;
        ETerrainPacket type;
        std::vector<uint8_t> payload;
        int queue;
    };
    PlayerTerrainHost real;
    // Neither map is guarded by `sentLock`, so fill them before other threads ask the terrain's
    // questions.
    std::map<uint64_t, ViewerQuest_t> quests;           // held by every viewer
    std::map<uint64_t, QuestObjectiveGraph_t> graphs;   // quest definitions
    // Guards all four record lists, not just `sent`. Reading `positions`, `events` or `packets`
    // while sends may still run needs this lock as well.
    mutable std::mutex sentLock;
    std::vector<Sent_t> sent;
    ScopedHost<TerrainPlayerHost> installed{*this};

    SharedMutex& GetMutex(const Player_t& p) const override { return real.GetMutex(p); }
    uint64_t GetPlayerId(const Player_t& p) const override { return real.GetPlayerId(p); }
    bool IsInWorldOrEntering(const Player_t& p) const override { return real.IsInWorldOrEntering(p); }
    const Terrain* GetCurrentTerrain(const Player_t& p) const override { return real.GetCurrentTerrain(p); }
    uint64_t GetInstanceId(const Player_t& p) const override { return real.GetInstanceId(p); }
    void GetPlace(const Player_t& p, SharedPointer<Terrain>& terrain, TerrainRecords::ChunkKey_t& chunk,
                  uint64_t& instanceId) const override {
        real.GetPlace(p, terrain, chunk, instanceId);
    }
    /// Called whenever a player's phases are read, under that player's lock.
    std::function<void(const Player_t&)> whenPhasesRead;
    TerrainRecords::PhaseSet_t GetPhases(const Player_t& p) const override {
        // The hook runs before the phases are fetched, so a change it makes to them is already in
        // the answer of this same call.
        if (whenPhasesRead)
            whenPhasesRead(p);
        return real.GetPhases(p);
    }
    void AddPhase(Player_t& p, int64_t phase) override { real.AddPhase(p, phase); }
    bool HasInteractedWithModel(const Player_t& p, const SpaceLocationKey& location,
                                const TerrainRecords::Cell_t& cell) const override {
        return real.HasInteractedWithModel(p, location, cell);
    }
    // The player is ignored: with only quest 7 in `quests`, every viewer holds 7 and none holds 8.
    // The answer is a copy, so changing it leaves the map as it was.
    std::optional<ViewerQuest_t> GetAcceptedQuest(const Player_t&, uint64_t questId) const override {
        auto it = quests.find(questId);
        return it == quests.end() ? std::nullopt : std::optional(it->second);
    }
    VECTOR3<double> GetPosition(const Player_t& p) const override { return real.GetPosition(p); }
    /// Every player's half extents, unless a test gives its own.
    std::optional<VECTOR3<double>> extents;
    VECTOR3<double> GetScaledExtents(const SharedPointer<Player_t>& p, TIME time) const override {
        return extents ? *extents : real.GetScaledExtents(p, time);
    }
    void RecordShownEffect(Player_t& p, uint64_t effectId, uint64_t handlerData, TIME now) override {
        real.RecordShownEffect(p, effectId, handlerData, now);
    }
    void TrackTerrainEffect(Player_t& p, const SharedPointer<TerrainEffect>& effect) override {
        real.TrackTerrainEffect(p, effect);
    }
    // Does nothing, so this call leaves the player's place as `real` reports it.
    void EnterTerrain(Player_t&, const SpaceLocationKey&, uint64_t) override {}
    std::optional<QuestObjectiveGraph_t> GetQuestGraph(uint64_t questId) const override {
        auto it = graphs.find(questId);
        return it == graphs.end() ? std::nullopt : std::optional(it->second);
    }
    void LockPlayers(std::span<const WeakPointer<Player_t>> players,
                     std::vector<SharedPointer<Player_t>>& out) const override {
        real.LockPlayers(players, out);
    }
    void Send(const WeakPointer<Player_t>& player, TerrainPacket_t&& packet, int queue) override {
        // Locked before the guard is taken, so on return the guard is released first. If `p` is by
        // then the last reference, the player is destroyed without `sentLock` held.
        SharedPointer<Player_t> p = player.Lock();
        std::lock_guard guard(sentLock);
        sent.push_back({p.get(), packet.type, std::move(packet.payload), queue});
    }
    struct Positions_t {
        const Player_t* player;
        SpaceLocationKey location;
        uint64_t instanceId;
        std::vector<CharacterPositionElement_t> elements;
    };
    struct Event_t {
        const Player_t* player;
        uint8_t code;
        std::vector<uint64_t> ids;
    };
    struct Packet_t {
        const Player_t* player;
        const NetworkPacket* packet;
        int queue;
        SharedPointer<NetworkPacket> kept; // keeps `packet` alive for the test to read
    };
    std::vector<Positions_t> positions;
    std::vector<Event_t> events;
    std::vector<Packet_t> packets;

    void WithLivePlayer(const WeakPointer<Player_t>& player,
                        FunctionRef<void(const SharedPointer<Player_t>&)> work) override {
        real.WithLivePlayer(player, work);
    }
    void SendPositions(const WeakPointer<Player_t>& player, const SpaceLocationKey& location, uint64_t instanceId,
                       std::span<const CharacterPositionElement_t> elements, int) override {
        std::lock_guard guard(sentLock);
        // The elements are copied because a span only refers to the caller's storage. The queue is
        // not recorded.
        positions.push_back({player.Lock().get(), location, instanceId, {elements.begin(), elements.end()}});
    }
    void SendCharacterEvent(const WeakPointer<Player_t>& player, uint8_t code, std::span<const uint64_t> ids,
                            int) override {
        std::lock_guard guard(sentLock);
        events.push_back({player.Lock().get(), code, {ids.begin(), ids.end()}});
    }
    void SendPacket(const WeakPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet, int queue) override {
        SharedPointer<Player_t> p = player.Lock();
        // Unlike the other sends, a packet for a player who is gone leaves no record.
        if (!p)
            return;
        std::lock_guard guard(sentLock);
        // The packet itself is shared, not a snapshot: a later change to it shows in the record
        // too.
        packets.push_back({p.get(), packet.get(), queue, packet});
    }

    std::vector<Sent_t> Take() {
        std::lock_guard guard(sentLock);
        // Leaves `sent` empty, so after two sends the first call returns two records and the next
        // none. The other three lists keep growing until the test clears them.
        return std::exchange(sent, {});
    }
};
