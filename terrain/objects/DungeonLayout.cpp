// The layout of a dungeon: its start room beside an incoming road, the rooms attached to it, and
// the access road a dungeon inside a host carves first.
#include "terrain/objects/TerrainObjectPoIs.h"

// Stand-in (subsystem 15): lays nothing out yet; waits for the dungeon layout.
bool TerrainObjectDungeon::GenerateLayout(const PoILayoutArgs_t&) const { return false; }
