// Script-driven terrain objects: each question goes to the object's own interpreter state.
#include "core/Host.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectScriptHost.h"

// Passes generation, bounding-box and connection queries to a script that is opened when first
// needed. The public queries take lock_, fetch the script through Script() and return its answer,
// so calls on one object run one at a time while separate objects do not share this lock.
TerrainObjectLua::TerrainObjectLua(uint64_t id, std::string path, std::vector<double> values, uint32_t average,
                                   bool isCentered)
    : TerrainObject(id), scriptPath(std::move(path)), parameters(std::move(values)), averageSize(average),
      centered(isCentered) {}

// Neither script_ nor lock_ is taken from other, so a copy opens its own script on its first
// query.
TerrainObjectLua::TerrainObjectLua(const TerrainObjectLua& other)
    : TerrainObject(other), scriptPath(other.scriptPath), parameters(other.parameters), averageSize(other.averageSize),
      centered(other.centered) {}

TerrainObjectLua::~TerrainObjectLua() = default;

// Call with lock_ held: the null test and the assignment are not atomic, and two threads could
// otherwise both open a script.
TerrainObjectScript& TerrainObjectLua::Script() const {
    // Opened on first use, on the thread that uses it: the loader's objects that only serve as
    // templates for the workers' clones never start an interpreter.
    if (!script_)
        script_ = Host<TerrainObjectScriptHost>::Get().Open(*this);
    return *script_;
}

bool TerrainObjectLua::TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const {
    // A null list and an empty one both pass. With one open connection the answer is false before
    // any script is opened, and result stays as it was.
    if (args.openConnections != nullptr && !args.openConnections->empty())
        return false;
    LOCK guard(lock_);
    return Script().TryGenerate(args, result);
}

// The height map, cover materials and name are dropped here, so the script cannot depend on them.
void TerrainObjectLua::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap&,
                                const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, uint64_t seed,
                                uint32_t value, const CoverMaterialBlock_t*, const std::string&) const {
    LOCK guard(lock_);
    Script().Generate(chunk, position, size, seed, value);
}

std::vector<TerrainObject::AABB_t> TerrainObjectLua::GetAABBs(const VECTOR3<int64_t>& position,
                                                              const VECTOR3<int64_t>& size,
                                                              uint64_t instanceWord) const {
    LOCK guard(lock_);
    // The returned vector is built before guard unlocks, so the script call finishes under the
    // lock.
    return Script().GetAABBs(position, size, instanceWord);
}

std::vector<TerrainObject::AABB_t> TerrainObjectLua::GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement,
                                                                     bool enabled) const {
    LOCK guard(lock_);
    return Script().GetNoSpawnAABBs(placement, enabled);
}

// The biome map is not forwarded; the script gets only the terrain, placement and heights.
std::vector<ConnectionPoint_t> TerrainObjectLua::GetConnections(Terrain* terrain, const TerrainObjectGenerateInfo& placed,
                                                                const HeightMap* heights, const BiomeMap*) const {
    LOCK guard(lock_);
    return Script().GetConnections(terrain, placed, heights);
}
