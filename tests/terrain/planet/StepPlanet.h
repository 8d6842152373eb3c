#pragma once
// A real planet terrain for the big-chunk step tests: three biomes on hills of one noise around
// 90 cells over a ground height of 64, big-chunk containers of its own (outside the planet's
// request machinery) loaded on demand, and terrain objects answered by a fixture host: one kind
// of box object, points of interest by id, and an underground one whose part below the surface
// is a 300 x 300 column under its position.
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/SharedGeneratedData.h"

class StepObjects final : public BigChunkObjectsHost {
public:
    /// A placed object whose one box is its placement box, of kind 1.
    static constexpr uint64_t kBoxObject = 7001;
    /// A placed object whose regions cannot be asked for: it throws.
    static constexpr uint64_t kThrowingObject = 7002;
    static constexpr uint64_t kVillage = 7101;
    static constexpr uint64_t kUnderground = 7102;
    /// A standalone structure with places for quest content.
    static constexpr uint64_t kQuestStructure = 7201;

    bool GetPlacedRegions(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record, std::vector<Region_t>& regions) override {
        if (record.objectId == kThrowingObject)
            throw std::runtime_error("no candidates");
        if (record.objectId != kBoxObject)
            return false;
        regions.push_back({record.position, record.size, 1});
        return true;
    }
    bool HasQuestPlaces(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record) override {
        return record.objectId == kQuestStructure;
    }
    bool FindPoI(QueueThreadMemory_t&, uint64_t id, int32_t& maxPaths) override {
        if (id != kVillage && id != kUnderground)
            return false;
        maxPaths = id == kVillage ? 2 : 0;
        return true;
    }
    std::vector<Region_t> GetPoIAccessBoxes(QueueThreadMemory_t&, uint64_t id, const HeightMap&,
                                            const VECTOR3<int64_t>& position, uint32_t) override {
        if (id != kUnderground)
            return {};
        return {{{position.x - 150, 0, position.z - 150}, {300, position.y, 300}, 0}};
    }
};

struct StepPlanet {
    using Key = Terrain::ChunkKey_t;
    Biome_t warm, cold, ice;
    PlanetTypeDefinition definition;
    TempFolder folder;
    SharedPointer<PlanetTerrain> planet;
    std::map<Key, std::unique_ptr<Terrain::BigChunkContainer_t>> containers;
    std::string generatedDataKey;

    explicit StepPlanet(std::vector<uint32_t> seeds = {11, 22, 33, 44}, uint32_t size = 16384,
                        const char* heightFormula = "{Noise(0)} * 40 + 90") {
        // Everything the heights and biomes are built from; the rest of the fixture is fixed.
        generatedDataKey = "step planet " + std::to_string(size) + " " + heightFormula;
        for (const uint32_t seed : seeds)
            generatedDataKey += " " + std::to_string(seed);
        warm.MinTemperature = 250;
        warm.MaxTemperature = 400;
        cold.MaxTemperature = 249;
        ice.MaxTemperature = 1000;
        Biome_t* biomes[3] = {&warm, &cold, &ice};
        for (Biome_t* biome : biomes) {
            biome->DefaultMaterials = {{0x20000001, 1.0}};
            biome->NoiseLayers = {BiomeNoiseLayer{3, 64, 1, BiomeNoiseLayer::kTypePerlin}};
            biome->HeightFormula = heightFormula;
            PlanetTypeBiome entry;
            entry.Biome = biome;
            entry.HeightFormula = biome->GetHeightFormula({}, {});
            definition.Generation.Biomes.push_back(entry);
        }
        definition.Generation.SelectableBiomeCount = 2;
        definition.Generation.PoleBiomes = {2};
        definition.Generation.GeneratorVersion = 1;
        definition.Generation.GroundHeight = 64;

        PlanetTerrainParams_t params;
        params.seeds = std::move(seeds);
        params.terrainSize = size;
        params.temperature = 230;
        params.folder = folder.Path("");
        params.location = {{1, 2, 3}, 4};
        params.index = 4;
        params.type = &definition;
        SharedPointer<Terrain> terrain = PlanetTerrain::Create(params);
        planet = SharedPointer<PlanetTerrain>(terrain);
        planet->SetSelf(terrain);
        planet->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    }
    /// Makes the big chunks loaded from now on copy their generated data from the program's store
    /// (computed there once per big chunk for every step planet built from the same arguments).
    /// Only while the definition's generation inputs are as the constructor left them: the
    /// points of interest, liquids and biome identifiers the tests set later are not among them.
    void ShareGeneratedData() { shared_generated_data::Store::Instance().Share(*planet, generatedDataKey); }
    /// Big chunks loaded from now on compute their own generated data again.
    void StopSharingGeneratedData() { shared_generated_data::Store::Stop(*planet); }
    /// Gives every biome the same point-of-interest entries and the same most per big chunk.
    void SetPoIs(const std::vector<BiomePointOfInterest>& entries, uint64_t perBigChunk) {
        for (Biome_t* biome : {&warm, &cold, &ice}) {
            biome->PointsOfInterest = entries;
            biome->PointsOfInterestPerBigChunk = perBigChunk;
        }
    }
    /// The container of the big chunk `key` (wrapped), made and loaded on first use.
    Terrain::BigChunkContainer_t& Container(const Key& key) {
        const Key wrapped = planet->WrapBigChunkKey(key);
        std::unique_ptr<Terrain::BigChunkContainer_t>& slot = containers[wrapped];
        if (!slot) {
            slot = std::make_unique<Terrain::BigChunkContainer_t>();
            slot->key = wrapped;
            planet->LoadBigChunkContainer(*slot, GetQueueThreadMemory(), 0xF0);
        }
        return *slot;
    }
    std::array<Terrain::BigChunkContainer_t*, 9> Block(const Key& centre) {
        std::array<Terrain::BigChunkContainer_t*, 9> block{};
        for (size_t i = 0; i < 9; ++i)
            block[i] = &Container({centre.x + (int64_t(i % 3) - 1) * 512, centre.y + (int64_t(i / 3) - 1) * 512});
        return block;
    }
    BigPlanetChunk_t& Big(const Key& key) { return *PlanetBigChunks::Get(&Container(key)); }
    /// Runs step `step` for the big chunk `centre` as the dispatcher does, `flags` with bit 1.
    void RunStep(const Key& centre, uint32_t step, uint8_t flags = 0xF2) {
        const std::array<Terrain::BigChunkContainer_t*, 9> block = Block(centre);
        planet->GenerateBigChunkContainerStep(block, GetQueueThreadMemory(), {}, flags, step);
    }
    std::vector<CaveGroup> Caves(const Key& key) {
        const std::vector<CaveGroup>* caves = planet->GetBigChunkData().FindCaves(planet->WrapBigChunkKey(key));
        return caves ? *caves : std::vector<CaveGroup>{};
    }
};

/// A step planet whose big chunks copy their generated data from the program's store from the
/// first load: for the tests that never change the generation inputs.
struct SharedStepPlanet : StepPlanet {
    explicit SharedStepPlanet(std::vector<uint32_t> seeds = {11, 22, 33, 44}, uint32_t size = 16384,
                              const char* heightFormula = "{Noise(0)} * 40 + 90")
        : StepPlanet(std::move(seeds), size, heightFormula) {
        ShareGeneratedData();
    }
};
