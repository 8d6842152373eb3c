#pragma once
#include <array>
#include <cstdint>

#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "net/packets/PacketBase.h"

// Movement: the client's position reports, the server's broadcasts of positions and movement,
// the universe time, teleport and flight requests.

/// Type 9, received in the player's queue: the player's movement on a terrain, as the client
/// reports it; the movement check decides what of it holds. A short payload leaves the fields
/// it does not reach at their initial values.
class NetworkPacketPlayerPositionReceive final
    : public SinglePacket<NetworkPacketPlayerPositionReceive, CharacterNetworkSinglePacket> {
public:
    /// A received packet; its creation time is its receive time.
    NetworkPacketPlayerPositionReceive(SharedPointer<NetworkPeer> player, const NetworkHeader_t& header)
        : SinglePacket(std::move(player), header), receiveTime(TIME::Now()) {}
    /// Bits of `movementFlags`: the movement mode (two bits), half the allowed speed, and a
    /// further flag the movement check reads.
    static constexpr uint8_t kMovementModeMask = 0x30;
    static constexpr uint8_t kHalfSpeed = 0x80;
    static constexpr uint8_t kFlag3 = 0x08;
    TIME receiveTime;
    VECTOR3<double> position{};   // on the player's terrain
    VECTOR3<float> movement{};
    VECTOR3<float> orientation{};
    uint32_t positionCounter = 0; // must be the player's current position counter
    uint8_t movementFlags = 0;
    float speed = 0.0f;           // the check takes the smaller of this and what it allows
    template <class F> auto Fields(F&& f) { return f(position, movement, orientation, positionCounter, movementFlags, speed); }
};

/// Type 34, sent to the players near the characters: positions of characters of one terrain.
class NetworkPacketCharacterPositionEx final
    : public MultiPacket<NetworkPacketCharacterPositionEx, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketCharacterPositionEx;
    /// Movement flag: the direction field carries the facing angle instead of a direction.
    static constexpr uint16_t kFacingOnly = 0x400;

    using MultiPacket::MultiPacket;
    /// A broadcast for the terrain {sector, space object} and instance (-1 none) with room for
    /// `maxCount` positions.
    NetworkPacketCharacterPositionEx(SharedPointer<NetworkPeer> player, const VECTOR3<int64_t>& sector_,
                                     uint64_t spaceObjectId_, uint64_t instanceId_, uint16_t maxCount)
        : MultiPacket(PacketIds_t{}, std::move(player), kType, maxCount), sector(sector_),
          spaceObjectId(spaceObjectId_), instanceId(instanceId_) {}

    VECTOR3<int64_t> sector{}; // the terrain key: sector and space object
    uint64_t spaceObjectId = 0;
    uint64_t instanceId = 0;
    struct Element_t {
        uint64_t characterId = 0;
        VECTOR3<double> position{};
        VECTOR3<float> rotation{}; // the second is the facing angle about the vertical axis
        VECTOR3<float> direction{}; // with kFacingOnly: (facing angle, 0, 0)
        uint16_t movementFlags = 0;
        uint32_t positionSequence = 0;
        VECTOR3<float> movementDelta{};
        float movementValue1 = 0;
        float movementValue2 = 0;
    } element;
    template <class F> auto HeaderFields(F&& f) { return f(sector, spaceObjectId, instanceId); }
    template <class F> auto ElementFields(F&& f) {
        Element_t& e = element;
        return f(e.characterId, e.position, e.rotation, e.direction, e.movementFlags, e.positionSequence,
                 e.movementDelta, e.movementValue1, e.movementValue2);
    }
};

/// Type 80, sent: a player's movement with further entries.
class NetworkPacketPlayerMovement final : public MultiPacket<NetworkPacketPlayerMovement, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPlayerMovement;
    using MultiPacket::MultiPacket;
    VECTOR3<int64_t> sector{};
    uint64_t characterId = 0;
    VECTOR3<double> position{};
    VECTOR3<float> velocity{};
    std::array<float, 2> angles{};
    uint32_t value32 = 0;
    uint8_t flags = 0;
    VECTOR3<float> rotation{};
    uint64_t value64 = 0;
    struct Element_t {
        uint64_t id = 0;
        uint8_t kind = 0;
        std::array<VECTOR3<double>, 2> points{};
    } element;
    template <class F> auto HeaderFields(F&& f) {
        return f(sector, characterId, position, velocity, angles, value32, flags, rotation, value64);
    }
    template <class F> auto ElementFields(F&& f) { return f(element.id, element.kind, element.points); }
};

/// Type 81, sent: a character's position in the universe.
class NetworkPacketCharacterUniversePositionEx final
    : public SinglePacket<NetworkPacketCharacterUniversePositionEx, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketCharacterUniversePositionEx;
    using SinglePacket::SinglePacket;
    VECTOR3<int64_t> sector{};
    uint64_t characterId = 0;
    UniversePositionHighPrecision_t position{};
    uint64_t value64 = 0;
    std::array<VECTOR3<float>, 3> vectors{};
    uint16_t value16 = 0;
    uint32_t value32 = 0;
    template <class F> auto Fields(F&& f) {
        return f(sector, characterId, position, value64, vectors, value16, value32);
    }
};

/// Type 82, received in the player's queue: the player's position in the universe, as the
/// client reports it; the movement check decides what of it holds.
class NetworkPacketPlayerUniversePositionReceive final
    : public SinglePacket<NetworkPacketPlayerUniversePositionReceive, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    // A received packet's creation time is its receive time: the step budget counts reports as
    // they arrived, not as their queue ran.
    TIME receiveTime = TIME::Now();
    UniversePositionHighPrecision_t position{};
    UniversePositionHighPrecision_t movement{}; // in the same precision as the position
    VECTOR3<double> orientation{};              // taken over with an accepted position
    uint32_t positionCounter = 0;               // compared with the moving object's counter
    uint8_t movementFlags = 0;                  // bits 0 to 2 are the check's
    double reportTime = 0.0;                    // universe time in seconds when the client made it
    template <class F> auto Fields(F&& f) {
        return f(position, movement, orientation, positionCounter, movementFlags, reportTime);
    }
};

/// Type 82, sent: the server's correction or confirmation of the universe position.
class NetworkPacketPlayerUniversePositionSend final
    : public SinglePacket<NetworkPacketPlayerUniversePositionSend, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPlayerUniversePositionSend;
    using SinglePacket::SinglePacket;
    VECTOR3<int64_t> sector{};
    uint64_t value64 = 0;
    UniversePositionHighPrecision_t position{};
    VECTOR3<float> velocity{};
    uint32_t counter = 0;
    uint8_t flags = 0;
    VECTOR3<double> vector{};
    template <class F> auto Fields(F&& f) { return f(sector, value64, position, velocity, counter, flags, vector); }
};

/// Type 85, sent: the universe time.
class NetworkPacketAddUniverseTime final
    : public SinglePacket<NetworkPacketAddUniverseTime, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAddUniverseTime;
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 3> values{};
    template <class F> auto Fields(F&& f) { return f(values); }
};

/// Type 39, received in the player's queue: a teleport request.
class NetworkPacketBeamTo final : public SinglePacket<NetworkPacketBeamTo, CharacterNetworkSinglePacket> {
public:
    /// Outcome of a teleport: started, the player busy (another cast, or dead), no target, held
    /// by its terrain instance, interacting with an object.
    enum class ETeleportError : int32_t { None = 0, Busy = 1, NoTarget = 2, InInstance = 3, Interacting = 4 };
    using SinglePacket::SinglePacket;
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;         // ship ids are 2^32 or more
    VECTOR3<double> position{};       // world units on the target terrain
    uint64_t markerId = 0;            // the teleporter marker the client chose
    template <class F> auto Fields(F&& f) { return f(sector, objectIndex, position, markerId); }
};

/// Type 38, received: fly the player's ship to a space object.
class NetworkPacketFlyToSpaceObject final
    : public SinglePacket<NetworkPacketFlyToSpaceObject, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    VECTOR3<int64_t> sector{};
    uint64_t spaceObjectIndex = 0;
    uint64_t value = 0;
    template <class F> auto Fields(F&& f) { return f(sector, spaceObjectIndex, value); }
};
