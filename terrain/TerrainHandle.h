#pragma once
#include "core/SharedPointer.h"

class Terrain;

// Code that only holds, copies and drops terrain handles includes this instead of Terrain.h:
// deleting the terrain when its last handle goes is compiled once, in Terrain.cpp, where the
// class is complete. Terrain.h includes this too, so every translation unit that drops a handle
// sees the same deletion.
template <> void detail::DeleteShared<Terrain>(Terrain* terrain) noexcept;
