#pragma once
// The tests every candidate place of a quest part passes: its distance requirements to parts of
// quests, quest hubs, points of interest and terrain objects, the spacing to the quest's own
// earlier instances, and the flatness of the ground of an area. Only read the generation state
// (safe on the workers of a parallel placement search while nobody holds its claim), apart from
// the start flag and the far-off flag, which are only ever set to true.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Vector.h"
#include "game/quests/QuestDistance.h"

struct QuestGenerationState_t;
struct GeneratedQuestPart_t;
struct TerrainObjectGenerateInfo;
class Terrain;

/// The distance between the candidate box (position a, size sa) and the other box (b, sb) under
/// `measurement`: half the length of the per-axis differences (squares summed as 64-bit
/// integers); 0 for an unknown measurement. `b` must already be next to `a` (see MeasureFrom).
double Measure(EDistanceMeasurement measurement, const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& sa,
               const VECTOR3<int64_t>& b, const VECTOR3<int64_t>& sb);
/// Measure after moving the other box next to the candidate across the planet's seam
/// (Terrain::GetCellDifference2D from the candidate's (x, z) to the other's).
double MeasureFrom(const Terrain& terrain, EDistanceMeasurement measurement, const VECTOR3<int64_t>& a,
                   const VECTOR3<int64_t>& sa, const VECTOR3<int64_t>& b, const VECTOR3<int64_t>& sb);

/// The part record a requirement or a search refers to: the registry's entry (its latest copy in
/// the serial map when there is one), else for the quest being generated its own part index;
/// null when the part does not exist (yet).
const GeneratedQuestPart_t* FindReferencedPart(const QuestGenerationState_t& state, uint8_t kind, uint16_t index,
                                               uint64_t questId);

/// Whether the candidate box passes every requirement of the part (kind, index) and then the
/// spacing to the quest's earlier instances of that part. The first failing requirement answers
/// false; a failure on a bound may set *farOff (when given) and the state's start flag.
bool CheckDistanceRequirements(QuestGenerationState_t& state, uint8_t kind, uint16_t index,
                               std::span<const QuestDistanceRequirement_t> requirements,
                               const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, bool* farOff);

/// The origin (x, z) of the big chunk holding a placed object: a neighbour's when its flag bit 3
/// names one the state knows, else the generated big chunk's.
VECTOR2<int64_t> GetObjectBigChunkOrigin(const QuestGenerationState_t& state, const TerrainObjectGenerateInfo& object);

/// What the ground test reads of one column.
struct QuestGroundColumn_t {
    uint16_t ground = 0;
    bool cover = false; ///< a cover block stands on the ground
    bool wet = false;   ///< the column's biome is wet
};
using QuestGroundSampler_t = FunctionRef<QuestGroundColumn_t(int64_t x, int64_t z)>;

/// The cover material a column takes from a biome's weighted cover list for a 16-bit noise value:
/// u = noise / 65535, each weight subtracted until u falls below one; the last entry when none
/// does; 0 for an empty list.
uint16_t PickCoverMaterial(std::span<const std::pair<uint16_t, double>> cover, uint16_t noise);

/// Samples nx x nz columns (extent x and z; extent y is the height h0) from the grid cell `cell`
/// (grid origin, step units per cell) plus the offsets. Flat when at least 75 % of the samples
/// are at the top ground and the top ground is not below `liquidLevel` or no sample is wet.
/// `top` := top ground + 1; `stepFlag` := 1 when top ground + h0 differs from the top level
/// (ground plus one where covered).
bool CheckGroundFlatness(VECTOR2<int64_t> gridOrigin, uint16_t step, const VECTOR3<int64_t>& extent,
                         VECTOR2<int64_t> cell, int64_t offsetX, int64_t offsetZ, QuestGroundSampler_t sample,
                         uint16_t liquidLevel, uint16_t& top, uint16_t& stepFlag);
