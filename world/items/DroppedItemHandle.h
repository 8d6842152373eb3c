#pragma once
#include "core/SharedPointer.h"

class DroppedItem_t;

// Code that only holds, compares and drops piles (the sectors' cells) includes this instead of
// DroppedItem.h: deleting a pile when its last handle goes is compiled once, in DroppedItem.cpp,
// where the class is complete. DroppedItem.h includes this too.
template <> void detail::DeleteShared<DroppedItem_t>(DroppedItem_t* pile) noexcept;
