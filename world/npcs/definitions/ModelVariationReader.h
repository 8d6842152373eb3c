#pragma once
// The one reader of the model variation a data file gives an NPC by slot name ("variation"
// children): the quest parser's NPC descriptions and changes and the NPC spawns of model items
// use it. Start-up thread; reads the species registry only.
#include <cstdint>
#include <utility>

#include "formulas/ModelVariationSlot.h"

namespace pugi {
class xml_node;
}

/// The (value, mask) that the "variation" children of `element` give species `speciesId`;
/// (0, 0) when no species has the id (the children are then not read).
std::pair<ModelVariationValue, ModelVariationValue> ReadModelVariation(const pugi::xml_node& element,
                                                                       uint64_t speciesId);
