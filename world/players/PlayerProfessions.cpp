/*
 * Carries out crafting, the learning of recipes, and the raising and resetting of profession
 * ranks. The methods share the player's inventory and professionState, change them under the
 * player's lock and report the result to the client by packet. Crafting and learning also send the
 * new values as one atomic player action when the player has a homeId. HasEnoughCraftingMaterial
 * reserves materials without taking them, and Craft then takes what was reserved. The
 * RecipeCrafting methods look a recipe up by id and pass the work on to these functions or to the
 * tool search.
 */
#include "world/players/PlayerProfessions.h"

#include <algorithm>
#include <cmath>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/Time.h"
#include "items/Item.h"
#include "items/Professions.h"
#include "net/NetworkPacket.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/PacketFactory.h"
#include "terrain/CraftingTools.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/Entity.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/NpcDealingsHost.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerQuestEvents.h"

namespace {

using Inv = PlayerInventory_t;
using Reservations = Player_t::ItemReservations;

constexpr int kProfessionQueue = 2;
constexpr uint16_t kCraftedItemBag = 105;
// LearnProfession sells no further rank once the cap has reached this value.
constexpr uint32_t kMaxSkillCap = 300;
// A new rank is open once the skill is within this distance of the cap: with a cap of 100, from
// skill 75 on.
constexpr uint32_t kCapReachForRank = 25;
// Counts the other professions with a rank above 0. A player with two of them can neither start
// nor raise a third.
constexpr size_t kMaxRankedProfessions = 2;
constexpr double kPriceGrowth = 1.01248;
const std::string kProfessionCurrency;
constexpr uint64_t kWarmUpSteps = 20; // as XOrShift_RNG_64 seeded from the clock

// One xorshift step as the item rolls take them; u in [0, 1) is the new state × 2^-64.
double Uniform(uint64_t& state) {
    // The state is both the random number and the seed of the next one, so the order of calls
    // decides which roll gets which number. A state of 2^63 gives 0.5.
    XOrShift_RNG_64 rng(state);
    state = rng.Next();
    return double(state) * 0x1p-64;
}

/// The state of a generator seeded with `clock` as one seeded from the clock starts.
uint64_t WarmedUp(uint64_t clock) {
    XOrShift_RNG_64 rng(clock);
    rng.Discard(kWarmUpSteps);
    return rng.GetState();
}

bool IsGeneralBag(uint8_t bag) { return bag <= 4 || bag == 7; }

void SendProfessionSkill(const SharedPointer<Player_t>& player, uint64_t professionId,
                         const PlayerProfessionState_t::Skill_t& entry) {
    const SharedPointer<NetworkPeer> peer(player);
    SharedPointer<NetworkPacketProfessionSkill> packet(new NetworkPacketProfessionSkill(
        GetPlayerAddressedIds(player.get()), peer, NetworkPacketProfessionSkill::kType, 1));
    packet->headerValue = player->characterId;
    packet->professionId = professionId;
    packet->skill = {entry.skill, entry.level};
    packet->AddElement();
    NetworkPacket::Send(packet, peer, kProfessionQueue);
}

void SendCurrency(const SharedPointer<Player_t>& player, uint64_t amount) {
    NetworkPacket::Send(CreateCurrencyPacket(player, amount, kProfessionCurrency), SharedPointer<NetworkPeer>(player),
                        kProfessionQueue);
}

/// The NPC the player deals with, its id read under the player's lock.
NpcDealingsHost::Npc_t InteractionNpc(const SharedPointer<Player_t>& player) {
    // Only the id is read under the lock; the search for the NPC runs after it is released. The
    // result may hold no NPC, which the callers test.
    uint64_t npcId = 0;
    {
        LOCK lock(player->GetMutex());
        npcId = player->npcPartnerId;
    }
    return Host<NpcDealingsHost>::Get().FindNpc(npcId);
}

/// The slots of the client's list that may give materials: general bags below their slot
/// counts, neither offered nor under use, each once.
std::vector<InventoryPosition_t> UsableListedSlots(const Inv& bags, const CraftingMaterialSlots& slots) {
    std::vector<InventoryPosition_t> usable;
    for (const auto& [bag, slot] : slots) {
        const InventoryPosition_t position{bag, slot};
        // The bag number comes from the client, so IsGeneralBag must be tested before it is used
        // as an index into `bags.bags`. The search through `usable` drops a slot that the client
        // lists twice.
        if (!IsGeneralBag(bag) || slot >= bags.bags[bag].slotCount || slot >= Inv::kSlotsPerCarriedBag ||
            bags.IsHeld(position) || std::find(usable.begin(), usable.end(), position) != usable.end())
            continue;
        usable.push_back(position);
    }
    return usable;
}

uint64_t ReservedFor(const Reservations& reserved, uint64_t index) {
    // Adds up one material group over all slots: with 3 reserved for group 0 in one slot, and 2
    // for group 0 and 1 for group 1 in another, index 0 gives 5.
    uint64_t sum = 0;
    for (const auto& [position, keys] : reserved)
        if (auto it = keys.find(index); it != keys.end())
            sum += it->second;
    return sum;
}

/// The flags of a crafted piece of equipment: the recipe's offset and binding, a rolled bonus
/// tier, the level the definition gives; every other recipe bit is dropped.
uint16_t EquipmentFlags(const Item& item, const InventoryItem_t& copy, uint64_t& state) {
    const uint16_t recipeFlags = copy.flags;
    const uint8_t tier = RollBonusTier(Uniform(state), 0);
    const uint32_t level = item.GetMinLevel(copy);
    // Bit 0x1000 tells how wide the offset is: 8 bits from bit 3 when set, else 3 bits.
    const uint32_t offset = (recipeFlags & 0x1000) ? (recipeFlags >> 3) & 0xFF : (recipeFlags >> 3) & 7;
    uint32_t flags = ((offset & (level == 50 ? 0xFF : 7)) << 3) | (tier & 7);
    if (item.IsBound(recipeFlags))
        flags |= Item::kFlagBound;
    // Below level 50 the level less one goes into bits 6 to 11: level 10 gives 639 & 0xFC0 =
    // 0x240, which is 9 × 64. A wide offset would run into these bits, so it is cut to 3 bits
    // above; level 50 sets 0x1000 instead and keeps all 8.
    flags |= level == 50 ? 0x1000 : ((level * 64) - 1) & 0xFC0;
    return uint16_t(flags);
}

uint16_t SkillGain(const Recipe& recipe, uint16_t skill, uint64_t seed) {
    // The thresholds split the skill into bands. With xpLevels of 10, 25, 40 and 60, skill 24
    // gains the fixed skillUpAtXpLevel0, 25 to 39 gains 1 in four of five crafts, 40 to 59 in one
    // of two, and 60 or more gains nothing. The first threshold is the least skill for the craft,
    // which Craft checks itself.
    if (skill < recipe.xpLevels[1])
        return uint16_t(recipe.skillUpAtXpLevel0);
    uint64_t state = WarmedUp(seed);
    if (skill < recipe.xpLevels[2])
        return Uniform(state) < 0.2 ? 0 : 1;
    if (skill < recipe.xpLevels[3])
        return Uniform(state) < 0.5 ? 1 : 0;
    return 0;
}

} // namespace

PlayerProfessions::CraftSeeds_t PlayerProfessions::CraftSeeds_t::FromClock() {
    const uint64_t now = uint64_t(TIME::Now().ticks);
    // Both generators start from the same reading, so the first item roll and the skill roll draw
    // the same number.
    return {now, now};
}

// Fills `reserved` with slot, group index and count, and leaves the inventory as it is. The caller
// holds the player's lock and passes an empty map, because counts already in it would be taken as
// found. After a false answer the map may be partly filled and must not be used.
bool PlayerProfessions::HasEnoughCraftingMaterial(const Player_t& player, const Recipe& recipe, bool excludeListed,
                                                  const CraftingMaterialSlots& slots, Reservations& reserved) {
    player.GetMutex().AssertHeld();
    if (recipe.materialGroups.empty())
        return true;
    const Inv& bags = *player.inventory;
    std::vector<InventoryPosition_t> listed;
    std::vector<InventoryPosition_t> excluded;
    // The flag turns the meaning of the client's list around: when set, the listed slots are
    // spared and the bags are searched; when clear, only the listed slots may give materials.
    if (excludeListed) {
        for (const auto& [bag, slot] : slots)
            excluded.push_back({bag, slot});
    } else {
        listed = UsableListedSlots(bags, slots);
    }
    // Offered stacks and the stack under use serve the exchange or the use, never a craft.
    for (const auto& entry : bags.offer)
        if (entry)
            excluded.push_back(*entry);
    if (bags.pendingUse)
        excluded.push_back(*bags.pendingUse);
    const uint32_t search = excludeListed ? uint32_t(Player_t::SearchBags) : 0u;
    for (uint64_t i = 0; i < recipe.materialGroups.size(); ++i) {
        const Recipe::MaterialGroup_t& group = recipe.materialGroups[i];
        uint64_t found = 0;
        // Alternatives add up to one quantity. If a group needs 5 and the first alternative yields
        // 3, the next is asked for the remaining 2.
        for (const SharedPointer<RecipeMaterial>& material : group.alternatives) {
            if (found >= group.quantity)
                break;
            player.CountItems([&material](const InventoryItem_t& stack) { return material->Matches(stack); },
                              group.quantity - found, reserved, search, i, listed, excluded);
            // Counted from the reservations, so that a slot reached twice counts once.
            found = ReservedFor(reserved, i);
        }
        if (found < group.quantity)
            return false;
    }
    return true;
}

// Works in three steps: it copies the position and searches for tools without the lock, then
// checks, takes and places everything under one lock, then sends the packets. The answer tells
// whether the materials suffice for another craft, so it is also false after a craft that used up
// the last of them.
bool PlayerProfessions::Craft(const SharedPointer<Player_t>& player, const SharedPointer<const Recipe>& recipe,
                              bool excludeListed, const CraftingMaterialSlots& slots, const CraftSeeds_t& seeds) {
    if (!recipe || !GetProfession(recipe->professionId))
        return false;
    SharedPointer<Terrain> terrain;
    VECTOR3<double> position;
    PhaseSet_t phases;
    uint64_t instance = 0;
    {
        LOCK lock(player->GetMutex());
        terrain = player->positionRecord->terrain;
        position = player->positionRecord->position;
        phases = player->GetPhases();
        instance = player->positionRecord->terrainInstanceId;
    }
    // Without a terrain there are no tools near. The result is kept until the materials are
    // checked, so missing materials are reported before missing tools.
    const bool toolsNear = terrain && AreCraftingToolsNear(*terrain, recipe->tools, position, phases, instance);

    const SharedPointer<NetworkPeer> peer(player);
    Player_t::ChangedSlots changed;
    std::vector<InventoryItem_t> crafted;
    {
        LOCK lock(player->GetMutex());
        Player_t& p = *player;
        p.GetMutex().AssertHeld(); // the lock taken above, under the name the body uses
        PlayerProfessionState_t& professions = *p.professionState;
        if (p.IsDead() ||
            (recipe->learnedBy != Recipe::LearnedByNone && !professions.learnedRecipes.contains(recipe->id)))
            return false;
        // The index operator adds a default entry for a profession the player lacks. The reference
        // is used again below to raise the skill.
        PlayerProfessionState_t::Skill_t& entry = professions.professions[recipe->professionId];
        if (entry.skill < recipe->xpLevels[0])
            return false;
        Reservations reserved;
        if (!HasEnoughCraftingMaterial(p, *recipe, excludeListed, slots, reserved)) {
            SendErrorCode(peer, kMaterialsMissing, kProfessionQueue);
            return false;
        }
        if (!toolsNear) {
            SendErrorCode(peer, kToolsMissing, kProfessionQueue);
            return false;
        }
        uint64_t state = WarmedUp(seeds.items);
        // Each change to a slot is passed this record, so that ApplyInventoryChanges can undo the
        // whole craft from any failure below. A new step that changes the inventory must pass it
        // too.
        Player_t::InventoryOriginals originals;
        // Keyed by material group, so that the recipe's originalItems can hand back what was taken
        // for a given group.
        std::map<uint64_t, std::vector<InventoryItem_t>> taken;
        for (const auto& [at, keys] : reserved)
            for (const auto& [index, count] : keys) {
                if (count == 0)
                    continue;
                InventoryItem_t stack = p.TakeItemFromSlot(at.x, at.y, count, changed, &originals);
                // A slot that gives less than was reserved would make the craft free: undo it all.
                if (stack.count != count) {
                    p.ApplyInventoryChanges(originals);
                    SendErrorCode(peer, kMaterialsMissing, kProfessionQueue);
                    return false;
                }
                taken[index].push_back(std::move(stack));
            }
        bool failed = false;
        // The materials have already left the bags, so the slots they emptied can take the
        // products.
        for (const InventoryItem_t& product : recipe->craftedItems) {
            InventoryItem_t copy(product);
            // Products without a definition are skipped, so every stack in `crafted` has an item
            // and the bonus check after the lock can use it directly.
            if (!copy.item)
                continue;
            if (copy.item->GetType() == Item::TypeArmor || copy.item->GetType() == Item::TypeWeapon)
                copy.flags = EquipmentFlags(*copy.item, copy, state);
            copy.item->RollUpgradeSlots(copy, state);
            // Recorded before the placing, which uses up `copy`; whatever is left in it afterwards
            // found no room.
            crafted.push_back(copy);
            p.PlaceItemInInventory(copy, changed, &originals);
            if (!copy.IsEmpty()) {
                failed = true;
                break;
            }
        }
        for (const Recipe::OriginalItem_t& rule : recipe->originalItems) {
            auto group = taken.find(rule.materialIndex);
            if (group == taken.end())
                continue;
            for (const InventoryItem_t& stack : group->second) {
                // Hands the material back with only the masked flag bits replaced: flags 0x13 with
                // mask 0x03 and rule flags 0x01 become 0x11.
                InventoryItem_t back(stack.id, stack.data,
                                     uint16_t((stack.flags & ~rule.flagsMask) | (rule.flags & rule.flagsMask)),
                                     stack.count, stack.item);
                p.PlaceItemInInventory(back, changed, &originals);
                if (!back.IsEmpty()) {
                    failed = true;
                    break;
                }
            }
        }
        if (failed) {
            p.ApplyInventoryChanges(originals);
            SendErrorCode(peer, kNoRoom, kProfessionQueue);
            return false;
        }
        // Gathers the quest parts, then the skill and the changed slots, so that they go out as
        // one action. The quests hear of the craft only once all of it has been placed.
        AtomicPlayerActionParts parts;
        for (const InventoryItem_t& stack : crafted)
            Host<PlayerQuestEventHost>::Get().ItemCrafted(player, stack.id, stack.count, parts);
        const uint16_t before = entry.skill;
        // The gain stops at the cap of the rank: at skill 100 with a cap of 100 the skill stays,
        // and no skill packet is sent.
        const uint32_t raised = std::min<uint32_t>(uint16_t(before + SkillGain(*recipe, before, seeds.skill)),
                                                   SkillCap(entry.level));
        entry.skill = uint16_t(raised);
        if (entry.skill > before)
            SendProfessionSkill(player, recipe->professionId, entry);
        if (p.homeId != Player_t::kNone) {
            parts.push_back(
                std::make_unique<PlayerActionSetProfessionSkill>(recipe->professionId, entry.skill, entry.level));
            p.MakeSetItemActions(parts, changed);
            if (!parts.empty())
                SendAtomicPlayerAction(player, std::move(parts));
        }
    }
    // `changed` covers the slots that gave materials as well as those that took products.
    Player_t::SendInventoryUpdate(player, changed, true);
    for (const InventoryItem_t& stack : crafted)
        if (stack.item->HasFlagBonus(stack.flags))
            NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketItem(
                                    GetPlayerAddressedIds(player.get()), peer, stack.id, stack.data, stack.flags,
                                    stack.count, 0, kCraftedItemBag, -1)),
                                peer, kProfessionQueue);
    LOCK lock(player->GetMutex());
    // The first reservations describe stacks that are now gone, so the count for another craft
    // starts from an empty map.
    Reservations fresh;
    return HasEnoughCraftingMaterial(*player, *recipe, excludeListed, slots, fresh);
}

// Buys the next rank of a profession the player already has an entry for. A refusal is silent: no
// teacher, a cap at its limit, too low a skill, a profession this NPC does not teach, two other
// ranked professions, or too little money.
void PlayerProfessions::LearnProfession(const SharedPointer<Player_t>& player, uint64_t professionId) {
    const NpcDealingsHost::Npc_t teacher = InteractionNpc(player);
    if (!teacher.npc)
        return;
    uint64_t amount = 0;
    PlayerProfessionState_t::Skill_t entry;
    {
        // Both are locked together, so the teacher's list, the rank and the balance stay as
        // checked until the price is paid.
        MULTILOCK both(player->GetMutex(), teacher.npc->GetMutex());
        Player_t& p = *player;
        p.GetMutex().AssertHeld(); // the lock taken above, under the name the body uses
        auto& professions = p.professionState->professions;
        auto found = professions.find(professionId);
        if (!teacher.ai || found == professions.end())
            return;
        const uint32_t cap = SkillCap(found->second.level);
        if (cap >= kMaxSkillCap || found->second.skill + kCapReachForRank < cap ||
            !teacher.ai->teaches.contains(professionId))
            return;
        size_t ranked = 0;
        for (const auto& [id, other] : professions)
            if (id != professionId && uint8_t(other.level) != 0)
                ++ranked;
        if (ranked >= kMaxRankedProfessions)
            return;
        // The price grows by about 1.25 % per point of the cap: a cap of 51 gives 1.01248^100 ×
        // 250 = 864.1, so 864.
        const uint32_t price = uint32_t(uint64_t(std::floor(std::pow(kPriceGrowth, double(cap + 49)) * 250.0)));
        uint64_t& balance = p.inventory->currencies[kProfessionCurrency];
        if (balance < price)
            return;
        balance -= price;
        // The rank is the low byte and goes up without a carry into the high byte, which is kept:
        // 0x0102 becomes 0x0103.
        found->second.level = uint16_t((found->second.level & 0xFF00) | uint8_t(found->second.level + 1));
        found->second.skill = uint16_t(std::min<uint32_t>(found->second.skill, SkillCap(found->second.level)));
        amount = balance;
        // Copied for the packets and the action, which are made after both locks are released.
        entry = found->second;
    }
    SendCurrency(player, amount);
    SendProfessionSkill(player, professionId, entry);
    LOCK lock(player->GetMutex());
    if (player->homeId != Player_t::kNone) {
        AtomicPlayerActionParts parts;
        parts.push_back(std::make_unique<PlayerActionSetCurrencyAmount>(kProfessionCurrency, amount));
        parts.push_back(std::make_unique<PlayerActionSetProfessionSkill>(professionId, entry.skill, entry.level));
        SendAtomicPlayerAction(player, std::move(parts));
    }
}

// Adds a recipe to the player's learned ones for a price. It needs a teacher of the recipe's
// profession, an entry for that profession and the recipe's least skill; a recipe already learned
// is refused, so it is not paid for twice. Refusals send nothing.
void PlayerProfessions::LearnRecipe(const SharedPointer<Player_t>& player, uint64_t recipeId) {
    const NpcDealingsHost::Npc_t teacher = InteractionNpc(player);
    if (!teacher.npc)
        return;
    const SharedPointer<const Recipe> recipe = GetRecipe(recipeId);
    uint64_t amount = 0;
    {
        MULTILOCK both(player->GetMutex(), teacher.npc->GetMutex());
        Player_t& p = *player;
        p.GetMutex().AssertHeld(); // the lock taken above, under the name the body uses
        PlayerProfessionState_t& state = *p.professionState;
        if (!recipe || !teacher.ai)
            return;
        auto found = state.professions.find(recipe->professionId);
        if (found == state.professions.end() || found->second.skill < recipe->xpLevels[0] ||
            !teacher.ai->teaches.contains(recipe->professionId) || state.learnedRecipes.contains(recipeId))
            return;
        const uint32_t level = recipe->xpLevels[0];
        // Level 0 is free, which also keeps the exponent from going negative. Level 1 costs 50,
        // and level 101 costs 1.01248^100 × 50 = 172.8, so 172.
        const uint32_t price =
            level == 0 ? 0 : uint32_t(uint64_t(std::floor(std::pow(kPriceGrowth, double(level) - 1.0) * 50.0)));
        uint64_t& balance = p.inventory->currencies[kProfessionCurrency];
        // All refusals come before the first change, so a recipe is never added without its price
        // being taken.
        if (balance < price)
            return;
        state.learnedRecipes.insert(recipeId);
        balance -= price;
        amount = balance;
    }
    SendCurrency(player, amount);
    SharedPointer<NetworkPacketRecipeLearned> learned = CreateRecipeLearnedPacket(player, player->characterId, 1);
    learned->id = recipeId;
    learned->AddElement();
    NetworkPacket::Send(learned, SharedPointer<NetworkPeer>(player), kProfessionQueue);
    LOCK lock(player->GetMutex());
    if (player->homeId != Player_t::kNone) {
        AtomicPlayerActionParts parts;
        parts.push_back(std::make_unique<PlayerActionSetCurrencyAmount>(kProfessionCurrency, amount));
        parts.push_back(std::make_unique<PlayerActionAddLearnedRecipe>(recipeId));
        SendAtomicPlayerAction(player, std::move(parts));
    }
}

void PlayerProfessions::ResetProfessionRank(const SharedPointer<Player_t>& player, uint64_t professionId) {
    LOCK lock(player->GetMutex());
    auto& professions = player->professionState->professions;
    auto found = professions.find(professionId);
    if (found == professions.end())
        return;
    // Clears the rank in the low byte and keeps the high byte. The skill is then cut to the cap of
    // rank 0, since the old value may lie above it.
    found->second.level &= 0xFF00;
    found->second.skill = uint16_t(std::min<uint32_t>(found->second.skill, SkillCap(0)));
    SendProfessionSkill(player, professionId, found->second);
}

bool PlayerProfessions::RecipeCrafting::FindRecipe(uint64_t recipeId, CraftingRecipe_t& out) {
    const SharedPointer<const Recipe> recipe = GetRecipe(recipeId);
    // A recipe whose profession is unknown counts as not found, the same test Craft makes. `out`
    // is left untouched on false.
    if (!recipe || !GetProfession(recipe->professionId))
        return false;
    out.id = recipe->id;
    out.professionId = recipe->professionId;
    out.requiredSkill = recipe->xpLevels[0];
    out.needsLearning = recipe->learnedBy != Recipe::LearnedByNone;
    out.craftTimeMs = recipe->craftingDurationMs;
    return true;
}

bool PlayerProfessions::RecipeCrafting::CanCraftRecipeAt(const SharedPointer<Terrain>& terrain,
                                                         const VECTOR3<double>& position, uint64_t instanceId,
                                                         const CraftingRecipe_t& recipe) {
    const SharedPointer<const Recipe> found = GetRecipe(recipe.id);
    // Searches with an empty phase set, while Craft uses the player's own phases, so the two
    // answers can differ.
    return terrain && found && AreCraftingToolsNear(*terrain, found->tools, position, {}, instanceId);
}

bool PlayerProfessions::RecipeCrafting::HasEnoughCraftingMaterial(Player_t& player, const CraftingRecipe_t& recipe,
                                                                  bool flag, const CraftingMaterialSlots& slots) {
    const SharedPointer<const Recipe> found = GetRecipe(recipe.id);
    // The reservations are dropped on return, so this is only a check. The caller must hold the
    // player's lock, which the function called below asserts.
    Reservations reserved;
    return found && PlayerProfessions::HasEnoughCraftingMaterial(player, *found, flag, slots, reserved);
}

bool PlayerProfessions::RecipeCrafting::Craft(const SharedPointer<Player_t>& player, const CraftingRecipe_t& recipe,
                                              bool flag, const CraftingMaterialSlots& slots) {
    // An unknown id gives a null recipe, which Craft answers with false. Unlike the material
    // check, Craft takes the player's lock itself.
    return PlayerProfessions::Craft(player, GetRecipe(recipe.id), flag, slots);
}
