#pragma once
// The readers of the kinds of "data/terrainobjects.xml", one per "Type"; shared by the loader and
// the kinds' reader files of this folder only. Each reads one definition element on the loading
// thread and builds its object, or nothing when the definition is refused.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/SharedPointer.h"
#include "terrain/objects/CombinedDefinition.h"

namespace pugi {
class xml_node;
}
class Item;
class TerrainObject;
class TerrainObjectGenerator;

/// What every reader may use besides its element.
struct TerrainObjectReadContext_t {
    TerrainObjectGenerator& generator; ///< for structure tasks and deferred actions
    std::string folder;                ///< prefix of script names, ending with '/'
    std::string structureFolder;       ///< where structure file names are resolved, ending with '/'
    std::function<SharedPointer<const Item>(uint64_t)> item;
    SpeciesSpawnableCheck speciesSpawnable;
};

using TerrainObjectReader_t = SharedPointer<const TerrainObject> (*)(const pugi::xml_node& element, uint64_t id,
                                                                      TerrainObjectReadContext_t& context);

/// The reader of a "Type" value (exact, case-sensitive); null for an unknown kind.
TerrainObjectReader_t FindTerrainObjectReader(std::string_view type);

/// A script or structure file name resolved inside `folder`: empty when it holds ".." anywhere
/// or fails the data-file resolver (empty, absolute, leading out of the folder, ...).
std::string ResolveTerrainObjectFile(const std::string& folder, std::string_view name);

SharedPointer<const TerrainObject> ReadLuaTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                        TerrainObjectReadContext_t& context);

// Trees and mushrooms (TreeDefinitions.cpp).
SharedPointer<const TerrainObject> ReadTreeV1TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                           TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadTreeV2TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                           TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadMushroomV1TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                               TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadMushroomV2TerrainObject(const pugi::xml_node& element, uint64_t id,
                                                               TerrainObjectReadContext_t& context);

/// The block value of a solid block item; 0 for anything else (missing, not a block, another kind).
uint32_t SolidBlockValueOf(const SharedPointer<const Item>& item);

// Roads, fields, caves and connection pieces (SmallObjectDefinitions.cpp).
SharedPointer<const TerrainObject> ReadRoadTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                         TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadFieldTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                          TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadCaveTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                         TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadConnectionTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                               TerrainObjectReadContext_t& context);

// Prefab structures (StructureDefinitions.cpp): queues a structure task and returns nothing.
SharedPointer<const TerrainObject> ReadStructureTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                              TerrainObjectReadContext_t& context);

// Combined objects and points of interest (PoIDefinitions.cpp).
SharedPointer<const TerrainObject> ReadCombinedTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                             TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadVillageTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                            TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadFloatingIslandTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                                   TerrainObjectReadContext_t& context);
SharedPointer<const TerrainObject> ReadDungeonTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                            TerrainObjectReadContext_t& context);

// Underground landscapes (UndergroundLandscapeDefinitions.cpp).
SharedPointer<const TerrainObject> ReadUndergroundLandscapeTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                                         TerrainObjectReadContext_t& context);
