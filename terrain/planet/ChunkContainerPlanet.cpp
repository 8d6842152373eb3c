/*
 * Answers spawn, teleport and lookup queries for one planet container by asking its points of
 * interest in list order and taking the first usable answer, so that order decides between
 * competing points. FindNearestPoI alone goes on to the no-spawn boxes, and only when no point had
 * an opinion. None of the queries changes the container.
 */
#include "terrain/Terrain.h"
#include "terrain/planet/ChunkContainerPlanet.h"

#include <algorithm>

Terrain::SpawnLocation_t ChunkContainerPlanet_t::FindNearestPoI(Terrain& terrain, const Terrain::Cell_t& cell,
                                                                const Terrain::Cell_t& boxCells,
                                                                Terrain::PhaseChunkContainer_t& copy,
                                                                bool useSpawnPoints, bool testNoSpawnBoxes) const {
    const Terrain::ChunkContainer_t* chunk = copy.sections[0].chunk;
    // Without a chunk in the lowest section, the all-ones id stands in for the instance.
    const uint64_t instanceId = chunk ? chunk->instanceId : ~uint64_t(0);
    for (const SharedPointer<GeneratedPoI>& poi : pointsOfInterest) {
        const Terrain::SpawnLocation_t answer =
            poi->FindNearestEntry(terrain, cell, boxCells, instanceId, useSpawnPoints ? 1 : 0);
        if (answer.Angle != kNoOpinion)
            return answer;
    }
    if (testNoSpawnBoxes) {
        // The container key is doubled to get cells, and the difference makes x and z relative to
        // the container's corner, as the boxes are tested. The height is passed on unchanged.
        const VECTOR2<int64_t> relative = terrain.GetCellDifference2D({2 * copy.key.x, 2 * copy.key.y}, {cell.x, cell.z});
        if (OverlapsNoSpawnBox({relative.x, cell.y, relative.y}, boxCells))
            return {{kNoOpinion, kNoOpinion, kNoOpinion}, kRefused};
    }
    return {{kNoOpinion, kNoOpinion, kNoOpinion}, kNoOpinion};
}

// A box holds its low corner in elements 0 to 2 and its end in 3 to 5, with the end excluded. A
// box from 10 to 20 therefore does not meet one starting at 20. Overlap is needed on all three
// axes.
bool ChunkContainerPlanet_t::OverlapsNoSpawnBox(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size) const {
    const std::array<int64_t, 3> low{position.x, position.y, position.z};
    const std::array<int64_t, 3> end{position.x + size.x, position.y + size.y, position.z + size.z};
    return std::any_of(noSpawnBoxes.begin(), noSpawnBoxes.end(), [&](const NoSpawnBox_t& box) {
        for (size_t axis = 0; axis < 3; ++axis)
            if (!(box[axis] < end[axis] && low[axis] < box[axis + 3]))
                return false;
        return true;
    });
}

Terrain::ChunkContainerFindResult_t ChunkContainerPlanet_t::GetTeleportTarget(Terrain& terrain,
                                                                              const VECTOR3<double>& position,
                                                                              const VECTOR3<double>& size,
                                                                              uint32_t flags) const {
    for (const SharedPointer<GeneratedPoI>& poi : pointsOfInterest) {
        Terrain::ChunkContainerFindResult_t result = poi->GetTeleportTarget(terrain, position, size, flags);
        if (result.found)
            return result;
    }
    return {};
}

// Matches a key exactly against the entries of each point. The empty pointer means that none has
// it.
SharedPointer<GeneratedPoI> ChunkContainerPlanet_t::FindPoI(const std::array<int64_t, 3>& key) const {
    for (const SharedPointer<GeneratedPoI>& poi : pointsOfInterest)
        if (std::find(poi->entries.begin(), poi->entries.end(), key) != poi->entries.end())
            return poi;
    return {};
}
