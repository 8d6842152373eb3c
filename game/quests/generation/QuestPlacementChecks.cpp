/*
 * Decides whether a candidate box for a quest part may stay where it is, and reads ground and
 * cover for the same search. CheckDistanceRequirements walks the requirements in order, resolves
 * quest parts through FindReferencedPart, takes hub records and big chunk objects from the
 * generation state, and measures each with MeasureFrom, which shifts the other box and hands over
 * to Measure. The first failure ends the walk, and the spacing to earlier instances is tested
 * last. The remaining functions stand apart: they find the origin of an object's big chunk, pick a
 * cover material and judge the flatness of an area.
 */
#include "game/quests/generation/QuestPlacementChecks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/Vector.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/QuestHubs.h"

namespace {

// Integer division drops the half: position 10 with size 5 gives 12.
int64_t Centre(int64_t position, int64_t size) { return position + size / 2; }

// How far value lies outside the closed range low..high, 0 within it. For 10..20, value 7 gives 3,
// 15 gives 0 and 24 gives 4.
int64_t OutsideBy(int64_t low, int64_t high, int64_t value) { return std::max({low - value, value - high, int64_t(0)}); }

// The numeric value of the type selects the branch in CheckDistanceRequirements: 0 to 4 are looked
// up as quest parts, higher values go to its switch. Renumbering the enumeration would change
// which path a requirement takes.
bool IsPartType(EQuestDistanceType type) { return uint32_t(type) <= 4; }

uint8_t PartKindOf(EQuestDistanceType type) {
    switch (type) {
    case EQuestDistanceType::QuestStart: return uint8_t(EQuestPartKind::Start);
    case EQuestDistanceType::QuestObjective: return uint8_t(EQuestPartKind::Objective);
    case EQuestDistanceType::QuestEnd: return uint8_t(EQuestPartKind::End);
    case EQuestDistanceType::Phasing: return uint8_t(EQuestPartKind::Phasing);
    // Whatever is not named above becomes Entity, so call this after IsPartType has accepted the
    // type; a hub type would otherwise be looked up as an entity.
    default: return uint8_t(EQuestPartKind::Entity);
    }
}

VECTOR3<int64_t> SizeOf(const GeneratedQuest::QuestObjective_t& e) { return {int64_t(e.size.x), int64_t(e.size.y), int64_t(e.size.z)}; }

/// Rule F: the bookkeeping of a requirement that failed on its bounds; always false. The flags
/// may be set by several search workers at once, so they are stored atomically (only ever true).
bool FailOnBound(QuestGenerationState_t& state, const QuestDistanceRequirement_t& r, double d, bool* farOff) {
    // With a maximum of 100 the far-off flag needs a distance of at least 500. A search that found
    // no object arrives with an infinite distance and so also counts as far off. An infinite
    // maximum is left out, since such a requirement can fail on its minimum alone.
    if (farOff && r.max != std::numeric_limits<double>::infinity() && d >= 4.0 * r.max + 100.0)
        std::atomic_ref<bool>(*farOff).store(true);
    // Applies to a failed minimum as well as a failed maximum.
    if (r.type == EQuestDistanceType::QuestStart && r.max < 50.0)
        std::atomic_ref<bool>(state.startFlag).store(true);
    return false;
}

} // namespace

double Measure(EDistanceMeasurement measurement, const VECTOR3<int64_t>& a, const VECTOR3<int64_t>& sa,
               const VECTOR3<int64_t>& b, const VECTOR3<int64_t>& sb) {
    const VECTOR3<int64_t> ca{Centre(a.x, sa.x), Centre(a.y, sa.y), Centre(a.z, sa.z)};
    const VECTOR3<int64_t> cb{Centre(b.x, sb.x), Centre(b.y, sb.y), Centre(b.z, sb.z)};
    int64_t dx = 0, dy = 0, dz = 0;
    switch (measurement) {
    case EDistanceMeasurement::CenterToCenterLine:
        dx = ca.x - cb.x;
        dz = ca.z - cb.z;
        // Horizontally the centres are compared, but vertically the candidate's centre is held
        // against the other box's height span, so dy is 0 while it lies within that span.
        dy = OutsideBy(b.y, b.y + sb.y, ca.y);
        break;
    case EDistanceMeasurement::CenterToCenter:
        dx = ca.x - cb.x;
        dy = ca.y - cb.y;
        dz = ca.z - cb.z;
        break;
    case EDistanceMeasurement::CenterToBoundingBox:
        dx = OutsideBy(b.x, b.x + sb.x, ca.x);
        dy = OutsideBy(b.y, b.y + sb.y, ca.y);
        dz = OutsideBy(b.z, b.z + sb.z, ca.z);
        break;
    case EDistanceMeasurement::BoundingBoxToBoundingBox: {
        // Space between two boxes along one axis, 0 when they touch or overlap. Centres 20 apart
        // with sizes 6 and 8 leave 20 - 3 - 4 = 13.
        auto gap = [](int64_t c1, int64_t c2, int64_t s1, int64_t s2) {
            const int64_t d = c1 > c2 ? c1 - c2 : c2 - c1;
            return std::max(d - s1 / 2 - s2 / 2, int64_t(0));
        };
        dx = gap(ca.x, cb.x, sa.x, sb.x);
        dy = gap(ca.y, cb.y, sa.y, sb.y);
        dz = gap(ca.z, cb.z, sa.z, sb.z);
        break;
    }
    default:
        return 0.0;
    }
    // The halving applies to each measurement, so requirement bounds are compared in half units:
    // differences of 6, 0 and 8 have length 10 and yield 5.
    return 0.5 * std::sqrt(VECTOR3<int64_t>{dx, dy, dz}.LengthSquaredAsDouble());
}

double MeasureFrom(const Terrain& terrain, EDistanceMeasurement measurement, const VECTOR3<int64_t>& a,
                   const VECTOR3<int64_t>& sa, const VECTOR3<int64_t>& b, const VECTOR3<int64_t>& sb) {
    const VECTOR2<int64_t> d = TerrainGeometry::CellDifference2D(terrain, {a.x, a.z}, {b.x, b.z});
    // The second component of d is the z difference. Height does not wrap, so b.y is passed on
    // unchanged.
    return Measure(measurement, a, sa, {a.x + d.x, b.y, a.z + d.y}, sb);
}

// The result points into the state's own storage and is not a copy, so don't keep it across
// changes to the registry, the serial map or the part list.
const GeneratedQuestPart_t* FindReferencedPart(const QuestGenerationState_t& state, uint8_t kind, uint16_t index,
                                               uint64_t questId) {
    // The all-ones id stands for the quest being generated. It has to be replaced before the
    // registry lookup, because the id is part of the key.
    if (questId == ~uint64_t(0))
        questId = state.questId;
    if (const auto it = state.partRegistry.find({kind, index, questId}); it != state.partRegistry.end()) {
        const auto serial = state.serialMap.find(it->second.source.serialId);
        return serial != state.serialMap.end() ? &serial->second : &it->second.part;
    }
    // The part index belongs to the current quest, so a part of another quest that is not
    // registered cannot be resolved.
    if (questId != state.questId)
        return nullptr;
    const auto own = state.ownPartIndex.find({kind, index});
    if (own == state.ownPartIndex.end() || own->second.second >= state.parts.size())
        return nullptr;
    return &state.parts[own->second.second];
}

bool CheckDistanceRequirements(QuestGenerationState_t& state, uint8_t kind, uint16_t index,
                               std::span<const QuestDistanceRequirement_t> requirements,
                               const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, bool* farOff) {
    const Terrain& terrain = *state.terrain;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (const QuestDistanceRequirement_t& r : requirements) {
        if (IsPartType(r.type)) {
            const GeneratedQuestPart_t* part = FindReferencedPart(state, PartKindOf(r.type), r.index, r.questId);
            // A part that cannot be found does not block the placement; its requirement is
            // skipped.
            if (!part)
                continue;
            const double d = MeasureFrom(terrain, r.measurement, position, size, part->entity.position, SizeOf(part->entity));
            // Both bounds are inclusive: a distance equal to min or max passes.
            if (d < r.min || d > r.max)
                return FailOnBound(state, r, d, farOff);
            continue;
        }
        switch (r.type) {
        case EQuestDistanceType::QuestHub:
        case EQuestDistanceType::QuestHubTerrainObject: {
            // The maximum is tested against the nearest match over the accepted hubs, while the
            // minimum must hold for each match. If nothing matches, best stays infinite: a finite
            // maximum then fails and an infinite one passes.
            double best = kInfinity;
            for (const QuestGenerationHub_t& hub : state.hubs) {
                // An empty name set accepts every hub.
                if (!r.hubNames.empty() && !r.hubNames.contains(hub.name))
                    continue;
                if (!hub.hub)
                    continue;
                bool ok = true;
                hub.hub->ForEachRecord(state.hubRecords, state.hubExtraRecords,
                                       [&](const TerrainObjectGenerateInfo& object, uint64_t, uint8_t) {
                                           // The callback returns nothing and so cannot stop the
                                           // iteration; after a violation the remaining records
                                           // are merely ignored.
                                           if (!ok)
                                               return;
                                           // For this type the requirement's questId field carries
                                           // the object id to match, not a quest.
                                           if (r.type == EQuestDistanceType::QuestHubTerrainObject &&
                                               object.objectId != r.questId)
                                               return;
                                           const double d = MeasureFrom(terrain, r.measurement, position, size,
                                                                        object.position, object.size);
                                           best = std::min(best, d);
                                           if (d < r.min)
                                               ok = false;
                                       });
                // A violated minimum returns directly, without FailOnBound, so neither flag is
                // touched here, unlike in the quest part branch.
                if (!ok)
                    return false;
            }
            if (best > r.max)
                return FailOnBound(state, r, best, farOff);
            break;
        }
        case EQuestDistanceType::PointOfInterest:
        case EQuestDistanceType::TerrainObject: {
            double best = kInfinity;
            const bool pois = r.type == EQuestDistanceType::PointOfInterest;
            for (const QuestBigChunk_t& bigChunk : state.bigChunks) {
                // Returns false when the object is closer than the minimum, which makes the
                // callers below reject the candidate at once, again without setting flags.
                auto visit = [&](const TerrainObjectGenerateInfo& object) {
                    const double d = MeasureFrom(terrain, r.measurement, position, size, object.position, object.size);
                    if (d < r.min)
                        return false;
                    best = std::min(best, d);
                    return true;
                };
                if (pois) {
                    for (const QuestPoIRecord_t& poi : bigChunk.pois) {
                        // The ids are matched against the point of interest itself; once it is
                        // accepted, each of its objects is measured whatever its own id.
                        if (!r.ids.empty() && !r.ids.contains(poi.objectId))
                            continue;
                        // Subtracting instead of computing firstObject + objectCount avoids
                        // overflow of that sum. First object 5 with count 3 visits 5, 6 and 7, cut
                        // short at the end of the object list.
                        for (uint64_t i = poi.firstObject; i - poi.firstObject < poi.objectCount && i < bigChunk.objects.size(); ++i)
                            if (!visit(bigChunk.objects[i]))
                                return false;
                    }
                } else {
                    for (const TerrainObjectGenerateInfo& object : bigChunk.objects)
                        if ((r.ids.empty() || r.ids.contains(object.objectId)) && !visit(object))
                            return false;
                }
            }
            if (best > r.max)
                return FailOnBound(state, r, best, farOff);
            break;
        }
        default:
            break;
        }
    }
    // Reached once no requirement has failed. Without an entry for this part in the current quest
    // there is nothing to keep apart from.
    const auto spaced = state.spacingIndex.find({kind, index, state.questId});
    if (spaced == state.spacingIndex.end())
        return true;
    const VECTOR3<int64_t> c{Centre(position.x, size.x), Centre(position.y, size.y), Centre(position.z, size.z)};
    for (const GeneratedQuest::QuestObjective_t& e : spaced->second) {
        const VECTOR3<int64_t> s = SizeOf(e);
        const VECTOR3<int64_t> ce{Centre(e.position.x, s.x), Centre(e.position.y, s.y), Centre(e.position.z, s.z)};
        const VECTOR2<int64_t> d = TerrainGeometry::CellDifference2D(terrain, {c.x, c.z}, {ce.x, ce.z});
        const int64_t dy = ce.y - c.y;
        // The spacing is compared with the squared distance between centres, without the halving
        // done in Measure: a value of 100 rejects centres less than 10 apart and accepts exactly
        // 10.
        if (double(state.spacing) > VECTOR3<int64_t>{d.x, dy, d.y}.LengthSquaredAsDouble())
            return false;
    }
    return true;
}

VECTOR2<int64_t> GetObjectBigChunkOrigin(const QuestGenerationState_t& state, const TerrainObjectGenerateInfo& object) {
    // Serves as the fallback for each unresolved case below; with no big chunks it is (0, 0).
    const VECTOR2<int64_t> own = state.bigChunks.empty() ? VECTOR2<int64_t>{0, 0} : state.bigChunks.front().origin;
    if ((object.flags & 0x8) == 0)
        return own;
    const auto [dx, dz, number] = object.GetLandscapeReference();
    const auto it = state.neighbourIndex.find({dx, dz, number});
    // The index entry is checked against the list size before use, so an entry beyond the list
    // falls back instead of reading out of range.
    if (it == state.neighbourIndex.end() || it->second >= state.bigChunks.size())
        return own;
    return state.bigChunks[it->second].origin;
}

uint16_t PickCoverMaterial(std::span<const std::pair<uint16_t, double>> cover, uint16_t noise) {
    if (cover.empty())
        return 0;
    double u = double(noise) / 65535.0;
    for (const auto& [material, weight] : cover) {
        // The strict comparison means a zero weight is not picked here, even for noise 0. With
        // weights 0.25 and 0.5, noise 32768 gives u of about 0.5; the first weight leaves about
        // 0.25, which is below 0.5, so the second material is taken.
        if (u < weight)
            return material;
        u -= weight;
    }
    // Reached when the weights sum to less than one, or for noise 65535, where u is exactly 1. The
    // last entry thus absorbs the remainder.
    return cover.back().first;
}

bool CheckGroundFlatness(VECTOR2<int64_t> gridOrigin, uint16_t step, const VECTOR3<int64_t>& extent,
                         VECTOR2<int64_t> cell, int64_t offsetX, int64_t offsetZ, QuestGroundSampler_t sample,
                         uint16_t liquidLevel, uint16_t& top, uint16_t& stepFlag) {
    const int64_t nx = extent.x, h0 = extent.y, nz = extent.z;
    uint16_t topGround = 0, topLevel = 0;
    uint64_t count = 0;
    bool wet = false;
    for (uint16_t i = 0; int64_t(i) < nx; ++i)
        for (uint16_t k = 0; int64_t(k) < nz; ++k) {
            const int64_t x = int64_t(step) * cell.x + gridOrigin.x + offsetX + i;
            const int64_t z = int64_t(step) * cell.y + gridOrigin.y + offsetZ + k;
            const QuestGroundColumn_t column = sample(x, z);
            // A higher column restarts the count, so a single bump spoils an otherwise level area:
            // 15 columns at 64 and one at 65 end with a count of 1.
            if (column.ground > topGround) {
                topGround = column.ground;
                count = 1;
            } else if (column.ground == topGround) {
                ++count;
            }
            // Cover raises the level by one, so covered ground at 63 does not exceed bare ground
            // at 64.
            topLevel = std::max<uint16_t>(topLevel, uint16_t(column.ground + (column.cover ? 1 : 0)));
            wet = wet || column.wet;
        }
    // Both outputs are written even when the area is rejected. With top ground 64 and h0 of 1, a
    // covered column at 64 gives level 65 and flag 0; without cover there the flag is 1.
    stepFlag = int64_t(topGround) + h0 != int64_t(topLevel) ? 1 : 0;
    top = uint16_t(topGround + 1);
    // A 4 x 4 area needs 12 columns at the top height, a 3 x 3 area 7 (6.75 rounded up by the
    // comparison). One wet column anywhere, even below the top, brings the liquid level into play.
    return double(count) >= double(nx) * 0.75 * double(nz) && (topGround >= liquidLevel || !wet);
}
