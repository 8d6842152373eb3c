#pragma once
// The hand-over of a character to another game server: the blob the home server packs from the
// live character, and the receiving server's rows ("players.db", "spaceships.db") and live
// containers made from it. The blob comes from another server: it is read bounded by the bytes
// that remain at every field and count, and a blob that does not read whole is refused.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/Vector.h"
#include "database/schema/CharacterKey.h"
#include "database/schema/CharacterList.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"


namespace Database {

class WorldTables_t;

/// The results of AddTemporaryPlayer.
enum ETransferResult : uint8_t {
    kTransferAdmitted = 0,
    kTransferRefused = 3,
};

/// The hand-over blob of `player`: its level, stats, name, play time and state blob (hand-over
/// form), then its inventory, ships, weapon abilities and experience, talents, accepted quests,
/// professions, recipes, learned abilities, currencies, achievements, friends, ignored
/// characters and generated quests (the hosts of world/players/PlayerHosts.h supply ships,
/// generated quests and friend lists). Empty when a text of the character cannot be written (it holds a zero byte)
/// or it has more ships than the count can say: such a character is not handed over. Expects
/// the player's lock held.
std::vector<uint8_t> SerializePlayerForTransfer(Player_t& player) REQUIRES(PlayerMutex(player));

/// Stores a character that another server handed over with `blob` for `player`, the visitor's
/// live character (logged in; its account id and request number set), and fills the live
/// containers from the blob. The character is found by `key` or made new: a new one gets its
/// "players.db" row (its name, when taken, followed by "#" and a random number), an existing
/// one keeps its place and gets its values replaced; each received ship maps to a local
/// "spaceships.db" row by its home row id, made at `location` when missing. `position` is the
/// start position, or not-a-number: then the character starts at the spawn point of its main
/// ship. `player`'s character id becomes the row id.
/// Returns kTransferRefused, having stored nothing, for a blob that does not read whole, no
/// ships, a main ship type without definition, a ship that cannot be made, a bad name or no
/// free one, a stored row of another account, or a commit that failed. On kTransferAdmitted
/// `withdraw` (when given) receives a function that removes what was stored again (new rows
/// erased, replaced values put back), for an admission that fails afterwards.
/// Expects the player's lock held; takes the database's exclusive lock.
uint8_t AddTemporaryPlayer(WorldTables_t& tables, const CharacterKey_t& key, std::span<const uint8_t> blob,
                           Player_t& player, uint64_t speciesId, const StartPlace_t& location,
                           const VECTOR3<double>& position, std::function<void()>* withdraw = nullptr)
    REQUIRES(PlayerMutex(player));

}  // namespace Database
