#pragma once
#include "core/SharedPointer.h"

class Item;

// Code that only holds, copies and drops item definitions (stacks, loot and vendor lists)
// includes this instead of Item.h: deleting a definition when its last handle goes is compiled
// once, in Item.cpp, where the class hierarchy is complete. Item.h includes this too, so every
// translation unit that drops a definition sees the same deletion; one that sees neither fails
// to compile rather than delete an incomplete type.
template <> void detail::DeleteShared<const Item>(const Item* item) noexcept;
