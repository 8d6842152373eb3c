#pragma once

// What the server a player is handed over to sends for him over the link his home server keeps
// to it: damage reports (passed on to his client, and his home copy's health, mana, food and
// breath follow them), reports of his leaving and re-entering that world (501, 502), and the
// outcome of the batches of changes to his stored character. A player who leaves here leaves
// that server too.

#include <cstdint>
#include <span>

#include "net/connections/GameServerConnection.h"
#include "world/players/PlayerHosts.h"

/// Installs the handling of those packets.
void RegisterOtherServerPacketHandlers();

/// What arrives for a player on a link and what a player needs of the links: start-up installs
/// one as both hosts (server/Wiring.cpp). Stateless: safe for concurrent use.
class OtherServerLinks final : public LinkedPlayerHost, public PlayerLinkHost {
public:
    /// Queues the batch in the player's job queue (ApplyAtomicPlayerActions).
    void ApplyAtomicPlayerActions(const SharedPointer<NetworkPeer>& player, std::span<const uint8_t> parts,
                                  std::function<void(bool applied)> answer) override;
    /// The batch stops counting as pending (AtomicPlayerActionBatchAnswered).
    void BatchAnswered(const SharedPointer<NetworkPeer>& player, int32_t batchId, uint32_t code) override;
    /// The home copy leaves and re-enters the world with the player, nesting as its own
    /// despawns and spawns do.
    void SetInOtherServersWorld(const SharedPointer<NetworkPeer>& player, bool inWorld) override;
    /// A player of this server who leaves while he plays on another server leaves that one too.
    void LeaveOtherServer(const Player_t& player) override;
    /// That server is told to drop the player, as when he leaves, so that it makes no further
    /// changes to his stored character.
    void ReportFailedBatch(const SharedPointer<Player_t>& player) override;
};
