#pragma once
// How a script-driven terrain object reaches its script: the script runtime lies above the
// terrain objects, so the object asks the installed host (server/Wiring.cpp installs the script
// API's) for an interpreter state of its own and puts each question to it.
#include <memory>
#include <vector>

#include "terrain/objects/TerrainObject.h"

class TerrainObjectLua;

/// The interpreter state of one TerrainObjectLua with the object's script run once in it.
/// Owned by its object, which lets one thread at a time use it.
class TerrainObjectScript {
public:
    virtual ~TerrainObjectScript() = default;
    /// TerrainObjectLua::TryGenerate once the open connections are known to be empty.
    virtual bool TryGenerate(const TerrainObject::TryGenerateArgs_t& args,
                             std::vector<TerrainObjectGenerateInfo>& result) = 0;
    /// TerrainObjectLua::Generate: `position` is the placement's minimum corner relative to the
    /// chunk (may be negative), `flags` the placement's flag word.
    virtual void Generate(TerrainRecords::FullChunk_t& chunk, const VECTOR3<int64_t>& position,
                          const VECTOR3<int64_t>& size, uint64_t seed, uint32_t flags) = 0;
    /// TerrainObjectLua::GetAABBs.
    virtual std::vector<TerrainObject::AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                                        uint64_t seed) = 0;
    /// TerrainObjectLua::GetNoSpawnAABBs.
    virtual std::vector<TerrainObject::AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement,
                                                               bool enabled) = 0;
    /// TerrainObjectLua::GetConnections.
    virtual std::vector<ConnectionPoint_t> GetConnections(Terrain* terrain, const TerrainObjectGenerateInfo& placed,
                                                          const HeightMap* heights) = 0;
};

/// Opens the interpreter states of script-driven terrain objects. Safe to call from any thread.
class TerrainObjectScriptHost {
public:
    virtual ~TerrainObjectScriptHost() = default;
    /// A new state for `object` with its script run once; never null: a script that does not
    /// load or run gives a state without the script's functions.
    virtual std::unique_ptr<TerrainObjectScript> Open(const TerrainObjectLua& object) = 0;
};
