#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "net/packets/PacketBase.h"

// The universe as the client sees it: ships, planet types, sector versions, block changes.

/// Type 45, sent: one spaceship with the item slots that differ from its stored baseline (the
/// ship code chooses them).
class NetworkPacketSpaceShip final : public SinglePacket<NetworkPacketSpaceShip, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketSpaceShip;
    using SinglePacket::SinglePacket;
    struct Slot_t;
    /// A ship as the ship code describes it, without recipients: its identity, where it is (its
    /// location key and its position on the course's end, or now) and where it set out from,
    /// the course's start (universe seconds, 0 without a course) and its health, its rotations
    /// and velocity, its name, the movement sequence and the item slots the ship code chose.
    NetworkPacketSpaceShip(uint64_t shipId, uint64_t ownerId, uint8_t flags, uint64_t typeId,
                           const SpaceLocationKey& location, const SpaceLocationKey& departure,
                           const UniversePosition_t& position, const UniversePosition_t& departurePosition,
                           double courseStart, double health, const VECTOR3<double>& rotation,
                           const VECTOR3<double>& departureRotation, const VECTOR3<double>& velocity, std::string name,
                           uint32_t movementSequence, std::vector<Slot_t> slots);
    struct Slot_t {
        std::string container;
        uint64_t index = 0;
        uint64_t itemId = 0;
        std::vector<uint8_t> instanceData;
        uint16_t flags = 0;
        template <class F> auto Fields(F&& f) { return f(Network::Counted{container}, index, itemId, instanceData, flags); }
    };
    uint64_t shipId = 0;
    uint64_t ownerId = 0;
    uint8_t ownerType = 0;
    uint64_t value64 = 0;
    uint32_t value32 = 0;
    std::array<uint64_t, 2> values{};
    std::array<VECTOR3<int64_t>, 2> coordinates{};
    std::array<VECTOR3<int64_t>, 2> sectors{};          // of the two universe positions
    std::array<VECTOR3<uint64_t>, 2> positionsInSector{}; // of the two; sent with the top bits cleared
    std::array<uint64_t, 2> moreValues{};
    std::array<VECTOR3<double>, 3> vectors{};
    std::string name;
    std::vector<Slot_t> slots;
    template <class F> auto Fields(F&& f) {
        return f(shipId, ownerId, ownerType, value64, value32, values, coordinates, sectors,
                 InSectorWords(positionsInSector[0]), InSectorWords(positionsInSector[1]), moreValues, vectors,
                 Network::Counted{name}, Network::MakeCountedList<uint64_t>(slots));
    }
};

inline NetworkPacketSpaceShip::NetworkPacketSpaceShip(
    uint64_t shipId, uint64_t ownerId, uint8_t flags, uint64_t typeId, const SpaceLocationKey& location,
    const SpaceLocationKey& departure, const UniversePosition_t& position, const UniversePosition_t& departurePosition,
    double courseStart, double health, const VECTOR3<double>& rotation, const VECTOR3<double>& departureRotation,
    const VECTOR3<double>& velocity, std::string name, uint32_t movementSequence, std::vector<Slot_t> slots)
    : SinglePacket(PacketIds_t{}, {}, kType), shipId(shipId), ownerId(ownerId), ownerType(flags), value64(typeId),
      value32(movementSequence), values{location.y, departure.y}, coordinates{location.x, departure.x},
      sectors{position.GetSectorCoordinates(), departurePosition.GetSectorCoordinates()},
      positionsInSector{position.GetSectorOffset(), departurePosition.GetSectorOffset()},
      // The two doubles travel as the 64 bits of their values.
      moreValues{std::bit_cast<uint64_t>(courseStart), std::bit_cast<uint64_t>(health)},
      vectors{rotation, departureRotation, velocity}, name(std::move(name)), slots(std::move(slots)) {}

/// Type 65, sent: a planet type with its tables. The payload holds exactly the listed fields.
class NetworkPacketPlanetType final : public SinglePacket<NetworkPacketPlanetType, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPlanetType;
    using SinglePacket::SinglePacket;
    struct Pair_t {
        uint32_t value = 0;
        uint8_t code = 0;
        template <class F> auto Fields(F&& f) { return f(value, code); }
    };
    struct Element_t {
        std::array<uint32_t, 2> values{};
        uint8_t code = 0;
        std::vector<Pair_t> pairs;
        uint16_t value16 = 0;
        std::array<uint8_t, 2> bytes{};
        std::vector<uint32_t> list; // at most 255 entries go on the wire (its count is one byte)
        template <class F> auto Fields(F&& f) {
            const uint8_t listCount = uint8_t(std::min<size_t>(list.size(), 255));
            return f(values, code, listCount, uint64_t(pairs.size()), value16, bytes, Network::Records<Pair_t>{pairs},
                     Network::Records<uint32_t>{list, listCount});
        }
    };
    struct SubEntry_t {
        std::array<uint32_t, 2> values{};
        std::array<uint8_t, 2> bytes{};
        template <class F> auto Fields(F&& f) { return f(values, bytes); }
    };
    struct Keyed_t {
        uint32_t key = 0;
        std::vector<SubEntry_t> entries;
        template <class F> auto Fields(F&& f) { return f(key, Network::MakeCountedList<uint64_t>(entries)); }
    };
    struct Text_t {
        std::string text;
        template <class F> auto Fields(F&& f) { return f(Network::Terminated{text}); }
    };
    struct Record_t {
        uint64_t id = 0;
        uint32_t value = 0;
        uint32_t a = 0;
        uint16_t b = 0;
        uint32_t c = 0;
        uint32_t d = 0;
        uint64_t e = 0;
        uint32_t g = 0;
        std::array<VECTOR3<uint8_t>, 5> colors{};
        uint32_t h = 0;
        uint16_t i = 0;
        uint16_t j = 0;
        std::vector<uint32_t> list;
        std::vector<Element_t> elements;
        std::vector<Keyed_t> keyed;
        std::vector<Text_t> texts;
        template <class F> auto Fields(F&& f) {
            return f(id, value, a, b, c, d, e, g, colors, h, i, j, uint64_t(list.size()), uint64_t(elements.size()),
                     uint64_t(keyed.size()), uint64_t(texts.size()), Network::Records<uint32_t>{list},
                     Network::Records<Element_t>{elements}, Network::Records<Keyed_t>{keyed},
                     Network::Records<Text_t>{texts});
        }
    };
    std::array<uint32_t, 2> values{};
    std::vector<Text_t> names;
    std::vector<Record_t> records;
    template <class F> auto Fields(F&& f) {
        return f(values, uint64_t(names.size()), uint64_t(records.size()), Network::Records<Text_t>{names},
                 Network::Records<Record_t>{records});
    }
};

/// Type 66, sent: versions of sectors.
class NetworkPacketSectorVersion final : public MultiPacket<NetworkPacketSectorVersion, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketSectorVersion;
    using MultiPacket::MultiPacket;
    VECTOR3<int64_t> sector{};
    uint64_t version = 0;
    template <class F> auto ElementFields(F&& f) { return f(sector, version); }
};

/// Type 67, sent.
class NetworkPacketSectorVersionInfo final
    : public MultiPacket<NetworkPacketSectorVersionInfo, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketSectorVersionInfo;
    using MultiPacket::MultiPacket;
    uint64_t headerValue = 0;
    std::array<uint32_t, 2> values{}; // the element
    template <class F> auto HeaderFields(F&& f) { return f(headerValue); }
    template <class F> auto ElementFields(F&& f) { return f(values); }
};

/// Types 19 and 114, sent: changed blocks of a terrain.
class NetworkPacketUpdateBlockSend final
    : public MultiPacket<NetworkPacketUpdateBlockSend, NetworkMultiPacketSendOnly> {
public:
    using MultiPacket::MultiPacket;
    VECTOR3<int64_t> origin{};
    uint64_t terrainId = 0;
    VECTOR3<int64_t> blockPosition{}; // the element
    uint32_t blockValue = 0;
    template <class F> auto HeaderFields(F&& f) { return f(origin, terrainId); }
    template <class F> auto ElementFields(F&& f) { return f(blockPosition, blockValue); }
};
