/*
 * Plays back canned results in place of real terrain generation: the elements and the refusal
 * count are fixed at construction, while the two public spawn lists can be filled at any time.
 * TryGenerate alone changes state, through the call counter that decides between refusal and
 * success; the lookups ignore the element they are asked about.
 */
#pragma once
// A terrain object for the quest-generation tests: generates fixed elements around the position
// it is asked at (after `failures` refusals) and counts the calls; its spawn definitions and model
// spots are the ones given.
#include <vector>

#include "terrain/objects/TerrainObject.h"

namespace QuestGenerationTest {

class FakeStructure final : public TerrainObject {
public:
    /// Elements relative to the asked position.
    FakeStructure(uint64_t id, std::vector<TerrainObjectGenerateInfo> elements, int failures = 0)
        : TerrainObject(id), elements_(std::move(elements)), failures_(failures) {}

    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& out) const override {
        // Counted before the check, so refusals count too: with failures 2, calls 1 and 2 return
        // false and leave out untouched, and call 3 succeeds.
        ++calls;
        if (calls <= failures_)
            return false;
        // Each element is copied, so elements_ stays relative for the next call: x 3 asked at x
        // 100 comes out as 103. Results are appended to what out already holds.
        for (TerrainObjectGenerateInfo e : elements_) {
            e.position = {args.position.x + e.position.x, args.position.y + e.position.y, args.position.z + e.position.z};
            out.push_back(e);
        }
        return true;
    }
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
    GenerationInfo_t GetGenerationInfo() const override { return {}; }
    uint32_t GetTypeID() const override { return 99; }
    std::vector<SpawnDefinition_t> FindSpawnDefinitions(const TerrainObjectGenerateInfo&, const std::string& nameA,
                                                        const std::string&, bool) const override {
        // The first name alone decides; all matches come back in list order, and none gives an
        // empty vector.
        std::vector<SpawnDefinition_t> found;
        for (const SpawnDefinition_t& s : spawns)
            if (s.nameA == nameA)
                found.push_back(s);
        return found;
    }

    std::vector<SpawnDefinition_t> GetAllSpawnDefinitions(const TerrainObjectGenerateInfo&) const override { return spawns; }
    std::vector<SpawnDefinition_t> FindPlacedElementsB(const TerrainObjectGenerateInfo&, const HeightMap*,
                                                       const std::string& nameA, const std::string&, bool) const override {
        // Searches modelSpots, not spawns; the height map is never read, so null will do.
        std::vector<SpawnDefinition_t> found;
        for (const SpawnDefinition_t& s : modelSpots)
            if (s.nameA == nameA)
                found.push_back(s);
        return found;
    }

    // Returned as filed, not shifted by the asked position as elements_ are.
    std::vector<SpawnDefinition_t> spawns;     ///< absolute positions
    std::vector<SpawnDefinition_t> modelSpots; ///< absolute positions
    // Mutable because the const TryGenerate counts here; setting it back to 0 brings the refusals
    // back.
    mutable int calls = 0;

private:
    std::vector<TerrainObjectGenerateInfo> elements_;
    int failures_;
};

} // namespace QuestGenerationTest
