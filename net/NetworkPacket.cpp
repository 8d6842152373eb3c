#include "net/NetworkPacket.h"

#include <algorithm>
#include <cstring>

#include "core/Mutex.h"
#include "net/NetworkPeer.h"

namespace {

// The first room made for a received payload; it doubles as bytes arrive.
constexpr uint64_t kFirstReceiveRoom = 4096;

std::unique_ptr<WireBytes_t> NewBytes(uint64_t size) {
    auto bytes = std::make_unique<WireBytes_t>();
    bytes->size = size;
    bytes->data = std::make_unique<uint8_t[]>(size_t(size)); // zeroed: unused element slots stay 0
    return bytes;
}

// Publishes `fresh` unless another thread published first; returns the array that holds.
const WireBytes_t& Publish(std::atomic<WireBytes_t*>& slot, std::unique_ptr<WireBytes_t> fresh) {
    WireBytes_t* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
        return *fresh.release();
    return *expected; // the loser's array is freed here
}

} // namespace

NetworkPacket::NetworkPacket(SharedPointer<NetworkPeer> player_, const NetworkHeader_t& header_)
    : header(header_), player(std::move(player_)) {}

NetworkPacket::~NetworkPacket() {
    delete signedBytes_.load();
    delete plainBytes_.load();
    delete receivedBytes_.load();
}

uint64_t NetworkPacket::GetPayloadLength() {
    const uint64_t length = header.GetPayloadLength();
    if (length != NetworkHeader_t::kUnknownLength)
        return length;
    return header.SetPayloadLengthOnce(GetPayloadSize());
}

uint64_t NetworkPacket::GetWireSize(bool signedBytes) {
    const uint64_t length = GetPayloadLength();
    return header.GetSize(compact) + ((signedBytes && header.isSigned) ? header.signatureLength : 0) + length;
}

const WireBytes_t& NetworkPacket::GetSerializedBuffer(bool forSending, bool signedBytes, bool reuseReceived) {
    const bool wantSigned = forSending && signedBytes && header.isSigned;
    if (wantSigned)
        GetSerializedBuffer(true, false, reuseReceived);
    std::atomic<WireBytes_t*>& slot = !forSending ? receivedBytes_ : (wantSigned ? signedBytes_ : plainBytes_);
    if (const WireBytes_t* ready = slot.load(std::memory_order_acquire))
        return *ready;

    if (!forSending) {
        const size_t headerSize = NetworkHeader_t::GetSize(header.wire.data(), true);
        auto fresh = NewBytes(headerSize + header.GetPayloadLength() + header.signatureLength);
        std::memcpy(fresh->data.get(), header.wire.data(), headerSize);
        receivedHeaderSize = headerSize;
        return Publish(slot, std::move(fresh));
    }

    // Writing the header touches the header's wire bytes and, for a signed packet, its
    // signature, so the builders of one packet take turns; readers of a published array do not.
    LOCK guard(buildLock_);
    if (const WireBytes_t* ready = slot.load(std::memory_order_acquire))
        return *ready;
    const uint64_t length = GetPayloadLength();
    const uint8_t* plainPayload = nullptr;
    if (wantSigned) {
        const WireBytes_t& plain = *plainBytes_.load(std::memory_order_acquire);
        plainPayload = plain.data.get() + NetworkHeader_t::GetSize(plain.data.get(), compact);
    }
    const size_t headerSize = header.Serialize(compact, plainPayload);
    auto fresh = NewBytes(GetWireSize(wantSigned));
    uint8_t* at = fresh->data.get();
    std::memcpy(at, header.wire.data(), headerSize);
    if (wantSigned) {
        std::memcpy(at + headerSize, plainPayload, size_t(length));
        std::memcpy(at + headerSize + length, header.signature.data(),
                    std::min<size_t>(header.signature.size(), header.signatureLength));
    } else if (const WireBytes_t* received = reuseReceived ? receivedBytes_.load(std::memory_order_acquire) : nullptr) {
        const size_t receivedHeader = NetworkHeader_t::GetSize(received->data.get(), true);
        std::memcpy(at + headerSize, received->data.get() + receivedHeader,
                    size_t(std::min<uint64_t>(length, received->size - receivedHeader)));
    } else {
        Serialize(Network::Buffer_t(at + headerSize, length));
    }
    return Publish(slot, std::move(fresh));
}

// One lock for every packet's recipient copies: they are short-lived (one send each).
constinit MUTEX NetworkPacket::recipientCopiesLock_;

const WireBytes_t& NetworkPacket::GetBufferForRecipient(uint64_t playerId, bool signedBytes) {
    const WireBytes_t& shared = GetSerializedBuffer(true, signedBytes);
    if (!header.hasPlayerId || header.playerId == playerId)
        return shared;
    LOCK guard(recipientCopiesLock_);
    std::unique_ptr<WireBytes_t>& copy = recipientCopies_[playerId];
    if (!copy) {
        copy = NewBytes(shared.size);
        std::memcpy(copy->data.get(), shared.data.get(), size_t(shared.size));
        // Same flags, so the same header size: payload and signature stay where they are.
        NetworkHeader_t own(header);
        own.playerId = playerId;
        const size_t headerSize = own.Serialize(compact, nullptr);
        std::memcpy(copy->data.get(), own.wire.data(), headerSize);
    }
    return *copy;
}

void NetworkPacket::DropRecipientBuffer(uint64_t playerId) {
    if (!header.hasPlayerId || header.playerId == playerId)
        return;
    LOCK guard(recipientCopiesLock_);
    recipientCopies_.erase(playerId);
}

size_t NetworkPacket::GetRecipientCopyCount() const {
    LOCK guard(recipientCopiesLock_);
    return recipientCopies_.size();
}

std::span<const uint8_t> NetworkPacket::GetPayload() {
    const WireBytes_t& received = GetSerializedBuffer(false, false);
    const size_t headerSize = NetworkHeader_t::GetSize(received.data.get(), true);
    const uint64_t length = std::min<uint64_t>(header.GetPayloadLength(), received.size - headerSize);
    return {received.data.get() + headerSize, size_t(length)};
}

bool NetworkPacket::FillReceived(uint64_t offset, std::span<const uint8_t> bytes) {
    const WireBytes_t& received = GetSerializedBuffer(false, false);
    const size_t headerSize = NetworkHeader_t::GetSize(received.data.get(), true);
    const uint64_t room = received.size - headerSize;
    if (offset > room || bytes.size() > room - offset)
        return false;
    if (!bytes.empty())
        std::memcpy(received.data.get() + headerSize + offset, bytes.data(), bytes.size());
    return true;
}

std::span<uint8_t> NetworkPacket::GetReceiveArea(uint64_t end) {
    const size_t headerSize = NetworkHeader_t::GetSize(header.wire.data(), true);
    const uint64_t full = header.GetPayloadLength() + header.signatureLength;
    end = std::min(end, full);
    WireBytes_t* received = receivedBytes_.load(std::memory_order_acquire);
    const uint64_t made = received ? received->size - headerSize : 0;
    if (!received || made < end) {
        const uint64_t room = std::min(full, std::max({end, 2 * made, kFirstReceiveRoom}));
        std::unique_ptr<WireBytes_t> fresh = NewBytes(headerSize + room);
        if (received) {
            std::memcpy(fresh->data.get(), received->data.get(), size_t(received->size));
        } else {
            std::memcpy(fresh->data.get(), header.wire.data(), headerSize);
            receivedHeaderSize = headerSize;
        }
        received = fresh.release();
        delete receivedBytes_.exchange(received, std::memory_order_acq_rel);
    }
    return {received->data.get() + headerSize, size_t(received->size - headerSize)};
}

uint64_t NetworkPacket::GetReceivedBytesMade() const {
    const WireBytes_t* received = receivedBytes_.load(std::memory_order_acquire);
    return received ? received->size : 0;
}

SharedPointer<NetworkPeer> NetworkPacket::GetPlayer() const {
    PlayerNetworkData_t* record = player ? player->GetNetworkData() : nullptr;
    if (!record || !player->IsLinkConnection())
        return player;
    SHAREDLOCK guard(record->lock);
    auto found = record->linkPlayers.find(header.playerId);
    return found == record->linkPlayers.end() ? SharedPointer<NetworkPeer>() : found->second;
}

void NetworkPacket::PrepareForward(PlayerNetworkData_t& target) {
    if (!receivedBytes_.load(std::memory_order_acquire))
        return;
    header.packetId = target.GetNextPacketId();
    header.hasPlayerId = false;
    header.playerId = NetworkHeader_t::kNoPlayerId;
    GetSerializedBuffer(true, true, true);
}

// --- single and multi packets -----------------------------------------------------------------

NetworkSinglePacket::NetworkSinglePacket(SharedPointer<NetworkPeer> player_, const NetworkHeader_t& header_)
    : NetworkPacket(std::move(player_), header_) {}

NetworkSinglePacket::NetworkSinglePacket(PacketIds_t ids, SharedPointer<NetworkPeer> player_, int32_t type,
                                         int32_t replyId, EVP_PKEY* key)
    : NetworkPacket(std::move(player_), NetworkHeader_t(type, ids.packetId, replyId, ids.playerId, key,
                                                             Network::linkConnectionCount.load())) {}

void NetworkSinglePacket::DoJob() {
    const std::span<const uint8_t> payload = GetPayload();
    Deserialize(Network::CBuffer_t(payload.data(), payload.size()));
    header.ReadSignature(GetSerializedBuffer(false, false).View());
    DoNetworkJob();
}

void NetworkSinglePacket::Serialize(Network::Buffer_t payload) {
    SerializeFields(payload);
}

NetworkMultiPacket::NetworkMultiPacket(SharedPointer<NetworkPeer> player_, const NetworkHeader_t& header_)
    : NetworkPacket(std::move(player_), header_) {}

NetworkMultiPacket::NetworkMultiPacket(PacketIds_t ids, SharedPointer<NetworkPeer> player_, int32_t type,
                                       uint32_t maxElements_, int32_t replyId)
    : NetworkPacket(std::move(player_), NetworkHeader_t(type, ids.packetId, replyId, ids.playerId, nullptr,
                                                             Network::linkConnectionCount.load())),
      maxElements(maxElements_) {}

uint64_t NetworkMultiPacket::GetPayloadSize() {
    return GetHeaderSize() + GetElementSize() * maxElements;
}

void NetworkMultiPacket::Serialize(Network::Buffer_t payload) {
    SerializeHeader(Network::Buffer_t(payload.cursor, std::min<uint64_t>(payload.remaining, GetHeaderSize())));
}

uint64_t NetworkMultiPacket::GetReceivedElementCount() {
    const uint64_t length = GetPayload().size();
    const uint64_t headerSize = GetHeaderSize();
    const uint64_t elementSize = GetElementSize();
    if (elementSize == 0 || length < headerSize)
        return 0;
    return (length - headerSize) / elementSize;
}

void NetworkMultiPacket::DoJob() {
    const std::span<const uint8_t> payload = GetPayload();
    header.ReadSignature(GetSerializedBuffer(false, false).View());
    DeserializeHeader(Network::CBuffer_t(payload.data(), payload.size()));
    elementCount = 0;
    if (!DoJobStaticBefore())
        return;
    const uint64_t count = GetReceivedElementCount();
    const uint64_t headerSize = GetHeaderSize();
    const uint64_t elementSize = GetElementSize();
    for (uint64_t i = 0; i < count; ++i) {
        Deserialize(Network::CBuffer_t(payload.data() + headerSize + elementSize * i, elementSize));
        DoJobPerPacket();
        ++elementCount;
    }
    DoJobStaticAfter();
}

bool NetworkMultiPacket::AddElement() {
    if (elementCount >= maxElements)
        return false;
    const WireBytes_t& bytes = GetBufferForRecipient(header.playerId, false);
    const uint64_t elementSize = GetElementSize();
    const uint64_t at = header.GetSize(compact) + GetHeaderSize() + elementSize * elementCount;
    // The bytes are this packet's own; the one thread that fills a packet writes them before
    // any recipient reads them.
    SerializeFields(Network::Buffer_t(const_cast<uint8_t*>(bytes.data.get()) + at, elementSize));
    ++elementCount;
    return true;
}

bool NetworkMultiPacket::ReadNextElement() {
    if (elementCount >= GetReceivedElementCount())
        return false;
    const std::span<const uint8_t> payload = GetPayload();
    const uint64_t elementSize = GetElementSize();
    Deserialize(Network::CBuffer_t(payload.data() + GetHeaderSize() + elementSize * elementCount, elementSize));
    ++elementCount;
    return true;
}

void AddToPlayerQueue(NetworkPacket& packet, const SharedPointer<QueueJob>& self) {
    if (SharedPointer<NetworkPeer> owner = packet.GetPlayer())
        owner->AddPlayerJob(self);
}
