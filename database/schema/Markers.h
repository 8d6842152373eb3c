#pragma once
// The map markers of each character ("marker.db"): the markers a player sets on a planet's map
// (kind 0) and those of the village teleporters the player activated (kind 1).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "records/Markers.h"

namespace Database {

class WorldTables_t;

/// Fills `markers` with the character's markers on `planet` (an entry of a row id already in
/// the map is overwritten from the row; entries of other row ids stay), in a read transaction
/// of its own. Nothing when the table is not open.
void LoadMarkers(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId, Markers_t& markers);

/// The number of the character's markers of every kind on every planet, in a read transaction of
/// its own; 0 when the table is not open.
uint64_t CountMarkers(WorldTables_t& tables, uint64_t characterId);

/// Inserts `marker` as a marker of the character on `planet` in a write transaction of its own
/// and stores the new row id in it. A text that is not valid client text is refused and
/// logged: nothing is inserted. The row id is 0 when nothing was inserted or the commit failed
/// (logged by the commit); returns whether the marker was stored.
bool AddMarker(WorldTables_t& tables, const SpaceLocationKey& planet, uint64_t characterId, MarkerEntry_t& marker);

/// Writes the texts of the character's markers that differ from their rows, in a write
/// transaction of its own; no other column is written (a moved marker keeps its stored
/// position). Markers whose row is gone or belongs to another character are skipped; a text
/// that is not valid client text is refused and logged, its row keeping its text. False when
/// the commit failed.
bool UpdateMarkers(WorldTables_t& tables, uint64_t characterId, const PlanetMarkers_t& markers);

/// Erases the marker `rowId` of the character when it is a marker the player set (kind 0), in a
/// write transaction of its own. False, erasing nothing, for a teleporter's marker, another
/// character's marker, a row that is not there or a table that is not open; false also when
/// the commit failed.
bool EraseMarker(WorldTables_t& tables, uint64_t characterId, uint64_t rowId);

/// Erases the teleporter markers (kind 1) that every character holds for the teleporter at
/// `blockPosition` on the planet `(sector, objectIndex)`, in a write transaction of its own,
/// and returns (character id, row id) of each erased marker; markers the players set at the
/// same block stay. Empty when the table is not open or the commit failed (the rows stay).
std::vector<std::pair<uint64_t, uint64_t>> RemoveTeleporterMarkers(WorldTables_t& tables,
                                                                   const VECTOR3<int64_t>& sector,
                                                                   uint64_t objectIndex,
                                                                   const VECTOR3<int64_t>& blockPosition);
inline std::vector<std::pair<uint64_t, uint64_t>> EraseTeleporterMarkers(WorldTables_t& tables,
                                                                         const VECTOR3<int64_t>& sector,
                                                                         uint64_t objectIndex,
                                                                         const VECTOR3<int64_t>& blockPosition) {
    return RemoveTeleporterMarkers(tables, sector, objectIndex, blockPosition);
}

}  // namespace Database
