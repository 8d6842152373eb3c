#pragma once
// Which chunk columns of a planet each character has explored ("exploration.db"), and the
// planets a character has marked with a text and flags ("favoriteplanets.db").
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "records/Markers.h"

class DatabaseWriteTransaction;

namespace Database {

class WorldTables_t;

/// Chunk keys (x, z in world units, multiples of 64) of the chunk columns explored.
using ExploredChunks_t = std::set<VECTOR2<int64_t>>;

/// The stored form of explored chunks: per block of 8 x 8 chunk columns its origin (multiples
/// of 512) and a mask with bit (x index AND 7) × 8 + (z index AND 7) for each explored column,
/// the indexes being the coordinates divided by 64, rounded toward zero.
using PackedChunks_t = VECTOR2<VECTOR2<int64_t, int64_t>, uint64_t>;

/// The blocks of `chunks`, in ascending origin (x, then z).
std::vector<PackedChunks_t> PackExploredChunks(const ExploredChunks_t& chunks);
/// Adds the chunks of `packed` to `chunks`.
void UnpackExploredChunks(const std::vector<PackedChunks_t>& packed, ExploredChunks_t& chunks);

/// Adds the character's explored chunks of the planet to `chunks` (keys already there stay),
/// in a read transaction of its own. Nothing stored, or the table not open: `chunks` unchanged.
void LoadExploration(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId, ExploredChunks_t& chunks);

/// Stores `chunks` as the character's explored chunks of the planet within `transaction` (which
/// the caller commits): every row of (character, planet) gets the packed list, or a new row is
/// inserted (EKeyedSave::ChangeEvery, RowSaveRules.h). Nothing happens when the table is not open.
void SaveExploration(WorldTables_t& tables, DatabaseWriteTransaction& transaction, const SpaceLocationKey& planet,
                     uint64_t characterId, const ExploredChunks_t& chunks);

/// The planets for which the character has explored chunks stored, in the order of the index
/// over the character, in a read transaction of its own. Empty when the table is not open.
std::vector<SpaceLocationKey> GetExploration(WorldTables_t& tables, uint64_t characterId);

/// Adds the character's stored favourite planets to `planets`, in a read transaction of its own;
/// a planet already in the map keeps its entry. Nothing when the table is not open.
void LoadFavoritePlanets(WorldTables_t& tables, uint64_t characterId, FavoritePlanets_t& planets);

/// Stores every entry of `planets` within `transaction` (which the caller commits): an entry
/// whose row exists gets its text and flags written when they differ; an entry without a row
/// gets a new row, whose id is stored in the entry (0 when the insert was refused). Rows are
/// never deleted: an entry whose flags became 0 keeps its row. A text that is not valid client
/// text or is longer than 500 bytes is refused (the caller logs it beforehand with
/// LogRefusedFavoritePlanetTexts): the row keeps its stored text (a new row gets an empty one),
/// the flags are written all the same.
void SaveFavoritePlanets(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t characterId,
                         FavoritePlanets_t& planets);

/// Logs each text of `planets` that SaveFavoritePlanets refuses to store (AcceptPlayerText).
/// Called before the save's transaction: logging takes a lock that the database lock must not
/// come before.
void LogRefusedFavoritePlanetTexts(uint64_t characterId, const FavoritePlanets_t& planets);

} // namespace Database
