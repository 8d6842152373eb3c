#pragma once
// Packets as the tests see them: a header as the receiver parses it, the payload a packet made
// to be sent puts on the wire, and a packet received with a given payload (from a peer or none).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "net/NetworkPacket.h"

/// A received header of `type` announcing `payload` bytes (and a signature of that length).
inline NetworkHeader_t ReceivedHeader(int32_t type, uint64_t payload, uint16_t signatureLength = 0) {
    NetworkHeader_t sent(type, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, 0);
    sent.SetPayloadLengthOnce(payload);
    if (signatureLength) {
        sent.isSigned = true;
        sent.signatureLength = signatureLength;
        sent.signature.assign(signatureLength, 0);
    }
    sent.Serialize(true, nullptr);
    NetworkHeader_t received;
    received.wire = sent.wire;
    received.Deserialize();
    return received;
}

/// The payload a packet made to be sent puts on the wire.
inline std::vector<uint8_t> Payload(NetworkPacket& packet) {
    const WireBytes_t& bytes = packet.GetSerializedBuffer(true, false);
    const size_t header = NetworkHeader_t::GetSize(bytes.data.get(), true);
    return std::vector<uint8_t>(bytes.data.get() + header, bytes.data.get() + bytes.size);
}

/// A packet of class P received with `payload` and run (no handler is installed).
template <class P> SharedPointer<P> Receive(int32_t type, const std::vector<uint8_t>& payload) {
    SharedPointer<P> p(new P(SharedPointer<NetworkPeer>(), ReceivedHeader(type, payload.size())));
    EXPECT_TRUE(p->FillReceived(0, payload));
    p->DoJob();
    return p;
}

/// A packet of class P that `from` sent with `payload`, run as its job runs it: the installed
/// handler sees it, and may hand it on (its `self` is set).
template <class P>
void ReceiveFrom(const SharedPointer<NetworkPeer>& from, int32_t type, const std::vector<uint8_t>& payload) {
    SharedPointer<NetworkPacket> packet(new P(from, ReceivedHeader(type, payload.size())));
    ASSERT_TRUE(packet->FillReceived(0, payload));
    packet->self = packet;
    packet->DoJob();
}
