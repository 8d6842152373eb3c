#pragma once
// The parts of a player's stored state that atomic player actions change. Every record is a
// member of `Player_t` and guarded by the player's lock. The operations on them (inventory
// moves, quest progress, talents, professions) come with their subsystems; what is declared
// here is what the atomic actions read and write.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "database/schema/CharacterKey.h"
#include "items/Item.h"
#include "quests/GeneratedQuest.h"
#include "world/characters/Entity.h"

/// The key of a quest of a player: the quest id and its source id (the player's local quest
/// source id for this server's generated quests, -1 for the player's own generated quests,
/// another value for a quest of another server). Ordered by quest id, then source id.
struct QuestID_t {
    uint64_t questId = ~uint64_t(0);
    uint64_t sourceId = ~uint64_t(0);
    auto operator<=>(const QuestID_t&) const = default;
};

/// A quest the player has accepted.
struct AcceptedQuest_t {
    QuestID_t key;
    /// Low byte: the state (0 and 4 active, 1 completed, 3 ended or withdrawn, 6 and 7 shared
    /// by a party member, 9 acceptable again); the rest belongs to the quest runtime.
    uint64_t state = 0;
    std::vector<uint8_t> progress;            // objective progress bytes
    std::vector<uint8_t> generatedQuestBytes; // a u32 format version, then the generated quest; may be empty
    SharedPointer<const GeneratedQuest> generatedQuest; // parsed from the bytes; empty without them
};

/// The quest record of a player.
struct PlayerQuestState_t {
    std::set<uint64_t> phases;                         // the phases the player sees
    std::set<uint64_t> completedQuests;                // finished quests; NPCs do not offer these
    std::set<QuestID_t> changedQuests;                 // quests changed since the last save
    std::map<QuestID_t, AcceptedQuest_t> acceptedQuests;

    /// Adds `key` to the changed quests, then inserts `record` under it unless a record is
    /// there already. Returns the record under the key and whether it was inserted.
    std::pair<AcceptedQuest_t*, bool> InsertAcceptedQuest(const QuestID_t& key, AcceptedQuest_t record);
};

/// The address of an inventory slot: bag, then slot; ordered by bag, then slot.
using InventoryPosition_t = VECTOR2<uint8_t, uint16_t>;

/// Slots of the carried bags and the store bags.
struct PlayerInventory_t {
    static constexpr uint8_t kCarriedBags = 9;
    static constexpr uint16_t kSlotsPerCarriedBag = 32;
    static constexpr uint8_t kFirstStoreBag = 200;
    static constexpr uint8_t kStoreBags = 5;
    static constexpr uint16_t kSlotsPerStoreBag = 120;
    /// The equipment: bag 6, slots 0 to 12, the main hand in slot 4 and the off hand in slot 5.
    static constexpr uint8_t kEquipmentBag = 6;
    static constexpr uint16_t kEquipmentSlots = 13;
    static constexpr uint16_t kMainHandSlot = 4;
    static constexpr uint16_t kOffHandSlot = 5;
    /// The general bags in the order every search visits them.
    static constexpr std::array<uint8_t, 6> kSearchOrder{7, 0, 1, 2, 3, 4};

    struct CarriedBag_t {
        uint8_t slotCount = 0; // addressable slots, set by the bag item in the bag's slot
        std::array<InventoryItem_t, kSlotsPerCarriedBag> slots;
    };

    std::array<CarriedBag_t, kCarriedBags> bags;
    std::vector<std::vector<InventoryItem_t>> storeBags{kStoreBags, std::vector<InventoryItem_t>(kSlotsPerStoreBag)};
    std::map<std::string, uint64_t> currencies; // currency name → amount

    /// The stack at (bag, slot): bags 0 to 8 below their slot count, bags 200 to 204 below
    /// slot 120; null for any other address.
    InventoryItem_t* GetSlot(uint8_t bag, uint16_t slot);
    const InventoryItem_t* GetSlot(uint8_t bag, uint16_t slot) const {
        return const_cast<PlayerInventory_t*>(this)->GetSlot(bag, slot);
    }
    /// The stack in an equipment slot (0 to 12, whatever the bag's slot count says).
    const InventoryItem_t& GetEquipment(uint16_t slot) const { return bags[kEquipmentBag].slots[slot]; }
};

/// A player's progress in one achievement: a value of the sender's record and the progress
/// bytes by group key and entry key.
struct AchievementProgress_t {
    using Groups = std::map<uint64_t, std::map<uint64_t, std::vector<uint8_t>>>;
    uint64_t value = 0;
    Groups groups;
};

/// The abilities of a weapon type that a player has put into its slots.
struct WeaponAbilitySet_t {
    std::map<uint8_t, std::pair<uint64_t, uint8_t>> slots; // slot → (ability id, flag)
    bool operator==(const WeaponAbilitySet_t&) const = default;
};

/// A player's experience with one weapon type.
struct WeaponExperience_t {
    uint8_t level = 0;
    uint32_t experience = 0;
    uint16_t value = 0;
    bool flag = false;
    bool operator==(const WeaponExperience_t&) const = default;
};

/// What a player has learned and chosen of abilities and talents.
struct PlayerAbilityState_t {
    std::unordered_set<uint64_t> learnedAbilities;
    // Weapon type → talent id → rank (0: not learned): the talent ranks, which are the weapon
    // ability choices the character description lists and weapon abilities are learned by.
    std::map<std::string, std::map<uint64_t, uint8_t>> talentPoints;
    std::map<std::string, uint32_t> weaponLevels; // weapon type → level (the talent budget is level - 9)
    std::optional<WeaponAbilitySet_t> weaponAbilitySet; // the current set; absent when there is none
};

/// A player's professions and recipes.
struct PlayerProfessionState_t {
    struct Skill_t {
        uint16_t skill = 0;
        uint16_t level = 0;
        bool operator==(const Skill_t&) const = default;
    };
    std::map<uint64_t, Skill_t> professions;
    std::unordered_set<uint64_t> learnedRecipes;
};

/// The numbers under which buff causers other than the player himself travel to the home
/// server; the home server keeps the reverse table.
struct BuffCauserTables_t {
    std::map<BuffCauserKey_t, uint64_t> indexOfCauser;
    uint64_t lastIndex = 0;
    std::map<uint64_t, BuffCauserKey_t> causerOfIndex;
};

/// A character's 64-byte key, the key of the friends and ignore tables (word 0 first).
using CharacterKey_t = Database::CharacterKey_t;

/// A player's friend list or ignore list as atomic player actions change it: on the home server
/// each change is stored in the friends or ignore table. Called under the player's lock.
// Least implementation until the friend and ignore lists are built: the interface they fill in;
// a player has no list until then, so friend parts fail.
class SocialList_t {
public:
    virtual ~SocialList_t() = default;
    virtual void Add(const CharacterKey_t& key, const std::string& name) = 0;
    virtual void Edit(const CharacterKey_t& key, const std::string& name, const std::string& note) = 0;
    virtual void Remove(const CharacterKey_t& key) = 0;
};
