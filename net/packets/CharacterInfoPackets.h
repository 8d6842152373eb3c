#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "net/packets/PacketBase.h"

// What a client sees of other characters: players, NPCs, vehicles, the player list, and the
// character and game events it shows.

/// A u64 and a byte, the trailing entries of several descriptions.
struct IdFlag_t {
    uint64_t id = 0;
    uint8_t flag = 0;
    template <class F> auto Fields(F&& f) { return f(id, flag); }
};

/// Type 30, sent: one player character.
class NetworkPacketPlayerInfo final : public SinglePacket<NetworkPacketPlayerInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPlayerInfo;
    using SinglePacket::SinglePacket;
    struct ItemEntry_t {
        uint64_t itemId = 0;
        uint16_t value = 0;
        std::vector<uint8_t> instanceData;
        template <class F> auto Fields(F&& f) { return f(itemId, value, instanceData); }
    };
    VECTOR3<int64_t> sector{};
    std::array<uint64_t, 3> ids{};
    std::array<uint32_t, 4> values32{};
    std::array<uint16_t, 3> values16{};
    std::string name;
    std::string text;
    std::array<uint64_t, 2> values64{};
    std::array<uint8_t, 3> bytes{};
    std::array<ItemEntry_t, 11> items{};
    std::array<uint64_t, 2> moreValues{};
    TerrainModelPosition_t model{};
    uint8_t flag = 0;
    uint64_t value = 0;
    std::vector<IdFlag_t> trailing;
    template <class F> auto Fields(F&& f) {
        return f(sector, ids, values32, values16, Network::Terminated{name}, Network::Terminated{text}, values64, bytes,
                 items, moreValues, model, flag, value, Network::MakeCountedList<uint64_t>(trailing));
    }
};

/// Type 35, sent: one NPC as one player sees it.
class NetworkPacketNPCInfo final : public SinglePacket<NetworkPacketNPCInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketNPCInfo;
    using SinglePacket::SinglePacket;
    /// A quest the NPC offers, ends, takes part in, rumours or recommends. Kinds with a bit of
    /// 0xC000 (recommended follow-ups) carry the quest they follow up on.
    struct QuestEntry_t {
        uint64_t QuestID = 0;
        uint64_t LinkedQuestID = 0;
        std::string Text;
        uint16_t Kind = 0;
        uint16_t Index = 0;
        template <class F> auto Fields(F&& f) {
            if (Kind & 0xC000)
                return f(QuestID, Index, Kind, Network::Terminated{Text}, LinkedQuestID);
            return f(QuestID, Index, Kind, Network::Terminated{Text});
        }
    };
    VECTOR3<int64_t> sector{}; // of the location key of the NPC's terrain
    uint64_t objectIndex = 0;  // of that location key
    uint64_t id = 0;
    double healthFraction = 0;
    double spawnArg8 = 0;
    uint32_t spawnArg9 = 0;
    uint64_t flags = 0; // the published flags word
    uint8_t minLevel = 0;
    uint8_t maxLevel = 0;
    int8_t levelOffset = 0;
    uint64_t speciesId = 0; // species, AI and model variation as this player sees them
    uint64_t aiId = 0;
    uint64_t spawnInfo = 0;
    uint64_t masterId = ~uint64_t(0); // all ones: no master
    std::array<uint64_t, 2> modelVariation{};
    TerrainModelPosition_t interactionBlock{};
    uint8_t interactionType = 0;
    uint64_t terrainInstanceId = 0;
    std::vector<QuestEntry_t> questEntries;
    std::string name; // sent only for NPCs that show their name
    template <class F> auto Fields(F&& f) {
        return f(sector, objectIndex, id, healthFraction, spawnArg8, spawnArg9, flags, minLevel, maxLevel, levelOffset,
                 speciesId, aiId, spawnInfo, masterId, modelVariation, interactionBlock, interactionType,
                 terrainInstanceId, Network::MakeCountedList<uint16_t>(questEntries), Network::Implied{name});
    }
};

/// Type 78, sent: a change of a visible NPC's state.
class NetworkPacketNPCInfoChange final
    : public SinglePacket<NetworkPacketNPCInfoChange, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketNPCInfoChange;
    using SinglePacket::SinglePacket;
    uint64_t id = 0;
    uint64_t flags = 0; // the published flags word, short form
    uint64_t speciesId = 0;
    uint64_t aiId = 0;
    std::array<uint64_t, 2> modelVariation{};
    std::string name; // always sent
    template <class F> auto Fields(F&& f) { return f(id, flags, speciesId, aiId, modelVariation, Network::Implied{name}); }
};

/// Type 79, sent: one vehicle: where it is, what it is, who owns it, who sits where, whether it
/// is in flight and how hot it is.
class NetworkPacketVehicleInfo final : public SinglePacket<NetworkPacketVehicleInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketVehicleInfo;
    using SinglePacket::SinglePacket;
    /// Bits of `flags` above the vehicle's state (bits 0-2).
    static constexpr uint16_t kFlagLifted = 8;
    static constexpr uint16_t kFlagHoldsItem = 16;
    /// Bit of a rider's byte: the rider is a player (the seat is in bits 0-5).
    static constexpr uint8_t kRiderIsPlayer = 64;
    VECTOR3<int64_t> locationSector{};
    uint64_t locationIndex = 0;
    uint64_t vehicleId = 0;
    uint64_t typeId = 0;                // all bits set without type
    VECTOR3<int64_t> positionSector{};
    VECTOR3<int64_t> positionInSector{}; // per axis the low word with its top bit cleared
    uint64_t ownerId = 0;               // all bits set for world vehicles
    uint16_t flags = 0;
    uint32_t heat = 0;
    uint64_t instanceId = 0;            // all bits set outside instances
    std::vector<IdFlag_t> riders;       // in seat order: character id, seat | kRiderIsPlayer
    template <class F> auto Fields(F&& f) {
        return f(locationSector, locationIndex, vehicleId, typeId, positionSector, positionInSector, ownerId, flags,
                 heat, instanceId, Network::MakeCountedList<uint16_t>(riders));
    }
};

/// Type 48, sent: a list of players.
class NetworkPacketPlayerList final : public MultiPacket<NetworkPacketPlayerList, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketPlayerList;
    using MultiPacket::MultiPacket;
    struct Element_t {
        uint64_t id = 0;
        std::array<uint16_t, 22> name{};
        uint64_t value = 0;
        uint8_t flag = 0;
    } element;
    template <class F> auto ElementFields(F&& f) { return f(element.id, element.name, element.value, element.flag); }
};

/// Type 43, both directions: one event code and a list of character ids.
class NetworkPacketCharacterEvent final : public MultiPacket<NetworkPacketCharacterEvent, NetworkMultiPacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketCharacterEvent;
    /// Event codes: a cast was interrupted; an NPC became the player's combat opponent.
    static constexpr uint8_t kCastInterrupted = 7;
    static constexpr uint8_t kNewCombatOpponent = 23;

    /// Built for a player with its connection's next packet id and its home id as `ids`, id B
    /// -1 and room for the ids it will carry; the event code is set afterwards.
    using MultiPacket::MultiPacket;
    uint8_t eventCode = 0;
    uint64_t value = 0; // the element: a character id

    /// An event about one character, with no ids and no recipient yet.
    static SharedPointer<NetworkPacketCharacterEvent> Single(uint8_t code, uint64_t characterId) {
        SharedPointer<NetworkPacketCharacterEvent> event(
            new NetworkPacketCharacterEvent(PacketIds_t{}, SharedPointer<NetworkPeer>(), kType, 1));
        event->eventCode = code;
        event->value = characterId;
        event->AddElement();
        return event;
    }

    template <class F> auto HeaderFields(F&& f) { return f(eventCode); }
    template <class F> auto ElementFields(F&& f) { return f(value); }
};

/// Type 25, sent to a player: game events for the client.
class NetworkPacketEventSend final : public MultiPacket<NetworkPacketEventSend, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketEventSend;
    /// Event codes: the player entered combat, left combat.
    static constexpr uint32_t kEnterCombat = 700;
    static constexpr uint32_t kLeaveCombat = 701;

    /// Built for a player with its connection's next packet id and its home id as `ids`, room
    /// for the events and the caller's id B.
    using MultiPacket::MultiPacket;
    uint32_t eventId = 0;
    template <class F> auto ElementFields(F&& f) { return f(eventId); }
};

/// Type 25, received in the player's queue: the client's triggered events.
class NetworkPacketEventReceive final : public MultiPacket<NetworkPacketEventReceive, CharacterNetworkMultiPacket> {
public:
    using MultiPacket::MultiPacket;
    uint32_t eventId = 0;
    template <class F> auto ElementFields(F&& f) { return f(eventId); }
};
