#pragma once
#include <cstdint>
#include <utility>

#include "core/JobManager.h"
#include "core/SharedPointer.h"

class NetworkPacket;
class NetworkPeer;
struct NetworkHeader_t;

// The packet factory of player connections and its parts (the parts also serve the relay
// packet and tests).

/// Payload (and signature) a header may declare before an account is logged in on the
/// connection; a stranger gets no more room than that.
inline constexpr uint64_t kMaxPayloadBeforeLogin = 64ull << 10;
/// Payload (and signature) a header may declare afterwards.
inline constexpr uint64_t kMaxPayloadAfterLogin = 16ull << 20;

/// Whether a received packet of `type` passes the login filter for a connection whose player
/// is in `loginState` with `accountRank` (secondListener: accepted on Port + 1;
/// serverLink: the connection may be the link of another game server).
bool PassesLoginFilter(int32_t type, int32_t loginState, int32_t accountRank, bool secondListener, bool serverLink);

/// Whether a player waits on the answer to a received packet of `type` before it can play (its
/// login, character, world entry and the chunks it asks for).
bool PlayerWaitsForAnswer(int32_t type);

/// The received class for `type` built on `sender` and `header`, with its priority; types
/// without a class give NetworkPacketUnknown with priority 2. The packets a player waits on
/// are awaited jobs (QueueJob::awaited).
std::pair<SharedPointer<NetworkPacket>, EQueuePriority> CreateReceivedPacket(int32_t type,
                                                                             const SharedPointer<NetworkPeer>& sender,
                                                                             const NetworkHeader_t& header);

/// The packet factory of player connections: a packet object for the header being received
/// on `sender`'s connection and the priority it runs under, or empty and Unset when the type
/// (or the declared payload length) is refused. Takes the sender's lock to read its login
/// state and rank; stamps the connection's receive time.
std::pair<SharedPointer<NetworkPacket>, EQueuePriority> CreatePacket(const SharedPointer<NetworkPeer>& sender);

/// Sends a type-13 error code to `recipient` on send queue `queue` (no ids, unsigned).
void SendErrorCode(const SharedPointer<NetworkPeer>& recipient, uint32_t errorCode, int queue);
