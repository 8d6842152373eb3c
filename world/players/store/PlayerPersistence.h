#pragma once
// A character as stored: its "players.db" row, the per-player tables of a character of this
// server (quests, professions, recipes, abilities, weapon experience and abilities, talents,
// currencies, achievements), its 888 inventory positions and its favourite planets; filled into
// and written back from the live player (world/players/Player.h). One inventory position is
// written by Database::SaveInventoryItem (database/schema/CharacterList.h).
#include <cstdint>
#include <functional>
#include <optional>

#include "core/SharedPointer.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerStore.h"

class NetworkPacketPlayerInfo;

namespace Database {

class WorldTables_t;

/// Fills `player` from its stored row, selected by its `characterId` (`byRowId`) or its
/// `characterKey`, in one write transaction: the row's columns, the phases, the state blob
/// (read without applying its buffs and cooldowns), for a character of this server the rested
/// experience and every per-player table (entries already in the player stay as they are,
/// achievement values excepted), and unless the character is foreign its ignore list. Then,
/// after that transaction, the party the row names (Party::GetOrLoad). False, changing nothing,
/// when there is no such row or the character belongs to another account and the player's rank
/// is neither 2 nor 4. The caller holds no lock of the player (it is not online yet) and no
/// transaction.
bool LoadPlayer(WorldTables_t& tables, const SharedPointer<Player_t>& player, bool byRowId);

/// Puts every stored inventory row of the character into the player's bags (bags 0 to 8,
/// positions below 32) and large containers (bags 200 to 204, positions below 120), replacing
/// what is there; other rows are skipped. One read transaction; under the player's lock.
void LoadInventoryItems(WorldTables_t& tables, Player_t& player) REQUIRES(PlayerMutex(player));

/// The value a playable species shows in the character information (its faction), nothing for
/// a species that does not exist or is not playable. The store passes the species registry's.
using PlayableSpeciesValue_t = std::function<std::optional<uint64_t>(uint64_t speciesId)>;

/// The character information of a character that is not online, from its row alone (no
/// terrain, stats 0, flags 1, game mode 0, no equipment); empty when it has no row. One read
/// transaction.
SharedPointer<NetworkPacketPlayerInfo> GetOfflinePlayerInfo(WorldTables_t& tables, uint64_t characterId,
                                                            const PlayableSpeciesValue_t& playableSpeciesValue);

/// Writes `player` back in one write transaction: its row (the columns a character changes in
/// play, the state blob, the time of this save, its party and rank) and, for a character of
/// this server, its quests changed since the last successful save, professions, recipes,
/// abilities, currencies, all 888 inventory positions, weapon experience and abilities,
/// talents and achievements; then its favourite planets. Nothing is written without a row
/// (NoRow). The commit is all or nothing: when it fails (CommitFailed) the stored character is
/// the previous save's, and the player keeps what the next save needs to write it all again.
/// Under the player's lock; takes its party's stripe lock before the transaction.
EPlayerSave SavePlayer(WorldTables_t& tables, Player_t& player) REQUIRES(PlayerMutex(player));

} // namespace Database
