#pragma once
// The server's character store: the player code's PlayerStore (world/players/PlayerStore.h) on
// the world's tables.
#include <atomic>

#include "world/players/PlayerStore.h"

namespace Database {

class WorldTables_t;

/// PlayerStore on the world's tables. The composition root creates it before the tables open;
/// start-up attaches the open tables and detaches them before they close. While none are
/// attached a load finds no character, a save writes nothing (NoRow) and a visitor is refused
/// (a hand-over blob is packed from the live player alone, so that still works).
/// Safe for concurrent use; attach and detach only while no player job runs.
class TablePlayerStore final : public PlayerStore {
public:
    TablePlayerStore() = default;
    /// A store on `tables` from the start (tests).
    explicit TablePlayerStore(WorldTables_t& tables) : tables(&tables) {}

    /// Attaches the open `tables` (nullptr detaches); they must outlive the attachment.
    void AttachTables(WorldTables_t* open) { tables.store(open, std::memory_order_release); }

    bool LoadPlayer(const SharedPointer<Player_t>& player, bool byRowId) override;
    void LoadInventoryItems(Player_t& player) override;
    EPlayerSave SavePlayer(Player_t& player) override;
    std::vector<uint8_t> SerializePlayerForTransfer(Player_t& player) override;
    uint8_t AddTemporaryPlayer(Player_t& player, const CharacterKey_t& key, std::span<const uint8_t> blob,
                               uint64_t speciesId, const StartPlace_t& place, const VECTOR3<double>& position,
                               std::function<void()>& withdraw) override;

private:
    WorldTables_t* Tables() const { return tables.load(std::memory_order_acquire); }

    std::atomic<WorldTables_t*> tables{nullptr};
};

} // namespace Database
