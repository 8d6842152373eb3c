/*
 * Finds a cell's placement verdicts, adds new ones, and sets a cell's records aside before a
 * caller gets a pointer to change them. Plain reading adds nothing, while both writing functions
 * first grow the cache to one map per cell, so a grid may start with cells but no cache.
 */
#include "game/quests/generation/QuestAreaGrid.h"

const QuestPlacementCacheEntry_t& GetCellRegistryEntry(const QuestAreaGrid_t& grid, QuestCellKey_t cell,
                                                       const QuestPlacementCacheKey_t& key) {
    static const QuestPlacementCacheEntry_t kEmpty;
    const int64_t i = grid.IndexOf(cell.first, cell.second);
    if (i < 0 || size_t(i) >= grid.cache.size())
        return kEmpty;
    const QuestCellCache_t& map = grid.cache[size_t(i)];
    const auto it = map.find(key);
    return it == map.end() ? kEmpty : it->second;
}

QuestPlacementCacheEntry_t* GetOrAddCellRegistryEntry(QuestAreaGrid_t& grid, QuestCellKey_t cell,
                                                      const QuestPlacementCacheKey_t& key) {
    const int64_t i = grid.IndexOf(cell.first, cell.second);
    if (i < 0)
        return nullptr;
    if (grid.cache.size() < grid.cells.size())
        grid.cache.resize(grid.cells.size());
    QuestCellCache_t& map = grid.cache[size_t(i)];
    // try_emplace keeps an existing copy, and it runs before map[key] can add an entry, so the
    // first copy never contains the key added here.
    grid.touchedCache.try_emplace(cell, map);
    return &map[key];
}

QuestAreaCell_t* RegisterTouchedCell(QuestAreaGrid_t& grid, QuestCellKey_t cell) {
    const int64_t i = grid.IndexOf(cell.first, cell.second);
    if (i < 0)
        return nullptr;
    if (grid.cache.size() < grid.cells.size())
        grid.cache.resize(grid.cells.size());
    grid.touchedCells.try_emplace(cell, grid.cells[size_t(i)]);
    grid.touchedCache.try_emplace(cell, grid.cache[size_t(i)]);
    return &grid.cells[size_t(i)];
}
