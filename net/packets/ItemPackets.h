#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/packets/PacketBase.h"

// Items and progress: stacks, item use and moves, currency, experience, crafting, professions,
// recipes, abilities, weapon experience, talents and achievements.

/// Type 20, sent to a player: one inventory stack as it now is, at one place.
class NetworkPacketItem final : public SinglePacket<NetworkPacketItem, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketItem;
    /// The bag number of a loot window's additional rewards.
    static constexpr uint8_t kLootRewardsBag = 105;

    using SinglePacket::SinglePacket;
    /// For a player: `ids` are its connection's next packet id and its home id.
    NetworkPacketItem(PacketIds_t ids, SharedPointer<NetworkPeer> player, uint64_t itemId_,
                      std::vector<uint8_t> instanceData_, uint16_t flags_, uint16_t count_, uint16_t slot_,
                      uint8_t bag_, int32_t replyId)
        : SinglePacket(ids, std::move(player), kType, replyId), itemId(itemId_), instanceData(std::move(instanceData_)),
          flags(flags_), count(count_), slot(slot_), bag(bag_) {}
    uint64_t itemId = 0;
    std::vector<uint8_t> instanceData; // the stack's typed instance data as stored
    uint16_t flags = 0;
    uint16_t count = 0;
    uint16_t slot = 0; // loot: the entry's index in the loot list
    uint8_t bag = 0;
    template <class F> auto Fields(F&& f) { return f(itemId, instanceData, flags, count, slot, bag); }
};

/// Type 23, sent: the outcome of using an item.
class NetworkPacketUseItemInfo final : public SinglePacket<NetworkPacketUseItemInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketUseItemInfo;
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 2> values{};
    std::vector<uint8_t> data;
    uint16_t value16 = 0;
    uint8_t code = 0;
    template <class F> auto Fields(F&& f) { return f(values, data, value16, code); }
};

/// Types 23 (use), 47, 70, 92 (repair) and 93, received in the player's queue: an action on
/// the item at one inventory position; the header type selects the action.
class NetworkPacketItemPosition final
    : public SinglePacket<NetworkPacketItemPosition, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    uint16_t position = 0;
    uint8_t bag = 0; // the second half of the position
    template <class F> auto Fields(F&& f) { return f(position, bag); }
};

/// Type 32, received in the player's queue: moves or splits a stack.
class NetworkPacketMoveItem final : public SinglePacket<NetworkPacketMoveItem, CharacterNetworkSinglePacket> {
public:
    using SinglePacket::SinglePacket;
    uint16_t sourcePosition = 0;
    uint8_t sourceBag = 0;
    uint16_t destinationPosition = 0;
    uint8_t destinationBag = 0;
    uint16_t value16 = 0;
    uint64_t itemId = 0;
    uint8_t code = 0;
    uint16_t count = 0;
    template <class F> auto Fields(F&& f) {
        return f(sourcePosition, sourceBag, destinationPosition, destinationBag, value16, itemId, code, count);
    }
};

/// Type 75, sent: one currency amount.
class NetworkPacketCurrency final : public SinglePacket<NetworkPacketCurrency, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketCurrency;
    using SinglePacket::SinglePacket;
    uint64_t amount = 0;
    std::string text;
    template <class F> auto Fields(F&& f) { return f(amount, Network::Implied{text}); }
};

/// Type 42, sent: experience gained.
class NetworkPacketExperience final : public SinglePacket<NetworkPacketExperience, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketExperience;
    using SinglePacket::SinglePacket;
    uint64_t amount = 0;
    std::array<uint32_t, 2> values{};
    uint8_t code = 0;
    std::string source;
    template <class F> auto Fields(F&& f) { return f(amount, values, code, Network::Terminated{source}); }
};

/// Type 44, received: a crafting request with the chosen materials.
class NetworkPacketStartCrafting final
    : public MultiPacket<NetworkPacketStartCrafting, NetworkMultiPacketReceiveOnly> {
public:
    using MultiPacket::MultiPacket;
    uint64_t recipeId = 0;
    uint32_t value32 = 0;
    uint8_t code = 0;
    std::array<uint8_t, 2> material{}; // the element
    std::vector<std::pair<uint8_t, uint16_t>> materials; // the elements gathered, in wire order
    template <class F> auto HeaderFields(F&& f) { return f(recipeId, value32, code); }
    template <class F> auto ElementFields(F&& f) { return f(material); }
};

/// Type 61, sent: profession skill values.
class NetworkPacketProfessionSkill final
    : public MultiPacket<NetworkPacketProfessionSkill, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketProfessionSkill;
    using MultiPacket::MultiPacket;
    uint64_t headerValue = 0;
    uint64_t professionId = 0;
    std::array<uint16_t, 2> skill{};
    template <class F> auto HeaderFields(F&& f) { return f(headerValue); }
    template <class F> auto ElementFields(F&& f) { return f(professionId, skill); }
};

/// Types 62 (recipes) and 113 (abilities), sent: learned ids.
class NetworkPacketRecipeLearned : public MultiPacket<NetworkPacketRecipeLearned, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketRecipeLearned;
    using MultiPacket::MultiPacket;
    uint64_t headerValue = 0;
    uint64_t id = 0; // the element
    template <class F> auto HeaderFields(F&& f) { return f(headerValue); }
    template <class F> auto ElementFields(F&& f) { return f(id); }
};
class NetworkPacketAbilityLearned final : public NetworkPacketRecipeLearned {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAbilityLearned;
    using NetworkPacketRecipeLearned::NetworkPacketRecipeLearned;
};

/// Type 68, sent: weapon experience per weapon type.
class NetworkPacketWeaponExperience final
    : public MultiPacket<NetworkPacketWeaponExperience, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketWeaponExperience;
    using MultiPacket::MultiPacket;
    struct Element_t {
        uint64_t weaponType = 0;
        uint32_t experience = 0;
        uint16_t value16 = 0;
        std::array<uint8_t, 2> bytes{};
    } element;
    template <class F> auto ElementFields(F&& f) {
        return f(element.weaponType, element.experience, element.value16, element.bytes);
    }
};

/// Type 69, both directions: abilities assigned to weapon slots.
class NetworkPacketWeaponAbilities final : public MultiPacket<NetworkPacketWeaponAbilities, NetworkMultiPacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketWeaponAbilities;
    using MultiPacket::MultiPacket;
    struct Element_t {
        uint8_t slot = 0;
        uint64_t abilityId = 0;
        uint8_t value = 0;
    } element;
    template <class F> auto ElementFields(F&& f) { return f(element.slot, element.abilityId, element.value); }
};

/// Type 83, both directions: talent points.
class NetworkPacketTalentPoints final : public MultiPacket<NetworkPacketTalentPoints, NetworkMultiPacket> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketTalentPoints;
    using MultiPacket::MultiPacket;
    std::array<uint64_t, 2> headerValues{};
    uint64_t talentId = 0;
    uint8_t points = 0;
    std::map<uint64_t, uint8_t> requested; // the elements gathered; a talent sent twice keeps its first
    template <class F> auto HeaderFields(F&& f) { return f(headerValues); }
    template <class F> auto ElementFields(F&& f) { return f(talentId, points); }
};

/// Type 84, sent: achievement progress.
class NetworkPacketAchievementProgress final
    : public MultiPacket<NetworkPacketAchievementProgress, NetworkMultiPacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketAchievementProgress;
    using MultiPacket::MultiPacket;
    std::array<uint64_t, 3> headerValues{};
    std::array<uint64_t, 2> values{}; // the element
    template <class F> auto HeaderFields(F&& f) { return f(headerValues); }
    template <class F> auto ElementFields(F&& f) { return f(values); }
};
