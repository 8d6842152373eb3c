#pragma once
// The NPCs an ability's "spawn" entries put next to the character that used it: a player's
// completed cast and an NPC's applied ability share the species and model lookup, the search for
// free ground and the creation of the temporary NPC. Stateless apart from the set of entries
// already reported as unusable; safe for concurrent use. Called with no character lock and no
// chunk stripe held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "rules/Ability.h"
#include "terrain/TerrainRecords.h"

class Character_t;
class ChunkNpc;
class Species;
class Terrain;
class XOrShift_RNG_64;
struct VoxelModel_t;

/// The summoner as its summons need it, read under its lock before the summons are made.
struct SummonCaster_t {
    SharedPointer<Character_t> caster; ///< owner and master of the summons
    SharedPointer<Terrain> terrain;    ///< nothing is spawned without one
    VECTOR3<double> position{0, 0, 0};
    PhaseSet_t phases;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    uint64_t speciesId = 0;            ///< taken by a clone-look entry
    ModelVariationValue variation;     ///< taken by a clone-look entry
    uint64_t extraFlags = 0;           ///< added to each entry's flag word
    /// The encounter of its terrain instance the summoner belongs to (an encounter NPC's), whose
    /// spawn points an entry may name; -1 for none.
    uint64_t encounterIndex = ~uint64_t(0);
};

/// What a spawn entry makes: its species, the species' block model and the model's half-extents.
struct SummonModel_t {
    SharedPointer<const Species> species;
    SharedPointer<VoxelModel_t> model;
    VECTOR3<double> halfExtents{0, 0, 0};
    /// The distance kept between two summons of one entry: twice the model's width.
    double Spacing() const;
};

namespace AbilitySummons {

/// The "CloneLook" bit of a spawn entry's flag word.
inline constexpr uint64_t kCloneLook = 0x80000;
/// The search flags of a player's summon spot.
inline constexpr uint16_t kPlayerSummonSearch = 0x189;

/// The species entry `entryIndex` of `ability` spawns (`casterSpeciesId` for a clone-look entry)
/// with its model; none when the species is unknown or its model does not load, which is
/// logged as a WARNING naming the ability once per ability and entry, not on every use.
std::optional<SummonModel_t> ResolveSummon(const Ability& ability, size_t entryIndex, uint64_t casterSpeciesId);

/// Free ground for one summon of `model` near `from.position` (TerrainSpawnSearch::FindSpawnPosition with
/// `flags`, the entry's `minDistance`, the clearance of a summon), outside every circle of
/// `avoid`. Falls back to the caster's position as the search does; needs `from.terrain`.
TerrainRecords::SpawnLocation_t FindSummonSpot(const SummonCaster_t& from, const SummonModel_t& model,
                                               double minDistance, uint16_t flags,
                                               std::span<const TerrainRecords::SpawnExclusion_t> avoid, TIME now);

/// Spawns one summon of `entry` at `at` (Terrain's SpawnTemporaryNPC): the clone name and the
/// caster's look for a clone-look entry, else no name and a random look of the species drawn
/// from `rng`; the caster as owner in its phases and instance; the entry's AI, duration,
/// dependency, health factor, flags (with `from.extraFlags`), summon groups and script hook.
/// Empty when the terrain made nothing.
SharedPointer<ChunkNpc> SpawnSummon(const SharedPointer<const Ability>& ability, const Ability::Spawn_t& entry,
                                    const SummonModel_t& model, const SummonCaster_t& from,
                                    const TerrainRecords::SpawnLocation_t& at, XOrShift_RNG_64& rng, TIME now);

/// Every spawn entry of `ability`: Count summons per entry. A summoner of an encounter first puts
/// them at the encounter's spawn points of the groups the entry names, drawn at random without
/// repeats (drawn again from all of them once used up when the entry reuses its spawn points);
/// the rest stand on free ground found around the caster, kept `Spacing()` away from the summons
/// of that entry placed before. An entry without species or model is skipped. The number of
/// NPCs made.
size_t SpawnAbilitySummons(const SharedPointer<const Ability>& ability, const SummonCaster_t& from,
                           XOrShift_RNG_64& rng, TIME now);

} // namespace AbilitySummons
