#pragma once
// What the player code needs of the character store (database/schema/players), which sits above
// it: start-up fills the functions with the store's, tests with fakes. An empty member means the
// store is not there; the player code then treats the call as failed.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/SharedPointer.h"
#include "core/StoredEnums.h"
#include "core/Vector.h"
#include "database/schema/CharacterKey.h"
#include "database/schema/CharacterList.h"

class Player_t;

/// The outcome of writing a character back.
enum class EPlayerSave {
    Saved,
    NoRow,        // the character has no stored row (or the table is not open): nothing written
    CommitFailed, // the rows stayed as they were before the save; the next save writes them again
};

struct PlayerStore_t {
    /// Fills `player` from its stored rows, selected by its character id (`byRowId`) or its
    /// character key. False when there is no such character or the account may not load it.
    /// Called under the world-entry lock, without the player's lock.
    std::function<bool(const SharedPointer<Player_t>& player, bool byRowId)> loadPlayer;
    /// Fills the bags of `player` from its stored inventory rows. Under the player's lock.
    std::function<void(Player_t& player)> loadInventoryItems;
    /// Writes `player` back with all its rows in one commit. Under the player's lock.
    std::function<EPlayerSave(Player_t& player)> savePlayer;
    /// Removes the party id of a character that is not online. No player lock needed.
    std::function<void(uint64_t characterId)> clearPlayerParty;
    /// Dissolves a stored party: its row goes and its members' party ids are cleared, in one
    /// commit. Under the party's stripe lock and the creation lock.
    std::function<void(uint64_t partyId)> deleteParty;
    /// Writes a party's loot settings into its stored row, when it has one. Under the party's
    /// stripe lock.
    std::function<void(uint64_t partyId, ELootMethod lootMethod, EItemQuality lootQuality)> savePartySettings;
    // Hand-over between game servers.
    /// The hand-over blob of `player`; empty when it cannot be handed over. Under the player's lock.
    std::function<std::vector<uint8_t>(Player_t& player)> serializePlayerForTransfer;
    /// Stores the character another server handed over as `blob` for `player`, its visitor,
    /// starting at `place` and `position` (not-a-number: inside its main ship), and fills the
    /// visitor from it: 0 admitted (`withdraw` then removes what was stored), 3 refused with
    /// nothing stored. Under the player's lock.
    std::function<uint8_t(Player_t& player, const Database::CharacterKey_t& key, std::span<const uint8_t> blob,
                          uint64_t speciesId, const Database::StartPlace_t& place, const VECTOR3<double>& position,
                          std::function<void()>& withdraw)>
        addTemporaryPlayer;
};

/// Installs the store functions; called once by start-up before any player enters, and by tests.
void SetPlayerStore(PlayerStore_t store);
/// The installed functions (all empty until SetPlayerStore).
const PlayerStore_t& GetPlayerStore();
