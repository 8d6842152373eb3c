#pragma once
// The client's move request (type 32), the inventory's general request: a move, split, merge,
// equip, purchase, sale or buyback between slots; a profession ability used on an item slot; and,
// for the creative and admin game modes, a stack created or a slot's content replaced.

/// Installs the handler of the move request.
void RegisterItemRequestHandlers();
