/*
 * Works out the answers item definitions give about a stack: its quality, levels, price,
 * durability, stats, binding and removal state. Plain kinds answer from fields set at load time,
 * while armour and weapons compute theirs from the stack's flag bits through EquipmentMath and
 * scale them by slot or by hands. The virtual calls build on one another: durability depends on
 * quality, quality on the stat values, and binding on quality. Answers that depend on a stack's
 * history, such as upgrades fitted or quests named, come from deserializing its instance data.
 * Only the upgrade roll writes to a stack.
 */
#include "items/Item.h"

#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "core/Random.h"
#include "formulas/ModelVariationSlot.h"
#include "items/EquipmentMath.h"
#include "items/InstanceData.h"
#include "items/ItemDefinitions.h"
#include "items/QuestStateHost.h"

namespace {

// The static lives until the program ends, so callers may keep the reference.
const std::vector<std::string>& EmptyList() {
    static const std::vector<std::string> empty;
    return empty;
}

} // namespace

// The delete goes through the virtual destructor, so a handle to the base class destroys the
// derived item completely.
template <> void detail::DeleteShared<const Item>(const Item* item) noexcept { delete item; }

// --- Item ------------------------------------------------------------------------------------

Item::~Item() = default;

bool Item::HasFlagBonus(uint16_t) const { return false; }
// Calls the virtual IsBound, so a kind that overrides binding changes its tradeability too.
bool Item::IsTradeable(uint16_t flags) const { return !IsBound(flags); }
bool Item::IsBindable(uint16_t) const { return false; }
bool Item::IsBound(uint16_t) const { return boundOnPickup; }
uint64_t Item::GetMaxDurability(uint16_t) const { return 0; }
const std::vector<std::string>& Item::GetRepairWith() const { return EmptyList(); }
bool Item::IsSpaceshipItem() const { return false; }

std::string_view Item::GetTypeName(uint32_t type) {
    // Indexed by EType value: a new name must go at the position of its code, or later names
    // shift.
    static constexpr std::string_view kNames[] = {
        "Undefined", "Block", "Food", "Armor", "Weapon", "Bag", "Model", "Recipe", "Ore", "Plant",
        "Default", "MatterManipulator", "Quest", "HangGlider", "Flashlight", "Potion", "SpaceshipModule",
        "Spaceship", "ItemUpgrade"};
    return type < std::size(kNames) ? kNames[type] : std::string_view();
}

std::string_view Item::GetQualityName(uint32_t quality) {
    static constexpr std::string_view kNames[] = {"Trash", "Default", "Common", "Rare", "Epic", "Legendary", "Quest"};
    return quality < std::size(kNames) ? kNames[quality] : std::string_view();
}

// Works in two passes: names are chosen first and appended last, so every slot is judged by the
// stack's levels before the roll. With no upgrade slots, neither the stack nor the random state
// changes.
void Item::RollUpgradeSlots(InventoryItem_t& stack, uint64_t& state) const {
    if (upgradeSlots.empty())
        return;
    XOrShift_RNG_64 rng(state);
    // Scales a 64-bit draw to the range 0 to 1; rounding to double can give exactly 1.0.
    auto draw = [&rng] { return double(rng.Next()) * 0x1p-64; };
    const uint32_t minLevel = GetMinLevel(stack);
    const uint32_t itemLevel = GetItemLevel(stack.flags);
    // Both ranges include their ends.
    auto eligible = [&](const UpgradeOption_t& o) {
        return o.minLevel <= minLevel && minLevel <= o.maxLevel && o.minItemLevel <= itemLevel &&
               itemLevel <= o.maxItemLevel;
    };
    // Pointers suffice because the names belong to this definition, which outlives the call.
    std::vector<const std::string*> chosen;
    for (const UpgradeSlot_t& slot : upgradeSlots) {
        if (slot.options.empty())
            continue;
        // A chance of 1.0 always passes, since no draw exceeds 1.0. Each slot with options uses
        // one draw here, and a second only if it has eligible weight, so changing the order of
        // draws changes the results for a given state.
        if (slot.chance < draw())
            continue;
        double sum = 0.0;
        const UpgradeOption_t* last = nullptr;
        for (const UpgradeOption_t& option : slot.options) {
            if (!eligible(option))
                continue;
            sum += option.chance;
            last = &option;
        }
        // Skips a slot with no eligible option or no positive weight.
        if (!(sum > 0.0))
            continue;
        // Weighted pick: with eligible weights 1 and 3 and a draw of 0.5, x is 2; the first option
        // fails and leaves x at 1, so the second is taken.
        double x = draw() * sum;
        for (const UpgradeOption_t& option : slot.options) {
            if (!eligible(option))
                continue;
            // The check for the last eligible option guarantees a pick when rounding in the
            // subtractions leaves x slightly above its weight.
            if (option.chance >= x || &option == last) {
                chosen.push_back(&option.name);
                break;
            }
            x -= option.chance;
        }
    }
    state = rng.GetState();
    for (const std::string* name : chosen)
        InstanceData::AppendFreeUpgradeRecord(stack.data, *name);
}

// Walks the bands by subtracting each width from u. With bit 0 clear, u = 0.12 passes the first
// band, leaves about 0.02 and falls in the second, giving tier 2. What lies beyond the bands gives
// tier 0: about 0.806 of the range normally, 0.306 with bit 0 set.
uint8_t RollBonusTier(double u, unsigned flags) {
    const double bands[] = {(flags & 1) ? 0.6 : 0.1, 0.05, 0.025, 0.0125, 0.00625};
    for (uint8_t i = 0; i < std::size(bands); ++i) {
        if (u < bands[i])
            return uint8_t(i + 1);
        u -= bands[i];
    }
    return 0;
}

// --- ItemDefault -----------------------------------------------------------------------------

uint32_t ItemDefault::GetQuality(uint16_t) const { return quality; }
uint32_t ItemDefault::GetItemLevel(uint16_t) const { return 0; }
uint32_t ItemDefault::GetMinLevel(const InventoryItem_t&) const { return minLevel; }
uint32_t ItemDefault::GetRemovalState(const Player_t&, const InventoryItem_t&) const { return 1; }
uint64_t ItemDefault::GetPrimaryValue(uint16_t) const { return sellPrice; }
uint64_t ItemDefault::GetMaxDurability(uint16_t) const { return durability; }

// --- ItemEquipment ---------------------------------------------------------------------------

uint32_t ItemEquipment::GetItemLevel(uint16_t flags) const { return EquipmentMath::ItemLevel(flags); }

// Takes the highest of the item's own required level and the minimum levels of its installed
// upgrades. An item requiring 10 with an upgrade that sets 12 for its slot needs 12.
uint32_t ItemEquipment::GetMinLevel(const InventoryItem_t& stack) const {
    uint32_t level = EquipmentMath::RequiredLevel(stack.flags);
    const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    for (const InventoryItemUpgrade* record : InstanceData::RecordsOf<InventoryItemUpgrade>(records)) {
        const SharedPointer<const Item>& installed = record->installed.item;
        // The type code must be checked before the cast below. Empty upgrade slots add no
        // requirement.
        if (!installed || installed->GetType() != TypeItemUpgrade)
            continue;
        const auto& fitting = static_cast<const ItemUpgrade&>(*installed).fittingSlots;
        if (auto it = fitting.find(record->slotName); it != fitting.end())
            level = std::max(level, it->second.first);
    }
    return level;
}

// Equipment without stats, abilities or modifiers counts as default quality whatever its flags
// say, which also denies it durability.
uint32_t ItemEquipment::GetQuality(uint16_t flags) const {
    if (GetMainStatValue(flags) == 0 && GetStaminaValue(flags) == 0 && statFactors.empty() && abilities.empty() &&
        modifiers.empty())
        return QualityDefault;
    return EquipmentMath::Quality(flags);
}

bool ItemEquipment::HasFlagBonus(uint16_t flags) const { return (flags & 7) != 0; }
bool ItemEquipment::IsBindable(uint16_t flags) const { return GetQuality(flags) != QualityDefault || boundOnPickup; }
// The bound flag alone is not enough: a flagged item of default quality that isn't boundOnPickup
// stays unbound.
bool ItemEquipment::IsBound(uint16_t flags) const {
    return IsBindable(flags) && ((flags & kFlagBound) != 0 || boundOnPickup);
}
uint32_t ItemEquipment::GetRemovalState(const Player_t&, const InventoryItem_t& stack) const {
    return (stack.flags & kFlagBound) ? 0 : 1;
}

// --- ItemArmor -------------------------------------------------------------------------------

namespace {

struct ArmorFactors_t {
    double price, mainStat, secondary, stamina;
};

// Rows follow ESlot's order. An unknown slot gets zeros, so its values come to nothing.
ArmorFactors_t ArmorFactors(uint32_t slot) {
    static constexpr ArmorFactors_t kFactors[] = {
        {0.14, 0.14, 0.12, 0.17}, // Head
        {0.2, 0.2, 0.18, 0.24},   // Chest
        {0.16, 0.16, 0.14, 0.19}, // Legs
        {0.08, 0.08, 0.06, 0.1},  // Feet
        {0.05, 0.05, 0.09, 0.0},  // Finger
        {0.08, 0.08, 0.12, 0.0},  // Neck
        {0.1, 0.05, 0.09, 0.05},  // Trinket
    };
    return slot < std::size(kFactors) ? kFactors[slot] : ArmorFactors_t{0, 0, 0, 0};
}

} // namespace

uint64_t ItemArmor::GetPrimaryValue(uint16_t flags) const {
    return EquipmentMath::ToU64(EquipmentMath::BaseValue(flags) * ArmorFactors(slot).price);
}

uint64_t ItemArmor::GetMaxDurability(uint16_t flags) const {
    if (GetQuality(flags) <= QualityDefault)
        return 0;
    // Durability shares the price factor: a base of 100 gives a chest piece 20 before conversion.
    return EquipmentMath::ToU64(EquipmentMath::DurabilityBase(flags) * ArmorFactors(slot).price);
}

uint32_t ItemArmor::GetMainStatValue(uint16_t flags) const {
    if (!armorType->hasMainStat)
        return 0;
    return EquipmentMath::ToU32(EquipmentMath::BaseValue(flags) * ArmorFactors(slot).mainStat);
}

uint32_t ItemArmor::GetSecondaryValue(uint16_t flags) const {
    return EquipmentMath::ToU32(EquipmentMath::BaseValue(flags) * ArmorFactors(slot).secondary);
}

uint32_t ItemArmor::GetStaminaValue(uint16_t flags) const {
    if (!armorType->hasStamina)
        return 0;
    return EquipmentMath::ToU32(EquipmentMath::BaseValue(flags) * ArmorFactors(slot).stamina);
}

// Finger, neck and trinket pieces accept any stat; other slots accept only their armour type's
// own.
bool ItemArmor::UsesMainStat(std::string_view stat) const {
    return slot == SlotFinger || slot == SlotNeck || slot == SlotTrinket || stat == armorType->mainStat;
}

// --- ItemWeapon ------------------------------------------------------------------------------

namespace {

// H × round(value × factor), every value of a weapon doubled for two hands.
uint32_t WeaponValue(uint32_t hands, double value, double factor) {
    // Rounding comes before doubling, so a two-handed value is exactly twice the one-handed one:
    // 104 × 0.12 = 12.48 rounds to 12 and gives 24, not 25.
    return EquipmentMath::ToU32(double(hands) * std::round(value * factor));
}

} // namespace

uint64_t ItemWeapon::GetPrimaryValue(uint16_t flags) const {
    return uint64_t(HandFactor()) * EquipmentMath::BaseValue(flags);
}

uint64_t ItemWeapon::GetMaxDurability(uint16_t flags) const {
    if (GetQuality(flags) <= QualityDefault)
        return 0;
    return WeaponValue(HandFactor(), EquipmentMath::DurabilityBase(flags), 0.5);
}

uint32_t ItemWeapon::GetMainStatValue(uint16_t flags) const {
    return WeaponValue(HandFactor(), EquipmentMath::BaseValue(flags), 0.12);
}
uint32_t ItemWeapon::GetSecondaryValue(uint16_t flags) const {
    return WeaponValue(HandFactor(), EquipmentMath::BaseValue(flags), 0.1);
}
uint32_t ItemWeapon::GetStaminaValue(uint16_t flags) const {
    return WeaponValue(HandFactor(), EquipmentMath::BaseValue(flags), 0.15);
}

bool ItemWeapon::WeaponType_t::AbilityInfoLearnedByTalent::IsLearned(uint32_t, const TalentRanks_t& ranks,
                                                                     const LearnedAbilities_t&) const {
    if (!talent)
        return false;
    auto it = ranks.find(talent->GetId());
    // A talent listed with rank 0 counts as not learned.
    return it != ranks.end() && it->second != 0;
}

// --- the other kinds -------------------------------------------------------------------------

bool ItemUpgrade::IsBound(uint16_t flags) const { return (flags & kFlagBound) != 0 || boundOnPickup; }

// The first matching record decides; records of other types are passed over.
uint32_t ItemQuest::GetRemovalState(const Player_t& player, const InventoryItem_t& stack) const {
    const InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
    for (const auto& record : records) {
        uint64_t questId = 0, sourceId = 0;
        if (record->GetType() == InventoryItemQuestID::kType) {
            const auto& quest = static_cast<const InventoryItemQuestID&>(*record);
            questId = quest.questId, sourceId = quest.sourceId;
        } else if (record->GetType() == InventoryItemQuestIDAndObjective::kType) {
            const auto& quest = static_cast<const InventoryItemQuestIDAndObjective&>(*record);
            questId = quest.questId, sourceId = quest.sourceId;
        } else {
            continue;
        }
        uint32_t state = 0;
        // The state is read only after a successful lookup. The mask accepts 0 and 4; a state of 5
        // leaves 1 and is refused.
        if (Host<QuestStateHost>::Get().FindQuestState(player, questId, sourceId, state) && (state & ~4u) == 0)
            return 2;
    }
    return 0;
}

// Defined here because the vector of ModelVariationSlot needs the complete type, which the header
// only forward-declares.
ItemModel::ItemModel() = default;
ItemModel::~ItemModel() = default;
