/*
 * Turns a request to use one bag slot into the effect of the item lying there. UseItem locks the
 * player, bundles the request into an ItemUse_t and picks a handler by the item's type. The
 * handlers fill that shared record with changed slots, action parts and sometimes a buff packet,
 * and must come back with the lock held. SendPartsHome passes the parts on for players stored
 * elsewhere, and UseItem sends the inventory update and the buff packet last.
 * ComputeRestoreAmounts and RestoreResources stand apart: the first is plain arithmetic, the
 * second takes the player's lock itself, so a caller must not hold it.
 */
#include "world/players/PlayerItemUse.h"

// The use request of an inventory slot. Each kind checks first and consumes last; the lock is let
// go before scheduling, restoring and reaching other players, and taken again afterwards.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/PacketFactory.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "rules/Buff.h"
#include "terrain/TerrainViewers.h"
#include "world/characters/CharacterBuff.h"
#include "world/npcs/definitions/Species.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerCrafting.h"
#include "world/players/PlayerActiveItems.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerQuestItemUse.h"
#include "world/players/PlayerTerrainCache.h"
#include "world/players/PlayerWeaponAbilities.h"
#include "world/players/SpaceshipItemHost.h"
#include "world/players/VehicleItemHost.h"

namespace {

constexpr uint32_t kErrorInteracting = 703;
constexpr uint32_t kErrorInCombat = 1200;
constexpr uint32_t kErrorDead = 800;
constexpr uint32_t kErrorNoVehiclePlace = 1204;
constexpr int kItemUseErrorQueue = 2;
constexpr int kDeadErrorQueue = 3;
constexpr int kItemUseCastQueue = 0;
constexpr int kLearnedQueue = 2;
constexpr int kShownQueue = 2;

// Both bounds are exclusive: bags 0 to 7 and slots 0 to 31 can be used.
constexpr uint8_t kUsableBags = 8;
constexpr uint16_t kUsableSlots = 32;
constexpr uint32_t kItemCooldownKind = 2;
constexpr uint64_t kGlobalCooldownGroup = 0;
constexpr uint32_t kItemGlobalCooldownMs = 1000;
// Inclusive, unlike the bag bounds: the search for a free bar slot covers 0 to 9, ten slots.
constexpr uint8_t kLastUseBarSlot = 9;
constexpr uint64_t kItemUseNoTarget = ~uint64_t(0);
constexpr uint32_t kItemUseNoCastId = 0xFFFFFFFF;
constexpr uint64_t kFoodCastField = 2;
constexpr uint8_t kFoodCastKind = 5;
constexpr uint8_t kPotionCastKind = 3;
constexpr uint32_t kRegenerationFlag = 1;
// Compared for equality, so runs 9 and 11 give no buff and a count passing 10 gives it once.
constexpr int kRestoreBuffRun = 10;
constexpr uint64_t kNoContributor = ~uint64_t(0);
constexpr uint8_t kHangGliderPutAway = 6;

// One use request in work: the player under its lock, the slot, what changed and what goes home.
struct ItemUse_t {
    // Player and lock are references to UseItem's own variables, so the record must not outlive
    // that call. UseItem fills the fields by position, so reordering them means changing that
    // initializer too.
    const SharedPointer<Player_t>& player;
    LOCK& lock;
    TIME now;
    uint8_t bag;
    uint16_t slot;
    // A reference of its own, taken at the start: the definition stays usable after the last item
    // is split off or the slot changes while the lock is released.
    SharedPointer<const Item> item;
    Player_t::ChangedSlots changed;
    AtomicPlayerActionParts parts;
    bool consumed = false;
    SharedPointer<NetworkPacket> buffMessage;

        // Looks the slot up anew on each call and checks no bounds; UseItem has to validate bag
        // and slot first. The result is the live stack, not a copy, so what was read from it
        // before an UNLOCKED block may no longer hold afterwards.
        InventoryItem_t& Stack() {
        player->GetMutex().AssertHeld();
        return player->inventory->bags[bag].slots[slot];
    }
    SharedPointer<NetworkPeer> Peer() const { return PlayerAsPeer(player); }
};

// Splits one item off the used stack.
void TakeOne(ItemUse_t& use) {
    use.Stack().Split(1);
    // UseItemBuff reads this flag to avoid taking a second item for the same use.
    use.consumed = true;
    use.changed.insert({use.bag, use.slot});
}

// A player stored on another server has the changed slots and the other parts sent there.
void SendPartsHome(ItemUse_t& use) {
    use.player->GetMutex().AssertHeld();
    if (use.player->homeId == Player_t::kNone)
        return;
    // The changed slots are turned into parts here, so this has to run after the handler's last
    // change to the inventory. The set itself is kept, because UseItem still needs it for the
    // client's update.
    use.player->MakeSetItemActions(use.parts, use.changed);
    if (!use.parts.empty())
        SendAtomicPlayerAction(use.player, std::move(use.parts));
    // The parts were moved from; clearing leaves a known empty list, so a later call cannot send
    // them twice.
    use.parts.clear();
}

void SendBeginCast(ItemUse_t& use, uint64_t field, uint32_t durationMs, uint8_t kind) {
    const SharedPointer<NetworkPeer> peer = use.Peer();
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
                            GetPlayerAddressedIds(use.player.get()), peer, kItemUseNoCastId, field, durationMs, 0,
                            use.player->characterId, kItemUseNoTarget, kind)),
                        peer, kItemUseCastQueue);
}

// Gives `carrier` `stacks` stacks of `definition` (a new instance at its level, or more stacks on
// the one it has) and returns the instance.
SharedPointer<CharacterBuff> GiveBuffStacks(const SharedPointer<Player_t>& carrier,
                                            const SharedPointer<const Buff>& definition, uint32_t stacks, TIME now,
                                            BuffCauserKey_t& key) {
    const SharedPointer<Entity> entity(carrier);
    // The key goes back to the caller, which needs the same one to build the buff packet.
    key = Entity::GetCauserKey(entity, *definition);
    SharedPointer<CharacterBuff> buff = Entity::FindBuff(entity, entity, definition);
    uint32_t added = 0;
    if (!buff) {
        buff = ScheduleBuffTick(definition, entity, entity, now, 0.0, 1.0, 0, {kNoContributor, kNoContributor},
                                carrier->GetOwnLevel(nullptr));
        Entity::AddBuff(entity, key, buff);
        // A new instance already counts as one stack. For 3 stacks a fresh buff gets 2 more from
        // the loop below, while an existing one gets all 3. With 0 stacks a fresh buff would still
        // be added, and the callers here pass at least 1.
        added = 1;
    }
    for (; added < stacks; ++added)
        buff->AddStack(now, 0, {kNoContributor, kNoContributor});
    return buff;
}

// The on-use buff of any kind without a use of its own, and of potions. False without a buff.
bool UseItemBuff(ItemUse_t& use) {
    if (!use.item->buffOnUse)
        return false;
    BuffCauserKey_t key;
    const SharedPointer<CharacterBuff> buff =
        GiveBuffStacks(use.player, use.item->buffOnUse, std::max<uint32_t>(use.item->buffStacks, 1), use.now, key);
    // A potion has already been taken when it reaches this point; other kinds pay for the buff
    // here.
    if (!use.consumed)
        TakeOne(use);
    // Only stored for now: UseItem sends it after the inventory update. The call is also handed
    // the parts, so SendPartsHome must come after this function.
    use.buffMessage = CharacterBuff::CreateBuffPacket(buff, use.now, key, *use.player, use.parts);
    return true;
}

// Runs the action under the item's own cooldown group and the global one of 1000 ms. The callback
// that receives a number is empty, so a refusal reaches the caller only through the action not
// having run; callers therefore set a variable inside the action and test it afterwards.
void TryItemCooldowns(ItemUse_t& use, const Player_t::CooldownAction& action) {
    use.player->GetMutex().AssertHeld();
    Player_t::TryStartCooldowns(
        use.player, use.now, kItemCooldownKind, use.item->cooldownGroup, kGlobalCooldownGroup, action,
        [](uint32_t) {}, kItemGlobalCooldownMs, 1);
}

void UseFood(ItemUse_t& use) {
    Player_t& p = *use.player;
    p.GetMutex().AssertHeld();
    if (p.IsInCombat()) {
        SendErrorCode(use.Peer(), kErrorInCombat, kItemUseErrorQueue);
        return;
    }
    // A running channel blocks both food and potions, so a player has one item channel at a time.
    if (p.combat.itemChannel || p.IsDead())
        return;
    const auto* food = dynamic_cast<const ItemFood*>(use.item.get());
    if (!food)
        return;
    // Stays null when the cooldowns refuse the use as well as when no channel can be made, so the
    // single test after the call covers both.
    SharedPointer<TickEvent> channel;
    TryItemCooldowns(use, [&](Player_t::Cast_t&, Player_t::Cooldown_t&) {
        p.GetMutex().AssertHeld(); // called back under the caller's hold
        const RestoreAmounts_t amounts = ComputeRestoreAmounts(*food, p.GetOwnLevel(nullptr));
        // The count is narrowed to a signed 16-bit value: 10 stays 10, but 40000 becomes -25536.
        // The cast duration below clamps negatives to 0, so 10 ticks of 2000 ms show as 20000 ms
        // and a negative count as 0.
        const int32_t ticks = int16_t(uint16_t(food->tickCount));
        channel = Host<ItemChannelHost>::Get().CreateItemChannel(use.player, amounts, use.item, ticks,
                                                                 int32_t(food->tickInterval));
        // Leaves before anything is sent, stored or taken, so a failed channel costs no food.
        if (!channel)
            return false;
        p.combat.channelledTicks.push_back(channel);
        SendBeginCast(use, kFoodCastField, uint32_t(std::max(ticks, 0)) * food->tickInterval, kFoodCastKind);
        TakeOne(use);
        p.combat.itemChannel = channel;
        return true;
    });
    if (!channel)
        return;
    SendPartsHome(use);
    {
        // The channel is already registered on the player and the food already taken, so the
        // player's state is complete before the lock opens. The lock is held again at the end of
        // this scope, as UseItem expects.
        UNLOCKED out(use.lock, p.GetMutex());
        TickEventScheduler::AddTickEventDelayed(channel, SCHEDULER_FAST, &use.now, 0);
    }
}

void UsePotion(ItemUse_t& use) {
    Player_t& p = *use.player;
    p.GetMutex().AssertHeld();
    const auto* potion = dynamic_cast<const ItemPotion*>(use.item.get());
    if (!potion || p.combat.itemChannel || p.IsDead())
        return;
    const uint8_t level = p.GetOwnLevel(nullptr);
    if (level < potion->GetMinLevel(use.Stack()))
        return;
    // The potion's maximum level caps the scaling: a level 60 player drinking one with a maximum
    // of 40 is restored as if at level 40.
    const RestoreAmounts_t amounts = ComputeRestoreAmounts(*potion, std::min<uint32_t>(level, potion->maxLevel));
    const PlayerVitals_t& v = *p.vitals;
    // Every resource the potion restores needs room.
    if ((amounts.health != 0 && v.health >= v.maxHealth) || (amounts.mana != 0 && v.mana >= v.maxMana) ||
        (amounts.hunger != 0 && v.food >= v.maxFood))
        return;
    bool used = false;
    TryItemCooldowns(use, [&](Player_t::Cast_t&, Player_t::Cooldown_t& own) {
        SendBeginCast(use, use.item->id, 0, kPotionCastKind);
        TakeOne(use);
        const uint32_t durationMs = ItemManager::GetCooldown(use.item->cooldownGroup).cooldown;
        if (!own.charges.empty()) {
            // Overwrites the front charge with one ending a full group cooldown from now: 30000 ms
            // puts its end 30 seconds ahead. The new end time can break the order of the charges,
            // hence the sort. The saturating add keeps a huge cooldown from wrapping into the
            // past.
            own.charges.front() = {use.now.SaturatingAdd(TIME::FromMilliseconds(durationMs)), durationMs};
            Player_t::SortCharges(own);
        }
        // Must follow TakeOne, which marks the use as consumed, and its result is ignored because
        // a potion without a buff is still a valid use.
        UseItemBuff(use);
        used = true;
        return true;
    });
    if (!used)
        return;
    SendPartsHome(use);
    {
        // RestoreResources locks this same mutex, so it has to be free here. No run count is
        // passed: that path gives the food buff, and the potion's own buff was given above.
        UNLOCKED out(use.lock, p.GetMutex());
        RestoreResources(use.player, amounts, use.item->id, std::nullopt);
    }
}

// Whether the player may learn `abilityId` from a book: its species grants it at its level, or
// the wielded weapons list it as learned from a book.
bool CanLearnAbilityBook(const Player_t& p, uint64_t abilityId) REQUIRES_SHARED(p.GetMutex()) {
    const uint8_t level = p.GetOwnLevel(nullptr);
    for (const SpeciesAbility_t& entry : Species::GetPlayableAbilities(p.GetSpeciesID()))
        if (entry.abilityId == abilityId && entry.minLevel <= level)
            return true;
    const auto* main = p.GetWeaponType(PlayerInventory_t::kMainHandSlot);
    // Without a main-hand weapon the off hand is not looked at either.
    if (!main)
        return false;
    auto experience = p.progress.weaponExperience.find(main->name);
    // A weapon type the player has no experience entry for counts as level 1.
    const uint32_t weaponLevel = experience == p.progress.weaponExperience.end() ? 1 : experience->second.level;
    const auto& ranks = p.abilityState->TalentRanksOf(main->name);
    // Stands in for the player's learned set with just this ability in it, so IsLearned answers
    // whether the entry would count as learned once the book is read, without changing the player
    // first.
    const std::unordered_set<uint64_t> justThis{abilityId};
    for (const auto& entry : main->abilities)
        if (entry && entry->abilityId == abilityId && entry->IsLearned(weaponLevel, ranks, justThis))
            return true;
    const auto* off = p.GetWeaponType(PlayerInventory_t::kOffHandSlot);
    // Two weapons of the same type add nothing here; the off-hand list matters only when the types
    // differ.
    if (off && off->name != main->name)
        for (const auto& entry : off->offhandAbilities)
            if (entry && entry->abilityId == abilityId && entry->IsLearned(weaponLevel, ranks, justThis))
                return true;
    return false;
}

void UseAbilityBook(ItemUse_t& use) {
    Player_t& p = *use.player;
    p.GetMutex().AssertHeld();
    if (p.IsDead()) {
        SendErrorCode(use.Peer(), kErrorDead, kDeadErrorQueue);
        return;
    }
    const auto* book = dynamic_cast<const ItemAbilityBook*>(use.item.get());
    // An id of 0 means the book teaches nothing. A known ability is refused before TakeOne, so a
    // duplicate book is not used up.
    if (!book || book->abilityId == 0 || p.abilityState->learnedAbilities.contains(book->abilityId) ||
        !CanLearnAbilityBook(p, book->abilityId))
        return;
    const uint64_t abilityId = book->abilityId;
    p.abilityState->learnedAbilities.insert(abilityId);
    TakeOne(use);
    SharedPointer<NetworkPacketAbilityLearned> learned(new NetworkPacketAbilityLearned(
        PacketIds_t{}, use.Peer(), NetworkPacketAbilityLearned::kType, 1));
    learned->headerValue = p.characterId;
    learned->id = abilityId;
    learned->AddElement();
    NetworkPacket::Send(learned, use.Peer(), kLearnedQueue);
    const bool storedElsewhere = p.homeId != Player_t::kNone;
    if (storedElsewhere)
        use.parts.push_back(std::make_unique<PlayerActionAddLearnedAbility>(abilityId));
    if (WeaponAbilitySet_t* bar = p.GetCurrentWeaponBar()) {
        // Puts the new ability into the lowest free slot: with 0, 1 and 3 taken it lands in 2.
        // When all ten are taken the bar stays as it is, and the ability is learned all the same.
        for (uint8_t slot = 0; slot <= kLastUseBarSlot; ++slot)
            if (!bar->slots.contains(slot)) {
                bar->slots[slot] = {abilityId, 0};
                break;
            }
        SendCurrentWeaponBar(use.player);
        if (storedElsewhere) {
            const auto& key = *p.abilityState->currentWeaponBar;
            // Sends the whole bar, not just the filled slot, so the other server gets each entry
            // under the current weapon bar's key.
            for (const auto& [slot, entry] : bar->slots)
                use.parts.push_back(std::make_unique<PlayerActionChangeWeaponAbility>(
                    key.first, key.second, entry.first, entry.second != 0, slot));
        }
    }
    SendPartsHome(use);
}

// A recipe teaches its recipe to a player who knows its profession well enough and not the recipe.
void UseRecipe(ItemUse_t& use) {
    Player_t& p = *use.player;
    if (p.IsDead()) {
        SendErrorCode(use.Peer(), kErrorDead, kDeadErrorQueue);
        return;
    }
    const auto* item = dynamic_cast<const ItemRecipe*>(use.item.get());
    CraftingRecipe_t recipe;
    if (!item || !Host<CraftingHost>::Get().FindRecipe(item->recipeId, recipe))
        return;
    PlayerProfessionState_t& crafts = *p.professionState;
    auto profession = crafts.professions.find(recipe.professionId);
    // The required skill is inclusive: for a recipe needing 50, a skill of 50 passes and 49 does
    // not. A known recipe is refused before the item is taken.
    if (profession == crafts.professions.end() || profession->second.skill < recipe.requiredSkill ||
        crafts.learnedRecipes.contains(item->recipeId))
        return;
    TakeOne(use);
    if (p.homeId != Player_t::kNone)
        use.parts.push_back(std::make_unique<PlayerActionAddLearnedRecipe>(item->recipeId));
    SendPartsHome(use);
    crafts.learnedRecipes.insert(item->recipeId);
    SharedPointer<NetworkPacketRecipeLearned> learned(
        new NetworkPacketRecipeLearned(PacketIds_t{}, use.Peer(), NetworkPacketRecipeLearned::kType, 1));
    learned->headerValue = p.characterId;
    learned->id = item->recipeId;
    learned->AddElement();
    NetworkPacket::Send(learned, use.Peer(), kLearnedQueue);
}

// A spaceship item makes a ship of its type beside the ship the player is aboard, or in orbit of
// the planet it stands on. The player's lock is let go while the start is sought; the item is
// taken only when the slot still holds the very stack the use began with, so a stack put there
// meanwhile is never spent on a ship.
void UseSpaceship(ItemUse_t& use) {
    Player_t& p = *use.player;
    p.GetMutex().AssertHeld();
    const auto* item = dynamic_cast<const ItemSpaceship*>(use.item.get());
    if (!item)
        return;
    SpaceshipItemHost& ships = Host<SpaceshipItemHost>::Get();
    const std::optional<uint64_t> faction = ships.ShipTypeFaction(item->shipTypeId);
    if (!faction)
        return;
    const std::optional<uint64_t> own = Species::GetPlayableFactionId(p.GetSpeciesID());
    // Refuses only when both sides have a faction and they differ. A ship type of faction 0 suits
    // everyone, and a species without a faction may use any type.
    if (own && *faction != 0 && *faction != *own)
        return;
    // Nothing in this handler sends parts to another server, so a player stored elsewhere is
    // turned away before anything changes.
    if (p.homeId != Player_t::kNone)
        return;
    // A copy, because the slot may change while the lock is open. The name, the boarded ship and
    // the terrain are likewise fetched under the lock, so the calls made without it do not read
    // the player's fields.
    const InventoryItem_t before = use.Stack();
    const std::string name = "Spaceship - " + p.nameRecord->name;
    const SharedPointer<PlayerShip> aboard = GetBoardedShip(p);
    const SharedPointer<Terrain> terrain = p.GetTerrain();
    std::optional<SpaceshipItemHost::Start_t> start;
    {
        UNLOCKED out(use.lock, p.GetMutex());
        start = ships.FindStart(aboard, terrain);
    }
    if (!start)
        return;
    const InventoryItem_t& now = use.Stack();
    // The count is deliberately left out of the comparison beyond being nonzero: a stack that
    // shrank from 5 to 3 meanwhile is still the same stack and can pay for the ship.
    if (now.count == 0 || now.item != before.item || now.flags != before.flags || now.data != before.data)
        return;
    // Split off before the lock opens again, so a second request arriving during CreateShip cannot
    // spend the same item. The split item is kept in a local in case it has to go back.
    InventoryItem_t taken = use.Stack().Split(1);
    if (taken.count == 0)
        return;
    use.consumed = true;
    use.changed.insert({use.bag, use.slot});
    const uint64_t owner = p.characterId;
    bool created = false;
    {
        UNLOCKED out(use.lock, p.GetMutex());
        created = ships.CreateShip(owner, item->shipTypeId, name, *start);
    }
    // A ship that could not be stored costs no item.
    if (created)
        return;
    // The slot may have been filled while the ship was being created. An empty slot takes the item
    // back directly; otherwise it goes through normal placement, which records the slots it
    // touches in the changed set.
    if (use.Stack().count == 0)
        use.Stack() = std::move(taken);
    else
        p.PlaceItemInInventory(taken, use.changed, nullptr);
}

// A hang glider is shown to the players around when taken out and hidden when used again; it is
// never consumed.
void UseHangGlider(ItemUse_t& use) {
    Player_t& p = *use.player;
    p.GetMutex().AssertHeld();
    const InventoryItem_t& stack = use.Stack();
    SharedPointer<NetworkPacket> message;
    // The toggle changes the player's items in use and tells which way it went: true means the
    // glider is now out and its details are sent, false means it was put away and a short event
    // suffices.
    if (PlayerActiveItems::ToggleHangGlider(p.movement.itemsInUse, use.item, stack, {use.bag, use.slot})) {
        SharedPointer<NetworkPacketUseItemInfo> shown(
            new NetworkPacketUseItemInfo(PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketUseItemInfo::kType));
        shown->values = {use.item->id, p.characterId};
        shown->data = stack.data;
        shown->value16 = stack.flags;
        shown->code = 1;
        message = shown;
    } else {
        message = NetworkPacketCharacterEvent::Single(kHangGliderPutAway, p.characterId);
    }
    const SharedPointer<Terrain> terrain = p.GetTerrain();
    const VECTOR3<double> position = p.GetPosition();
    const uint64_t instanceId = p.GetTerrainInstanceID();
    // The toggle has already happened by now; without a terrain there is merely nobody to show it
    // to.
    if (!terrain)
        return;
    // The viewers of the player's chunk see it, the player itself knows.
    {
        UNLOCKED out(use.lock, p.GetMutex());
        TerrainViewers::SendToNearbyPlayers(*terrain, position, instanceId, message, kShownQueue, use.player);
    }
}

// A vehicle item places a vehicle in front of its user. The stack stays in its slot, reserved
// as the pending use, while the lock is let go for the placement: no move, sale or other use
// can take it or swap it meanwhile, and the item is taken from it only once the vehicle stands.
// So a failed placement has nothing to put back, and nothing that no longer fits is lost.
void UseVehicle(ItemUse_t& use) {
    Player_t& p = *use.player;
    p.GetMutex().AssertHeld();
    const SharedPointer<Terrain> terrain = p.GetTerrain();
    // Vehicles can be placed only in the shared world: having no terrain or being inside an
    // instance gives the same error as a lack of room.
    if (!terrain || p.GetTerrainInstanceID() != Player_t::kNone) {
        SendErrorCode(use.Peer(), kErrorNoVehiclePlace, kItemUseErrorQueue);
        return;
    }
    const auto* item = dynamic_cast<const ItemVehicle*>(use.item.get());
    VehicleItemHost& vehicles = Host<VehicleItemHost>::Get();
    if (!item || !vehicles.CanPlace(item->vehicleTypeId))
        return;
    // One use at a time holds a stack.
    PlayerInventory_t& bags = *p.inventory;
    if (bags.pendingUse)
        return;
    VehicleItemHost::Placement_t at;
    at.terrain = terrain;
    at.player = use.player;
    at.instanceId = p.GetTerrainInstanceID();
    at.position = p.GetPosition();
    at.pitch = p.positionRecord->rotation.x;
    at.yaw = p.positionRecord->rotation.y;
    at.phases = p.GetPhases();
    InventoryItem_t carried = use.Stack();
    // The placement gets a copy counting one item, while the real stack keeps its full count. From
    // a stack of 3, the vehicle carries 1, the slot holds 3 during the placement, and 2 remain
    // once it is placed or 3 if it is not.
    carried.count = 1;
    const InventoryPosition_t reserved{use.bag, use.slot};
    bags.pendingUse = reserved;
    VehicleItemHost::EPlaced placed;
    {
        UNLOCKED out(use.lock, p.GetMutex());
        placed = vehicles.PlaceVehicle(item->vehicleTypeId, carried, at);
    }
    // Clears the reservation only if it is still this one, so one set by someone else in the
    // meantime survives. It has to be released on each outcome, or later vehicle uses would stop
    // at the pending check above.
    if (bags.pendingUse == reserved)
        bags.pendingUse.reset();
    // Marked as changed even when the placement failed, so the client is sent the slot again
    // either way.
    use.changed.insert({use.bag, use.slot});
    if (placed == VehicleItemHost::EPlaced::NoRoom)
        SendErrorCode(use.Peer(), kErrorNoVehiclePlace, kItemUseErrorQueue);
    if (placed == VehicleItemHost::EPlaced::Placed && use.Stack().count > 0) {
        use.Stack().Split(1);
        use.consumed = true;
    }
    SendPartsHome(use);
}

} // namespace

// Mode 2 is a percentage of a base, mode 1 a flat amount, and other modes give 0. The health base
// is 1000 at level 1 and grows by a tenth per level: at level 3 it is 1210, so 20 percent restores
// 242. Mana starts from 1500 in the same way. Hunger uses a fixed 4000, so 25 percent is 1000 at
// any level.
RestoreAmounts_t ComputeRestoreAmounts(const ItemRegeneration_t& r, uint32_t level) {
    // The float constant is widened, not written as a double, so the factor is slightly above 1.1.
    // The results are truncated to whole numbers, and changing the constant's type could shift
    // some of them by one.
    const double growth = std::pow(double(1.1f), double(level) - 1.0);
    auto scaled = [](float value, uint32_t mode, double base) -> uint64_t {
        if (mode == 2)
            return uint64_t(float(uint32_t(base)) * value / 100.0f);
        if (mode == 1)
            return uint64_t(value);
        return 0;
    };
    RestoreAmounts_t out;
    out.health = scaled(r.healthRegeneration, r.healthMode, 1000.0 * growth);
    out.mana = scaled(r.manaRegeneration, r.manaMode, 1500.0 * growth);
    out.hunger = r.hungerMode == 2 ? uint64_t(r.hungerRegeneration * 4000.0f / 100.0f)
                 : r.hungerMode == 1 ? uint64_t(r.hungerRegeneration)
                                     : 0;
    return out;
}

bool RestoreResources(const SharedPointer<Player_t>& player, const RestoreAmounts_t& amounts, uint64_t itemId,
                      std::optional<uint64_t> runCount) {
    LOCK lock(player->GetMutex());
    Player_t& p = *player;
    if (!p.IsInWorld() || p.IsDead())
        return false;
    PlayerVitals_t& v = *p.vitals;
    // The inner min keeps the unsigned subtraction from wrapping when health is above its maximum:
    // 1100 of 1000 leaves room for 0. At 900 of 1000, an amount of 250 heals 100.
    const uint32_t h = uint32_t(std::min<uint64_t>(amounts.health, v.maxHealth - std::min(v.health, v.maxHealth)));
    v.health += h;
    v.mana += uint32_t(std::min<uint64_t>(amounts.mana, v.maxMana - std::min(v.mana, v.maxMana)));
    const uint64_t hungerRoom = v.maxFood - std::min(v.food, v.maxFood);
    // One call adds at most 32767 food, whatever the amount and the room.
    v.food += uint32_t(std::min<uint64_t>({amounts.hunger, hungerRoom, uint64_t(std::numeric_limits<int16_t>::max())}));

    SharedPointer<NetworkPacketDamage> report(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    NetworkPacketDamage::Element_t& e = report->element;
    e.targetId = e.casterId = p.characterId;
    e.sourceId = itemId;
    e.flags = (uint32_t(p.GetOwnLevel(nullptr)) << NetworkPacketDamage::kLevelShift) | kRegenerationFlag;
    // Healing travels as negative damage, and it is the amount really gained, not the amount asked
    // for. Widening to a signed type before negating keeps the unsigned value from wrapping.
    e.amount = -int64_t(h);
    e.health = double(v.health);
    e.power = v.mana;
    e.food = uint16_t(std::min<uint32_t>(v.food, 0xFFFF));
    e.breath = uint16_t(std::min<uint32_t>(v.breath, 0xFFFF)); // the value the stats keep after health
    e.sequence = p.damageSequence++;
    report->AddElement();

    SharedPointer<NetworkPacket> buffMessage;
    AtomicPlayerActionParts parts;
    // Callers without a run count never reach the buff. The item is looked up again from its id,
    // and only food with an on-use buff qualifies.
    if (runCount && *runCount == kRestoreBuffRun) {
        const SharedPointer<const Item> item = ItemManager::GetItem(itemId);
        if (item && item->GetType() == Item::TypeFood && item->buffOnUse) {
            BuffCauserKey_t key;
            const TIME now = TIME::Now();
            const SharedPointer<CharacterBuff> buff =
                GiveBuffStacks(player, item->buffOnUse, std::max<uint32_t>(item->buffStacks, 1), now, key);
            buffMessage = CharacterBuff::CreateBuffPacket(buff, now, key, p, parts);
        }
    }
    // The player, its party and the players near it see the healing.
    Player_t::SendNetworkPacketsToPartyAndNearby(player, report, kShownQueue, lock);
    if (buffMessage) {
        Player_t::SendNetworkPacketsToPartyAndNearby(player, buffMessage, kShownQueue, lock);
        // Only the buff packet fills the parts, so there is nothing to send home without one.
        if (p.homeId != Player_t::kNone && !parts.empty())
            SendAtomicPlayerAction(player, std::move(parts));
    }
    return true;
}

void UseItem(const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot) {
    if (!player)
        return;
    LOCK lock(player->GetMutex());
    if (player->loginState.load() != ELoginState::InWorld)
        return;
    if (player->HasInteractionObject()) {
        SendErrorCode(PlayerAsPeer(player), kErrorInteracting, kItemUseErrorQueue);
        return;
    }
    ItemUse_t use{player, lock, TIME::Now(), bag, slot, {}, {}, {}, false, {}};
    // The range check comes before the first Stack call, which would otherwise index past the
    // bags. For a slot out of range the item stays null, and the test below then skips Stack as
    // well.
    if (bag < kUsableBags && slot < kUsableSlots)
        use.item = use.Stack().item;
    if (use.item && use.Stack().count > 0) {
        switch (use.item->GetType()) {
        case Item::TypeFood: UseFood(use); break;
        case Item::TypePotion: UsePotion(use); break;
        case Item::TypeAbilityBook: UseAbilityBook(use); break;
        case Item::TypeRecipe: UseRecipe(use); break;
        case Item::TypeSpaceship: UseSpaceship(use); break;
        case Item::TypeVehicle: UseVehicle(use); break;
        // Quest items are handled entirely elsewhere and get the lock itself; they do not touch
        // this record, so its changed set stays empty.
        case Item::TypeQuest: PlayerQuestItemUse::Use(player, lock, bag, slot, use.item); break;
        case Item::TypeHangGlider: UseHangGlider(use); break;
        default:
            if (UseItemBuff(use))
                SendPartsHome(use);
            break;
        }
    }
    // Releases the lock that each handler above hands back held. The inventory update runs without
    // it, and only a waiting buff packet takes it again.
    lock.Unlock();
    Player_t::SendInventoryUpdate(player, use.changed, true);
    if (use.buffMessage) {
        lock.Relock();
        Player_t::SendNetworkPacketsToPartyAndNearby(player, use.buffMessage, kShownQueue, lock);
    }
}
