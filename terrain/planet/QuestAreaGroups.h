#pragma once
// The NPC groups that the hub placements of a block give the generated objects they name: each
// named range of a placement asks its objects for the spawn group of that name, under the
// placement's key, so that an object's NPCs stand once per quest content that uses them.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BigChunkQuestRecords.h"

class Terrain;

/// Big-chunk origin (x, z) -> what is kept there.
template <class T>
using ByBigChunkOrigin_t = std::map<std::pair<int64_t, int64_t>, T>;

/// The groups of every object that the placements of `placements` (by the origin of the big
/// chunk that keeps them) name, walked in origin order, each big chunk's placements, keys and
/// entries in list order; a later entry overwrites the names an earlier one set. An entry's
/// objects lie in the big chunk its kind byte points at (bits 2-3: dx + 1, bits 0-1: dz + 1),
/// counted from its first index. Only big chunks of `objectCounts` (origin -> number of objects)
/// take groups, and only for objects they have: a range read from a file cannot run past them.
CreatureObjectGroups_t BuildQuestAreaGroups(const Terrain& terrain,
                                            const ByBigChunkOrigin_t<std::vector<BigChunkHubPlacement>>& placements,
                                            const ByBigChunkOrigin_t<uint64_t>& objectCounts);
