/*
 * Reads terrain-object definitions from XML into a map by ID and gives each thread a generator to
 * look them up in. LoadFromFile picks a reader by the element's Type and stores the object it
 * returns; tasks and actions queued meanwhile run after the last element, and finished structures
 * then replace their reserved entries. Load avoids that work when it can, copying a given
 * generator or the start-up one. The map has no lock, so it must not change while another thread
 * searches it.
 */
#include "terrain/objects/TerrainObjectGenerator.h"

#include <atomic>
#include <thread>

#include <pugixml.hpp>

#include "core/GameDataPath.h"
#include "core/JobManager.h"
#include "core/Host.h"
#include "core/Log.h"
#include "items/ItemHandle.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectReaders.h"
#include "terrain/objects/TerrainObjectValues.h"

namespace {

// Does not own the generator: whoever sets it must keep it alive and unchanged for as long as
// threads may copy from it.
std::atomic<const TerrainObjectGenerator*> g_startUpGenerator{nullptr};

} // namespace

TerrainObjectGenerator::TerrainObjectGenerator() = default;
TerrainObjectGenerator::~TerrainObjectGenerator() = default;
TerrainObjectGenerator::TerrainObjectGenerator(TerrainObjectGenerator&&) noexcept = default;
TerrainObjectGenerator& TerrainObjectGenerator::operator=(TerrainObjectGenerator&&) noexcept = default;

TerrainObjectGenerator& TerrainObjectGenerator::Load(TerrainObjectGenerator& destination,
                                                     const TerrainObjectGenerator* source) {
    // A file read again may have changed since start-up: every thread copies the start-up
    // objects once there are some, so that all generate with the same objects.
    if (source == nullptr) source = StartUpGenerator();
    // Reached only when no source was given and no start-up generator is set, as when the start-up
    // generator itself is loaded.
    if (source == nullptr) {
        destination.LoadFromFile("data/terrainobjects.xml", "data/terrainobjects/");
        return destination;
    }
    for (const auto& [id, object] : source->objects_) {
        // A null clone means the object can be shared, and the copy then points to the same one.
        TerrainObject* clone = object ? object->Clone() : nullptr;
        // emplace keeps an entry the destination already has, so only an empty destination becomes
        // an exact copy.
        destination.objects_.emplace(id, clone != nullptr ? SharedPointer<const TerrainObject>(clone) : object);
    }
    return destination;
}

void TerrainObjectGenerator::LoadFromFile(const std::string& file, const std::string& folder) {
    // The platform may report 0 processors; the calling thread then builds everything alone, as
    // with 1.
    LoadFromFile(file, folder, LoadOptions_t{std::thread::hardware_concurrency()});
}

void TerrainObjectGenerator::LoadFromFile(const std::string& file, const std::string& folder,
                                          const LoadOptions_t& options) {
    pugi::xml_document document;
    // Only a missing file ends the load here. After a parse error pugixml keeps what it had read,
    // and those elements are still loaded.
    if (document.load_file(file.c_str()).status == pugi::status_file_not_found) return;
    const pugi::xml_node root = document.first_child();
    if (!root) return;
    TerrainObjectDefinitionHost& lookups = Host<TerrainObjectDefinitionHost>::Get();
    TerrainObjectReadContext_t context{*this, folder, options.structureFolder, [&lookups](uint64_t id) { return lookups.GetItem(id); },
                                       [&lookups](uint64_t id) { return lookups.FindSpawnableSpecies(id).has_value(); }};
    for (pugi::xml_node element : root.children()) {
        // An element whose ID reads as 0 still goes through its reader, but the returned object is
        // not stored.
        const uint64_t id = ObjectValues::U64(ObjectValues::Last(element, "ID"), 0);
        for (pugi::xml_attribute type : element.attributes()) {
            if (std::string_view(type.name()) != "Type") continue;
            const TerrainObjectReader_t reader = FindTerrainObjectReader(type.value());
            // Unknown types are skipped without a message.
            if (reader == nullptr) continue;
            SharedPointer<const TerrainObject> object = reader(element, id, context);
            // The first definition of an ID wins, whatever its kind.
            if (object && id != 0) objects_.emplace(id, std::move(object));
        }
    }
    // Must stay inside this function: `context` and the look-ups it refers to are still alive
    // here, so queued work may use them.
    RunStructureTasksAndDeferredActions(options.hardwareThreads);
}

void TerrainObjectGenerator::RunStructureTasksAndDeferredActions(uint32_t hardwareThreads) {
    // Hands out the task indices. fetch_add gives each index to one thread only, so no task is
    // built twice and quick threads simply take more.
    std::atomic<uint64_t> next{0};
    // Has its full size before any thread starts, so the slots never move while they are written.
    std::vector<SharedPointer<const TerrainObject>> built(structureTasks_.size());
    // Each task fills only its own slot; the map itself is not touched until every thread is joined.
    const auto worker = [this, &next, &built] {
        for (uint64_t i = next.fetch_add(1); i < structureTasks_.size(); i = next.fetch_add(1)) {
            // An exception leaving a thread's function would end the whole process, so a failed
            // build becomes an empty slot.
            try {
                built[i] = structureTasks_[i].factory();
            } catch (...) {
                built[i] = nullptr; // erased with an ERROR after the join
            }
        }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread builds too: 4 hardware threads start 3 more.
    // Without tasks none is started.
    for (uint32_t t = 1; t < hardwareThreads && !structureTasks_.empty(); ++t) threads.emplace_back(worker);
    // These run while the other threads may already be building, so an action must not change data
    // a factory reads, nor queue further tasks or actions, which could move the vectors in use.
    // Structures are still null in the map at this point.
    for (const auto& action : deferredActions_) action();
    worker();
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < structureTasks_.size(); ++i) {
        const uint64_t id = structureTasks_[i].id;
        if (built[i]) {
            // Replaces the null entry that AddStructureTask reserved.
            objects_[id] = std::move(built[i]);
        } else {
            // Removes the reservation, so no null entry for the failed structure stays in the map.
            objects_.erase(id);
            Log(LOGFILE_STARTUP, LOG_ERROR, "Terrain object ID=", id, ": The structure could not be built.");
        }
    }
    // Emptied so that a later LoadFromFile on this generator does not run the same work again.
    structureTasks_.clear();
    deferredActions_.clear();
}

const TerrainObject* TerrainObjectGenerator::FindForThread(QueueThreadMemory_t& memory, uint64_t id) {
    const TerrainObjectGenerator* objects = memory.terrainObjects.get();
    return objects ? objects->Find(id) : nullptr;
}

// Also null for a structure that is reserved but not built yet. The object belongs to the map, so
// the pointer must not outlive the generator.
const TerrainObject* TerrainObjectGenerator::Find(uint64_t id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.get();
}

void TerrainObjectGenerator::AddStructureTask(uint64_t id, Factory_t factory) {
    // The null entry claims the ID at once, so later definitions of it lose although the structure
    // is not built yet. If the ID is taken, the factory is dropped.
    if (!objects_.emplace(id, nullptr).second) return;
    structureTasks_.push_back({id, std::move(factory)});
}

void TerrainObjectGenerator::AddDeferredAction(std::function<void()> action) {
    deferredActions_.push_back(std::move(action));
}

const TerrainObjectGenerator* TerrainObjectGenerator::StartUpGenerator() {
    return g_startUpGenerator.load(std::memory_order_acquire);
}

void TerrainObjectGenerator::SetStartUpGenerator(const TerrainObjectGenerator* generator) {
    // Release pairs with the acquire in StartUpGenerator: a thread that sees the pointer also sees
    // everything written to the generator before this call, so loading must be finished by then.
    g_startUpGenerator.store(generator, std::memory_order_release);
}

// Names are compared exactly, including case, so "tree" and "treeV2" lead to different readers.
// Null means an unknown type.
TerrainObjectReader_t FindTerrainObjectReader(std::string_view type) {
    struct Kind_t {
        std::string_view type;
        TerrainObjectReader_t reader;
    };
    static const Kind_t kKinds[] = {
        {"lua", ReadLuaTerrainObject},
        {"tree", ReadTreeV1TerrainObject},
        {"treeV2", ReadTreeV2TerrainObject},
        {"mushroom", ReadMushroomV1TerrainObject},
        {"mushroomV2", ReadMushroomV2TerrainObject},
        {"road", ReadRoadTerrainObject},
        {"field", ReadFieldTerrainObject},
        {"cave", ReadCaveTerrainObject},
        {"connection", ReadConnectionTerrainObject},
        {"structure", ReadStructureTerrainObject},
        {"combined", ReadCombinedTerrainObject},
        {"village", ReadVillageTerrainObject},
        {"floatingIsland", ReadFloatingIslandTerrainObject},
        {"dungeon", ReadDungeonTerrainObject},
        {"undergroundLandscape", ReadUndergroundLandscapeTerrainObject},
    };
    for (const Kind_t& kind : kKinds)
        if (kind.type == type) return kind.reader;
    return nullptr;
}

std::string ResolveTerrainObjectFile(const std::string& folder, std::string_view name) {
    // Stricter than the resolver, which refuses only ".." as a whole component.
    if (name.find("..") != std::string_view::npos) return {};
    return ResolveGameDataFile(folder, name);
}

// Parameters are collected in file order, while a repeated "filename" replaces the earlier one.
SharedPointer<const TerrainObject> ReadLuaTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                        TerrainObjectReadContext_t& context) {
    std::string fileName;
    std::vector<double> parameters;
    uint32_t averageSize = 0;
    bool centered = false;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "filename") {
            fileName = ObjectValues::Text(child);
        } else if (name == "parameter") {
            parameters.push_back(ObjectValues::ToDouble(ObjectValues::Text(child)));
        } else if (name == "generationData") {
            // The current value is the fallback, so a later "generationData" without this
            // attribute keeps what an earlier one set.
            averageSize = ObjectValues::U32(ObjectValues::Last(child, "AverageSize"), averageSize);
            centered = ObjectValues::Bool(ObjectValues::Last(child, "Centered"), centered);
        }
    }
    std::string path = ResolveTerrainObjectFile(context.folder, fileName);
    // Without a resolved script there is no object, and the ID stays free for a later definition.
    if (path.empty()) return nullptr;
    return SharedPointer<const TerrainObject>(
        new TerrainObjectLua(id, std::move(path), std::move(parameters), averageSize, centered));
}
