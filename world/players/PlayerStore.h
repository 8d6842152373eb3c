#pragma once
// What the player code needs of the character store (world/players/store), which sits above it
// and implements this interface. server/Wiring.cpp installs the store (core/Host.h); tests
// install the real store on their own tables, or a fake, with ScopedHost.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "records/CharacterKey.h"
#include "records/Characters.h"

class NetworkPacket;
class Player_t;

/// The outcome of writing a character back.
enum class EPlayerSave {
    Saved,
    NoRow,        // the character has no stored row (or no tables are open): nothing written
    CommitFailed, // the rows stayed as they were before the save; the next save writes them again
};

/// The character store as the player code reaches it: Host<PlayerStore>::Get().
/// Implementations are safe to call from any thread; each call names the locks it expects.
class PlayerStore {
public:
    virtual ~PlayerStore() = default;

    /// Fills `player` from its stored rows, selected by its character id (`byRowId`) or its
    /// character key. False when there is no such character or the account may not load it.
    /// Called under the world-entry lock, without the player's lock.
    virtual bool LoadPlayer(const SharedPointer<Player_t>& player, bool byRowId) = 0;
    /// Fills the bags of `player` from its stored inventory rows. Under the player's lock.
    virtual void LoadInventoryItems(Player_t& player) = 0;
    /// Writes `player` back with all its rows in one commit. Under the player's lock.
    virtual EPlayerSave SavePlayer(Player_t& player) = 0;
    /// The information packet (type 30) of stored character `characterId` as clients see a
    /// character that is not online; empty when no character has that id. No player lock.
    virtual SharedPointer<NetworkPacket> GetOfflinePlayerInfo(uint64_t characterId) = 0;

    // Hand-over between game servers.
    /// The hand-over blob of `player`; empty when it cannot be handed over. Under the player's lock.
    virtual std::vector<uint8_t> SerializePlayerForTransfer(Player_t& player) = 0;
    /// Stores the character another server handed over as `blob` for `player`, its visitor,
    /// starting at `place` and `position` (not-a-number: inside its main ship), and fills the
    /// visitor from it: 0 admitted (`withdraw` then removes what was stored), 3 refused with
    /// nothing stored. Under the player's lock.
    virtual uint8_t AddTemporaryPlayer(Player_t& player, const Database::CharacterKey_t& key,
                                       std::span<const uint8_t> blob, uint64_t speciesId,
                                       const Database::StartPlace_t& place, const VECTOR3<double>& position,
                                       std::function<void()>& withdraw) = 0;
};
