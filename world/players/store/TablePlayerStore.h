#pragma once
// The server's character store: the player code's PlayerStore (world/players/PlayerStore.h) on
// the world's tables.
#include "world/players/PlayerStore.h"
#include "database/tables/AttachedTables.h"

namespace Database {

/// PlayerStore on the world's tables. The composition root creates it before the tables open;
/// start-up attaches the open tables and detaches them before they close. While none are
/// attached a load finds no character, a save writes nothing (NoRow) and a visitor is refused
/// (a hand-over blob is packed from the live player alone, so that still works).
/// Safe for concurrent use; attach and detach only while no player job runs.
class TablePlayerStore final : public PlayerStore, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    bool LoadPlayer(const SharedPointer<Player_t>& player, bool byRowId) override;
    void LoadInventoryItems(Player_t& player) override;
    EPlayerSave SavePlayer(Player_t& player) override;
    SharedPointer<NetworkPacket> GetOfflinePlayerInfo(uint64_t characterId) override;
    std::vector<uint8_t> SerializePlayerForTransfer(Player_t& player) override;
    uint8_t AddTemporaryPlayer(Player_t& player, const CharacterKey_t& key, std::span<const uint8_t> blob,
                               uint64_t speciesId, const StartPlace_t& place, const VECTOR3<double>& position,
                               std::function<void()>& withdraw) override;
};

} // namespace Database
