/*
 * Searches the box of cells around a position for block models and strikes the tools they supply
 * off a list of missing ones; the answer is whether that list ends up empty.
 */
#include "terrain/CraftingTools.h"

#include <cmath>
#include <string_view>

#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainModel.h"

namespace {
constexpr int64_t kToolReach = 4; // cells
constexpr std::string_view kItemNamePrefix = "ITEM_";
} // namespace

bool AreCraftingToolsNear(Terrain& terrain, const std::set<std::string>& tools, const VECTOR3<double>& position,
                          const PhaseSet_t& phases, uint64_t instanceId) {
    if (tools.empty())
        return true;
    // Two cells make one world unit, and floor keeps negative positions in the right cell. x =
    // 10.3 gives cell 20, so the box runs from 16 up to, but not including, 25.
    const TerrainRecords::Cell_t centre{int64_t(std::floor(position.x * 2.0)), int64_t(std::floor(position.y * 2.0)),
                                       int64_t(std::floor(position.z * 2.0))};
    const TerrainRecords::Cell_t min{centre.x - kToolReach, centre.y - kToolReach, centre.z - kToolReach};
    const TerrainRecords::Cell_t max{centre.x + kToolReach + 1, centre.y + kToolReach + 1, centre.z + kToolReach + 1};
    // The transparent comparator lets a string_view be looked up without building a string.
    std::set<std::string, std::less<>> missing(tools.begin(), tools.end());
    terrain.ForEachBlockInBox(min, max, true, phases, instanceId,
                              [&](Terrain::EGetBlockResult, const TerrainRecords::Cell_t&, const TerrainRecords::BlockDataType*,
                                  const TerrainRecords::ModelInfo_t* model) {
                                  // The callback cannot stop the walk, so once all tools are found
                                  // the remaining blocks are just passed over.
                                  if (!model || !model->desc.item || missing.empty())
                                      return;
                                  std::string_view name = model->desc.item->name;
                                  if (name.starts_with(kItemNamePrefix))
                                      name.remove_prefix(kItemNamePrefix.size());
                                  if (auto found = missing.find(name); found != missing.end())
                                      missing.erase(found);
                              });
    return missing.empty();
}
