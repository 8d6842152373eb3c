#pragma once
// The player object behind the hosts of the lower layers: the network layer's peers
// (PeerHost) and the player side of the entities (PlayerEntityHost). Start-up installs one of
// each (server/Wiring.cpp); tests that need real players do too. Stateless: safe for
// concurrent use.
#include "net/NetworkPeer.h"
#include "world/characters/Entity.h"

/// Makes every peer a `Player_t`.
class PlayerPeers final : public PeerHost {
public:
    SharedPointer<NetworkPeer> CreatePeer(SharedPointer<PlayerNetworkData_t> record) override;
    SharedPointer<NetworkPeer> HandOverPeer(NetworkPeer& leaving, SharedPointer<PlayerNetworkData_t> record,
                                            uint32_t lockTimeoutMs = kLockInfinite) override;
};

/// Entities reach players only through this: a player handed over from another server is
/// stored there; packets about a player reach the player itself (not yet its party or the
/// players near it).
class PlayerEntities final : public PlayerEntityHost {
public:
    bool IsStoredElsewhere(const Entity& player) override;
    void AppendBuffUpdatePart(const Entity& player, TIME time, const BuffCauserKey_t& key, uint64_t buffId,
                              const SharedPointer<CharacterBuff>& buff, AtomicPlayerActionParts& parts) override;
    void SendAtomicPlayerAction(const Entity& player, AtomicPlayerActionParts& parts) override;
    void SendToPartyAndNearby(const SharedPointer<Entity>& player, const SharedPointer<NetworkPacket>& packet,
                              Lockable& lock) override;
};
