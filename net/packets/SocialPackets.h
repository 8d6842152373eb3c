#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Time.h"
#include "core/Vector.h"
#include "net/packets/PacketBase.h"

// Chat, parties, markers, favourite planets, friends, the social-server link, and the packets
// of script plugins.

/// Type 21, both directions: one chat line.
class NetworkPacketChatMessage final : public SinglePacket<NetworkPacketChatMessage, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketChatMessage;
    using SinglePacket::SinglePacket;
    /// An outgoing line: no ids, no recipient in the header, no source player.
    NetworkPacketChatMessage(std::string text_, uint64_t senderId_, uint32_t kind_, uint8_t channel_)
        : SinglePacket(PacketIds_t{}, {}, kType), senderId(senderId_), kind(kind_), channel(channel_),
          text(std::move(text_)) {}
    uint64_t senderId = 0; // 0: a line without a speaker
    uint32_t kind = 0;     // of line within its channel
    uint8_t channel = 0;
    std::string text;
    template <class F> auto Fields(F&& f) { return f(senderId, kind, channel, Network::Implied{text}); }
};

/// Type 29, both directions: changes of a party.
class NetworkPacketPartyChange final : public MultiPacket<NetworkPacketPartyChange, NetworkMultiPacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPartyChange;
    using MultiPacket::MultiPacket;
    uint64_t id = 0; // the element
    uint8_t change = 0;
    template <class F> auto ElementFields(F&& f) { return f(id, change); }
};

/// Type 71, both directions: the player's map markers. The body's layout depends on the
/// operation (0 full list, 1 added or changed, 2 removed); the Make* helpers build it.
class NetworkPacketMarkers final : public SinglePacket<NetworkPacketMarkers, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketMarkers;
    using SinglePacket::SinglePacket;
    struct Marker_t {
        uint8_t kind = 0;
        uint64_t id = 0;
        VECTOR3<double> position{};
        std::string name;
        std::array<uint64_t, 2> extra{}; // on the wire for every kind but 0; meaningful for 1 and 2
    };
    /// Body of operations 0 and 1.
    static std::vector<uint8_t> MakeListBody(const VECTOR3<int64_t>& sector, uint64_t value,
                                             const std::vector<Marker_t>& markers);
    /// Body of operation 2.
    static std::vector<uint8_t> MakeRemovedBody(const std::array<uint64_t, 4>& values,
                                                const std::vector<uint64_t>& removedIds);
    uint8_t operation = 0;
    std::vector<uint8_t> body;
    template <class F> auto Fields(F&& f) { return f(operation, Network::RawTail{body}); }
};

/// Type 87, both directions: one favourite-planet entry.
class NetworkPacketFavoritePlanets final : public SinglePacket<NetworkPacketFavoritePlanets, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketFavoritePlanets;
    using SinglePacket::SinglePacket;
    uint8_t operation = 0;
    VECTOR3<int64_t> sector{};
    uint64_t spaceObjectIndex = 0;
    std::string name;
    template <class F> auto Fields(F&& f) { return f(operation, sector, spaceObjectIndex, Network::Implied{name}); }
};

/// Type 125, sent: friend data; the kind selects the layout.
class NetworkPacketFriendData final : public SinglePacket<NetworkPacketFriendData, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketFriendData;
    using SinglePacket::SinglePacket;
    uint8_t kind = 0;
    uint64_t id = 0;
    std::array<uint64_t, 8> values{};
    std::string name;
    std::string text;
    uint64_t value = 0;
    uint8_t flag = 0;
    template <class F> auto Fields(F&& f) {
        if (kind == 0)
            return f(kind, values, Network::Terminated{name}, Network::Terminated{text});
        if (kind == 4)
            return f(kind, id, flag);
        return f(kind, id, values, Network::Terminated{name}, Network::Terminated{text}, value, flag);
    }
};

/// Types 125 and 126, received: adds a player to a friend list by name; the type selects the list.
class NetworkPacketAddFriendByName final
    : public SinglePacket<NetworkPacketAddFriendByName, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::string name;
    template <class F> auto Fields(F&& f) { return f(Network::Terminated{name}); }
};

/// Types 127 to 130, received: edits an entry of the friend lists; the type selects the edit.
class NetworkPacketEditFriend final : public SinglePacket<NetworkPacketEditFriend, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 8> values{};
    std::string text;
    template <class F> auto Fields(F&& f) { return f(values, Network::Terminated{text}); }
};

/// Type 77, both directions: a message of a script plugin. The value block holds one stored
/// script value, which the scripting runtime decodes. A received one runs in its sender's own
/// ordered job queue, so that one client's messages hold at most one worker at a time; the
/// time it was queued there is kept, so that a rate per sender counts arrivals, not runs.
class NetworkPacketLua final : public SinglePacket<NetworkPacketLua, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketLua;
    using SinglePacket::SinglePacket;
    void AddToQueue(const SharedPointer<QueueJob>& self) override {
        queuedAt = TIME::Now();
        AddToPlayerQueue(*this, self);
    }
    TIME queuedAt; // 0 until queued; written before the job is queued, read by its run
    uint64_t pluginId = 0;
    std::string name;
    std::vector<uint8_t> value;
    template <class F> auto Fields(F&& f) { return f(pluginId, Network::Terminated{name}, Network::RawTail{value}); }
};

/// Type 56, received on the online session: the login server accepts the server's
/// registration with a registration key and the server's public address. (Written only by
/// stand-ins for the login server.)
class NetworkPacketSocialServerLoginID final
    : public SinglePacket<NetworkPacketSocialServerLoginID, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::LinkType::SocialServerLoginID;
    using SinglePacket::SinglePacket;
    std::array<uint8_t, 64> key{};
    std::string text;
    template <class F> auto Fields(F&& f) { return f(key, Network::Terminated{text}); }
};

/// Type 110, received.
class NetworkPacketSocialServerLoginCharacter final
    : public SinglePacket<NetworkPacketSocialServerLoginCharacter, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 9> values{};
    template <class F> auto Fields(F&& f) { return f(values); }
};

/// Type 110 as this server passes a client's presence request on to the social server: the
/// request's payload (character key, account id), addressed to the account.
class NetworkPacketSocialServerLoginCharacterSend final
    : public SinglePacket<NetworkPacketSocialServerLoginCharacterSend, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::ReceivedType::SocialServerLoginCharacter;
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 9> values{};
    template <class F> auto Fields(F&& f) { return f(values); }
};

/// Type 111, sent to the social server.
class NetworkPacketSocialServerLogoutCharacter final
    : public SinglePacket<NetworkPacketSocialServerLogoutCharacter, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketSocialServerLogoutCharacter;
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 8> values{};
    template <class F> auto Fields(F&& f) { return f(values); }
};
