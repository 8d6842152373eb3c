#pragma once
// The character store of tests that need one: it holds no character (loads find none, saves find
// no row, hand-overs are refused). A test overrides only what its case stores.
#include "world/players/PlayerStore.h"

class EmptyPlayerStore : public PlayerStore {
public:
    bool LoadPlayer(const SharedPointer<Player_t>&, bool) override { return false; }
    void LoadInventoryItems(Player_t&) override {}
    EPlayerSave SavePlayer(Player_t&) override { return EPlayerSave::NoRow; }
    SharedPointer<NetworkPacket> GetOfflinePlayerInfo(uint64_t) override { return {}; }
    std::vector<uint8_t> SerializePlayerForTransfer(Player_t&) override { return {}; }
    uint8_t AddTemporaryPlayer(Player_t&, const Database::CharacterKey_t&, std::span<const uint8_t>, uint64_t,
                               const Database::StartPlace_t&, const VECTOR3<double>&, std::function<void()>&) override {
        return 3;
    }
};
