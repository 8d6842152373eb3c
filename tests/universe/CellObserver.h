#pragma once
// A player in space for the tests and benchmarks of the sectors' cells: a peer with a connection record whose
// send queues keep what it is sent.
#include <vector>

#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/PlayerNetworkData.h"

/// The types of the packets queued for `record` on `queue`, in order.
inline std::vector<int32_t> QueuedPacketTypes(PlayerNetworkData_t& record, int queue) {
    std::vector<int32_t> types;
    LOCK hold(record.sendLock);
    for (const auto& entry : record.sendQueues[size_t(queue)])
        types.push_back(entry->packet->header.type);
    return types;
}

/// Drops what was queued for `record` (and with it the packets' hold on their recipient).
inline void ClearQueuedPackets(PlayerNetworkData_t& record) {
    LOCK hold(record.sendLock);
    for (auto& queue : record.sendQueues)
        queue.clear();
    record.queuedSendBytes = 0;
}

/// Keeps what is sent to it; the owner clears the queues when done (a queued packet holds its
/// recipient).
class CellObserver final : public NetworkPeer {
public:
    CellObserver() : record(new PlayerNetworkData_t) { loginState = ELoginState::InWorld; }
    PlayerNetworkData_t* GetNetworkData() const override { return record.get(); }
    bool IsRemovedFromWorld() const override { return false; }
    bool IsLinkConnection() const override { return false; }
    uint64_t GetRecipientId() const override { return NetworkHeader_t::kNoPlayerId; }
    uint64_t GetPlayerId() const override { return NetworkHeader_t::kNoPlayerId; }
    void AddPlayerJob(const SharedPointer<QueueJob>&) override {}
    void DropPlayerJobs() override {}
    SharedMutex& GetMutex() const override { return lock; }
    void Disconnect(LOCK&) override {}

    /// The types of the packets queued on `queue`, in order.
    std::vector<int32_t> Received(int queue) const { return QueuedPacketTypes(*record, queue); }

    /// Drops what was queued (and with it the packets' hold on this peer).
    void ClearReceived() { ClearQueuedPackets(*record); }

    mutable SharedMutex lock;
    SharedPointer<PlayerNetworkData_t> record;
};

