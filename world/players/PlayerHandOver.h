#pragma once
// A character's move to another game server and a visitor's arrival from one, on the player's
// side: the player services the server links call (net/connections/GameServerConnection.h,
// CharacterTransferHost). What a hand-over needs of the subsystems that own a character's
// ships, generated quests and live friend lists is in world/players/PlayerHosts.h.
#include <cstdint>
#include <string>

#include "net/connections/GameServerConnection.h"
#include "world/players/PlayerHosts.h"

/// The player's side of the server links: packing a character with the store's hand-over
/// serialiser, recording the other server once it admitted the player and taking the player
/// out of this server's world (onlookers hear character event 22; terrain, vehicle seat, combat
/// buffs, instance, model, cached terrains and sectors are left; its ships are sent away:
/// PlayerShipsHost), and admitting a visitor with the store's AddTemporaryPlayer (and
/// removing what that stored when the admission fails later). Start-up installs one
/// (server/Wiring.cpp), as do tests of hand-overs. Stateless: safe for concurrent use.
class PlayerTransferLinks final : public CharacterTransferHost {
public:
    bool PackCharacter(NetworkPeer& player, HandOverCharacter_t& out) override;
    void LeftForOtherServer(const SharedPointer<NetworkPeer>& player, uint64_t linkedId, const std::string& host,
                            uint16_t port, bool remember) override;
    uint64_t AdmitTemporaryPlayer(const SharedPointer<NetworkPeer>& player,
                                  const NetworkPacketAddTemporaryPlayer& arrival) override;
    void AdmissionEnded(const SharedPointer<NetworkPeer>& player, bool admitted) override;
};
