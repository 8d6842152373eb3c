#pragma once
#include <cstdint>
#include <utility>

#include "core/JobManager.h"
#include "core/SharedPointer.h"

class NetworkPacket;
class NetworkPeer;
class Player_t;
struct NetworkHeader_t;

// The packet factory of player connections is NetworkPacket::Create (net/NetworkPacket.h);
// these are its parts, for the relay packet and for tests.

/// Payload (and signature) a header may declare before an account is logged in on the
/// connection; a stranger gets no more room than that.
inline constexpr uint64_t kMaxPayloadBeforeLogin = 64ull << 10;
/// Payload (and signature) a header may declare afterwards.
inline constexpr uint64_t kMaxPayloadAfterLogin = 16ull << 20;

/// Whether a received packet of `type` passes the login filter for a connection whose player
/// is in `loginState` with `accountRank` (secondListener: accepted on Port + 1;
/// serverLink: an authenticated link of another game server).
bool PassesLoginFilter(int32_t type, int32_t loginState, int32_t accountRank, bool secondListener, bool serverLink);

/// The received class for `type` built on `sender` and `header`, with its priority; types
/// without a class give NetworkPacketUnknown with priority 2.
std::pair<SharedPointer<NetworkPacket>, EQueuePriority> CreateReceivedPacket(int32_t type,
                                                                             const SharedPointer<NetworkPeer>& sender,
                                                                             const NetworkHeader_t& header);

/// The player object a received packet belongs to (empty when none).
SharedPointer<Player_t> GetPacketPlayer(const NetworkPacket& packet);

/// Sends a type-13 error code to `recipient` on send queue `queue` (no ids, unsigned).
void SendErrorCode(const SharedPointer<NetworkPeer>& recipient, uint32_t errorCode, int queue);
