#pragma once
// The character store of the handler tests: it holds no character, and every save reports
// `saveResult`.
#include "world/players/PlayerStore.h"

class HandlerTestStore final : public PlayerStore {
public:
    explicit HandlerTestStore(EPlayerSave saveResult) : saveResult_(saveResult) {}

    bool LoadPlayer(const SharedPointer<Player_t>&, bool) override { return false; }
    void LoadInventoryItems(Player_t&) override {}
    EPlayerSave SavePlayer(Player_t&) override { return saveResult_; }
    SharedPointer<NetworkPacket> GetOfflinePlayerInfo(uint64_t) override { return {}; }
    std::vector<uint8_t> SerializePlayerForTransfer(Player_t&) override { return {}; }
    uint8_t AddTemporaryPlayer(Player_t&, const Database::CharacterKey_t&, std::span<const uint8_t>, uint64_t,
                               const Database::StartPlace_t&, const VECTOR3<double>&, std::function<void()>&) override {
        return 3;
    }

private:
    const EPlayerSave saveResult_;
};
