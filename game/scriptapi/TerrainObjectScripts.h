#pragma once
// The scripts of script-driven terrain objects: each object's script runs in a sandboxed
// interpreter state of its own and reaches the generation through nine functions.
#include <memory>

#include "terrain/objects/TerrainObjectScriptHost.h"

/// Opens the states of script-driven terrain objects. Safe to call from any thread.
class TerrainObjectScripts final : public TerrainObjectScriptHost {
public:
    /// A state with the plugins' sandbox and the object's script run once in it. A script that
    /// does not load or run leaves a state without its functions, silently.
    std::unique_ptr<TerrainObjectScript> Open(const TerrainObjectLua& object) override;
};
