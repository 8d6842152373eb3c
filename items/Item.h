#pragma once
// Item definitions: one class per kind of item, created once at start-up by the item loader
// (items/ItemDefinitions.h) and shared read-only by every stack that holds such an item.
// Definitions are never changed after loading, so any thread reads them without a lock.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "items/InventoryItem.h"
#include "items/ItemHandle.h"
#include "rules/RuleDefinitions.h"

class Item;
class Player_t;
class ModelVariationSlot;
struct LootList_t;

/// An item definition (abstract). Fields are public because each kind's readers test the type
/// code and read that kind's fields directly; only the loader writes them.
class Item {
public:
    /// Type codes (`GetType`).
    enum EType : uint32_t {
        TypeUndefined = 0,
        TypeBlock = 1,
        TypeFood = 2,
        TypeArmor = 3,
        TypeWeapon = 4,
        TypeBag = 5,
        TypeModel = 6,
        TypeRecipe = 7,
        TypeOre = 8,
        TypePlant = 9,
        TypeDefault = 10,
        TypeMatterManipulator = 11,
        TypeQuest = 12,
        TypeHangGlider = 13,
        TypeFlashlight = 14,
        TypePotion = 15,
        TypeSpaceshipModule = 16,
        TypeSpaceship = 17,
        TypeItemUpgrade = 18,
        TypeAbilityBook = 19,
        TypeBook = 20,
        TypeVehicle = 21,
    };

    enum EQuality : uint32_t {
        QualityTrash = 0,
        QualityDefault = 1,
        QualityCommon = 2,
        QualityRare = 3,
        QualityEpic = 4,
        QualityLegendary = 5,
        QualityQuest = 6,
    };

    /// Stack flag of a stack bound to its owner.
    static constexpr uint16_t kFlagBound = 0x8000;

    struct UpgradeOption_t {
        double chance = 1.0; ///< weight among the slot's eligible options
        std::string name;    ///< the upgrade slot an `ItemUpgrade` must fit
        uint32_t minLevel = 0;
        uint32_t maxLevel = 0xFFFFFFFF;
        uint32_t minItemLevel = 0;
        uint32_t maxItemLevel = 0xFFFFFFFF;
    };
    struct UpgradeSlot_t {
        double chance = 1.0;
        std::vector<UpgradeOption_t> options;
    };

    virtual ~Item();

    /// The quality of a stack with these flags.
    virtual uint32_t GetQuality(uint16_t flags) const = 0;
    virtual uint32_t GetItemLevel(uint16_t flags) const = 0;
    /// The character level a player needs to use this stack.
    virtual uint32_t GetMinLevel(const InventoryItem_t& stack) const = 0;
    virtual bool HasFlagBonus(uint16_t flags) const;
    virtual bool IsTradeable(uint16_t flags) const;
    virtual bool IsBindable(uint16_t flags) const;
    /// 0, 1 or 2; what the answers mean is up to the callers.
    virtual uint32_t GetRemovalState(const Player_t& player, const InventoryItem_t& stack) const = 0;
    virtual uint32_t GetType() const = 0;
    virtual uint16_t GetMaxStackSize() const = 0;
    /// The price of one item for vendors.
    virtual uint64_t GetPrimaryValue(uint16_t flags) const = 0;
    virtual bool IsBound(uint16_t flags) const;
    virtual uint64_t GetMaxDurability(uint16_t flags) const;
    virtual const std::vector<std::string>& GetRepairWith() const;
    virtual bool IsSpaceshipItem() const;

    /// "Block", "Food", ... "ItemUpgrade"; empty for codes 19 and above.
    static std::string_view GetTypeName(uint32_t type);
    /// "Trash" ... "Quest"; empty for codes above 6.
    static std::string_view GetQualityName(uint32_t quality);

    /// Appends one free upgrade record to the stack's instance data for every upgrade slot that
    /// the draws from the xorshift `state` (advanced in place) give it. No slots: the stack is
    /// not touched.
    void RollUpgradeSlots(InventoryItem_t& stack, uint64_t& state) const;

    uint64_t id = 0;
    SharedPointer<const Ability> abilityOnUse;
    SharedPointer<const Buff> buffOnUse;
    uint32_t buffStacks = 1;
    bool boundOnPickup = false;
    uint64_t unique = 0;
    uint64_t uniqueId = 0;
    uint64_t cooldownGroup = 0;
    std::string name; ///< "ITEM_" and the file's name
    std::map<std::string, uint64_t> repairs;
    std::vector<UpgradeSlot_t> upgradeSlots;
};

/// Picks a bonus tier 0 to 5 for a draw `u` in [0, 1); flag bit 0 widens the tier-1 band.
uint8_t RollBonusTier(double u, unsigned flags);

class ItemDefault : public Item {
public:
    uint32_t GetQuality(uint16_t flags) const override;
    uint32_t GetItemLevel(uint16_t flags) const override;
    uint32_t GetMinLevel(const InventoryItem_t& stack) const override;
    uint32_t GetRemovalState(const Player_t& player, const InventoryItem_t& stack) const override;
    uint32_t GetType() const override { return TypeDefault; }
    uint16_t GetMaxStackSize() const override { return 1024; }
    uint64_t GetPrimaryValue(uint16_t flags) const override;
    uint64_t GetMaxDurability(uint16_t flags) const override;
    const std::vector<std::string>& GetRepairWith() const override { return repairWith; }

    uint64_t durability = 0;
    std::vector<std::string> repairWith;
    uint32_t quality = QualityTrash;
    uint32_t minLevel = 0;
    uint64_t sellPrice = 0;
};

/// Equipable items: their modifiers apply to the player who wears them.
class ItemEquipable : public ItemDefault {
public:
    /// A "requiresBuff" child of a modifier's buff: the buffs' own requirement, read the same way.
    using BuffRequirement_t = ::BuffRequirement_t;
    struct ModifierBuff_t {
        std::vector<BuffRequirement_t> requirements;
        double chance = 1.0;
        uint64_t stacks = 1;
        uint64_t reserved = ~uint64_t{0};
        SharedPointer<const Buff> buff;
    };
    struct Modifier_t {
        std::vector<ModifierBuff_t> buffs;
        bool isPercent = false;
        float value = 0.0f;
        float levelScaling = 1.0f; ///< applied as value × base^(level − 1)
        uint32_t maxLevel = 0xFFFFFFFF;
        std::string lua;
    };

    std::map<std::string, Modifier_t> modifiers;
};

/// Weapons and armour: level, quality, price, durability and stats follow from the stack flags.
class ItemEquipment : public ItemEquipable {
public:
    uint32_t GetQuality(uint16_t flags) const override;
    uint32_t GetItemLevel(uint16_t flags) const override;
    uint32_t GetMinLevel(const InventoryItem_t& stack) const override;
    bool HasFlagBonus(uint16_t flags) const override;
    bool IsBindable(uint16_t flags) const override;
    uint32_t GetRemovalState(const Player_t& player, const InventoryItem_t& stack) const override;
    uint16_t GetMaxStackSize() const override { return 1; }
    bool IsBound(uint16_t flags) const override;

    virtual uint32_t GetMainStatValue(uint16_t flags) const = 0;
    /// The budget shared by the item's stat factors.
    virtual uint32_t GetSecondaryValue(uint16_t flags) const = 0;
    virtual bool UsesMainStat(std::string_view stat) const = 0;
    virtual const std::string& GetMainStatName() const = 0;
    virtual uint32_t GetStaminaValue(uint16_t flags) const = 0;

    std::unordered_map<std::string, double> statFactors;
    std::unordered_set<std::string> abilities;
};

class ItemArmor : public ItemEquipment {
public:
    enum ESlot : uint32_t {
        SlotHead = 0,
        SlotChest = 1,
        SlotLegs = 2,
        SlotFeet = 3,
        SlotFinger = 4,
        SlotNeck = 5,
        SlotTrinket = 6,
    };

    /// One armour type of "data/armortypes.xml".
    struct ArmorType_t {
        std::string name;
        std::string mainStat;
        double armorFactor = 1.0;
        std::vector<std::string> repairTypes;
        bool hasStamina = true;
        bool hasMainStat = true;
    };

    /// Reads "data/armortypes.xml" (under `dataFolder`) into the armour-type registry; a missing
    /// file leaves it empty. Start-up only.
    static void LoadArmorTypes(const std::string& dataFolder = "data/");
    /// The armour type of that name, or null.
    static const ArmorType_t* GetArmorType(std::string_view name);

    uint32_t GetType() const override { return TypeArmor; }
    uint64_t GetPrimaryValue(uint16_t flags) const override;
    uint64_t GetMaxDurability(uint16_t flags) const override;
    uint32_t GetMainStatValue(uint16_t flags) const override;
    uint32_t GetSecondaryValue(uint16_t flags) const override;
    bool UsesMainStat(std::string_view stat) const override;
    const std::string& GetMainStatName() const override { return armorType->mainStat; }
    uint32_t GetStaminaValue(uint16_t flags) const override;

    uint32_t slot = SlotHead;
    const ArmorType_t* armorType = nullptr; ///< never null for a loaded item
};

/// One weapon type of "data/weapontypes.xml". At namespace scope so that headers can name it
/// without the item classes; ItemWeapon::WeaponType_t is the same type.
struct WeaponType_t {
    /// The ranks per talent id of one player and weapon type, and a player's learned abilities.
    using TalentRanks_t = std::map<uint64_t, uint8_t>;
    using LearnedAbilities_t = std::unordered_set<uint64_t>;

    /// An ability granted while the type is wielded, and how the player learns it.
    class AbilityInfo_t {
    public:
        explicit AbilityInfo_t(uint64_t abilityId_) : abilityId(abilityId_) {}
        virtual bool IsLearned(uint32_t weaponLevel, const TalentRanks_t& ranks,
                               const LearnedAbilities_t& learned) const = 0;
        virtual ~AbilityInfo_t() = default;
        virtual bool IsTaughtByTeacher() const { return false; }
        uint64_t abilityId;
    };
    class AbilityInfoLearnedByLevel : public AbilityInfo_t {
    public:
        AbilityInfoLearnedByLevel(uint64_t id_, uint8_t level) : AbilityInfo_t(id_), minWeaponLevel(level) {}
        bool IsLearned(uint32_t weaponLevel, const TalentRanks_t&, const LearnedAbilities_t&) const override {
            return uint8_t(weaponLevel) >= minWeaponLevel;
        }
        uint8_t minWeaponLevel;
    };
    class AbilityInfoLearnedByTalent : public AbilityInfo_t {
    public:
        AbilityInfoLearnedByTalent(uint64_t id_, SharedPointer<const Talent> talent_)
            : AbilityInfo_t(id_), talent(std::move(talent_)) {}
        bool IsLearned(uint32_t, const TalentRanks_t& ranks, const LearnedAbilities_t&) const override;
        SharedPointer<const Talent> talent;
    };
    class AbilityInfoLearnedByOther : public AbilityInfo_t {
    public:
        AbilityInfoLearnedByOther(uint64_t id_, uint8_t level) : AbilityInfo_t(id_), minWeaponLevel(level) {}
        bool IsLearned(uint32_t weaponLevel, const TalentRanks_t&, const LearnedAbilities_t& learned) const override {
            return uint8_t(weaponLevel) >= minWeaponLevel && learned.contains(abilityId);
        }
        uint8_t minWeaponLevel;
    };
    class AbilityInfoLearnedByTeacher : public AbilityInfoLearnedByOther {
    public:
        using AbilityInfoLearnedByOther::AbilityInfoLearnedByOther;
        bool IsTaughtByTeacher() const override { return true; }
    };

    enum EHand : uint32_t { HandMain = 0, HandOff = 1, HandEither = 2, HandBoth = 3, HandNone = 4 };

    std::string name;
    std::string mainStat;
    std::string role;
    bool ranged = false;
    std::vector<std::unique_ptr<AbilityInfo_t>> abilities;
    std::vector<std::unique_ptr<AbilityInfoLearnedByLevel>> offhandAbilities;
    std::vector<SharedPointer<const Talent>> talents;
    std::vector<std::string> repairTypes;
    std::map<std::string, uint64_t> followerLimits;
    uint32_t hand = HandNone;
    uint64_t index = 0; ///< position in load order
};

class ItemWeapon : public ItemEquipment {
public:
    using WeaponType_t = ::WeaponType_t;

    /// Reads "data/weapontypes.xml" (under `dataFolder`) into the weapon-type registry; a missing
    /// file leaves it empty. Start-up only.
    static void LoadWeaponTypes(const std::string& dataFolder = "data/");
    /// The weapon type of that name, or null.
    static const WeaponType_t* GetWeaponType(std::string_view name);
    /// The weapon type loaded at `index`, or null.
    static const WeaponType_t* GetWeaponTypeByIndex(uint64_t index);

    uint32_t GetType() const override { return TypeWeapon; }
    uint64_t GetPrimaryValue(uint16_t flags) const override;
    uint64_t GetMaxDurability(uint16_t flags) const override;
    uint32_t GetMainStatValue(uint16_t flags) const override;
    uint32_t GetSecondaryValue(uint16_t flags) const override;
    bool UsesMainStat(std::string_view) const override { return true; }
    const std::string& GetMainStatName() const override { return weaponType->mainStat; }
    uint32_t GetStaminaValue(uint16_t flags) const override;

    const WeaponType_t* weaponType = nullptr; ///< never null for a loaded item

private:
    uint32_t HandFactor() const { return weaponType->hand == WeaponType_t::HandBoth ? 2 : 1; }
};

class ItemUpgrade : public ItemEquipable {
public:
    uint32_t GetType() const override { return TypeItemUpgrade; }
    bool IsBound(uint16_t flags) const override;

    /// Upgrade-slot name to the (minimum, maximum) character level it sets.
    std::map<std::string, std::pair<uint32_t, uint32_t>> fittingSlots;
};

class ItemBlock : public Item {
public:
    /// Block kinds: the top three bits of a terrain block value.
    static constexpr uint32_t kKindSolid = 1u << 29;
    static constexpr uint32_t kKindLiquid = 2u << 29;
    static constexpr uint32_t kKindTransparent = 3u << 29;
    static constexpr uint32_t kKindSemiTransparent = 4u << 29;
    static constexpr uint32_t kKindCover = 5u << 29;

    uint32_t GetQuality(uint16_t) const override { return quality; }
    uint32_t GetItemLevel(uint16_t) const override { return 0; }
    uint32_t GetMinLevel(const InventoryItem_t&) const override { return 0; }
    uint32_t GetRemovalState(const Player_t&, const InventoryItem_t&) const override { return 1; }
    uint32_t GetType() const override { return TypeBlock; }
    uint16_t GetMaxStackSize() const override { return 1024; }
    uint64_t GetPrimaryValue(uint16_t) const override { return sellPrice; }

    uint16_t blockId = 0;
    uint32_t blockKind = 0;
    uint64_t groundType = 0;
    uint32_t quality = QualityTrash;
    uint64_t sellPrice = 0;
};

class ItemBlockSolid : public ItemBlock {
public:
    bool canContainOre = false;
    bool allowRotation = false;
};
class ItemBlockTransparent : public ItemBlock {
public:
    uint8_t opacity = 128;
    bool leaves = false;
};
class ItemBlockSemiTransparent : public ItemBlock {
public:
    uint8_t opacity = 128;
};
class ItemBlockLiquid : public ItemBlock {
public:
    uint8_t opacity = 128;
    uint16_t freezingTemperature = 0;
    uint64_t frozenItemId = 0;
    double damageAmount = 0.0;
    std::string damageType;
};
class ItemBlockCover : public ItemBlock {};

class ItemPlant : public Item {
public:
    uint32_t GetQuality(uint16_t) const override { return quality; }
    uint32_t GetItemLevel(uint16_t) const override { return 0; }
    uint32_t GetMinLevel(const InventoryItem_t&) const override { return 0; }
    uint32_t GetRemovalState(const Player_t&, const InventoryItem_t&) const override { return 1; }
    uint32_t GetType() const override { return TypePlant; }
    uint16_t GetMaxStackSize() const override { return 1024; }
    uint64_t GetPrimaryValue(uint16_t) const override { return sellPrice; }

    uint16_t plantId = 0;
    uint8_t placementFlags = 0; ///< bit 0: may generate in liquid
    int16_t minDistanceFromSurface = -32768;
    bool allowOverlap = false;
    std::vector<std::pair<double, uint16_t>> heightDistribution; ///< (weight, height)
    uint32_t quality = QualityTrash;
    uint64_t sellPrice = 0;
};

/// Health, mana and hunger regeneration of food and potions; modes 0 none, 1 absolute, 2 percent.
struct ItemRegeneration_t {
    float healthRegeneration = 0.0f;
    float manaRegeneration = 0.0f;
    float hungerRegeneration = 0.0f;
    uint32_t healthMode = 0;
    uint32_t manaMode = 0;
    uint32_t hungerMode = 0;
};

class ItemFood : public ItemDefault, public ItemRegeneration_t {
public:
    uint32_t GetType() const override { return TypeFood; }
    uint16_t GetMaxStackSize() const override { return maxStackSize; }

    uint32_t tickInterval = 1000; ///< milliseconds
    uint32_t tickCount = 25;
    uint16_t maxStackSize = 64;
};

class ItemPotion : public ItemDefault, public ItemRegeneration_t {
public:
    uint32_t GetType() const override { return TypePotion; }
    uint16_t GetMaxStackSize() const override { return 64; }

    uint8_t maxLevel = 50;
};

class ItemBag : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeBag; }
    uint16_t GetMaxStackSize() const override { return 1; }

    uint32_t blocksOnly = 0;
    uint32_t slotCount = 0; ///< 1 to 32
};

class ItemOre : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeOre; }
    uint32_t GetItemLevel(uint16_t) const override { return itemLevel; }

    uint8_t oreId = 0; ///< 1 to 255
    uint32_t itemLevel = 1;
};

class ItemQuest : public ItemDefault {
public:
    uint32_t GetQuality(uint16_t) const override { return QualityQuest; }
    /// 2 when a quest record of the stack names a quest the player holds (asked of the
    /// QuestStateHost, items/QuestStateHost.h) in a state with no bit but 4 set, else 0.
    uint32_t GetRemovalState(const Player_t& player, const InventoryItem_t& stack) const override;
    uint32_t GetType() const override { return TypeQuest; }
    uint16_t GetMaxStackSize() const override { return maxStackSize; }
    bool IsBound(uint16_t) const override { return true; }

    uint16_t maxStackSize = 1024;
};

class ItemMatterManipulator : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeMatterManipulator; }
    uint16_t GetMaxStackSize() const override { return 1; }
};

class ItemHangGlider : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeHangGlider; }
    uint16_t GetMaxStackSize() const override { return 1; }

    double maxFallingSpeed = 1.0;
};

class ItemFlashlight : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeFlashlight; }
    uint16_t GetMaxStackSize() const override { return 1; }
};

class ItemRecipe : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeRecipe; }
    uint16_t GetMaxStackSize() const override { return 64; }

    uint64_t recipeId = 0;
};

class ItemAbilityBook : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeAbilityBook; }
    uint16_t GetMaxStackSize() const override { return 64; }

    uint64_t abilityId = 0; ///< 0 when the named ability does not exist
};

class ItemBook : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeBook; }
    uint16_t GetMaxStackSize() const override { return 64; }
};

class ItemVehicle : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeVehicle; }
    uint16_t GetMaxStackSize() const override { return 64; }

    uint64_t vehicleTypeId = ~uint64_t{0};
};

class ItemSpaceship : public ItemDefault {
public:
    uint32_t GetType() const override { return TypeSpaceship; }
    uint16_t GetMaxStackSize() const override { return 1; }
    bool IsSpaceshipItem() const override { return true; }

    uint64_t shipTypeId = 0;
};

class ItemSpaceshipModule : public ItemDefault {
public:
    /// An ability the module grants while it is fitted.
    class AbilityInfo_t {
    public:
        explicit AbilityInfo_t(std::string name_) : name(std::move(name_)) {}
        virtual bool IsLearned() const { return true; }
        virtual ~AbilityInfo_t() = default;
        std::string name;
    };

    uint32_t GetType() const override { return TypeSpaceshipModule; }
    uint16_t GetMaxStackSize() const override { return 64; }

    std::vector<std::unique_ptr<AbilityInfo_t>> grantedAbilities;
    std::vector<std::string> fittingSlots;
};

class ItemModel : public ItemDefault {
public:
    /// Activation flags.
    static constexpr uint8_t kActivationByPlayers = 1;
    static constexpr uint8_t kActivationBySignal = 2;
    static constexpr uint8_t kActivationToggleOnSignal = 4;
    static constexpr uint8_t kActivationPossible = 8;
    static constexpr uint8_t kActivationChangesRandomState = 16;

    /// A named interaction of "modelInteraction"; type 0 none, 1 spaceship, 2 teleporter.
    struct Interaction_t {
        uint32_t type = 0;
        std::string startLua;
        std::string endLua;
        void* reserved = nullptr;
    };

    struct NpcSpawn_t {
        VECTOR3<float> position{0.0f, 0.0f, 0.0f};
        uint8_t rotation = 0; ///< quarter turns 0 to 3
        uint64_t speciesId = 0;
        uint64_t factionId = 0;
        uint64_t npcFlags = 0;
        uint64_t aiId = 0x00000000FFFFFFFF;
        int8_t levelOffset = 0;
        double healthFactor = 1.0;
        std::array<uint64_t, 4> variation{}; ///< filled after the species are loaded
    };

    /// The interaction of that name, or null.
    static const Interaction_t* GetInteraction(std::string_view name);

    ItemModel();
    ~ItemModel() override;

    uint32_t GetType() const override { return TypeModel; }
    uint16_t GetMaxStackSize() const override { return maxStackSize; }

    std::string fileName; ///< the model file's path with the game-data folder in front; empty when refused
    std::string modelType;
    uint16_t maxStackSize = 64;
    std::vector<ModelVariationSlot> variationSlots;
    uint64_t groundType = 0;
    uint16_t storageSlotCount = 0;
    std::shared_ptr<const LootList_t> storageLoot; ///< empty when the model storage names no loot
    uint8_t growthStages = 0;
    double growthChance = 1.0; ///< per world tick
    double seedChance = 1.0;
    std::vector<std::pair<uint64_t, std::vector<std::pair<uint16_t, double>>>> harvestLoot;
    uint8_t interactionSpots = 1;
    bool allowPlantOverlap = false;
    bool allowShiftedPlacement = false;
    bool disableRotation = false;
    uint8_t plantFlags = 0; ///< bit 0 may generate in liquid, bit 1 in the ground
    int16_t minDistanceFromSurface = -32768;
    uint16_t randomStateCount = 0;
    std::vector<NpcSpawn_t> npcSpawns;
    std::map<uint64_t, uint64_t> reservedMap;
    uint32_t deactivateAfterMs = 0;
    uint8_t activationFlags = 0;
};
