/*
 * Makes a planet's terrain, checks its parameters, wraps its coordinates and feeds its big-chunk
 * generation. Two scales run through it: cells, 2 x size around x and size along z, and units of
 * two cells, in which chunk keys and positions are given. Generation steps go from the terrain to
 * its big-chunk data, which calls back into the planet's own step bodies. Height computation, the
 * spawn search and, unless a setting decides it, the shuttle rule read one generation state, built
 * by the first caller and read-only afterwards. Building a chunk links it to lists inside its big
 * chunk, and the record getters return copies.
 */
#include "terrain/planet/PlanetTerrain.h"

#include <cmath>
#include <limits>

#include "core/Log.h"
#include "core/MathHelpers.h"
#include "core/Settings.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainTickEvents.h"
#include "terrain/UnawaitedGeneration.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/PlanetBiomeGrid.h"
#include "terrain/planet/PlanetChunkContent.h"
#include "terrain/planet/PlanetColumnScratch.h"
#include "terrain/planet/PlanetGeneratedData.h"

namespace {

// The grid and key arithmetic divides the size by 2 and 32, and a multiple of 8192 leaves no
// remainder there. The smallest planet, 8192, has a biome grid of 512 columns and 258 rows.
constexpr uint32_t kPlanetSizeStep = 8192;

// Keeps the order and length of the type's list, so a biome index means the same entry in both.
std::vector<const BiomeBase_t*> BiomeBasesOf(const PlanetType& type) {
    std::vector<const BiomeBase_t*> bases;
    for (const PlanetTypeBiome& entry : type.Biomes)
        bases.push_back(entry.Biome);
    return bases;
}

} // namespace

// Members are initialised in the header's declaration order, so the globals records come first,
// once the Terrain base that holds them exists. The big-chunk data comes last because it takes a
// reference to this object; being declared last, it is also destroyed first, while the other
// members still exist. The type is kept by reference, not copied.
PlanetTerrain::PlanetTerrain(std::vector<uint32_t> seeds, uint32_t size, uint32_t temperature, const std::string& folder,
                             const SpaceLocationKey& location, uint64_t planetIndex, const PlanetType& type,
                             uint16_t minLevel, uint16_t maxLevel)
    : Terrain(folder, location, planetIndex, true),
      alreadyGeneratedPoIs(FindOrAddGlobal<GlobalsAlreadyGeneratedPoIs>(Globals::kTypeGeneratedPoIs)),
      alreadyGeneratedQuests(FindOrAddGlobal<GlobalsAlreadyGeneratedQuests>(Globals::kTypeGeneratedQuests)),
      size_(size), seeds_(std::move(seeds)), minLevel_(minLevel), maxLevel_(maxLevel), type_(type),
      biomeBases_(BiomeBasesOf(type)), temperature_(temperature), bigChunkData_(*this) {}

PlanetTerrainBigChunks::PlanetTerrainBigChunks(PlanetTerrain& planet) : PlanetBigChunks(planet, planet), planet_(planet) {}

// These forwards stand here because the header defines this class while PlanetTerrain is still
// only declared; calling into the planet needs its full definition.
void PlanetTerrainBigChunks::GenerateStep0(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    planet_.GenerateBigChunkContainerStep0(around, memory, flags);
}
void PlanetTerrainBigChunks::GenerateStep1(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    planet_.GenerateBigChunkContainerStep1(around, memory, flags);
}
void PlanetTerrainBigChunks::GenerateStep2(Block_t around, Block_t wide, QueueThreadMemory_t& memory, uint8_t flags) {
    planet_.GenerateBigChunkContainerStep2(around, wide, memory, flags);
}
void PlanetTerrainBigChunks::GenerateStep3(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    planet_.GenerateBigChunkContainerStep3(around, memory, flags);
}
void PlanetTerrainBigChunks::GenerateStep4(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    planet_.GenerateBigChunkContainerStep4(around, memory, flags);
}
void PlanetTerrainBigChunks::GenerateBigChunkContainerQuests(Block_t around, Block_t wide, QueueThreadMemory_t& memory,
                                                             uint8_t flags) {
    planet_.GenerateBigChunkContainerQuests(around, wide, memory, flags);
}

template <class Record>
SharedPointer<Record> PlanetTerrain::FindOrAddGlobal(uint32_t type) {
    // A record of another class under the key (a damaged file) is replaced by an empty one.
    if (SharedPointer<Record> found{FindGlobal(type)})
        return found;
    // The new record is filed at once, so a later lookup under the same type finds this object and
    // not a second one.
    SharedPointer<Record> created(new Record);
    AddGlobal(created);
    return created;
}

SharedPointer<Terrain> PlanetTerrain::Create(const PlanetTerrainParams_t& params) {
    const PlanetType* type = params.type ? &params.type->Generation : nullptr;
    // The order matters: the null test comes first because the later tests read through the
    // pointer. Zero needs its own test, since 0 % 8192 is 0. A size of 12288 leaves 4096 and is
    // refused; 16384 passes.
    const char* refusal = !type                                 ? "its planet type is not loaded"
                          : type->SelectableBiomeCount == 0 || type->Biomes.empty() ? "its planet type has no selectable biome"
                          : params.terrainSize == 0 || params.terrainSize % kPlanetSizeStep != 0
                              ? "its size is not a positive multiple of 8192"
                              : nullptr;
    if (refusal) {
        Log(LOGFILE_ERROR, LOG_ERROR,
            "The planet " + params.folder + " of size " + std::to_string(params.terrainSize) + " gets no terrain: " +
                refusal + ".");
        return {};
    }
    return SharedPointer<Terrain>(new PlanetTerrain(params.seeds, params.terrainSize, params.temperature, params.folder,
                                                    params.location, params.index, *type, params.minLevel,
                                                    params.maxLevel));
}

// --- slots ---

bool PlanetTerrain::IsBigChunkContainerGenerated(const ChunkKey_t& key) const {
    // Only the side file is asked, so a big chunk that is in memory but has not had this file
    // written still counts as not generated.
    return BigChunkSideFiles::Exists(bigChunkData_.GetSideFilePath(key, BigChunkSideFiles::kQuestsSuffix),
                                     BigChunkSideFiles::kQuestsHeaderBytes);
}

// The acquire load pairs with the release store in BuildGenerationState: a thread that reads true
// also sees the finished state and skips the once flag. If the build throws, generation_ stays
// empty and the next caller tries again, as std::call_once allows.
const PlanetTerrain::GenerationState_t& PlanetTerrain::Generation() const {
    if (!generationBuilt_.load(std::memory_order_acquire))
        std::call_once(generationOnce_, [this] { BuildGenerationState(); });
    return *generation_;
}

// Runs inside the once flag, so nothing called from here may use Generation() or an accessor built
// on it: that would wait on itself. This is why the helpers get the type, size, seeds and grid as
// arguments.
void PlanetTerrain::BuildGenerationState() const {
    auto state = std::make_unique<GenerationState_t>();
    std::vector<const Biome_t*> biomes;
    for (const PlanetTypeBiome& entry : type_.Biomes)
        biomes.push_back(entry.Biome);
    // Initialised in its final place on the heap; only the owning pointer moves later, so the
    // noise objects' pointers into the set stay valid.
    state->noise.Initialize(seeds_, size_, type_.GeneratorVersion, biomes);
    state->biomeGrid = GrowPlanetBiomeGrid(type_, size_, temperature_, seeds_);
    BiomeGridTables_t tables = RefinePlanetBiomeGrid(type_, size_, seeds_, state->biomeGrid);
    state->categoryOffsets = std::move(tables.categoryOffsets);
    state->categoryDistances = std::move(tables.categoryDistances);
    // Generator version 0 counts as having no spawn biome without a look at the grid, which makes
    // AllowShuttle true for such planets.
    state->noSpawnBiome = type_.GeneratorVersion == 0 || !HasSpawnBiome(type_, size_, state->biomeGrid);
    // The pointer must be in place before the flag is raised, because readers that see the flag
    // dereference it without further checks.
    generation_ = std::move(state);
    generationBuilt_.store(true, std::memory_order_release);
}

// Matches TestObjectBounds, which answers false for each position: with no object bounds to reach,
// the distance is infinite.
double PlanetTerrain::GetDistanceToObjectBounds(const QuadVector3_t&, const QuadVector3_t&) const { return std::numeric_limits<double>::infinity(); }

Terrain::Cell_t PlanetTerrain::WrapCell(const Cell_t& cell) const {
    const VECTOR2<int64_t> column = WrapCell2D(cell.x, cell.z);
    return {column.x, cell.y, column.y};
}

// Past a pole x is dropped and z becomes a fixed marker that is itself off the planet, so wrapping
// the result again changes nothing and IsValidColumn still refuses it. With size 8192, (-1, 5)
// becomes (16383, 5) and (70, 9000) becomes (0, 10240).
VECTOR2<int64_t> PlanetTerrain::WrapCell2D(int64_t x, int64_t z) const {
    if (z < 0)
        return {0, -2047};
    if (z >= int64_t(size_))
        return {0, int64_t(size_) + 2048};
    return {PositiveModulo(x, int64_t(uint32_t(2 * size_))), z};
}

// Here y is the key's z axis, in units, so the far pole lies at size / 2. With size 8192, (-64,
// 100) becomes (8128, 100), and a y of 4096 gives the marker (0, 4608).
Terrain::ChunkKey_t PlanetTerrain::WrapKey(const ChunkKey_t& key, int64_t last) const {
    const int64_t half = int64_t(size_ / 2);
    if (key.y < 0)
        return {0, -1024};
    if (key.y >= half)
        return {0, half + 512};
    return {PositiveModulo(key.x, int64_t(size_)), std::max<int64_t>(std::min<int64_t>(key.y, int64_t(size_) - last), 0)};
}

VECTOR3<double> PlanetTerrain::WrapPosition(const VECTOR3<double>& position) const {
    const double s = double(size_);
    double x = position.x;
    // std::fmod keeps the sign of its first operand, so a negative x is first lifted by whole
    // circumferences. With size 8192, x = -1 is raised by 2 x 8192 to 16383, and the remainder is
    // 8191.
    if (x < 0)
        x += (std::ceil(-x / s) + 1.0) * s;
    return {std::fmod(x, s), position.y, position.z};
}

VECTOR3<double> PlanetTerrain::GetPositionDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const {
    const VECTOR3<double> wa = WrapPosition(a), wb = WrapPosition(b);
    VECTOR3<double> d{wb.x - wa.x, wb.y - wa.y, wb.z - wa.z};
    // Both positions are wrapped first, so x differs by less than one circumference and a single
    // correction is enough. With size 8192, going from 8000 to 100 gives -7900, which becomes 292.
    // A difference of exactly half the circumference keeps its sign.
    const double half = double(size_ / 2);
    if (d.x > half)
        d.x -= double(size_);
    else if (-d.x > half)
        d.x += double(size_);
    return d;
}

VECTOR2<int64_t> PlanetTerrain::GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const {
    const int64_t s = int64_t(size_);
    // Wrapping arithmetic: unwrapped inputs far apart must not be undefined.
    VECTOR2<int64_t> d{int64_t(uint64_t(b.x) - uint64_t(a.x)), int64_t(uint64_t(b.y) - uint64_t(a.y))};
    // The circumference is 2 x size in cells, so half of it is size. With size 8192, going from
    // 16000 to 100 gives -15900, which becomes 484.
    if (d.x > s)
        d.x -= 2 * s;
    if (-d.x > s)
        d.x += 2 * s;
    return d;
}

void PlanetTerrain::GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const> around, QueueThreadMemory_t& memory,
                                                  std::span<BigChunkContainer_t* const> wide, uint8_t flags, uint32_t step) {
    bigChunkData_.GenerateStep(around, memory, wide, flags, step);
}

void PlanetTerrain::LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t& memory, uint8_t flags) {
    bigChunkData_.Load(bigChunk, memory, flags);
}

bool PlanetTerrain::IsValidColumn(int64_t, int64_t z) const { return z >= 0 && z < int64_t(size_); }

void PlanetTerrain::BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const> around,
                                        QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, const ChunkKey_t& key,
                                        uint32_t mode) {
    // Bit 1 goes first because the bit 0 part below works on the content this puts into the chunk;
    // mode 3 does both in one call. Bit 0 alone relies on content from an earlier call.
    if (mode & 2)
        PlanetChunkContent::Build(*this, bigChunkData_, memory, chunk, around, key);
    if (!(mode & 1))
        return;
    auto* content = dynamic_cast<ChunkContainerPlanet_t*>(chunk.content.get());
    const ChunkKey_t home = GetBigChunkKey(key);
    BigPlanetChunk_t* big = nullptr;
    // Entries of the block may be null, and the home big chunk is found by its key, not by its
    // place in the block.
    for (BigChunkContainer_t* record : around)
        if (record && record->key == home)
            big = PlanetBigChunks::Get(record);
    // Without content or the home big chunk nothing is linked here.
    if (!content || !big)
        return;
    // A plain pointer into the big chunk's own list: it owns nothing and holds only while that big
    // chunk stays loaded.
    content->spawnListLink = &big->chunkSpawnLists[PlanetBigChunks::GetChunkIndex(key)];
    const SharedPointer<GeneratedData> data = big->GetGeneratedData();
    PlanetChunkContent::BuildColumnData(*this, memory, *content, *data, home, key, PlanetColumnScratch_t::Of(workspace));
}

uint8_t PlanetTerrain::AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const> around) const {
    return PlanetBigChunks::AreNeighboursReady(around);
}

void PlanetTerrain::UnloadBigChunk(const ChunkKey_t& key) { bigChunkData_.Unload(key); }

namespace {

/// The chunk's planet content, held for the caller's copy; null before it is built.
SharedPointer<const ChunkContainerPlanet_t> PlanetContentOf(const Terrain::ChunkContainer_t& chunk) {
    return SharedPointer<const ChunkContainerPlanet_t>(chunk.content);
}

/// A copy of a per-chunk list the content links to, or none.
template <class Record>
std::vector<Record> CopyLinkedList(const Terrain::ChunkContainer_t& chunk,
                                   const std::vector<Record>* ChunkContainerPlanet_t::*link) {
    const SharedPointer<const ChunkContainerPlanet_t> content = PlanetContentOf(chunk);
    // The big chunk's final step fills its per-chunk lists before any of its chunks is built,
    // and they stay as they are while the big chunk is loaded.
    if (!content || !(content.get()->*link))
        return {};
    // Returned by value, so the caller's list does not depend on the big chunk staying loaded.
    return *(content.get()->*link);
}

}  // namespace

std::vector<Terrain::PhaseGroup_t> PlanetTerrain::GetBigChunkRecordsC(const ChunkContainer_t& chunk) const {
    const SharedPointer<const ChunkContainerPlanet_t> content = PlanetContentOf(chunk);
    std::vector<PhaseGroup_t> groups;
    if (!content)
        return groups;
    for (const ChunkContainerPlanet_t::PhaseVariant_t& variant : content->phaseVariants) {
        // Even an empty variant gets its group, so a group's index is the index of its phase
        // variant.
        PhaseGroup_t& group = groups.emplace_back();
        for (const std::vector<uint64_t>& element : variant)
            group.emplace_back(element.begin(), element.end());
    }
    return groups;
}

std::vector<Terrain::BigChunkModelRecord_t> PlanetTerrain::GetBigChunkRecordsB(const ChunkContainer_t& chunk) const {
    return CopyLinkedList(chunk, &ChunkContainerPlanet_t::modelListLink);
}

std::vector<Terrain::NpcSpawnRecord_t> PlanetTerrain::GetBigChunkRecordsA(const ChunkContainer_t& chunk) const {
    return CopyLinkedList(chunk, &ChunkContainerPlanet_t::spawnListLink);
}

// --- the planet's own operations ---

bool PlanetTerrain::PregenerateBigChunk(const ChunkKey_t& key) {
    if (IsBigChunkContainerGenerated(key))
        return false;
    // Nobody waits for this big chunk: its work must not keep a player's chunk waiting.
    UnawaitedGenerationScope unawaited;
    // Keys are in units and this call takes cells, hence the doubling: key (512, 1024) asks for
    // cell (1024, 2048). The scope object above has to live until the call returns.
    GetChunkAtCell(2 * key.x, 2 * key.y, {.load = true});
    return true;
}

// With the setting on, the generation state is not touched. Otherwise the first call on a planet
// may have to build it, or wait for the thread that does.
bool PlanetTerrain::AllowShuttle() const { return ServerSettings::Config().allowShuttleOnAllPlanets || HasNoSpawnBiome(); }

VECTOR2<double> PlanetTerrain::FindSpawnBiomePosition(double x, double z) const {
    // NaN compares unequal even to itself, so callers have to test the result with std::isnan.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const double s = double(size_);
    // The position comes from a client: it must be a number on the planet before it becomes an
    // integer (x may lie a few circumferences off, as unwrapped positions do).
    if (type_.GeneratorVersion == 0 || !std::isfinite(x) || !std::isfinite(z) || z < 0 || z >= s / 2 ||
        std::fabs(x) > 4 * s)
        return {kNone, kNone};
    const GenerationState_t& generation = Generation();
    if (generation.noSpawnBiome)
        return {kNone, kNone};
    const std::vector<uint16_t>& biomeGrid = generation.biomeGrid;
    const int64_t columns = int64_t(uint32_t(2 * size_) / 32), rows = int64_t(size_ / 32);
    // The doubling above is done in 32 bits, so a size of 2^31 would give 0 columns; leaving here
    // keeps the modulo below from dividing by zero. The length test keeps the lookups inside the
    // grid.
    if (columns == 0 || biomeGrid.size() < size_t(columns * (rows + 2)))
        return {kNone, kNone};
    // Doubling turns units into cells, and a grid cell is 32 cells or 16 units wide. With size
    // 8192, (1000, 500) falls in grid cell (62, 31), whose corner is (992, 496). Rows 0 and rows +
    // 1 are left out of the search, hence the clamp to 1 ... rows.
    const int64_t x0 = std::clamp<int64_t>(PositiveModulo(int64_t(std::trunc(2 * x)) / 32, columns), 0, columns - 1);
    const int64_t z0 = std::clamp<int64_t>(PositiveModulo(int64_t(std::trunc(2 * z)) / 32, columns), 1, rows);
    auto spawnable = [&](int64_t cx, int64_t cz) {
        return IsSpawnBiome(type_, biomeGrid[size_t(PositiveModulo(cx, columns) * (rows + 2) + cz)]);
    };
    // i is the ring's distance from the start cell, and i = 0 tests that cell itself. The first
    // match wins, so within a ring the scan order decides, not the straight-line distance.
    for (int64_t i = 0; i < columns; ++i) {
        for (const int64_t row : {z0 - i, z0 + i}) {
            if (row < 1 || row > rows)
                continue;
            // cx may run below 0 or past the last column; only the lookup wraps it. The returned x
            // can therefore lie outside 0 ... size: cx = -3 gives -48.
            for (int64_t cx = x0 - i; cx <= x0 + i; ++cx)
                if (spawnable(cx, row))
                    return {16.0 * double(cx), 16.0 * double(row)};
        }
        for (int64_t row = std::max<int64_t>(1, z0 - i) + 1; row <= std::min(rows, z0 + i) - 1; ++row)
            for (const int64_t cx : {x0 - i, x0 + i})
                if (spawnable(cx, row))
                    return {16.0 * double(cx), 16.0 * double(row)};
    }
    return {kNone, kNone};
}

// --- what the big chunks read ---

void PlanetTerrain::ComputeGeneratedData(const ChunkKey_t& origin, GeneratedData& data) {
    if (generatedDataSource) {
        // The callback holds `origin` by reference, so the source must use it before returning and
        // not keep it. Calling it does the same work as the direct path below.
        generatedDataSource(origin, data, [this, &origin](GeneratedData& computed) { ComputeOwnGeneratedData(origin, computed); });
        return;
    }
    ComputeOwnGeneratedData(origin, data);
}

// The first call may build the whole generation state. The inputs point into that state and the
// type, which works because the state is not replaced once built. The free function needs its
// leading :: because the member of the same name hides it.
void PlanetTerrain::ComputeOwnGeneratedData(const ChunkKey_t& origin, GeneratedData& data) {
    const GenerationState_t& generation = Generation();
    PlanetGenerationInputs_t inputs;
    inputs.size = int64_t(size_);
    inputs.type = &type_;
    inputs.temperatureOffset = int32_t(temperature_);
    inputs.noise = &generation.noise;
    inputs.coarseBiomes = generation.biomeGrid;
    inputs.blockWeightOffsets = generation.categoryOffsets;
    inputs.blockWeights = generation.categoryDistances;
    inputs.distanceNoise = NoiseCaches::DistanceNoise;
    ::ComputeGeneratedData(inputs, origin, data);
}

namespace {

// Holds no state of its own; a refusal by Create reaches the caller as an empty pointer.
class PlanetTerrains final : public PlanetTerrainFactoryHost {
public:
    SharedPointer<Terrain> CreatePlanetTerrain(const PlanetTerrainParams_t& params) override {
        return PlanetTerrain::Create(params);
    }
};

} // namespace

std::shared_ptr<PlanetTerrainFactoryHost> MakePlanetTerrainFactory() { return std::make_shared<PlanetTerrains>(); }
