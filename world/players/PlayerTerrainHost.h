#pragma once
// The player layer's side of the terrain world's player host (terrain/TerrainPlayerHost.h):
// reads the terrain asks of a Player_t, and wraps the payloads the terrain builds into their
// packet classes. Installed by server/Wiring.cpp; stateless, so safe for concurrent use.
#include "terrain/TerrainPlayerHost.h"

class NetworkPacketCharacterPositionEx;

/// The quest definitions as the per-viewer model word reads them; installed from game/quests,
/// which the players' layer cannot include. Safe for concurrent use.
class QuestObjectiveGraphHost {
public:
    virtual ~QuestObjectiveGraphHost() = default;
    /// The objective graph of the definition of generated quest `questId`; none when no such
    /// quest or definition exists.
    virtual std::optional<QuestObjectiveGraph_t> GetQuestGraph(uint64_t questId) const = 0;
};

class PlayerTerrainHost final : public TerrainPlayerHost {
public:
    SharedMutex& GetMutex(const Player_t& player) const override;
    uint64_t GetPlayerId(const Player_t& player) const override;
    bool IsInWorldOrEntering(const Player_t& player) const override;
    const Terrain* GetCurrentTerrain(const Player_t& player) const override;
    uint64_t GetInstanceId(const Player_t& player) const override;
    void GetPlace(const Player_t& player, SharedPointer<Terrain>& terrain, TerrainRecords::ChunkKey_t& chunk,
                  uint64_t& instanceId) const override;
    TerrainRecords::PhaseSet_t GetPhases(const Player_t& player) const override;
    void AddPhase(Player_t& player, int64_t phase) override;
    bool HasInteractedWithModel(const Player_t& player, const SpaceLocationKey& location,
                                const TerrainRecords::Cell_t& cell) const override;
    /// The accepted quest (quest id, the player's current quest source) with its current
    /// objective and current-objective marker as the record holds them.
    std::optional<ViewerQuest_t> GetAcceptedQuest(const Player_t& player, uint64_t questId) const override;
    void SeesQuestModel(const Player_t& player, const SpaceLocationKey& location,
                        const TerrainModelPosition_t& position, const TerrainRecords::ModelDesc_t& model) override;
    void EnterTerrain(Player_t& player, const SpaceLocationKey& location, uint64_t ownerId) override;
    /// Asks the quest definitions (QuestObjectiveGraphHost).
    std::optional<QuestObjectiveGraph_t> GetQuestGraph(uint64_t questId) const override;
    VECTOR3<double> GetPosition(const Player_t& player) const override;
    VECTOR3<double> GetScaledExtents(const SharedPointer<Player_t>& player, TIME time) const override;
    void RecordShownEffect(Player_t& player, uint64_t effectId, uint64_t handlerData, TIME now) override;
    void TrackTerrainEffect(Player_t& player, const SharedPointer<TerrainEffect>& effect) override;
    void LockPlayers(std::span<const WeakPointer<Player_t>> players,
                     std::vector<SharedPointer<Player_t>>& out) const override;
    void WithLivePlayer(const WeakPointer<Player_t>& player,
                        FunctionRef<void(const SharedPointer<Player_t>&)> work) override;
    void SendPositions(const WeakPointer<Player_t>& player, const SpaceLocationKey& location, uint64_t instanceId,
                       std::span<const CharacterPositionElement_t> elements, int queue) override;
    void SendCharacterEvent(const WeakPointer<Player_t>& player, uint8_t code, std::span<const uint64_t> ids,
                            int queue) override;
    void Send(const WeakPointer<Player_t>& player, TerrainPacket_t&& packet, int queue) override;
    void SendPacket(const WeakPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet,
                    int queue) override;

    /// The position packets (type 34) of `elements` for `recipient`: 65535 elements at most
    /// each, one without elements for an empty list.
    static std::vector<SharedPointer<NetworkPacketCharacterPositionEx>>
    MakePositionPackets(const SharedPointer<Player_t>& recipient, const SpaceLocationKey& location, uint64_t instanceId,
                        std::span<const CharacterPositionElement_t> elements);
    /// The packet object of a payload the terrain built; empty for a payload its class cannot
    /// take (a cave packet whose bytes are not a header and whole elements).
    static SharedPointer<NetworkPacket> MakePacket(TerrainPacket_t&& packet);
};
