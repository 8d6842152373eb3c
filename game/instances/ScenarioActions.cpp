// The scenario progress report every part of a run shares.
#include "game/instances/ScenarioActions.h"

#include <utility>

#include "net/packets/QuestPackets.h"
#include "terrain/instances/TerrainInstance.h"
#include "world/players/Player.h"

void SendScenarioProgress(const TerrainInstance& instance, uint64_t stage, uint8_t fullState,
                          std::map<uint64_t, std::vector<uint8_t>> states, uint8_t queue) {
    const SharedPointer<NetworkPacket> packet(new NetworkPacketScenarioProgress(
        instance.scenario, stage, instance.objectiveIndex, fullState, std::move(states)));
    for (const auto& [playerId, weak] : instance.players)
        if (SharedPointer<Player_t> player = weak.Lock())
            NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), queue);
}
