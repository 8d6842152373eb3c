#pragma once
// The network I/O threads: each serves its own set of player connections, reads their TLS
// data, turns complete messages into packets through the packet factory, queues them as jobs,
// writes the connections' send queues out and closes dead or silent connections.
//
// This library sits above the packet classes (net/packets): the receive loop creates packets
// through their factory, so it cannot live in net/ itself. net/ keeps only what senders need
// (the set's wake flag and the per-connection record), and nothing below links back to here.
// The objects behind connections are NetworkPeers made by the factory the player layer
// installs (NetworkPeerFactory).
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "net/PlayerNetworkData.h"

namespace platform {
struct PollEntry_t;
}

namespace Network {

inline constexpr size_t kNetworkIOThreadCount = 16;
/// Largest piece asked of TLS in one read.
inline constexpr uint64_t kMaxReadPiece = 32768;
/// A connection that has had no packet accepted for this long is closed.
inline constexpr int64_t kIdleConnectionTicks = 15010000000ll; // 1501 s

/// Connections counted against MaxPlayers (not second-listener, not link connections).
uint64_t GetPlayerCount();
/// Sets the count; the network start-up resets it to 0.
void SetPlayerCount(uint64_t count);
void AddToPlayerCount(int64_t delta);

/// The sets of the I/O threads (empty pointers before StartIOThreads).
std::array<SharedPointer<NetworkIOThreadSet>, kNetworkIOThreadCount>& IOThreadSets();
/// Makes the 16 sets and starts one thread per set. False when the threads run already.
bool StartIOThreads();
/// Stops and joins the threads in set order, then closes every connection they served.
void StopIOThreads();
/// The set with the fewest connections (the first of equal ones); empty before start-up.
SharedPointer<NetworkIOThreadSet> GetLeastLoadedSet();

/// One pass over `set`'s connections: receive, send, hand over, close. Fills `pollList` with
/// the sockets to wait on. True when anything was done. Takes the set's lock.
bool PollSet(NetworkIOThreadSet& set, std::vector<platform::PollEntry_t>& pollList);
/// The loop of one I/O thread, until the server's or the set's stop flag.
void NetworkIOThread(const SharedPointer<NetworkIOThreadSet>& set);

/// A new peer from NetworkPeerFactory (login state 0, ids all ones) on a fresh record that owns
/// `socket` and `tls` (a completed TLS server connection on it). Belongs to no set and is not
/// counted. Empty, with the connection closed, while no factory is installed.
SharedPointer<NetworkPeer> CreateConnection(platform::Socket_t socket, SSL* tls, bool secondListener);
/// Makes a connection as CreateConnection and adds it to `set`; it counts as a player unless
/// `secondListener`. Returns the peer (empty as for CreateConnection).
SharedPointer<NetworkPeer> AddConnection(NetworkIOThreadSet& set, platform::Socket_t socket, SSL* tls,
                                         bool secondListener);
/// Admits a player from the wait list: a direct connection joins `set` and counts; a player
/// without a connection of its own has its held packets queued in order and counts.
void AdmitConnection(NetworkIOThreadSet& set, const SharedPointer<NetworkPeer>& player);
/// Closes the connection of `player`, releases everything queued for it, and lowers the
/// counters of `set` (null: a connection that belonged to no set). Expects the set's lock
/// when there is a set.
void CloseConnection(NetworkIOThreadSet* set, const SharedPointer<NetworkPeer>& player);

/// Reads what TLS has for the connection into `into`, pending input first. Returns the bytes
/// read; 0 when none came, after setting the connection state on a close or failure.
size_t ReadConnection(PlayerNetworkData_t& record, std::span<uint8_t> into);
/// Writes the connection's send queues out through TLS; true when something was written or
/// still waits. Takes the connection's send lock.
bool WriteConnection(NetworkPeer& player);

} // namespace Network
