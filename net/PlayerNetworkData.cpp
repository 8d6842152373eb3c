#include "net/PlayerNetworkData.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/NetworkPacket.h"

namespace Network {

namespace {
std::atomic<TIME (*)()> g_clock{nullptr};
}

TIME ClockNow() {
    TIME (*now)() = g_clock.load(std::memory_order_relaxed);
    return now ? now() : TIME::Now();
}

void SetClockForTesting(TIME (*now)()) { g_clock.store(now); }

} // namespace Network

PlayerNetworkData_t::PlayerNetworkData_t() = default;
PlayerNetworkData_t::~PlayerNetworkData_t() { CloseTransport(); }

void PlayerNetworkData_t::CloseTransport() {
    if (tls) {
        SSL_free(tls);
        tls = nullptr;
        ERR_clear_error();
    }
    socket.Close();
}

int32_t PlayerNetworkData_t::GetNextPacketId() {
    uint32_t id = nextPacketId.fetch_add(1);
    while (id == 0xFFFFFFFFu) // -1 means "no packet id" on the wire
        id = nextPacketId.fetch_add(1);
    return int32_t(id);
}
