#pragma once
#include <set>
#include <unordered_map>

#include "terrain/Terrain.h"

/// A terrain that remembers, per character, which of its chunks the character has explored, and
/// keeps those records in the installed ExplorationStore (terrain/ExplorationStore.h). Planets
/// derive from it.
class TerrainWithExploration : public virtual Terrain {
public:
    /// The explored chunks of one character on this terrain.
    struct Exploration_t {
        std::set<ChunkKey_t> exploredChunks;
        bool inUse = false;
    };

    /// Makes the character's record in use and adds what the table holds for this terrain (on
    /// every call). Takes explorationMutex.
    void TouchExploration(uint64_t characterId) override;
    /// Adds the chunk to the character's record, which is made and loaded first when missing.
    /// Called while the chunk's entity stripe is held. Takes explorationMutex.
    void AddExploredChunk(uint64_t characterId, const ChunkKey_t& key) override;
    /// The character's record is no longer in use; the next SaveExploration drops it.
    void ReleaseExploration(uint64_t characterId) override;
    /// Writes every record in one write transaction, then drops the records not in use.
    void SaveExploration() override;

    /// Guards every terrain's `explorations` and the calls into the exploration store; the
    /// table store's lock is taken inside it.
    static MUTEX explorationMutex;
    std::unordered_map<uint64_t, Exploration_t> explorations;

protected:
    // Abstract: the most derived terrain constructs the shared Terrain part.
    TerrainWithExploration() {}

private:
    /// Finds or makes the record, marks it in use and loads it. Expects explorationMutex.
    Exploration_t& Touch(uint64_t characterId);
};
