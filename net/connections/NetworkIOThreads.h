#pragma once
// The network I/O threads: each serves its own set of player connections, reads their TLS
// data, turns complete messages into packets through the packet factory, queues them as jobs,
// writes the connections' send queues out and closes dead or silent connections.
//
// This library sits above the packet classes (net/packets): the receive loop creates packets
// through their factory, so it cannot live in net/ itself. net/ keeps only what senders need
// (the set's wake flag and the per-connection record), and nothing below links back to here.
// The objects behind connections are NetworkPeers made by the player layer's
// implementation of PeerHost.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/SharedPointer.h"
#include "net/PlayerNetworkData.h"

namespace Network {

inline constexpr size_t kNetworkIOThreadCount = 16;
/// Largest piece asked of TLS in one read.
inline constexpr uint64_t kMaxReadPiece = 32768;
/// A connection that has had no packet accepted for this long is closed; so is one whose
/// output has waited this long without the peer taking a byte.
inline constexpr int64_t kIdleConnectionTicks = 15010000000ll; // 1501 s
/// A second-listener connection that has not logged in is closed after this long without an
/// accepted packet.
inline constexpr int64_t kPreLoginIdleTicks = 600000000ll; // 60 s
/// What one connection may have read in one pass before the others of its set are served.
inline constexpr uint32_t kMaxMessagesPerPass = 32;
inline constexpr uint64_t kMaxBytesPerPass = 65536;
/// What a connection may send before an account is logged in on it; beyond that it is closed.
/// Enough for the login messages at their largest.
inline constexpr uint64_t kMaxMessagesBeforeLogin = 16;
inline constexpr uint64_t kMaxBytesBeforeLogin = 256ull << 10;

/// Connections counted against MaxPlayers (not second-listener, not link connections).
uint64_t GetPlayerCount();
/// Sets the count; the network start-up resets it to 0.
void SetPlayerCount(uint64_t count);
void AddToPlayerCount(int64_t delta);
/// Counts one more player when fewer than `maxPlayers` are counted, in one atomic step; false
/// (and nothing counted) when the server is full.
bool TryAddToPlayerCount(uint64_t maxPlayers);
/// Second-listener connections in the sets that have not logged in.
uint64_t GetStrangerCount();

/// Main-port connections from one address may hold a player place before their login only up
/// to a cap, so that sockets of one address that never log in cannot take every place. Takes
/// a place for `player`'s address (its record's peerAddress) when fewer than `cap` are held;
/// false otherwise. A player that holds one already keeps it (true).
bool TryTakePreLoginPlace(NetworkPeer& player, uint64_t cap);
/// Gives back the place `player` holds, if any. Its login and its close call this.
void ReleasePreLoginPlace(NetworkPeer& player);
/// Places held by connections from `address`.
uint64_t GetPreLoginPlaceCount(const std::string& address);

/// The sets of the I/O threads (empty pointers before StartIOThreads).
std::array<SharedPointer<NetworkIOThreadSet>, kNetworkIOThreadCount>& IOThreadSets();
/// Makes the 16 sets and starts one thread per set. False when the threads run already.
bool StartIOThreads();
/// Stops and joins the threads in set order, then closes every connection they served.
void StopIOThreads();
/// The set with the fewest connections (the first of equal ones); empty before start-up.
SharedPointer<NetworkIOThreadSet> GetLeastLoadedSet();

/// One pass over `set`'s connections: receive what was reported ready, send what waits and the
/// socket takes, hand over, close, and keep the poller's watch list. True when anything was
/// done or a connection has more to read. Takes the set's lock.
bool PollSet(NetworkIOThreadSet& set);
/// Waits up to `timeoutMs` (negative: without limit) until a socket of the set is ready or a
/// sender wakes the set, and marks the ready connections for the next pass.
void WaitForReadiness(NetworkIOThreadSet& set, int timeoutMs);
/// The loop of one I/O thread, until the server's or the set's stop flag.
void NetworkIOThread(const SharedPointer<NetworkIOThreadSet>& set);

/// A new peer from Host<PeerHost> (login state 0, ids all ones) on a fresh record that owns
/// `socket` and `tls` (a completed TLS server connection on it) from `peerAddress` (without the
/// port). Belongs to no set and is not counted.
SharedPointer<NetworkPeer> CreateConnection(platform::Socket_t socket, SSL* tls, bool secondListener,
                                            const std::string& peerAddress = {});
/// Makes a connection as CreateConnection and adds it to `set`; it counts as a player unless
/// `secondListener`, or `counted` (the caller counted it already through TryAddToPlayerCount).
/// Returns the peer.
SharedPointer<NetworkPeer> AddConnection(NetworkIOThreadSet& set, platform::Socket_t socket, SSL* tls,
                                         bool secondListener, bool counted = false);
/// Admits a player from the wait list: a direct connection joins `set` and counts, its idle
/// time starting now; a player without a connection of its own has its held packets queued in
/// order and counts when it was flagged waiting. With `counted` the caller counted it already.
/// Returns whether the player counts (false: a player that was not waiting, or none).
bool AdmitConnection(NetworkIOThreadSet& set, const SharedPointer<NetworkPeer>& player, bool counted = false);
/// Closes the connection of `player`, releases everything queued for it, and lowers the
/// counters of `set` (null: a connection that belonged to no set). Expects the set's lock
/// when there is a set.
void CloseConnection(NetworkIOThreadSet* set, const SharedPointer<NetworkPeer>& player);

/// Reads what TLS has for the connection into `into`, pending input first. Returns the bytes
/// read; 0 when none came, after setting the connection state on a close or failure.
size_t ReadConnection(PlayerNetworkData_t& record, std::span<uint8_t> into);
/// Writes the connection's send queues out through TLS as far as the socket takes them.
/// Returns the bytes written. Takes the connection's send lock.
uint64_t WriteConnection(NetworkPeer& player);

} // namespace Network
