#pragma once
// The model files that model items name, checked once at start-up: an item whose model cannot be
// loaded cannot be placed, planted or spawned by a structure, and without a word in the log its
// refusals look like a fault of the placing code.
#include <string>
#include <vector>

/// One WARNING line in the start-up log for every model item of ItemManager whose model file
/// cannot be loaded, naming the item and the file; returns those lines' texts (empty: all load).
std::vector<std::string> WarnOfUnloadableItemModels();
