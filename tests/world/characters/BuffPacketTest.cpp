#include <gtest/gtest.h>

#include <algorithm>

#include "core/JobManager.h"
#include "net/packets/CombatPackets.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/characters/AtomicPlayerActionPart.h"

namespace {

constexpr TIME kStart = TIME::FromMilliseconds(7000000);

using Bytes = std::vector<uint8_t>;

// One 49-byte element, big-endian.
Bytes Element(uint64_t entity, uint64_t causer, uint64_t buff, uint64_t source, uint32_t duration, uint32_t elapsed,
              uint32_t stacks, uint32_t stored, uint8_t kinds) {
    Bytes out;
    auto put = [&out](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put(entity, 8), put(causer, 8), put(buff, 8), put(source, 8);
    put(duration, 4), put(elapsed, 4), put(stacks, 4), put(stored, 4), put(kinds, 1);
    return out;
}

TEST(BuffPacket, ElementOfABuffByteForByte) {
    auto carrier = MakeCharacter(BUFFCAUSER_PLAYER, 0x0102030405060708);
    SharedPointer<Entity> caster(MakeCharacter(BUFFCAUSER_NPC, 42));
    auto definition = MakeDefinition(0x55);
    definition->distinctCausers = true;
    auto buff = MakeBuff(definition, SharedPointer<Entity>(carrier), 2000, kStart, 3, caster);
    buff->sourceData = 0xABCD;
    buff->AddStoredValue(-17.9, 5);
    AtomicPlayerActionParts parts;
    auto packet = CharacterBuff::CreateBuffPacket(buff, kStart + TIME::FromMilliseconds(750), {BUFFCAUSER_NPC, 42},
                                                  *carrier, parts);
    ASSERT_TRUE(packet);
    // Causer an NPC (code 1 in bits 3 to 5), carrier a player (code 0).
    EXPECT_EQ(Payload(*packet), Element(0x0102030405060708, 42, 0x55, 0xABCD, 2000, 750, 3, uint32_t(-17), 0x08));
    EXPECT_TRUE(parts.empty()) << "a player stored here records nothing";
}

TEST(BuffPacket, KindCodesOfTheKindsByte) {
    struct Case {
        EBuffCauser causer, carrier;
        uint8_t want;
    };
    for (Case c : {Case{BUFFCAUSER_PLAYER, BUFFCAUSER_NPC, 0x01}, Case{BUFFCAUSER_VEHICLE, BUFFCAUSER_VEHICLE, 0x12},
                   Case{BUFFCAUSER_SPACESHIP, BUFFCAUSER_SPACESHIP, 0x1B}, Case{BUFFCAUSER_OTHER, BUFFCAUSER_OTHER, 0x23}})
        EXPECT_EQ(BuffPacketKinds::Encode(c.causer, c.carrier), c.want) << int(c.causer) << "/" << int(c.carrier);
}

TEST(BuffPacket, RemovalRecordsEventlessAndRunOutBuffs) {
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 9);
    SharedPointer<Entity> carrier(npc);
    auto definition = MakeDefinition(3);
    AtomicPlayerActionParts parts;
    auto removal = Entity::CreateBuffUpdate(carrier, kSharedBuffCauser, 3, kStart, parts);
    EXPECT_EQ(Payload(*removal), Element(9, ~uint64_t(0), 3, 0, 1, 1, 0, 0, 0x09));

    auto* eventless = new CharacterBuffWithEvent(definition, {}, false);
    Entity::AddBuff(carrier, kSharedBuffCauser, SharedPointer<CharacterBuff>(eventless));
    auto present = Entity::CreateBuffNetworkPacket(carrier, {}, definition, kStart, parts);
    EXPECT_EQ(Payload(*present), Element(9, ~uint64_t(0), 3, 0, 0xFFFFFFFF, 0, 1, 0, 0x09));

    npc->buffs.clear();
    Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(definition, carrier, 100, kStart, 2));
    auto runOut = Entity::CreateBuffUpdate(carrier, kSharedBuffCauser, 3, kStart + TIME::FromMilliseconds(500), parts);
    EXPECT_EQ(Payload(*runOut), Element(9, ~uint64_t(0), 3, 0, 100, 100, 0, 0, 0x09));
    EXPECT_FALSE(Entity::CreateBuffNetworkPacket(carrier, {}, {}, kStart, parts));
}

TEST(BuffPacket, ListPacketHoldsEveryBuffInMapOrder) {
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 9);
    SharedPointer<Entity> carrier(npc);
    AtomicPlayerActionParts parts;
    EXPECT_FALSE(Entity::CreateBuffListNetworkPacket(carrier, parts));
    Entity::AddBuff(carrier, {BUFFCAUSER_PLAYER, 4}, SharedPointer<CharacterBuff>(new CharacterBuffWithEvent(MakeDefinition(2), {}, false)));
    Entity::AddBuff(carrier, kSharedBuffCauser, SharedPointer<CharacterBuff>(new CharacterBuffWithEvent(MakeDefinition(8), {}, false)));
    Entity::AddBuff(carrier, kSharedBuffCauser, SharedPointer<CharacterBuff>(new CharacterBuffWithEvent(MakeDefinition(5), {}, false)));
    auto list = Entity::CreateBuffListNetworkPacket(carrier, parts);
    ASSERT_TRUE(list);
    Bytes want;
    for (auto [causer, id, kinds] : {std::tuple{~uint64_t(0), 5, 0x09}, {~uint64_t(0), 8, 0x09}, {4, 2, 0x01}}) {
        Bytes e = Element(9, causer, id, 0, 0xFFFFFFFF, 0, 1, 0, uint8_t(kinds));
        want.insert(want.end(), e.begin(), e.end());
    }
    EXPECT_EQ(Payload(*list), want);
}

// A player kept on another server records one part per element; delivery goes by kind.
class RecordedPart final : public AtomicPlayerActionPart {
public:
    RecordedPart(uint64_t id, bool removal) : buffId(id), isRemoval(removal) {}
    uint8_t GetType() const override { return 11; }
    uint64_t GetSize() const override { return 0; }
    Network::Buffer_t Serialize(Network::Buffer_t b) const override { return b; }
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override { return b; }
    bool Check(const SharedPointer<Player_t>&) const override { return true; }
    bool Do(const SharedPointer<Player_t>&) override { return true; }
    uint64_t buffId;
    bool isRemoval;
};

struct Delivery_t {
    uint64_t entityId;
    const NetworkPacket* packet;
    bool lockHeld; // the entity's lock, while sending
    friend bool operator==(const Delivery_t&, const Delivery_t&) = default;
};
// Deliveries of attached packets run on a worker.
MUTEX deliveredLock;
std::vector<Delivery_t> delivered; // under deliveredLock

void RecordDelivery(const SharedPointer<Entity>& entity, const SharedPointer<NetworkPacket>& packet, Lockable& lock) {
    LOCK guard(deliveredLock);
    delivered.push_back({entity->GetID(), packet.get(), lock.IsHeld()});
}

std::vector<Delivery_t> Delivered() {
    LOCK guard(deliveredLock);
    return delivered;
}

// Every player is stored elsewhere; parts and deliveries are recorded.
struct RecordingHosts final : QuietCharacterHosts {
    bool IsStoredElsewhere(const Entity&) override { return true; }
    void AppendBuffUpdatePart(const Entity&, TIME, const BuffCauserKey_t&, uint64_t id,
                              const SharedPointer<CharacterBuff>& buff, AtomicPlayerActionParts& parts) override {
        parts.push_back(std::make_unique<RecordedPart>(id, !buff));
    }
    void SendToPartyAndNearby(const SharedPointer<Entity>& entity, const SharedPointer<NetworkPacket>& packet,
                              Lockable& lock) override {
        RecordDelivery(entity, packet, lock);
    }
    void SendToNpcObservers(const SharedPointer<Entity>& entity, const SharedPointer<NetworkPacket>& packet,
                            Lockable& lock) override {
        RecordDelivery(entity, packet, lock);
    }
};

struct ServicesFixture : ::testing::Test {
    void SetUp() override {
        LOCK guard(deliveredLock);
        delivered.clear();
    }
    RecordingHosts hosts;
    ScopedHost<PlayerEntityHost> players{hosts};
    ScopedHost<NpcObserverHost> npcs{hosts};
};

TEST_F(ServicesFixture, PlayerStoredElsewhereGetsOnePartPerElement) {
    SharedPointer<Entity> player(MakeCharacter(BUFFCAUSER_PLAYER, 4));
    SharedPointer<Entity> npc(MakeCharacter(BUFFCAUSER_NPC, 5));
    auto definition = MakeDefinition(6);
    Entity::AddBuff(player, kSharedBuffCauser, MakeBuff(definition, player, 0, kStart));
    AtomicPlayerActionParts parts;
    Entity::CreateBuffUpdate(player, kSharedBuffCauser, 6, kStart, parts);
    Entity::CreateBuffUpdate(player, kSharedBuffCauser, 7, kStart, parts);
    Entity::CreateBuffUpdate(npc, kSharedBuffCauser, 7, kStart, parts); // not a player: no part
    ASSERT_EQ(parts.size(), 2u);
    auto& first = static_cast<RecordedPart&>(*parts[0]);
    auto& second = static_cast<RecordedPart&>(*parts[1]);
    EXPECT_EQ(std::pair(first.buffId, first.isRemoval), std::pair(uint64_t(6), false));
    EXPECT_EQ(std::pair(second.buffId, second.isRemoval), std::pair(uint64_t(7), true));
}

TEST_F(ServicesFixture, DeliveryByKindUnderTheEntityLock) {
    SharedPointer<NetworkPacket> packet(new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 0));
    Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(MakeCharacter(BUFFCAUSER_PLAYER, 1)));
    Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(MakeCharacter(BUFFCAUSER_NPC, 2)));
    Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(MakeCharacter(BUFFCAUSER_SPACESHIP, 3)));
    Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(new TestSpaceObject(4)));
    EXPECT_EQ(Delivered(), (std::vector<Delivery_t>{{1, packet.get(), true}, {2, packet.get(), true}}));
}

// Attached packets wait on their entity's list until their delivery job has sent them.
struct AttachedPacketFixture : ServicesFixture {
    void SetUp() override {
        ServicesFixture::SetUp();
        ASSERT_TRUE(JobManager::Start(1));
    }
    void TearDown() override { JobManager::Stop(); }
    static std::vector<SharedPointer<NetworkPacket>> Waiting(const SharedPointer<Entity>& entity) {
        LOCK lock(entity->GetMutex());
        return entity->GetAttachedPackets();
    }
};

TEST_F(AttachedPacketFixture, WaitOldestFirstUntilSentToTheObserversOfTheirKind) {
    auto packet = [] { return SharedPointer<NetworkPacket>(new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 0)); };
    SharedPointer<NetworkPacket> first = packet(), second = packet(), aboutShip = packet();
    SharedPointer<Entity> player(MakeCharacter(BUFFCAUSER_PLAYER, 1));
    SharedPointer<Entity> npc(MakeCharacter(BUFFCAUSER_NPC, 2));
    SharedPointer<Entity> ship(MakeCharacter(BUFFCAUSER_SPACESHIP, 3));
    {
        // The deliveries wait for the locks held here, so the lists are seen whole.
        MULTILOCK locks({&player->GetMutex(), &npc->GetMutex(), &ship->GetMutex()});
        Entity::AttachNetworkPacket(first, player);
        Entity::AttachNetworkPacket(second, player);
        Entity::AttachNetworkPacket(second, npc); // one packet may be about several entities
        Entity::AttachNetworkPacket(aboutShip, ship);
        Entity::AttachNetworkPacket({}, player); // nothing to attach
        EXPECT_EQ(player->GetAttachedPackets(), (std::vector<SharedPointer<NetworkPacket>>{first, second}));
        EXPECT_EQ(npc->GetAttachedPackets(), (std::vector<SharedPointer<NetworkPacket>>{second}));
        EXPECT_EQ(ship->GetAttachedPackets(), (std::vector<SharedPointer<NetworkPacket>>{aboutShip}));
    }
    // Deliveries that other tests queued before the pool ran may come through too.
    auto sentHere = [&] {
        std::vector<Delivery_t> sent = Delivered();
        std::erase_if(sent, [&](const Delivery_t& d) { return d.packet != first.get() && d.packet != second.get(); });
        return sent;
    };
    EXPECT_TRUE(Eventually([&] {
        return Waiting(player).empty() && Waiting(npc).empty() && Waiting(ship).empty() && sentHere().size() == 3;
    }));
    std::vector<Delivery_t> sent = sentHere();
    std::sort(sent.begin(), sent.end(), [&](const Delivery_t& a, const Delivery_t& b) {
        return std::pair(a.entityId, a.packet == second.get()) < std::pair(b.entityId, b.packet == second.get());
    });
    // A spaceship has no observers: its packet leaves the list unsent.
    EXPECT_EQ(sent, (std::vector<Delivery_t>{{1, first.get(), true}, {1, second.get(), true}, {2, second.get(), true}}));
}

} // namespace
