#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "net/packets/PacketBase.h"

// Fighting and interacting: ability use, interaction with objects and models, casts,
// cooldowns, damage, buffs and terrain effects.

/// Type 36, received in the player's queue: uses an ability.
class NetworkPacketUseAbility final : public SinglePacket<NetworkPacketUseAbility, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    uint64_t abilityId = 0;
    uint64_t targetId = 0;
    uint8_t code = 0;
    template <class F> auto Fields(F&& f) { return f(abilityId, targetId, code); }
};

/// Type 37, received in the player's queue: interacts with an object.
class NetworkPacketInteract final : public SinglePacket<NetworkPacketInteract, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    uint64_t objectId = 0;
    uint8_t code = 0;
    std::array<uint64_t, 2> values{};
    uint16_t value16 = 0;
    template <class F> auto Fields(F&& f) { return f(objectId, code, values, value16); }
};

/// Types 72 and 96, received in the player's queue: interacts with a placed model.
class NetworkPacketInteractModel final
    : public SinglePacket<NetworkPacketInteractModel, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    TerrainModelPosition_t model{};
    template <class F> auto Fields(F&& f) { return f(model); }
};

/// Type 72, sent: a character's interaction with a placed model.
class NetworkPacketCharacterInteractModel
    : public SinglePacket<NetworkPacketCharacterInteractModel, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketCharacterInteractModel;
    using SinglePacket::SinglePacket;
    std::array<uint8_t, 2> codes{};
    uint64_t characterId = 0;
    TerrainModelPosition_t model{};
    template <class F> auto Fields(F&& f) { return f(codes, characterId, model); }
};
/// Type 72, sent: the same for a quest model.
class NetworkPacketCharacterInteractModelQuest final : public NetworkPacketCharacterInteractModel {
public:
    using NetworkPacketCharacterInteractModel::NetworkPacketCharacterInteractModel;
};

/// Type 40, sent: a character begins to cast.
class NetworkPacketBeginCast final : public SinglePacket<NetworkPacketBeginCast, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketBeginCast;
    NetworkPacketBeginCast(PacketIds_t ids, SharedPointer<NetworkPeer> player, uint32_t castSlot_, uint64_t abilityId_,
                           uint32_t totalMs_, uint32_t elapsedMs_, uint64_t casterId_, uint64_t targetId_, uint8_t kind_)
        : SinglePacket(ids, std::move(player), kType), abilityId(abilityId_), totalMs(totalMs_),
          elapsedMs(elapsedMs_), casterId(casterId_), targetId(targetId_), castSlot(castSlot_), kind(kind_) {}
    uint64_t abilityId = 0;
    uint32_t totalMs = 0;   // total cast or channel time
    uint32_t elapsedMs = 0;
    uint64_t casterId = 0;
    uint64_t targetId = 0;
    uint32_t castSlot = 0; // the client's identifier of the cast
    uint8_t kind = 0;
    template <class F> auto Fields(F&& f) {
        return f(abilityId, totalMs, elapsedMs, casterId, targetId, castSlot, kind);
    }
};

/// Type 123, sent: a cast was aborted (reason 0 the bar ends, 1 silenced, 2 not enough mana).
class NetworkPacketAbortCast final : public SinglePacket<NetworkPacketAbortCast, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAbortCast;
    using SinglePacket::SinglePacket;
    uint32_t castSlot = 0;
    uint8_t reason = 0;
    template <class F> auto Fields(F&& f) { return f(castSlot, reason); }
};

/// Type 86, sent: cooldown and charge entries.
class NetworkPacketAbilityCooldown final
    : public MultiPacket<NetworkPacketAbilityCooldown, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAbilityCooldown;
    using MultiPacket::MultiPacket;
    struct Element_t {
        uint64_t abilityId = 0;
        std::array<uint32_t, 2> times{};
        uint8_t charges = 0;
    } element;
    template <class F> auto ElementFields(F&& f) { return f(element.abilityId, element.times, element.charges); }
};

/// Type 24, sent (and received on links to other game servers): damage events.
class NetworkPacketDamage final : public MultiPacket<NetworkPacketDamage, NetworkMultiPacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketDamage;
    using MultiPacket::MultiPacket;
    struct Element_t {
        std::array<uint64_t, 5> ids{};
        uint32_t value32 = 0;
        std::array<uint16_t, 2> values16{};
        uint32_t amount = 0;
        std::array<uint64_t, 2> values64{};
        uint16_t flags = 0;
    } element;
    template <class F> auto ElementFields(F&& f) {
        Element_t& e = element;
        return f(e.ids, e.value32, e.values16, e.amount, e.values64, e.flags);
    }
};

/// Type 91, sent: the visual side of damage.
class NetworkPacketDamageAnimation final
    : public MultiPacket<NetworkPacketDamageAnimation, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketDamageAnimation;
    using MultiPacket::MultiPacket;
    struct Element_t {
        std::array<uint64_t, 2> ids{};
        uint16_t value16 = 0;
        VECTOR3<int64_t> sector{};            // of a universe position
        VECTOR3<uint64_t> positionInSector{}; // sent with the top bits cleared
        VECTOR3<int64_t> coordinates{};
        uint64_t value64 = 0;
        VECTOR3<float> direction{};
        float value = 0;
        uint64_t moreValue64 = 0;
    } element;
    template <class F> auto ElementFields(F&& f) {
        Element_t& e = element;
        return f(e.ids, e.value16, e.sector, InSectorWords(e.positionInSector), e.coordinates, e.value64,
                 e.direction, e.value, e.moreValue64);
    }
};

/// Type 76, sent: an entity's buffs with their state.
class NetworkPacketBuff final : public MultiPacket<NetworkPacketBuff, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketBuff;
    using MultiPacket::MultiPacket;
    struct Element_t {
        std::array<uint64_t, 4> values64{};
        std::array<uint32_t, 4> values32{};
        uint8_t stacks = 0;
    } element;
    template <class F> auto ElementFields(F&& f) { return f(element.values64, element.values32, element.stacks); }
};

/// Type 94, received in the player's queue: the client has seen a terrain effect.
class NetworkPacketSeenTerrainEffect final
    : public SinglePacket<NetworkPacketSeenTerrainEffect, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    uint64_t effectId = 0;
    template <class F> auto Fields(F&& f) { return f(effectId); }
};

/// Type 94, sent: describes a terrain effect.
class NetworkPacketTerrainEffectInfo final
    : public SinglePacket<NetworkPacketTerrainEffectInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketTerrainEffectInfo;
    using SinglePacket::SinglePacket;
    struct Cell_t {
        VECTOR3<int64_t> position{};
        std::array<uint32_t, 3> values{};
        template <class F> auto Fields(F&& f) { return f(position, values); }
    };
    struct Weight_t {
        uint64_t id = 0;
        std::array<double, 2> values{};
        template <class F> auto Fields(F&& f) { return f(id, values); }
    };
    uint64_t effectId = 0;
    std::array<VECTOR3<double>, 3> vectors{};
    std::array<uint64_t, 5> values{};
    std::vector<Cell_t> cells;
    std::vector<Weight_t> weights;
    template <class F> auto Fields(F&& f) {
        return f(effectId, vectors, values, uint64_t(cells.size()), uint64_t(weights.size()),
                 Network::Records<Cell_t>{cells}, Network::Records<Weight_t>{weights});
    }
};

/// Type 97, sent: the path of a moving damage effect.
class NetworkPacketTerrainEffectMovingDamage final
    : public MultiPacket<NetworkPacketTerrainEffectMovingDamage, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketTerrainEffectMovingDamage;
    using MultiPacket::MultiPacket;
    std::array<uint64_t, 3> headerValues{};
    VECTOR3<double> point{}; // the element
    template <class F> auto HeaderFields(F&& f) { return f(headerValues); }
    template <class F> auto ElementFields(F&& f) { return f(point); }
};
