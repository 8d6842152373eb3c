#include <algorithm>

#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"

namespace {

// Expects the send lock.
SharedPointer<SendQueueEntry_t> TakeNextEntry(PlayerNetworkData_t& record) REQUIRES(record.sendLock) {
    record.sendLock.AssertHeld();
    for (auto& queue : record.sendQueues) {
        if (!queue.empty()) {
            SharedPointer<SendQueueEntry_t> entry = std::move(queue.front());
            queue.pop_front();
            return entry;
        }
    }
    return {};
}

// Writes the rest of the entry's bytes; true when all are written. Expects the send lock.
bool WriteSendEntry(PlayerNetworkData_t& record, SendQueueEntry_t& entry, const SendWriter_t& write)
    REQUIRES(record.sendLock) {
    record.sendLock.AssertHeld();
    const uint64_t recipientId = entry.player->GetRecipientId();
    const WireBytes_t& bytes = entry.packet->GetBufferForRecipient(recipientId, true);
    while (entry.written < bytes.size) {
        const uint64_t piece = std::min(bytes.size - entry.written, kMaxWritePiece);
        const SendWriteResult_t result = write({bytes.data.get() + entry.written, size_t(piece)});
        if (result.state != EConnectionState::Open)
            record.connectionState = result.state;
        if (result.written == 0)
            break;
        entry.written += std::min(result.written, piece);
    }
    if (entry.written < bytes.size)
        return false;
    entry.packet->DropRecipientBuffer(recipientId);
    return true;
}

void ClearSendQueuesHeld(PlayerNetworkData_t& record) REQUIRES(record.sendLock) {
    if (SharedPointer<SendQueueEntry_t> current = std::move(record.currentSendEntry))
        current->packet->DropRecipientBuffer(current->player->GetRecipientId());
    for (auto& queue : record.sendQueues)
        while (!queue.empty())
            queue.pop_front();
    record.queuedSendBytes = 0;
    record.outputPending = false;
}

} // namespace

void NetworkPacket::Send(const SharedPointer<NetworkPacket>& packet, const SharedPointer<NetworkPeer>& recipient,
                         int queue) {
    if (!packet || !recipient || recipient->IsRemovedFromWorld())
        return;
    PlayerNetworkData_t* record = recipient->GetNetworkData();
    if (!record)
        return;
    if (record->relayed) {
        if (Network::relayedSend)
            Network::relayedSend(packet, *record);
        return;
    }
    queue = std::clamp(queue, 0, kSendQueueCount - 1);
    // Built here, once, on the sender's thread: the I/O thread then only copies bytes out.
    packet->GetSerializedBuffer(true, true);
    SharedPointer<SendQueueEntry_t> entry(new SendQueueEntry_t{packet, recipient, 0, packet->GetWireSize(true)});

    LOCK guard(record->sendLock);
    if (record->connectionState != EConnectionState::Open)
        return;
    if (entry->wireSize > kMaxQueuedSendBytes - record->queuedSendBytes) {
        // A reader that does not keep up is closed rather than buffered without bound.
        record->connectionState = EConnectionState::Failed;
    } else {
        record->queuedSendBytes += entry->wireSize;
        record->sendQueues[size_t(queue)].push_back(std::move(entry));
        record->outputPending = true;
    }
    if (SharedPointer<NetworkIOThreadSet> set = record->ioSet.Lock())
        set->Wake();
}

void NetworkPacket::SendBack(const SharedPointer<NetworkPacket>& packet, int queue) {
    if (packet)
        Send(packet, packet->player, queue);
}

bool DrainSendQueues(NetworkPeer& peer, const SendWriter_t& write) {
    PlayerNetworkData_t* record = peer.GetNetworkData();
    if (!record)
        return false;
    LOCK guard(record->sendLock);
    SharedPointer<SendQueueEntry_t> entry = std::move(record->currentSendEntry);
    if (!entry)
        entry = TakeNextEntry(*record);
    if (!entry) {
        record->outputPending = false;
        return false;
    }
    while (entry) {
        if (!WriteSendEntry(*record, *entry, write)) {
            // Started entries finish before any other starts: messages never interleave.
            record->currentSendEntry = std::move(entry);
            return record->connectionState == EConnectionState::Open;
        }
        record->queuedSendBytes -= std::min(record->queuedSendBytes, entry->wireSize);
        entry = TakeNextEntry(*record);
    }
    record->outputPending = false;
    return true;
}

void ClearSendQueues(NetworkPeer& peer) {
    PlayerNetworkData_t* record = peer.GetNetworkData();
    if (!record)
        return;
    LOCK guard(record->sendLock);
    ClearSendQueuesHeld(*record);
}

void CloseSendQueues(NetworkPeer& peer) {
    PlayerNetworkData_t* record = peer.GetNetworkData();
    if (!record)
        return;
    LOCK guard(record->sendLock);
    // Under the lock every send checks the state in: none can queue after this.
    EConnectionState open = EConnectionState::Open;
    record->connectionState.compare_exchange_strong(open, EConnectionState::Closed);
    ClearSendQueuesHeld(*record);
}
