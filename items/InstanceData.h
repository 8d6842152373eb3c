#pragma once
// The typed instance-data records of an inventory stack (`InventoryItem_t::Data_t`): the one
// reader and writer of the byte format every stored, sent and set-item stack carries. Each
// record is a type byte and a big-endian payload; the bytes hold the records one after the
// other, without count or terminator.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "items/InventoryItem.h"

/// A quest the stack belongs to: quest id and source id (all ones: the player's own generated
/// quest, stored in the short form, type 0).
class InventoryItemQuestID : public InventoryItem_t::Data_t {
public:
    static constexpr uint8_t kType = 5;
    static constexpr uint8_t kShortType = 0;
    InventoryItemQuestID() = default;
    InventoryItemQuestID(uint64_t questId_, uint64_t sourceId_) : questId(questId_), sourceId(sourceId_) {}
    uint8_t GetType() const override { return kType; }
    uint8_t GetStoredType() const override { return IsShort() ? kShortType : kType; }
    uint64_t GetSize() const override { return IsShort() ? 8 : 16; }
    Network::Buffer_t Serialize(Network::Buffer_t out) const override;
    bool Deserialize(Network::CBuffer_t& in) override;
    bool IsShort() const { return sourceId == ~uint64_t(0); }

    uint64_t questId = ~uint64_t(0);
    uint64_t sourceId = ~uint64_t(0);
    bool readsSourceId = true; // false for the short form: the source id stays all ones
};

/// A quest objective the stack belongs to (short form type 3, long form type 6).
class InventoryItemQuestIDAndObjective : public InventoryItem_t::Data_t {
public:
    static constexpr uint8_t kType = 6;
    static constexpr uint8_t kShortType = 3;
    InventoryItemQuestIDAndObjective() = default;
    InventoryItemQuestIDAndObjective(uint64_t questId_, uint64_t sourceId_, uint16_t objective_)
        : questId(questId_), sourceId(sourceId_), objective(objective_) {}
    uint8_t GetType() const override { return kType; }
    uint8_t GetStoredType() const override { return IsShort() ? kShortType : kType; }
    uint64_t GetSize() const override { return IsShort() ? 10 : 18; }
    Network::Buffer_t Serialize(Network::Buffer_t out) const override;
    bool Deserialize(Network::CBuffer_t& in) override;
    bool IsShort() const { return sourceId == ~uint64_t(0); }

    uint64_t questId = ~uint64_t(0);
    uint64_t sourceId = ~uint64_t(0);
    uint16_t objective = 0;
    bool readsSourceId = true; // false for the short form
};

/// Remaining durability points (type 1).
class InventoryItemDurability : public InventoryItem_t::Data_t {
public:
    static constexpr uint8_t kType = 1;
    InventoryItemDurability() = default;
    explicit InventoryItemDurability(uint64_t durability_) : durability(durability_) {}
    uint8_t GetType() const override { return kType; }
    uint64_t GetSize() const override { return 8; }
    Network::Buffer_t Serialize(Network::Buffer_t out) const override;
    bool Deserialize(Network::CBuffer_t& in) override;

    uint64_t durability = 0;
};

/// What a vendor purchase cost one item, refundable until `deadline` (play-time seconds) to the
/// character that bought it (type 2).
class InventoryItemVendorRefund : public InventoryItem_t::Data_t {
public:
    static constexpr uint8_t kType = 2;
    uint8_t GetType() const override { return kType; }
    uint64_t GetSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t out) const override;
    bool Deserialize(Network::CBuffer_t& in) override;
    /// Applies while the owner is the buyer and its play time has not passed the deadline.
    bool IsValid(const InventoryOwner_t& owner) const override {
        return owner.playTime <= deadline && owner.characterId == characterId;
    }

    uint64_t deadline = 0;
    uint64_t characterId = 0;
    std::vector<InventoryItem_t> priceItems;
    std::map<std::string, uint64_t> priceAmounts; // currency name → amount
};

/// One upgrade slot of an equipment stack and the upgrade installed in it (empty when free)
/// (type 4).
class InventoryItemUpgrade : public InventoryItem_t::Data_t {
public:
    static constexpr uint8_t kType = 4;
    InventoryItemUpgrade() = default;
    InventoryItemUpgrade(std::string slotName_, InventoryItem_t installed_)
        : slotName(std::move(slotName_)), installed(std::move(installed_)) {}
    uint8_t GetType() const override { return kType; }
    uint64_t GetSize() const override;
    Network::Buffer_t Serialize(Network::Buffer_t out) const override;
    bool Deserialize(Network::CBuffer_t& in) override;

    std::string slotName;
    InventoryItem_t installed;
};

/// Access to a heroic dungeon (type 7); its values are only kept and carried.
class InventoryItemHeroicDungeonAccess : public InventoryItem_t::Data_t {
public:
    static constexpr uint8_t kType = 7;
    uint8_t GetType() const override { return kType; }
    uint64_t GetSize() const override { return dungeon.size() + 22; }
    Network::Buffer_t Serialize(Network::Buffer_t out) const override;
    bool Deserialize(Network::CBuffer_t& in) override;

    std::string dungeon;
    uint16_t first = 0;
    uint16_t second = 0;
    uint8_t flag = 0;
    uint64_t firstId = 0;
    uint64_t secondId = 0;
};

namespace InstanceData {

/// The records of kind T among `records`, in order.
template <class T>
std::vector<const T*> RecordsOf(const InventoryItem_t::DataList& records) {
    std::vector<const T*> out;
    for (const auto& record : records)
        if (record && record->GetType() == T::kType)
            out.push_back(static_cast<const T*>(record.get()));
    return out;
}

/// Appends a free upgrade record for `slotName` to `bytes`.
void AppendFreeUpgradeRecord(std::vector<uint8_t>& bytes, const std::string& slotName);

} // namespace InstanceData
