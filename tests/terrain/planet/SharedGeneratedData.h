#pragma once
// Generated data (heights and biomes) of big chunks, kept for the whole test program: the
// fixtures that build the same planet again for every test and case compute the same big chunks
// once, and every later planet gets a copy of them. The data depends only on the planet and the
// big chunk's origin; the caller names the planet by a key that must say everything it was
// built from.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "terrain/planet/PlanetTerrain.h"

namespace shared_generated_data {

class Store {
public:
    static Store& Instance() {
        static Store store;
        return store;
    }
    /// Makes `planet` take its big chunks' generated data from the store under `planetKey`,
    /// computing and keeping what is not there yet; until Stop.
    void Share(PlanetTerrain& planet, const std::string& planetKey) {
        planet.generatedDataSource = [this, planetKey](const Terrain::ChunkKey_t& origin, GeneratedData& data,
                                                       const std::function<void(GeneratedData&)>& compute) {
            const std::pair<std::string, std::pair<int64_t, int64_t>> key{planetKey, {origin.x, origin.y}};
            std::shared_ptr<const GeneratedData> kept;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (const auto found = kept_.find(key); found != kept_.end())
                    kept = found->second;
            }
            if (!kept) {
                auto computed = std::make_shared<GeneratedData>();
                compute(*computed);
                computed->tilesSummarised = false;
                std::lock_guard<std::mutex> guard(mutex_);
                kept = kept_.try_emplace(key, std::move(computed)).first->second;
            }
            // A copy: each planet marks its own block (tile summary, last use).
            data = *kept;
        };
    }
    static void Stop(PlanetTerrain& planet) { planet.generatedDataSource = nullptr; }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::pair<int64_t, int64_t>>, std::shared_ptr<const GeneratedData>> kept_;
};

} // namespace shared_generated_data
