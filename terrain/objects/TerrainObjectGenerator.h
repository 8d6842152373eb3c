#pragma once
// The terrain objects one thread generates with: every definition of "data/terrainobjects.xml"
// by its 64-bit ID. The start-up generator is read once; every thread's context holds a copy
// that shares each object except the script-driven ones, which it clones (their script state is
// the thread's own). A generator is read-only once Load returns and is used by its own thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"

class TerrainObject;
struct QueueThreadMemory_t;

class TerrainObjectGenerator {
public:
    using ObjectMap_t = std::map<uint64_t, SharedPointer<const TerrainObject>>;
    using Factory_t = std::function<SharedPointer<const TerrainObject>()>;

    // Out of line: holders need not know the object classes.
    TerrainObjectGenerator();
    ~TerrainObjectGenerator();
    TerrainObjectGenerator(TerrainObjectGenerator&&) noexcept;
    TerrainObjectGenerator& operator=(TerrainObjectGenerator&&) noexcept;

    /// Fills `destination`: with a `source`, a copy of it (shared objects, script objects
    /// cloned); without one, a copy of the start-up generator when it is set, else the
    /// definitions read from "data/terrainobjects.xml" with the scripts under
    /// "data/terrainobjects/". Returns `destination`.
    static TerrainObjectGenerator& Load(TerrainObjectGenerator& destination, const TerrainObjectGenerator* source);

    struct LoadOptions_t {
        /// Structures are built on this many threads (the calling one included; 0 counts as 1).
        uint32_t hardwareThreads = 1;
        /// Structure file names are resolved inside this folder (ending with '/').
        std::string structureFolder = "./";
    };
    /// Reads the definitions of `file` into the map (the first definition of an ID wins); script
    /// names are resolved inside `folder`. Builds the structures on the calling thread and extra
    /// ones, then runs the deferred actions. A missing file adds nothing; nothing is reported.
    void LoadFromFile(const std::string& file, const std::string& folder, const LoadOptions_t& options);
    /// As above with the processor count the platform reports and the working folder.
    void LoadFromFile(const std::string& file, const std::string& folder);

    /// The object of `id`, or null.
    const TerrainObject* Find(uint64_t id) const;
    /// The calling worker's copy of object `id` (each worker generates with its own copies), or
    /// null when the worker has none or no such object.
    static const TerrainObject* FindForThread(QueueThreadMemory_t& memory, uint64_t id);
    const ObjectMap_t& Objects() const { return objects_; }

    /// Reserves `id` for a structure that `factory` builds when the file is read; nothing when
    /// the ID is present (from any kind). Loading thread only, while LoadFromFile runs.
    void AddStructureTask(uint64_t id, Factory_t factory);
    /// Queues `action` to run once after the whole file is read. Loading thread only.
    void AddDeferredAction(std::function<void()> action);

    /// The generator the server loaded at start-up (null before): Load without a source copies
    /// it instead of reading the file again.
    static const TerrainObjectGenerator* StartUpGenerator();
    static void SetStartUpGenerator(const TerrainObjectGenerator* generator);

private:
    struct StructureTask_t {
        uint64_t id;
        Factory_t factory;
    };
    void RunStructureTasksAndDeferredActions(uint32_t hardwareThreads);

    ObjectMap_t objects_;
    std::vector<StructureTask_t> structureTasks_;
    std::vector<std::function<void()>> deferredActions_;
};
