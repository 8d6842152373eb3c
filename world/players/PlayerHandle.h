#pragma once
#include "core/SharedPointer.h"

class CharacterBase;
class NetworkPeer;
class Player_t;

// Code that only holds, copies, drops and converts player handles includes this instead of
// Player.h: deleting the player when its last handle goes is compiled once, in Player.cpp, where
// the class is complete. Player.h includes this too, so every translation unit that drops a
// handle sees the same deletion.
template <> void detail::DeleteShared<Player_t>(Player_t* player) noexcept;

/// The same player as the peer its packets go to; empty for an empty handle.
SharedPointer<NetworkPeer> PlayerAsPeer(const SharedPointer<Player_t>& player);
const NetworkPeer& PlayerAsPeer(const Player_t& player);
NetworkPeer& PlayerAsPeer(Player_t& player);
/// The player `peer` is; empty when `peer` is empty or another kind of peer.
SharedPointer<Player_t> PeerAsPlayer(const SharedPointer<NetworkPeer>& peer);
/// The same player as a character; empty for an empty handle.
SharedPointer<CharacterBase> PlayerAsCharacter(const SharedPointer<Player_t>& player);
const CharacterBase& PlayerAsCharacter(const Player_t& player);
CharacterBase& PlayerAsCharacter(Player_t& player);
/// A handle of `player` that shares the ownership of the handles it already has.
SharedPointer<Player_t> HandleOf(Player_t& player);
/// The player `character` is; null when it is another kind of character.
const Player_t* CharacterAsPlayer(const CharacterBase& character);
/// The player `character` is; empty when `character` is empty or another kind of character.
SharedPointer<Player_t> CharacterAsPlayer(const SharedPointer<CharacterBase>& character);
