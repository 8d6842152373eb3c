#pragma once
// The accounts logged in on this server: each is held by one live player object (the
// connection that logged it in, or the fresh object that keeps it at character selection after
// a logout), so that a second login of the same account is refused while the first holds it.
// A holder whose login state is Gone, or that no longer exists, holds nothing.
// Safe for concurrent use; the registry's lock is taken after a player's lock, never before.
#include <cstddef>
#include <string>

#include "core/SharedPointer.h"

class Player_t;

namespace OnlineAccounts {

/// Claims the account `name` for `player`. True when nobody else holds it live (then `player`
/// does); false when another live player holds it. Of two claims at once exactly one wins.
bool Claim(const std::string& name, const SharedPointer<Player_t>& player);

/// Whether a live player other than `player` holds the account `name` (a hint that may be stale
/// at once: only Claim decides).
bool HeldByOther(const std::string& name, const Player_t& player);

/// The claim of `from` on the account `name` passes to `to` (a player who left the world and
/// stays logged in on a fresh object). Nothing happens when `from` holds no claim.
void Pass(const std::string& name, const Player_t& from, const SharedPointer<Player_t>& to);

/// Entries kept, live or not yet pruned. Tests only.
size_t EntryCountForTesting();

}  // namespace OnlineAccounts
