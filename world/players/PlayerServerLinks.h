#pragma once
// A player's links to other game servers: where it is handed over to or came from. Held by the
// player as one record (`Player_t::links`) and guarded by the player's lock.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

/// The server-link record of a player.
struct PlayerServerLinks_t {
    static constexpr uint64_t kNone = ~uint64_t(0);

    std::map<uint64_t, std::pair<std::string, uint16_t>> otherServers; // linked game servers: id → host, port
    uint64_t linkedId = kNone;      // the player's id on the server it is linked to while handed over; all ones: none
    // The game server the player was last handed over to, remembered or not: the link to it
    // that may still hold the player (Player_t::CheckOtherServerLink). Empty host: none.
    std::pair<std::string, uint16_t> boundServer;
    uint64_t requestNumber = kNone; // a visitor: the number of its first hand-over here ("players.db" column 33)
    std::function<void()> withdrawArrival; // a visitor being admitted: removes the rows its arrival stored
    std::string clientString;       // sent with the world-entry request; passed on at a hand-over
    int32_t linkedRequestId = -1;   // a player carried for his home server: the hand-over request that
                                    // brought him, which the presence reports (501, 502) name; else -1
};

class Player_t;

/// The player's `links.linkedId` (world/players/PlayerHandOver.cpp). Under the player's lock
/// (not written as REQUIRES: the analysis cannot name the lock of a class known only by name).
uint64_t GetLinkedId(const Player_t& player);
/// Whether another game server stores the player's character: it was taken over from there, and
/// its `homeId` is its id on that server. Fixed for the player's life; takes no lock.
bool StoredElsewhere(const Player_t& player);
