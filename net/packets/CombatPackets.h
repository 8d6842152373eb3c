#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/TerrainModelPosition.h"
#include "core/UniversePosition.h"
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

/// Type 40, sent to everyone who sees the caster: a character begins to cast or channel.
class NetworkPacketBeginCast final : public SinglePacket<NetworkPacketBeginCast, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketBeginCast;
    /// Bits of `castFlags`: the target kind (a player 0), an NPC caster, a channel.
    static constexpr uint8_t kTargetNpc = 0x40;
    static constexpr uint8_t kTargetVehicle = 0x80;
    static constexpr uint8_t kCasterNpc = 0x10;
    static constexpr uint8_t kChannel = 0x04;
    /// The cast id of NPC casts.
    static constexpr uint32_t kNpcCastId = 0xFFFFFFFF;

    /// Broadcasts pass PacketIds_t{}.
    NetworkPacketBeginCast(PacketIds_t ids, SharedPointer<NetworkPeer> player, uint32_t castId_, uint64_t abilityId_,
                           uint32_t duration_, uint32_t elapsed_, uint64_t casterId_, uint64_t targetId_,
                           uint8_t castFlags_)
        : SinglePacket(ids, std::move(player), kType), abilityId(abilityId_), duration(duration_), elapsed(elapsed_),
          casterId(casterId_), targetId(targetId_), castId(castId_), castFlags(castFlags_) {}
    uint64_t abilityId = 0;
    uint32_t duration = 0; // cast or channel time, ms
    uint32_t elapsed = 0;  // ms already gone, at most the duration
    uint64_t casterId = 0;
    uint64_t targetId = 0;
    uint32_t castId = 0; // the player's cast number, as the abort packet carries it
    uint8_t castFlags = 0;
    template <class F> auto Fields(F&& f) { return f(abilityId, duration, elapsed, casterId, targetId, castId, castFlags); }
};

/// Type 123, sent to everyone who sees the caster: a cast ended early (reason 0 the cast bar
/// ends, 1 silenced, 2 not enough mana, 3 the use was refused).
class NetworkPacketAbortCast final : public SinglePacket<NetworkPacketAbortCast, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAbortCast;
    /// Broadcasts pass PacketIds_t{}.
    NetworkPacketAbortCast(PacketIds_t ids, SharedPointer<NetworkPeer> player, uint32_t castId_, uint8_t reason_)
        : SinglePacket(ids, std::move(player), kType), castId(castId_), reason(reason_) {}
    uint32_t castId = 0; // the cast id of the begin-cast packet
    uint8_t reason = 0;
    template <class F> auto Fields(F&& f) { return f(castId, reason); }
};

/// Type 86, sent: cooldown and charge entries.
class NetworkPacketAbilityCooldown final
    : public MultiPacket<NetworkPacketAbilityCooldown, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAbilityCooldown;
    using MultiPacket::MultiPacket;
    struct Element_t {
        uint64_t abilityId = 0;
        std::array<uint32_t, 2> times{}; // remaining, then full duration, in milliseconds
        uint8_t kind = 0;                // 0 a global cooldown, 1 an ability, 2 an item
    } element;
    template <class F> auto ElementFields(F&& f) { return f(element.abilityId, element.times, element.kind); }
};

/// Type 24, sent to everyone who sees the target (and received on links to other game servers):
/// one change of a character's health.
class NetworkPacketDamage final : public MultiPacket<NetworkPacketDamage, NetworkMultiPacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketDamage;
    /// Bits of the element's flags besides the call's source kind and flags (bits 0-15).
    static constexpr uint32_t kCasterNpc = 0x10;
    static constexpr uint32_t kTargetNpc = 0x40;
    static constexpr uint32_t kTargetVehicle = 0x80;
    static constexpr uint32_t kCritical = 0x400;
    static constexpr uint32_t kMarked = 0x800;
    static constexpr uint32_t kSecondTargetNpc = 0x1000;
    static constexpr uint32_t kImmune = 0x4000;
    static constexpr uint32_t kRegularHit = 0x10000;
    static constexpr int kLevelShift = 24; // bits 24-31: the caster's level used for the hit

    using MultiPacket::MultiPacket;
    /// A broadcast of one element.
    explicit NetworkPacketDamage(SharedPointer<NetworkPeer> player)
        : MultiPacket(PacketIds_t{}, std::move(player), kType, 1) {}

    /// The amount as it travels: truncated toward zero; amounts outside the int64 range (and
    /// NaN) as -2^63.
    static int64_t AmountOnWire(double amount) {
        if (!(amount >= -9.2233720368547758e18 && amount < 9.2233720368547758e18))
            return INT64_MIN;
        return int64_t(amount);
    }

    /// Received from another game server: the player it was passed on to, held from before the
    /// elements until after them; empty otherwise.
    SharedPointer<NetworkPeer> forwardedTo;

    struct Element_t {
        uint64_t targetId = 0;
        uint64_t casterId = 0; // -1 none; 0 hunger and regeneration
        uint64_t sourceId = 0; // named by the source kind in the flags
        double health = 0.0;   // after the change: a player's points, an NPC's fraction
        int64_t amount = 0;    // positive damage, negative healing (AmountOnWire)
        uint32_t power = 0;    // a player's mana, an NPC's power
        uint16_t food = 0;
        uint16_t breath = 0;
        uint32_t flags = 0;
        uint64_t sequence = 0; // the target's damage sequence counter
        uint64_t secondId = 0; // the call's primary target, -1 none
        uint16_t damageIndex = 0;
    } element;
    template <class F> auto ElementFields(F&& f) {
        Element_t& e = element;
        return f(e.targetId, e.casterId, e.sourceId, e.health, e.amount, e.power, e.food, e.breath, e.flags,
                 e.sequence, e.secondId, e.damageIndex);
    }
};

/// Type 91, sent to the players near the place: the visual of a moving or area attack.
class NetworkPacketDamageAnimation final
    : public MultiPacket<NetworkPacketDamageAnimation, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketDamageAnimation;
    /// Bits of the animation flags besides the source kind (bits 0-3) and the damage index.
    static constexpr uint16_t kTargetNpc = 0x10;
    static constexpr uint16_t kTargetOther = 0x20;
    static constexpr uint16_t kArrival = 0x40;

    using MultiPacket::MultiPacket;
    /// A broadcast of one element, its origin at 0.
    explicit NetworkPacketDamageAnimation(SharedPointer<NetworkPeer> player)
        : MultiPacket(PacketIds_t{}, std::move(player), kType, 1) {}

    /// A fresh projectile id: 1, 2, 3 ... for the life of the process, never twice.
    static uint64_t NextProjectileId();
    /// The animation-flag bits 12-15 of a damage index: its low four bits.
    static constexpr uint16_t DamageIndexFlags(uint16_t damageIndex) { return uint16_t((damageIndex & 0xF) << 12); }

    struct Element_t {
        uint64_t reference = 0; // the ability's target, an arrival's largest delay, or -1
        uint64_t sourceId = 0;  // ability id or terrain-effect id
        uint16_t flags = 0;
        VECTOR3<int64_t> sector{};            // the origin, a universe position,
        VECTOR3<uint64_t> positionInSector{}; // sent with the top bits cleared
        VECTOR3<int64_t> reserved{};          // sent as zero
        uint64_t reservedWord = 0;
        VECTOR3<float> angles{};
        float radius = 0;
        uint64_t projectileId = 0;
    } element;
    /// Sets the element's origin.
    void SetOrigin(const UniversePosition_t& origin) {
        element.sector = origin.GetSector();
        element.positionInSector = origin.GetPositionInSector();
    }
    template <class F> auto ElementFields(F&& f) {
        Element_t& e = element;
        return f(e.reference, e.sourceId, e.flags, e.sector, InSectorWords(e.positionInSector), e.reserved,
                 e.reservedWord, e.angles, e.radius, e.projectileId);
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

/// Type 94, sent: describes a terrain effect: its instance, position, direction and size, then
/// effect id, type id, reference, elapsed and duration (ms), its model records and the newest
/// position of each moving damage zone.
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
    struct Zone_t {
        VECTOR3<double> position{};
        template <class F> auto Fields(F&& f) { return f(position); }
    };
    uint64_t instanceId = 0;
    std::array<VECTOR3<double>, 3> vectors{}; // position, direction, size
    std::array<uint64_t, 5> values{};         // effect id, type id, reference, elapsed ms, duration ms
    std::vector<Cell_t> cells;                // the model records
    std::vector<Zone_t> zones;
    template <class F> auto Fields(F&& f) {
        return f(instanceId, vectors, values, uint64_t(cells.size()), uint64_t(zones.size()),
                 Network::Records<Cell_t>{cells}, Network::Records<Zone_t>{zones});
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
