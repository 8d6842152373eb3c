#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "net/packets/PacketBase.h"

// The first conversation of a client: logins, the character list, creating a character,
// entering the world, and the small generic packets that carry one code or one id.

using Hash64_t = std::array<uint8_t, 64>;

/// Type 0, received before login: logs an account in with its password hash.
class NetworkPacketLoginUserPW final : public SinglePacket<NetworkPacketLoginUserPW, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    Hash64_t passwordHash{};
    std::string accountName;
    std::string salt; // the salt the client used; empty when it has none
    template <class F> auto Fields(F&& f) {
        return f(passwordHash, Network::Terminated{accountName}, Network::Terminated{salt});
    }
};

/// Type 1, received before login: logs in and replaces the password hash.
class NetworkPacketLoginUserPWUpdate final
    : public SinglePacket<NetworkPacketLoginUserPWUpdate, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    Hash64_t passwordHash{};
    Hash64_t newPasswordHash{};
    std::string accountName;
    std::string salt;
    template <class F> auto Fields(F&& f) {
        return f(passwordHash, newPasswordHash, Network::Terminated{accountName}, Network::Terminated{salt});
    }
};

/// Type 11, received before login: logs in with a token the login server issued.
class NetworkPacketLoginGameServerToken final
    : public SinglePacket<NetworkPacketLoginGameServerToken, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    Hash64_t token{};
    Hash64_t passwordHash{};
    std::string accountName;
    std::string salt;
    template <class F> auto Fields(F&& f) {
        return f(token, passwordHash, Network::Terminated{accountName}, Network::Terminated{salt});
    }
};

/// Types 2 and 3, sent: the salt the account stores (2: the hash did not match; 3: the client
/// used another salt).
class NetworkPacketWrongSalt final : public SinglePacket<NetworkPacketWrongSalt, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kTypeHashMismatch = Network::SentTypeOf::NetworkPacketWrongSaltHashMismatch;
    static constexpr int32_t kTypeOtherSalt = Network::SentTypeOf::NetworkPacketWrongSaltOtherSalt;
    using SinglePacket::SinglePacket;
    std::string storedSalt;
    template <class F> auto Fields(F&& f) { return f(Network::Implied{storedSalt}); }
};

/// Type 4, received: hands the player over to another game server.
class NetworkPacketLoginOtherServer final
    : public SinglePacket<NetworkPacketLoginOtherServer, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    Hash64_t token{};
    std::string host;
    uint16_t port = 0;
    bool flag = false;
    template <class F> auto Fields(F&& f) { return f(token, Network::Terminated{host}, port, flag); }
};

/// Type 13, both directions: one error code, the generic failure answer.
class NetworkPacketErrorCode final : public SinglePacket<NetworkPacketErrorCode, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketErrorCode;
    using SinglePacket::SinglePacket;
    /// An error code for `player` with the given ids (id A and recipient) and id B.
    NetworkPacketErrorCode(SharedPointer<NetworkPeer> player, uint32_t code, int32_t replyId, PacketIds_t ids)
        : SinglePacket(ids, std::move(player), kType, replyId), errorCode(code) {}
    uint32_t errorCode = 0;
    template <class F> auto Fields(F&& f) { return f(errorCode); }
};

/// Received as types 30, 35, 79, 88, 89, 90 and 101, sent as 37 and 101: a request or notice
/// about one object; the header type selects which.
class NetworkPacketObjectID final : public SinglePacket<NetworkPacketObjectID, NetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    uint64_t objectId = 0;
    template <class F> auto Fields(F&& f) { return f(objectId); }
};

/// Type 100 on links between game servers: the answer to a handed-over player.
class NetworkPacketAddTemporaryPlayerResponse final
    : public SinglePacket<NetworkPacketAddTemporaryPlayerResponse, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAddTemporaryPlayerResponse;
    using SinglePacket::SinglePacket;
    uint64_t value = 0;
    template <class F> auto Fields(F&& f) { return f(value); }
};

/// Type 41, sent: the connection's place in the wait list.
class NetworkPacketWaitListPosition final
    : public SinglePacket<NetworkPacketWaitListPosition, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketWaitListPosition;
    using SinglePacket::SinglePacket;
    uint64_t position = 0;
    template <class F> auto Fields(F&& f) { return f(position); }
};

/// Type 17, sent: the account's character list, one element per character.
class NetworkPacketPlayerSelection final
    : public MultiPacket<NetworkPacketPlayerSelection, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPlayerSelection;
    using MultiPacket::MultiPacket;
    struct Element_t {
        uint64_t characterId = 0;
        const std::array<uint16_t, 22>* name = nullptr; // written only when present
        uint64_t value1 = 0;
        const std::array<uint16_t, 32>* appearance = nullptr; // written only when present
        uint64_t value2 = 0;
        std::array<uint8_t, 2> appearanceBytes{};
        std::array<uint64_t, 6> values{};
        std::array<VECTOR3<uint8_t>, 2> colors{};
        std::array<uint64_t, 2> tail{};
    } element;
    template <class F> auto ElementFields(F&& f) {
        Element_t& e = element;
        return f(e.characterId, Network::UnitsIfPresent<22>{e.name}, e.value1, Network::UnitsIfPresent<32>{e.appearance},
                 e.value2, e.appearanceBytes, e.values, e.colors, e.tail);
    }
};

/// Type 18, received: creates a character.
class NetworkPacketCreateCharacter final
    : public SinglePacket<NetworkPacketCreateCharacter, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::string name;
    uint64_t speciesId = 0;
    std::array<uint64_t, 2> values{}; // stored with the new character
    std::string text;
    template <class F> auto Fields(F&& f) {
        return f(Network::Terminated{name}, speciesId, values, Network::Terminated{text});
    }
};

/// Type 16, received: enters the world with a character.
class NetworkPacketEnterWorld final : public SinglePacket<NetworkPacketEnterWorld, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    uint64_t characterId = 0;
    std::string text;      ///< the client's language
    uint32_t retries = 0;  ///< not on the wire: the login's retries while the character still leaves elsewhere
    template <class F> auto Fields(F&& f) { return f(characterId, Network::Terminated{text}); }
};

/// Type 121, received: the client's settings as an opaque block (any length).
class NetworkPacketSettings final : public SinglePacket<NetworkPacketSettings, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::vector<uint8_t> settings;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{settings}); }
};

/// Type 15, sent once by the character login: the world and the player's place in it.
class NetworkPacketWorldInfo final : public SinglePacket<NetworkPacketWorldInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketWorldInfo;
    using SinglePacket::SinglePacket;
    /// Bits of `flags`; bits 4 to 6 hold the game mode (kGameModeShift).
    static constexpr uint16_t kInVehicle = 0x0001;
    static constexpr uint16_t kVehicleInSpace = 0x0002;      ///< the current place comes from the vehicle
    static constexpr uint16_t kVehicleInLocation = 0x0004;   ///< the current place is the vehicle's
    static constexpr uint16_t kShipInFreeSpace = 0x0008;     ///< the player's ship flies outside any course
    static constexpr int kGameModeShift = 4;
    static constexpr uint16_t kShuttleOnAllPlanets = 0x0080; ///< the server option AllowShuttleOnAllPlanets
    static constexpr uint16_t kOtherAccount = 0x0200;        ///< the character is not the logged-in account's
    /// One game server the player knows besides this one.
    struct OtherServer_t {
        uint64_t id = 0;
        std::string host;
        uint16_t port = 0;
        template <class F> auto Fields(F&& f) { return f(id, Network::Terminated{host}, port); }
    };
    VECTOR3<int64_t> storedSector{};     ///< all 0 aboard a ship
    VECTOR3<int64_t> currentSector{};    ///< where the player really is
    VECTOR3<uint64_t> offsetInSector{};  ///< of the ship or vehicle: the low 63 bits of each axis
    uint64_t storedObjectIndex = 0;
    uint64_t currentObjectIndex = 0;
    VECTOR3<int64_t> currentKeySector{};
    VECTOR3<double> reserved1{};         ///< always 0
    uint64_t universeTimeMs = 0;
    VECTOR3<double> position{};
    VECTOR3<double> reserved2{};         ///< always 0
    VECTOR3<float> velocity{};
    VECTOR3<float> rotation{};           ///< the movement deltas, or the rotation of the vehicle ridden
    uint16_t flags = 0;
    uint64_t worldSeed = 0;
    uint64_t shipType = 0;               ///< of the ship the player is aboard, else all ones
    uint64_t terrainInstance = 0;        ///< all ones for none
    uint64_t characterId = 0;
    std::array<uint64_t, 8> token{};     ///< all 0 after a login by character id
    uint64_t localQuestSourceId = 0;
    std::vector<uint8_t> clientSettings; ///< as the client stored them with the character
    std::array<uint8_t, 16> serverIdentifier{};
    std::vector<OtherServer_t> otherServers; ///< in ascending id order
    template <class F> auto Fields(F&& f) {
        return f(storedSector, currentSector, offsetInSector, storedObjectIndex, currentObjectIndex, currentKeySector,
                 reserved1, universeTimeMs, position, reserved2, velocity, rotation, flags, worldSeed, shipType,
                 terrainInstance, characterId, token, localQuestSourceId, clientSettings,
                 uint32_t(otherServers.size()), serverIdentifier, Network::Records<OtherServer_t>{otherServers});
    }
};

/// Type 100 between game servers: a player handed over to this server for a time.
class NetworkPacketAddTemporaryPlayer final
    : public SinglePacket<NetworkPacketAddTemporaryPlayer, NetworkSinglePacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAddTemporaryPlayer;
    using SinglePacket::SinglePacket;
    uint32_t value1 = 0;
    uint64_t value2 = 0;
    std::array<uint64_t, 8> playerRecordBlock{};
    std::string accountName;
    Hash64_t token{};
    std::array<uint64_t, 3> values{};
    std::string text;
    std::vector<uint8_t> playerData; // the character serialised for the hand-over
    template <class F> auto Fields(F&& f) {
        return f(value1, value2, playerRecordBlock, Network::Terminated{accountName}, token, values,
                 Network::Terminated{text}, playerData);
    }
};

/// Any received type without a class: read and ignored; the connection stays open.
class NetworkPacketUnknown final : public SinglePacket<NetworkPacketUnknown, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    template <class F> auto Fields(F&& f) { return f(); }
};
