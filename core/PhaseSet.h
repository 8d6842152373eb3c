#pragma once
#include <cstdint>
#include <set>

/// The phase ids a character holds, in ascending order: they select which phase copy of a chunk
/// it sees and which NPCs and effects it is shown. The one type of a phase set, for characters
/// and the terrain alike.
using PhaseSet_t = std::set<uint64_t>;
