#pragma once
// A character's move to another game server and a visitor's arrival from one, on the player's
// side: what a hand-over needs of the subsystems that own a character's ships, its generated
// quests and its live friend lists, and the player services the server links call
// (net/connections/GameServerConnection.h, GameServerLinkServices).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "database/schema/Friends.h"
#include "world/players/PlayerRecords.h"

class GeneratedQuest;
class Player_t;

/// One ship of a character as a hand-over carries it.
struct HandOverShip_t {
    uint64_t homeRowId = 0;      // its "spaceships.db" row id on the home server (ship id - 2^32)
    std::string name;
    uint64_t shipType = 0;
    std::vector<uint8_t> items;  // the ship item blob
};

/// What a hand-over needs of the subsystems that own a character's ships, its generated quests
/// and its live friend lists. Installed once by start-up (tests install fakes) before any
/// hand-over runs; read-only afterwards. Each member is called under the player's lock.
// Least implementation until the spaceships, the generated-quest table and the live friend
// lists are built: start-up installs nothing, so a character carries no ships (the receiving
// server refuses a character without ships), no generated quests and no friends, and a
// received generated quest cannot be read (a hand-over carrying one is refused).
struct HandOverServices_t {
    /// The ships of `player`, its main ship first, each read under its ship stripe lock.
    std::function<std::vector<HandOverShip_t>(Player_t& player)> shipsOf;
    /// The spawn point inside a ship of `shipType` (the one character creation uses); empty
    /// when no ship type has that id.
    std::function<std::optional<VECTOR3<double>>(uint64_t shipType)> spawnPointOf;
    /// `player` has left for another server: each of its ships gets its away flag set and
    /// leaves its sector, under the ship's stripe lock.
    std::function<void(Player_t& player)> sendShipsAway;
    /// The generated quests `player` holds that the server's generated-quest table still has,
    /// by key, read under the table's shared lock.
    std::function<std::vector<std::pair<uint64_t, SharedPointer<const GeneratedQuest>>>(Player_t& player)>
        heldGeneratedQuests;
    /// The server table's copy of the generated quest of `player`'s accepted quest `key` when
    /// the key's source is the player's current quest source; empty otherwise.
    std::function<SharedPointer<const GeneratedQuest>(Player_t& player, const QuestID_t& key)> tableQuestOf;
    /// Reads one generated quest in its stored form of format `version` from the front of `in`
    /// (the form delimits itself). Returns the span behind it, or `in` unchanged with `quest`
    /// empty when it cannot be read.
    std::function<Network::CBuffer_t(Network::CBuffer_t in, uint32_t version, SharedPointer<const GeneratedQuest>& quest)>
        readGeneratedQuest;
    /// Registers a received generated quest in the server's table and in `player`'s local
    /// quest map under `key`.
    std::function<void(Player_t& player, uint64_t key, const SharedPointer<const GeneratedQuest>& quest)>
        registerGeneratedQuest;
    /// The entries of `player`'s friend list (`ignored` false) or its ignore list.
    std::function<Database::FriendEntries_t(Player_t& player, bool ignored)> listOf;
    /// Gives a visitor's live lists the entries it brought (the friend refresh at spawn takes
    /// them over).
    std::function<void(Player_t& player, Database::FriendEntries_t friends, Database::FriendEntries_t ignored)>
        receiveLists;
};
void SetHandOverServices(HandOverServices_t services);
const HandOverServices_t& GetHandOverServices();

/// Installs the player's side of the server links (GameServerLinkServices): packing a
/// character with the store's hand-over serialiser, recording the other server once it
/// admitted the player, and admitting a visitor with the store's AddTemporaryPlayer (and
/// removing what that stored when the admission fails later). Called by start-up after the
/// player store is set, and by tests.
void RegisterPlayerHandOver();
