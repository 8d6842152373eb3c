#include "world/players/store/TablePlayerStore.h"

#include "net/packets/CharacterInfoPackets.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/PlayerLock.h"
#include "world/players/store/PlayerPersistence.h"
#include "world/players/store/PlayerTransfer.h"

// The calls of the player code come through PlayerStore, whose contract has them hold the
// player's lock where a function says so; the analysis cannot follow a lock across that
// interface, so each such call asserts it.

namespace Database {

bool TablePlayerStore::LoadPlayer(const SharedPointer<Player_t>& player, bool byRowId) {
    WorldTables_t* open = Tables();
    return open != nullptr && Database::LoadPlayer(*open, player, byRowId);
}

void TablePlayerStore::LoadInventoryItems(Player_t& player) {
    PlayerMutex(player).AssertHeld();
    if (WorldTables_t* open = Tables())
        Database::LoadInventoryItems(*open, player);
}

// A playable species shows its faction; any other species none.
SharedPointer<NetworkPacket> TablePlayerStore::GetOfflinePlayerInfo(uint64_t characterId) {
    WorldTables_t* open = Tables();
    return open != nullptr ? SharedPointer<NetworkPacket>(Database::GetOfflinePlayerInfo(
                                 *open, characterId, [](uint64_t species) { return Species::GetPlayableFactionId(species); }))
                           : SharedPointer<NetworkPacket>();
}

EPlayerSave TablePlayerStore::SavePlayer(Player_t& player) {
    PlayerMutex(player).AssertHeld();
    WorldTables_t* open = Tables();
    return open != nullptr ? Database::SavePlayer(*open, player) : EPlayerSave::NoRow;
}

std::vector<uint8_t> TablePlayerStore::SerializePlayerForTransfer(Player_t& player) {
    PlayerMutex(player).AssertHeld();
    return Database::SerializePlayerForTransfer(player);
}

uint8_t TablePlayerStore::AddTemporaryPlayer(Player_t& player, const CharacterKey_t& key,
                                             std::span<const uint8_t> blob, uint64_t speciesId,
                                             const StartPlace_t& place, const VECTOR3<double>& position,
                                             std::function<void()>& withdraw) {
    PlayerMutex(player).AssertHeld();
    WorldTables_t* open = Tables();
    if (open == nullptr)
        return kTransferRefused;
    return Database::AddTemporaryPlayer(*open, key, blob, player, speciesId, place, position, &withdraw);
}

} // namespace Database
