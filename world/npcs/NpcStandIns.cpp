#include "world/npcs/NpcStandIns.h"

#include <pugixml.hpp>

bool NoSpawnVariations::ComputeSpawnVariation(uint64_t, pugi::xml_node, std::array<uint64_t, 4>&) { return false; }

std::shared_ptr<const LootList_t> NoLootLists::ParseLootList(pugi::xml_node) { return {}; }
