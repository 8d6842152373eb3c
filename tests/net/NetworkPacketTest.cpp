#include "net/NetworkPacket.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/NetworkPeer.h"
#include "tests/support/ReceivedPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A connection owner without game state.
class FakePeer : public NetworkPeer {
public:
    explicit FakePeer(bool withConnection = true) {
        if (withConnection)
            record.Reset(new PlayerNetworkData_t);
    }
    PlayerNetworkData_t* GetNetworkData() const override { return record.get(); }
    bool IsRemovedFromWorld() const override { return removed; }
    bool IsLinkConnection() const override { return false; }
    uint64_t GetRecipientId() const override { return recipientId; }
    void AddPlayerJob(const SharedPointer<QueueJob>& job) override { jobs.push_back(job); }

    SharedPointer<PlayerNetworkData_t> record;
    bool removed = false;
    uint64_t recipientId = NetworkHeader_t::kNoPlayerId;
    std::vector<SharedPointer<QueueJob>> jobs;
};

// A single packet whose payload is `size` bytes of `fill`.
class BlobPacket : public NetworkSinglePacket {
public:
    BlobPacket(PacketIds_t ids, int32_t type, uint64_t size, uint8_t fill)
        : NetworkSinglePacket(ids, {}, type), size_(size), fill_(fill) {}
    uint64_t GetPayloadSize() override { return size_; }
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override {
        std::fill(b.cursor, b.cursor + std::min(b.remaining, size_), fill_);
        return b;
    }
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override { return b; }
    void DoNetworkJob() override {}

private:
    uint64_t size_;
    uint8_t fill_;
};

// Multi packet: a u16 header, u32 elements; records what its handlers saw.
class CountsPacket : public NetworkMultiPacket {
public:
    using NetworkMultiPacket::NetworkMultiPacket;
    uint64_t GetHeaderSize() override { return 2; }
    uint64_t GetElementSize() override { return 4; }
    Network::Buffer_t SerializeHeader(Network::Buffer_t b) override { return Network::WriteU16(b, head); }
    Network::CBuffer_t DeserializeHeader(Network::CBuffer_t b) override { return Network::ReadU16(b, head); }
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override { return Network::WriteU32(b, value); }
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override { return Network::ReadU32(b, value); }
    bool DoJobStaticBefore() override {
        ++before;
        return proceed;
    }
    void DoJobPerPacket() override { seen.push_back(value); }
    void DoJobStaticAfter() override { ++after; }

    uint16_t head = 0;
    uint32_t value = 0;
    bool proceed = true;
    int before = 0, after = 0;
    std::vector<uint32_t> seen;
};

SharedPointer<CountsPacket> ReceivedCounts(const Bytes& payload) {
    SharedPointer<CountsPacket> p(new CountsPacket(SharedPointer<NetworkPeer>(), ReceivedHeader(77, payload.size())));
    EXPECT_TRUE(p->FillReceived(0, payload));
    return p;
}

struct Written {
    Bytes bytes;
    uint64_t budget = ~uint64_t(0); // bytes the fake transport takes before it blocks
    SendWriter_t Writer() {
        return [this](std::span<const uint8_t> piece) {
            const uint64_t n = std::min<uint64_t>(piece.size(), budget);
            budget -= n;
            bytes.insert(bytes.end(), piece.begin(), piece.begin() + n);
            return SendWriteResult_t{n, EConnectionState::Open};
        };
    }
};

} // namespace

TEST(NetworkMultiPacket, AddsUpToItsMaximumIntoOneBuffer) {
    SharedPointer<CountsPacket> p(new CountsPacket(PacketIds_t{}, {}, 50, 3));
    p->head = 0x0102;
    for (uint32_t v : {7u, 8u, 9u}) {
        p->value = v;
        EXPECT_TRUE(p->AddElement());
    }
    EXPECT_FALSE(p->AddElement());
    const WireBytes_t& bytes = p->GetSerializedBuffer(true, false);
    EXPECT_EQ(Bytes(bytes.data.get(), bytes.data.get() + bytes.size),
              (Bytes{0x80, 50, 14, 1, 2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9}));

    // Fewer elements than room: the empty slots stay zero.
    SharedPointer<CountsPacket> partial(new CountsPacket(PacketIds_t{}, {}, 50, 2));
    partial->value = 5;
    partial->AddElement();
    const WireBytes_t& some = partial->GetSerializedBuffer(true, false);
    EXPECT_EQ(Bytes(some.data.get() + 3, some.data.get() + some.size), (Bytes{0, 0, 0, 0, 0, 5, 0, 0, 0, 0}));
}

TEST(NetworkMultiPacket, ReceivedElementsFollowThePayloadLength) {
    struct Case {
        Bytes payload;
        std::vector<uint32_t> seen;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{0, 1, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0}, {4, 5}}, // header + 2.5 elements: the half is ignored
             {{0, 1}, {}},                                   // header only
             {{0}, {}},                                      // shorter than the header: no elements
             {{}, {}}}) {
        SharedPointer<CountsPacket> p = ReceivedCounts(c.payload);
        p->DoJob();
        EXPECT_EQ(p->seen, c.seen) << c.payload.size();
        EXPECT_EQ(p->before, 1);
        EXPECT_EQ(p->after, 1);
    }
    SharedPointer<CountsPacket> stopped = ReceivedCounts({0, 1, 0, 0, 0, 4});
    stopped->proceed = false;
    stopped->DoJob();
    EXPECT_TRUE(stopped->seen.empty());
    EXPECT_EQ(stopped->after, 0);

    SharedPointer<CountsPacket> stepwise = ReceivedCounts({0, 1, 0, 0, 0, 4, 0, 0, 0, 5});
    EXPECT_TRUE(stepwise->ReadNextElement());
    EXPECT_TRUE(stepwise->ReadNextElement());
    EXPECT_EQ(stepwise->value, 5u);
    EXPECT_FALSE(stepwise->ReadNextElement());
}

TEST(NetworkPacket, RecipientCopiesOnlyWhereThePlayerIdDiffers) {
    SharedPointer<BlobPacket> open(new BlobPacket(PacketIds_t{}, 41, 4, 0xAB));
    for (uint64_t id = 1; id <= 10; ++id)
        EXPECT_EQ(&open->GetBufferForRecipient(id, true), &open->GetSerializedBuffer(true, true));
    EXPECT_EQ(open->GetRecipientCopyCount(), 0u);

    SharedPointer<BlobPacket> addressed(new BlobPacket(PacketIds_t{-1, 5}, 41, 4, 0xAB));
    const WireBytes_t& shared = addressed->GetSerializedBuffer(true, true);
    for (uint64_t id = 1; id <= 10; ++id)
        addressed->GetBufferForRecipient(id, true);
    EXPECT_EQ(addressed->GetRecipientCopyCount(), 9u);
    const WireBytes_t& forSeven = addressed->GetBufferForRecipient(7, true);
    ASSERT_EQ(forSeven.size, shared.size);
    EXPECT_EQ(forSeven.data[10], 7); // last byte of the player id
    EXPECT_EQ(Bytes(forSeven.data.get() + 11, forSeven.data.get() + forSeven.size), Bytes(4, 0xAB));
    for (uint64_t id = 1; id <= 10; ++id)
        addressed->DropRecipientBuffer(id);
    EXPECT_EQ(addressed->GetRecipientCopyCount(), 0u);
}

TEST(NetworkPacket, ConcurrentBuildersShareOneArray) {
    for (int round = 0; round < 20; ++round) {
        SharedPointer<BlobPacket> p(new BlobPacket(PacketIds_t{}, 41, 5000, 1));
        const WireBytes_t* seen[2] = {};
        std::thread a([&] { seen[0] = &p->GetSerializedBuffer(true, false); });
        std::thread b([&] { seen[1] = &p->GetSerializedBuffer(true, false); });
        a.join();
        b.join();
        EXPECT_EQ(seen[0], seen[1]);
    }
}

TEST(NetworkSend, LowerQueuesFirstAndStartedEntriesFinish) {
    SharedPointer<FakePeer> peer(new FakePeer);
    auto send = [&](uint8_t fill, uint64_t size, int queue) {
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new BlobPacket(PacketIds_t{}, 5, size, fill)), peer, queue);
    };
    send(3, 2, 3);
    send(0, 2, 0);
    Written out;
    EXPECT_TRUE(DrainSendQueues(*peer, out.Writer()));
    EXPECT_EQ(out.bytes, (Bytes{0x80, 5, 2, 0, 0, 0x80, 5, 2, 3, 3}));
    EXPECT_FALSE(DrainSendQueues(*peer, out.Writer()));

    // A big packet half written is finished before a later queue-0 packet starts.
    out = Written{};
    send(7, 100000, 2);
    out.budget = 50000;
    EXPECT_TRUE(DrainSendQueues(*peer, out.Writer()));
    send(9, 1, 0);
    out.budget = ~uint64_t(0);
    EXPECT_TRUE(DrainSendQueues(*peer, out.Writer()));
    ASSERT_EQ(out.bytes.size(), 6u + 100000 + 4);
    EXPECT_EQ(out.bytes[6 + 99999], 7);
    EXPECT_EQ(Bytes(out.bytes.end() - 4, out.bytes.end()), (Bytes{0x80, 5, 1, 9}));
    EXPECT_EQ(peer->record->queuedSendBytes, 0u);
}

TEST(NetworkSend, DropsWhatCannotBeDeliveredAndFailsAReaderThatFallsBehind) {
    SharedPointer<FakePeer> gone(new FakePeer);
    gone->removed = true;
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new BlobPacket(PacketIds_t{}, 5, 1, 1)), gone, 2);
    EXPECT_TRUE(gone->record->sendQueues[2].empty());

    SharedPointer<FakePeer> slow(new FakePeer);
    SharedPointer<NetworkPacket> big(new BlobPacket(PacketIds_t{}, 5, kMaxQueuedSendBytes / 2, 1));
    NetworkPacket::Send(big, slow, 5);
    EXPECT_EQ(slow->record->connectionState, EConnectionState::Open);
    NetworkPacket::Send(big, slow, 5);
    EXPECT_EQ(slow->record->connectionState, EConnectionState::Failed);
    EXPECT_EQ(slow->record->sendQueues[5].size(), 1u);
    ClearSendQueues(*slow);
    EXPECT_TRUE(slow->record->sendQueues[5].empty());
    EXPECT_EQ(slow->record->queuedSendBytes, 0u);
}
