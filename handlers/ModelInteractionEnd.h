#pragma once
// The end of a player's use of placed models, as the client asks for it: the spot-limited
// interaction it holds, the item storage whose contents it sees, the ship status display it uses.
#include "core/SharedPointer.h"

class Player_t;

/// Frees the spot the player holds at its interaction block (the model's viewers are told) and,
/// when it held one, clears the player's interaction and runs the model's end script with the
/// player. False, with nothing changed, when the player has no terrain or holds no spot there.
/// Takes the player's lock and calls the script without it; the caller holds no lock.
bool EndModelInteraction(const SharedPointer<Player_t>& player);

/// The player stops seeing the storage it has open: it leaves that model's viewers and has no
/// storage open. Nothing without a terrain. Takes the player's lock.
void CloseModelStorage(const SharedPointer<Player_t>& player);

/// The player no longer uses a ship status display. Takes the player's lock.
void LeaveStatusDisplay(const SharedPointer<Player_t>& player);
