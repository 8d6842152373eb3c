// The move request of a player (`Player_t::MoveItem`): stacks moved, split, merged and swapped
// between bags and cargo holds, equipment, bag exchanges, the exchange offer, upgrades, module
// slots, the storage of a placed model and the vendor trade (purchase, sale, buyback, refunds).
#include <algorithm>
#include <limits>
#include <optional>

#include "core/Host.h"
#include "core/Time.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "terrain/ModelStorageHost.h"
#include "terrain/TerrainHandle.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/VendorHost.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/ShipModules.h"

namespace {

using Inv = PlayerInventory_t;
using Changed = Player_t::ChangedSlots;
using Originals = Player_t::InventoryOriginals;

// Carries out one move request by choosing a handler from the bag numbers it names and letting
// that handler change the stacks in place. MoveItem builds a MoveContext the handlers share: they
// record touched positions in it and, for a player with a home id, collect action parts, which
// FinishMove sends once the player's lock is free again. The offer and purchase handlers run
// before MoveItem takes that lock, the storage handler gives it up for a while, and the others
// work under it. Moves among bags, storage and ship modules meet in StackMove, which decides
// between merge, swap, split and bag exchange. Handlers that can fail halfway keep the earlier
// stacks in an originals map and write them back.
constexpr int kMoveItemQueue = 2;
constexpr uint32_t kCodeNotEnoughMoney = 450;
constexpr uint32_t kCodeMaterialsMissing = 451;
constexpr uint32_t kCodeNoRoom = 1100;
constexpr uint32_t kCodeEquipmentInCombat = 1200;
// As a requested count this means the entire source stack, whatever its size. As the cap of a
// MoveContext it sets no limit of its own, because StackMove takes the smaller of it and the
// item's stack size.
constexpr uint16_t kWholeStack = 0xFFFF;
// Set on an item's flags when armour or a weapon is equipped, and when a bound upgrade goes into
// one that can still be bound.
constexpr uint16_t kBoundFlag = 0x8000;
/// Play-time seconds within which a bought item sells back for what it cost.
constexpr uint64_t kRefundWindowSeconds = 7200;
// Key under which purchase, sale and buyback look up and write the balance. A refund record stores
// its price under the same key.
const std::string kDefaultCurrency;

// A null definition counts as neither, so the definition of an empty stack can be passed as it is.
bool IsArmourOrWeapon(const Item* item) {
    return item && (item->GetType() == Item::TypeArmor || item->GetType() == Item::TypeWeapon);
}

// Exchanges two stacks through assignment, so that the listeners of both places run.
void SwapStacks(InventoryItem_t& a, InventoryItem_t& b) {
    // The three moves below need two distinct objects; one stack named twice is left alone.
    if (&a == &b)
        return;
    InventoryItem_t held(std::move(a));
    a.MoveAssign(b);
    b.MoveAssign(held);
}

/// Checked u64 arithmetic: false when the result does not fit.
bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

/// What one request shares: the player, the requested count and cap, the changed positions and
/// the atomic parts collected for a player stored elsewhere.
struct MoveContext {
    // This reference and `changed` belong to MoveItem's caller. The context lives on MoveItem's
    // stack and must not be kept beyond the call.
    const SharedPointer<Player_t>& player;
    Changed& changed;
    // Units to move, or kWholeStack. MoveItem sets it to 1 for sockets and module slots, and
    // ModuleAction rewrites it when it turns a move around, so read it at the time of use.
    uint16_t requested;
    // Upper limit for the destination stack, on top of the item's own stack size. It is 1 when the
    // destination is a socket or a module slot.
    uint16_t cap;
    // Filled during the move by SetBalance and MoveWithShipModules; FinishMove appends the
    // set-item parts and gives the vector away.
    AtomicPlayerActionParts parts;

    Player_t& P() const { return *player; }
    // The caller must already hold the player's lock. Purchase, which starts without it, takes the
    // lock before its first use of this helper.
    Inv& Bags() const {
        player->GetMutex().AssertHeld();
        return *player->inventory;
    }
};

// The final step: a player stored elsewhere gets one batch of the collected parts and one
// set-item part per changed position.
void FinishMove(MoveContext& ctx) {
    Player_t& p = ctx.P();
    // The lock is taken here, so this must run after the handler and MoveItem have released
    // theirs.
    LOCK lock(p.GetMutex());
    if (p.homeId == Player_t::kNone)
        return;
    // Appended behind the parts collected during the move, so that balances, modules and stacks
    // leave in one batch.
    p.MakeSetItemActions(ctx.parts, ctx.changed);
    if (!ctx.parts.empty())
        SendAtomicPlayerAction(ctx.player, std::move(ctx.parts));
}

// Takes the new balance, not a difference: the caller has done the arithmetic and its overflow or
// shortage check. The map, the packet and the action part all carry this same absolute number.
void SetBalance(MoveContext& ctx, const std::string& currency, uint64_t balance) {
    ctx.Bags().currencies[currency] = balance;
    NetworkPacket::Send(CreateCurrencyPacket(ctx.player, balance, currency), SharedPointer<NetworkPeer>(ctx.player),
                        kMoveItemQueue);
    if (ctx.P().homeId != Player_t::kNone)
        ctx.parts.push_back(std::make_unique<PlayerActionSetCurrencyAmount>(currency, balance));
}

// A currency the player has never held reads as 0, and looking it up does not create an entry.
uint64_t BalanceOf(MoveContext& ctx, const std::string& currency) {
    auto it = ctx.Bags().currencies.find(currency);
    return it == ctx.Bags().currencies.end() ? 0 : it->second;
}

void SendError(MoveContext& ctx, uint32_t code) { SendErrorCode(SharedPointer<NetworkPeer>(ctx.player), code, kMoveItemQueue); }

// Valid slots end at the bag's own size, capped at kSlotsPerCarriedBag so that a larger slotCount
// cannot lead past that limit. A bag with slotCount 0 has no valid slot.
bool IsBagSlot(const Inv& bags, uint8_t bag, uint16_t slot) {
    return bag <= 7 && slot < std::min<uint16_t>(bags.bags[bag].slotCount, Inv::kSlotsPerCarriedBag);
}

// Null when the position is in neither place. Whether the cargo holds are open is not asked here:
// MoveItem checks it for the source and MoveInBags for the destination.
InventoryItem_t* BagOrCargoSlot(Inv& bags, uint8_t bag, uint16_t slot) {
    if (IsBagSlot(bags, bag, slot))
        return &bags.bags[bag].slots[slot];
    if (bags.IsCargoSlot(bag, slot))
        return &bags.storeBags[bag - Inv::kFirstStoreBag][slot];
    return nullptr;
}

} // namespace

// --- bag exchange ------------------------------------------------------------------------------

bool Player_t::ExchangeBag(InventoryItem_t& bagItem, InventoryItem_t& other, const Item* mustBeBag,
                           const Item* sizeGiver, uint8_t bagIndex, ChangedSlots& changed) {
    // `bagItem` is the stack that must hold a bag, and `bagIndex` is the bag whose slots change
    // size. `sizeGiver` is what will lie in the holder afterwards: the incoming bag, or whatever
    // replaces a bag being taken out.
    if (bagItem.count == 0 || !mustBeBag || mustBeBag->GetType() != Item::TypeBag || bagIndex > 4)
        return false;
    Inv& bags = *inventory;
    // A missing size giver, or one that is not a bag, gives size 0, so a bag taken out without a
    // replacement must be empty.
    const uint8_t newSize =
        sizeGiver && sizeGiver->GetType() == Item::TypeBag
            ? uint8_t(std::min<uint32_t>(static_cast<const ItemBag*>(sizeGiver)->slotCount, Inv::kSlotsPerCarriedBag))
            : 0;
    // Read before the swap, so that the checks and the compaction below cover the slots the old
    // bag offered.
    const uint8_t oldSize = std::min<uint8_t>(bags.bags[bagIndex].slotCount, Inv::kSlotsPerCarriedBag);
    // With at least as many slots as before, no stack loses its place and the swap is enough.
    if (newSize >= oldSize) {
        SwapStacks(bagItem, other);
        return true;
    }
    // Shrinking moves stacks: an offered stack or one under use must stay where it is named.
    for (uint16_t i = 0; i < oldSize; ++i)
        if (bags.IsHeld({bagIndex, i}))
            return false;
    SwapStacks(bagItem, other);
    auto& slots = bags.bags[bagIndex].slots;
    // Counted after the swap because `other` may be a slot of this same bag, and the outgoing bag
    // then takes up a place in it. Going from 16 slots to 8, eight used slots pass and nine undo
    // the swap.
    const auto used = std::count_if(slots.begin(), slots.begin() + oldSize, [](const auto& s) { return !s.IsEmpty(); });
    if (used > newSize) {
        SwapStacks(bagItem, other);
        return false;
    }
    // Closes the gaps from the front and keeps the order: each empty slot takes the next used
    // stack behind it. A, empty, B, empty becomes A, B, empty, empty. As the used count is at most
    // the new size, no stack ends beyond the new bag's slots.
    for (uint16_t i = 0; i < oldSize; ++i) {
        if (!slots[i].IsEmpty())
            continue;
        for (uint16_t j = i + 1; j < oldSize; ++j)
            if (!slots[j].IsEmpty()) {
                SwapStacks(slots[i], slots[j]);
                changed.insert({bagIndex, i});
                changed.insert({bagIndex, j});
                break;
            }
    }
    return true;
}

// --- upgrades ----------------------------------------------------------------------------------

bool Player_t::ApplyItemUpgrade(uint16_t socket, uint8_t itemBag, InventoryItem_t& item,
                                const InventoryItem_t& upgrade) {
    // Works on a decoded copy of the records. The item itself is written in the last steps, after
    // the final check, so a refusal leaves it as it was.
    InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(item.data);
    std::unique_ptr<InventoryItem_t::Data_t>* record = nullptr;
    // Sockets are numbered from 0 among the upgrade records alone. With the records other,
    // upgrade, upgrade, socket 1 is the third record, because the first does not raise the
    // counter.
    uint16_t seen = 0;
    for (auto& r : records)
        if (r->GetType() == InventoryItemUpgrade::kType && seen++ == socket) {
            record = &r;
            break;
        }
    // Upgrades go into sockets the item already has; a number past the last one is refused and no
    // record is added.
    if (!record)
        return false;
    // One unit is copied here and the source stack stays untouched. UpgradeMove takes the unit off
    // the source after this method has succeeded.
    InventoryItem_t installed(upgrade.id, upgrade.data, upgrade.flags, 1, upgrade.item);
    if (installed.IsEmpty())
        return false;
    // Must be read before `installed` is moved into the record below.
    const bool bound = installed.item && installed.item->IsBound(installed.flags);
    // Copied because the assignment that follows destroys the record this name belongs to,
    // together with the upgrade it held.
    const std::string slotName = static_cast<InventoryItemUpgrade&>(**record).slotName;
    *record = std::make_unique<InventoryItemUpgrade>(slotName, std::move(installed));
    std::vector<uint8_t> bytes = InventoryItem_t::SerializeData(records);
    const Item* definition = item.item.get();
    const bool binds = bound && IsArmourOrWeapon(definition) && definition->IsBindable(item.flags);
    // For a worn item the level requirement is tested on a trial copy with the new records and,
    // where it applies, the bound flag. An upgrade that would lift the requirement above the
    // player's level is refused.
    if (itemBag == Inv::kEquipmentBag && definition) {
        InventoryItem_t after(item.id, bytes, item.flags, item.count, item.item);
        if (binds)
            after.flags |= kBoundFlag;
        if (experienceRecord->level < definition->GetMinLevel(after))
            return false;
    }
    if (binds) {
        // A binding upgrade is accepted for an item in bags 0 to 7 or in a store bag; in another
        // place, such as a model's storage, it is refused before the flags change.
        if (itemBag > 7 && !(itemBag >= Inv::kFirstStoreBag && itemBag < Inv::kFirstStoreBag + Inv::kStoreBags))
            return false;
        item.flags |= kBoundFlag;
    }
    item.SetRawData(bytes);
    return true;
}

namespace {

// --- the stack move ----------------------------------------------------------------------------

// Moves between two stacks the player may reach; `second` is the position the request names for
// the destination (the slot rules use it), `effective` the one recorded as changed.
bool StackMove(MoveContext& ctx, InventoryItem_t& src, InventoryPosition_t srcPos, InventoryItem_t& dst,
               InventoryPosition_t second, InventoryPosition_t effective) {
    // A true result does not prove that stacks moved: a refusal by the slot rules and a refused
    // bag exchange also return true, with both positions recorded. False means the request itself
    // did not hold up.
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock
    Inv& bags = ctx.Bags();
    if (bags.IsHeld(srcPos) || bags.IsHeld(effective) || srcPos == second || (src.count > 0 && !src.item))
        return false;
    if (!dst.IsEmpty() && !dst.item)
        return false;
    // Both definitions are taken before anything moves. The binding step further down relies on
    // this: `srcDef` still describes the moved item when that item already lies in `dst`.
    const Item* srcDef = src.item.get();
    const Item* dstDef = dst.item.get();
    // The destination's item is tested against the source position too, since a swap would put it
    // there.
    if ((src.count > 0 && !p.CanPlaceItem(srcDef, second.x, second.y, src, dst)) ||
        (!dst.IsEmpty() && !p.CanPlaceItem(dstDef, srcPos.x, srcPos.y, dst, src))) {
        // Refused by the slot rules: both positions are sent again as they are.
        ctx.changed.insert(srcPos);
        ctx.changed.insert(effective);
        return true;
    }
    if (srcPos.x == Inv::kBagHolders && second.x != Inv::kBagHolders) {
        // The holder slot's number is the number of the bag it carries. Bag 2 cannot go into one
        // of its own slots, unless another bag lies there, which then takes over as bag 2.
        if (srcPos.y != second.x || (dstDef && dstDef->GetType() == Item::TypeBag))
            p.ExchangeBag(src, dst, srcDef, dstDef, uint8_t(srcPos.y), ctx.changed);
        // Recorded whatever ExchangeBag answered, so a refused exchange also shows the two
        // positions as they are.
        ctx.changed.insert(srcPos);
        ctx.changed.insert(second);
        return true;
    }
    if (srcPos.x == Inv::kBagHolders && second.x == Inv::kBagHolders) {
        if (srcPos.y > 4 || second.y > 4)
            return false;
        // The contents change bags: no stack of either may be offered or under use.
        for (uint16_t i = 0; i < Inv::kSlotsPerCarriedBag; ++i)
            if (bags.IsHeld({uint8_t(srcPos.y), i}) || bags.IsHeld({uint8_t(second.y), i}))
                return false;
        auto& a = bags.bags[srcPos.y];
        auto& b = bags.bags[second.y];
        // The contents travel with their bag. The loop runs over the full slot range instead of
        // either bag's size, because the two may differ. Equal holder slots cannot get here, since
        // identical positions were refused at the start.
        for (uint16_t i = 0; i < Inv::kSlotsPerCarriedBag; ++i) {
            SwapStacks(a.slots[i], b.slots[i]);
            ctx.changed.insert({uint8_t(srcPos.y), i});
            ctx.changed.insert({uint8_t(second.y), i});
        }
        SwapStacks(src, dst);
        ctx.changed.insert(srcPos);
        ctx.changed.insert(second);
        return true;
    }
    if (second.x == Inv::kBagHolders) {
        // The incoming bag is both the item that must be a bag and the one that sets the new size.
        // It may come out of the very bag it replaces.
        if (srcDef && (second.y != srcPos.x || srcDef->GetType() == Item::TypeBag))
            p.ExchangeBag(src, dst, srcDef, srcDef, uint8_t(second.y), ctx.changed);
        ctx.changed.insert(srcPos);
        ctx.changed.insert(second);
        return true;
    }
    // For an item that stacks to 250 and an unlimited request this is 250; for a module slot, with
    // a request cap of 1, it is 1.
    const uint16_t cap = std::min<uint16_t>(srcDef ? srcDef->GetMaxStackSize() : 1, ctx.cap);
    // Expired or foreign refund records must not keep equal stacks apart.
    auto mergeable = [&]() {
        p.GetMutex().AssertHeld();
        // An empty destination counts as mergeable, so moving into a free slot is done as a merge.
        if (dst.IsEmpty())
            return true;
        // A full destination is not mergeable, so a whole-stack move onto it becomes a swap.
        if (dst.id != src.id || dst.flags != src.flags || dst.count >= cap)
            return false;
        // Invalid records are removed from both stacks before their data is compared, and they
        // stay removed even if the rest differs.
        const InventoryOwner_t owner = p.GetInventoryOwner();
        src.RemoveInvalidData(owner);
        dst.RemoveInvalidData(owner);
        return dst.data == src.data;
    };
    if (ctx.requested == kWholeStack || ctx.requested == src.count) {
        if (src.count == 0)
            return false;
        if (mergeable()) {
            if (!srcDef || dst.count >= cap)
                return false;
            // What exceeds the cap stays in the source: with a cap of 250, moving 100 onto 200
            // leaves 250 and 50.
            dst.Merge(src, cap);
        } else {
            // Stacks that cannot merge trade places. This happens for whole stacks alone; a
            // partial move below is refused instead.
            SwapStacks(src, dst);
        }
        ctx.changed.insert(srcPos);
        ctx.changed.insert(effective);
        // Equipping armour or a weapon binds it. The flag is set after the move, when `dst` holds
        // the equipped item.
        if (second.x == Inv::kEquipmentBag && IsArmourOrWeapon(srcDef))
            dst.flags |= kBoundFlag;
        return true;
    }
    if (src.count < ctx.requested || ctx.requested == 0 || !srcDef)
        return false;
    // A partial move must fit completely. With a cap of 250 and 200 in the destination, 50 units
    // pass and 60 are refused.
    if (!mergeable() || cap - dst.count < ctx.requested)
        return false;
    // The second argument is the count to fill up to, not the number to move: 200 present and 30
    // requested gives 230.
    dst.Merge(src, uint16_t(dst.count + ctx.requested));
    ctx.changed.insert(srcPos);
    ctx.changed.insert(effective);
    return true;
}

// One item of the source stack into an upgrade socket of the item at `effective`.
bool UpgradeMove(MoveContext& ctx, InventoryItem_t& src, InventoryPosition_t srcPos, uint16_t socket,
                 InventoryItem_t& item, InventoryPosition_t effective) {
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock
    Inv& bags = ctx.Bags();
    if (bags.IsHeld(srcPos) || bags.IsHeld(effective) || src.count == 0 || !src.item || srcPos == effective)
        return false;
    // The socket is checked as a slot of the pseudo bag kUpgradeSocketsBag. As in StackMove, a
    // refusal by the slot rules returns true and records both positions.
    if (!p.CanPlaceItem(src.item.get(), Player_t::kUpgradeSocketsBag, socket, src, item)) {
        ctx.changed.insert(srcPos);
        ctx.changed.insert(effective);
        return true;
    }
    if (!p.ApplyItemUpgrade(socket, effective.x, item, src))
        return false;
    // Done after the upgrade is in place, so a refused upgrade costs nothing. The unit split off
    // is dropped because the item already holds its copy.
    src.Split(1);
    ctx.changed.insert(srcPos);
    ctx.changed.insert(effective);
    return true;
}

// --- step T: the exchange offer ----------------------------------------------------------------

bool MoveInOffer(MoveContext& ctx, InventoryPosition_t src, InventoryPosition_t dst) {
    // An offer slot stores the position of a stack in the player's bags; the stack itself does not
    // move here.
    Player_t& p = ctx.P();
    uint64_t partnerId = Player_t::kNone;
    {
        // The partner has to be known before both locks can be taken together, so the id is read
        // under a short lock of its own.
        LOCK lock(p.GetMutex());
        partnerId = p.inventory->exchangePartner;
    }
    SharedPointer<Player_t> partner = OnlinePlayers::GetPlayer(partnerId);
    // A player who is its own partner is refused, as the step below would name the same lock
    // twice.
    if (!partner || partner.get() == &p)
        return false;
    MULTILOCK both(p.GetMutex(), partner->GetMutex());
    Inv& mine = *p.inventory;
    Inv& theirs = *partner->inventory;
    // The exchange may have ended or changed partner while no lock was held, so both sides must
    // still name each other.
    if (mine.exchangePartner != partner->characterId || theirs.exchangePartner != p.characterId)
        return false;
    std::vector<uint16_t> slots;
    if (src.x == Player_t::kExchangeOfferBag && src.y < Inv::kOfferSlots) {
        if (dst.x == Player_t::kExchangeOfferBag) {
            if (dst.y >= Inv::kOfferSlots)
                return false;
            // Rearranging offer slots changes nothing about what is offered, so both acceptances
            // stand.
            std::swap(mine.offer[src.y], mine.offer[dst.y]);
            slots = {src.y, dst.y};
        } else {
            mine.offer[src.y].reset();
            // Taking a stack back changes the deal: both sides have to accept again. Adding one,
            // below, does the same.
            mine.offerAccepted = theirs.offerAccepted = 0;
            slots = {src.y};
        }
    } else if (dst.x == Player_t::kExchangeOfferBag && dst.y < Inv::kOfferSlots && src.x <= 7 &&
               src.x != Inv::kBagHolders && IsBagSlot(mine, src.x, src.y)) {
        mine.offer[dst.y] = src;
        mine.offerAccepted = theirs.offerAccepted = 0;
        slots = {dst.y};
    } else {
        return false;
    }
    for (uint16_t slot : slots) {
        ctx.changed.insert({Player_t::kExchangeOfferBag, slot});
        const auto& entry = mine.offer[slot];
        // A vacant offer slot is shown to the partner as an empty stack.
        const InventoryItem_t shown = entry ? mine.bags[entry->x].slots[entry->y] : InventoryItem_t{};
        Player_t::SendItemPacket(partner, shown, Player_t::kPartnerOfferBag, slot);
    }
    return true;
}

// --- steps V, K, S: the vendor -----------------------------------------------------------------

bool Purchase(MoveContext& ctx, uint16_t vendorSlot, InventoryPosition_t dst) {
    // Everything below is worked out per unit, so a count of zero is refused at once.
    if (ctx.requested == 0)
        return false;
    Player_t& p = ctx.P();
    uint64_t npcId = Player_t::kNone;
    {
        LOCK lock(p.GetMutex());
        npcId = p.npcPartnerId;
    }
    // The host copies the entry under the NPC's own lock, taken without the player's: nothing
    // of the NPC changes here, and the two locks are never held together.
    const uint64_t index = uint64_t(vendorSlot) | (uint64_t(dst.x) << 8) | (uint64_t(dst.y) << 16);
    std::optional<VendorEntry_t> entry = Host<VendorHost>::Get().GetVendorEntry(npcId, index);
    if (!entry || !entry->item)
        return false;
    // The player's lock is held from here to the end, so the balance tested below is still the one
    // charged in the last step.
    LOCK lock(p.GetMutex());
    const Item& item = *entry->item;
    // Setting the lowest bit keeps the seed from being zero.
    uint64_t seed = uint64_t(TIME::Now().ticks) | 1;
    uint64_t price = 0;
    // Buying costs twice the primary value, while Sell pays it once. Four units of value 30 cost
    // 240 and sell for 120. A product that does not fit in 64 bits refuses the purchase.
    if (!CheckedMul(item.GetPrimaryValue(entry->flags), ctx.requested, price) || !CheckedMul(price, 2, price))
        return false;
    if (BalanceOf(ctx, kDefaultCurrency) < price) {
        SendError(ctx, kCodeNotEnoughMoney);
        return false;
    }
    // One map serves both the removal of materials and the placing of goods, so a failure in
    // either phase brings back the stacks from before the purchase.
    Originals originals;
    // Materials are kept apart by unit, because each unit's refund record returns what that unit
    // cost.
    std::vector<std::vector<InventoryItem_t>> unitMaterials(ctx.requested);
    bool anyRemoved = false;
    for (const auto& [materialId, perUnit] : entry->materials)
        for (uint16_t u = 0; u < ctx.requested; ++u) {
            std::vector<InventoryItem_t> removed = p.RemoveItem(materialId, perUnit, ctx.changed, &originals);
            uint64_t got = 0;
            for (const InventoryItem_t& stack : removed)
                got += stack.count;
            anyRemoved = anyRemoved || got > 0;
            // The removal came up short. The rollback also covers materials already taken for
            // earlier units.
            if (got != perUnit) {
                p.ApplyInventoryChanges(originals);
                SendError(ctx, kCodeMaterialsMissing);
                return false;
            }
            for (InventoryItem_t& stack : removed)
                unitMaterials[u].push_back(std::move(stack));
        }
    std::vector<InventoryItem_t> bought;
    // Units that used up materials, and spaceship items, are built one by one with a refund
    // record. Other goods become one stack without a record.
    if (item.IsSpaceshipItem() || anyRemoved) {
        // Counted in play time, so the two hours of the window do not run down by the clock alone.
        const uint64_t deadline = p.GetPlayTime() + kRefundWindowSeconds;
        for (uint16_t u = 0; u < ctx.requested; ++u) {
            InventoryItem_t unit(entry->itemId, entry->data, entry->flags, 1, entry->item);
            // The slots are rolled before the records are read, so that the refund record is added
            // to the rolled data and does not get lost.
            item.RollUpgradeSlots(unit, seed);
            InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(unit.data);
            auto refund = std::make_unique<InventoryItemVendorRefund>();
            refund->deadline = deadline;
            refund->characterId = p.characterId;
            refund->priceItems = std::move(unitMaterials[u]);
            // The price is a multiple of the count, so the division is exact: 240 for four units
            // records 60 each.
            refund->priceAmounts[kDefaultCurrency] = price / ctx.requested;
            records.push_back(std::move(refund));
            bought.emplace_back(entry->itemId, InventoryItem_t::SerializeData(records), entry->flags, 1, entry->item);
        }
    } else {
        // The whole stack shares a single roll of its upgrade slots.
        bought.emplace_back(entry->itemId, entry->data, entry->flags, ctx.requested, entry->item);
        item.RollUpgradeSlots(bought.back(), seed);
    }
    for (InventoryItem_t& stack : bought) {
        p.PlaceItemInInventory(stack, ctx.changed, &originals);
        // Units without a place undo the purchase as a whole, materials included; no part of the
        // order is delivered.
        if (!stack.IsEmpty()) {
            p.ApplyInventoryChanges(originals);
            SendError(ctx, kCodeNoRoom);
            return false;
        }
    }
    // Charged last, because restoring the originals does not touch balances.
    SetBalance(ctx, kDefaultCurrency, BalanceOf(ctx, kDefaultCurrency) - price);
    return true;
}

bool BuyBack(MoveContext& ctx, uint16_t slot) {
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock
    Inv& bags = ctx.Bags();
    if (slot >= Inv::kSlotsPerCarriedBag || p.npcPartnerId == Player_t::kNone)
        return true;
    auto& buyback = bags.bags[Inv::kBuybackBag].slots;
    InventoryItem_t& stack = buyback[slot];
    if (!stack.item || stack.IsEmpty())
        return true;
    uint64_t price = 0;
    // Count times primary value, the same sum Sell pays without a refund record. If the player
    // cannot afford it, nothing changes and no error code is sent.
    if (!CheckedMul(stack.count, stack.item->GetPrimaryValue(stack.flags), price) ||
        BalanceOf(ctx, kDefaultCurrency) < price)
        return true;
    Originals originals;
    // The buyback slot is saved by hand before it is emptied, so that the rollback can restore it
    // along with the bag slots.
    originals.emplace(InventoryPosition_t{Inv::kBuybackBag, slot}, stack);
    p.PlaceItemInInventory(stack, ctx.changed, &originals, &stack);
    if (!stack.IsEmpty()) {
        p.ApplyInventoryChanges(originals);
        return false;
    }
    // Later entries move down by one to close the gap: after slot 2 is bought back, slot 3 moves
    // to 2 and slot 4 to 3.
    for (uint16_t i = slot; i + 1 < Inv::kSlotsPerCarriedBag; ++i) {
        buyback[i].MoveAssign(buyback[i + 1]);
        ctx.changed.insert({Inv::kBuybackBag, i});
    }
    // The last slot is emptied whatever slot was bought back, so no stack can be bought twice.
    buyback[Inv::kSlotsPerCarriedBag - 1] = InventoryItem_t{};
    ctx.changed.insert({Inv::kBuybackBag, uint16_t(Inv::kSlotsPerCarriedBag - 1)});
    SetBalance(ctx, kDefaultCurrency, BalanceOf(ctx, kDefaultCurrency) - price);
    return true;
}

bool Sell(MoveContext& ctx, InventoryPosition_t srcPos) {
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock
    Inv& bags = ctx.Bags();
    if (!IsBagSlot(bags, srcPos.x, srcPos.y) || srcPos.x == Inv::kBagHolders || p.npcPartnerId == Player_t::kNone)
        return true;
    InventoryItem_t& src = bags.bags[srcPos.x].slots[srcPos.y];
    if (src.IsEmpty() || ctx.requested == 0 || ctx.requested > src.count || !src.item)
        return false;
    if (bags.IsHeld(srcPos))
        return false;
    uint64_t price = 0;
    if (!CheckedMul(ctx.requested, src.item->GetPrimaryValue(src.flags), price))
        return false;

    // Points into the data of `src` and is valid until that stack changes. If there are several
    // refund records, the last one counts.
    const InventoryItemVendorRefund* refund = nullptr;
    for (const auto& record : src.GetData())
        if (record->GetType() == InventoryItemVendorRefund::kType)
            refund = static_cast<const InventoryItemVendorRefund*>(record.get());
    // With a record valid for this owner, the player gets back what was paid instead of the sale
    // price.
    if (refund && refund->IsValid(p.GetInventoryOwner())) {
        // Every new balance is computed before anything changes: an overflow refuses the sale.
        std::map<std::string, uint64_t> balances;
        for (const auto& [currency, amount] : refund->priceAmounts) {
            uint64_t credit = 0, balance = 0;
            // The recorded amounts are per unit: three units recorded at 60 credit 180.
            if (!CheckedMul(ctx.requested, amount, credit) || !CheckedAdd(BalanceOf(ctx, currency), credit, balance))
                return false;
            balances[currency] = balance;
        }
        const std::vector<InventoryItem_t> paid = refund->priceItems; // the record goes with the items
        Originals originals;
        originals.emplace(srcPos, src);
        ctx.changed.insert(srcPos);
        // The refunded units are dropped and do not enter the buyback list.
        src.Split(ctx.requested);
        // The recorded materials are handed back once per unit. If one does not fit, the originals
        // bring back the bags and the sold stack; the balances have not been touched yet.
        for (uint16_t n = 0; n < ctx.requested; ++n)
            for (const InventoryItem_t& material : paid) {
                InventoryItem_t copy(material);
                p.PlaceItemInInventory(copy, ctx.changed, &originals);
                if (!copy.IsEmpty()) {
                    p.ApplyInventoryChanges(originals);
                    return false;
                }
            }
        for (const auto& [currency, balance] : balances)
            SetBalance(ctx, currency, balance);
        return true;
    }
    // An item worth nothing stays in its slot, and the request still counts as handled.
    if (price == 0)
        return true;
    uint64_t balance = 0;
    if (!CheckedAdd(BalanceOf(ctx, kDefaultCurrency), price, balance))
        return false;
    ctx.changed.insert(srcPos);
    auto& buyback = bags.bags[Inv::kBuybackBag].slots;
    const uint16_t size = std::min<uint16_t>(bags.bags[Inv::kBuybackBag].slotCount, Inv::kSlotsPerCarriedBag);
    // Runs from the end so that no entry is overwritten before it has moved. With size 3, slot 1
    // goes to 2 and then slot 0 to 1; what lay in slot 2 is gone.
    for (uint16_t k = size; k >= 2; --k) {
        buyback[k - 1].MoveAssign(buyback[k - 2]);
        ctx.changed.insert({Inv::kBuybackBag, uint16_t(k - 1)});
    }
    buyback[0] = InventoryItem_t{};
    // Takes the sold units out of the source; the rest of the stack stays in the bag.
    buyback[0].Merge(src, std::min<uint16_t>(src.count, ctx.requested));
    ctx.changed.insert({Inv::kBuybackBag, 0});
    SetBalance(ctx, kDefaultCurrency, balance);
    return true;
}

// --- step G: bags and cargo holds ----------------------------------------------------------------

bool MoveInBags(MoveContext& ctx, InventoryPosition_t srcPos, InventoryPosition_t second,
                InventoryPosition_t effective) {
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock
    Inv& bags = ctx.Bags();
    const bool fromBag = IsBagSlot(bags, srcPos.x, srcPos.y);
    InventoryItem_t* src = BagOrCargoSlot(bags, srcPos.x, srcPos.y);
    if (!src)
        return false;
    if (second.x == Player_t::kSplitTargetBag) {
        if (bags.IsHeld(srcPos) || src->count <= ctx.requested || src->count < 2 || !src->item)
            return false;
        // The count has two meanings. For a carried bag it is what stays behind, for a cargo hold
        // what leaves: of a stack of 10 with a count of 3, the first splits off 7 and the second
        // 3.
        InventoryItem_t part = src->Split(fromBag ? uint16_t(src->count - ctx.requested) : ctx.requested);
        p.PlaceItemInInventory(part, ctx.changed, nullptr, src);
        // What found no place returns to the source. No stack limit is needed, since these units
        // came from there.
        src->Merge(part, 0xFFFF);
        ctx.changed.insert(srcPos);
        return true;
    }
    InventoryItem_t* dst = nullptr;
    if (IsBagSlot(bags, effective.x, effective.y) || (p.CargoHoldsOpen() && bags.IsCargoSlot(effective.x, effective.y)))
        dst = BagOrCargoSlot(bags, effective.x, effective.y);
    if (!dst)
        return false;
    if (second.x == Player_t::kUpgradeSocketsBag)
        return UpgradeMove(ctx, *src, srcPos, second.y, *dst, effective);
    return StackMove(ctx, *src, srcPos, *dst, second, effective);
}

// --- step M: the storage of a placed model ------------------------------------------------------

constexpr TerrainModelPosition_t kNoStorageModel{-1, -1, -1, -1};

// Both positions in the storage: a stack move between two storage slots.
bool MoveItemInModelStorage(MoveContext& ctx, std::vector<InventoryItem_t>& slots, std::vector<uint16_t>& shown,
                            InventoryPosition_t srcPos, InventoryPosition_t second, InventoryPosition_t effective) {
    ctx.P().GetMutex().AssertHeld(); // taken by the storage action
    // The storage's size belongs to the placed model, so both slot numbers are checked against the
    // vector received and not against a fixed limit.
    if (srcPos.y >= slots.size() || effective.y >= slots.size())
        return false;
    if (!StackMove(ctx, slots[srcPos.y], srcPos, slots[effective.y], second, effective))
        return false;
    shown.insert(shown.end(), {srcPos.y, effective.y});
    return true;
}

// One side in the storage, the other in the player's bags (or "anywhere" on either side).
bool MoveItemWithModelStorage(MoveContext& ctx, std::vector<InventoryItem_t>& slots, std::vector<uint16_t>& shown,
                              InventoryPosition_t srcPos, InventoryPosition_t second, InventoryPosition_t effective) {
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // taken by the storage action
    Inv& bags = ctx.Bags();
    constexpr uint8_t kStorage = Player_t::kModelStorageBag;
    auto exists = [&slots](uint16_t slot) { return slot < slots.size(); };
    if (srcPos.x == kStorage && second.x == Player_t::kStorageAnywhereBag) { // take it all into the bags
        if (!exists(srcPos.y))
            return false;
        // What does not fit in the bags stays in the storage slot. The step still reports success
        // with the error code, since part of the stack may have moved.
        p.PlaceItemInInventory(slots[srcPos.y], ctx.changed, nullptr);
        shown.push_back(srcPos.y);
        if (!slots[srcPos.y].IsEmpty())
            SendError(ctx, kCodeNoRoom);
        return true;
    }
    if (second.x == Player_t::kStorageAnywhereBag) { // store anywhere in the storage
        InventoryItem_t* src = IsBagSlot(bags, srcPos.x, srcPos.y) ? &bags.bags[srcPos.x].slots[srcPos.y] : nullptr;
        if (!src)
            return false;
        const uint16_t max = src->item ? src->item->GetMaxStackSize() : 1;
        const InventoryOwner_t owner = p.GetInventoryOwner();
        auto mergeable = [&](InventoryItem_t& slot) {
            p.GetMutex().AssertHeld();
            // Unlike the test in StackMove, this one does not accept an empty slot; the loop below
            // decides when those may be used.
            if (slot.id != src->id || slot.flags != src->flags || slot.count >= max)
                return false;
            slot.RemoveInvalidData(owner);
            src->RemoveInvalidData(owner);
            return slot.data == src->data;
        };
        // The first pass fills up equal stacks and the second also takes empty slots. When a whole
        // stack of 100 meets an empty slot followed by 200 of 250, 50 go to the second slot and
        // then 50 to the first.
        for (int pass = 0; pass < 2; ++pass)
            for (uint16_t i = 0; i < slots.size() && !src->IsEmpty(); ++i)
                if ((!slots[i].IsEmpty() || pass == 1) && (slots[i].IsEmpty() || mergeable(slots[i]))) {
                    const InventoryPosition_t at{kStorage, i};
                    if (StackMove(ctx, *src, srcPos, slots[i], at, at))
                        shown.push_back(i);
                }
        return true;
    }
    // The side that lies in the storage, whichever direction the move has.
    const uint16_t storageSlot = srcPos.x == kStorage ? srcPos.y : effective.y;
    if (!exists(storageSlot))
        return false;
    bool moved = false;
    if (srcPos.x == kStorage) {
        if (!IsBagSlot(bags, effective.x, effective.y))
            return false;
        moved = StackMove(ctx, slots[storageSlot], srcPos, bags.bags[effective.x].slots[effective.y], second, effective);
    } else {
        if (!IsBagSlot(bags, srcPos.x, srcPos.y))
            return false;
        moved = StackMove(ctx, bags.bags[srcPos.x].slots[srcPos.y], srcPos, slots[storageSlot], second, effective);
    }
    if (moved)
        shown.push_back(storageSlot);
    return moved;
}

// The storage action of a move: the player's lock is held while it works on the storage.
bool StorageAction(MoveContext& ctx, std::vector<InventoryItem_t>& slots, std::vector<uint16_t>& shown,
                   InventoryPosition_t srcPos, InventoryPosition_t second, InventoryPosition_t effective) {
    // Runs inside the terrain's change, so the player's lock is taken after the terrain's own. The
    // bags may have changed while it was free, which is why the steps check slots, holds and
    // stacks here and not beforehand.
    LOCK relock(ctx.player->GetMutex());
    if (srcPos.x == Player_t::kModelStorageBag && effective.x == Player_t::kModelStorageBag)
        return MoveItemInModelStorage(ctx, slots, shown, srcPos, second, effective);
    return MoveItemWithModelStorage(ctx, slots, shown, srcPos, second, effective);
}

// Releases and retakes MoveItem's lock around the terrain's change.
bool MoveWithModelStorage(MoveContext& ctx, InventoryPosition_t srcPos, InventoryPosition_t second,
                          InventoryPosition_t effective, LOCK& lock) {
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock, in `lock`
    const PlayerPosition_t& position = *p.positionRecord;
    const TerrainModelPosition_t block = p.movement.usedModelPosition;
    if (!position.terrain || block == kNoStorageModel || p.IsDead() || p.HasInteractionObject() ||
        position.terrainInstanceId != Player_t::kNone || p.gameMode == 4)
        return false;
    // Copied while the lock is still held; once it is released, the player's position and phases
    // may change.
    const SharedPointer<Terrain> terrain = position.terrain;
    const std::set<uint64_t> phases = p.GetPhases();
    const uint64_t characterId = p.characterId;
    // The terrain takes its own locks: the player's is released and taken again by the action.
    UNLOCKED out(lock, p.GetMutex());
    return Host<ModelStorageHost>::Get().ChangeStorage(
        terrain, block, phases, Player_t::kNone, characterId,
        [&](std::vector<InventoryItem_t>& slots, std::vector<uint16_t>& shown) {
            return StorageAction(ctx, slots, shown, srcPos, second, effective);
        });
}

// --- step D: the module slots of the player's ship ----------------------------------------------

bool IsModuleFor(const InventoryItem_t& stack, const std::string& kind) {
    // An empty stack has no definition and fits nowhere, so callers must treat an empty slot
    // separately.
    const Item* item = stack.item.get();
    if (!item || item->GetType() != Item::TypeSpaceshipModule)
        return false;
    const auto& fitting = static_cast<const ItemSpaceshipModule*>(item)->fittingSlots;
    return std::find(fitting.begin(), fitting.end(), kind) != fitting.end();
}

// Runs while ChangeModules has the module map open. A move between two module slots goes straight
// to StackMove; one between a bag and a slot may first have to free the slot, as it is to hold a
// single module.
bool ModuleAction(MoveContext& ctx, ShipModuleMap& modules, InventoryPosition_t srcPos, InventoryPosition_t second,
                  InventoryPosition_t effective) {
    constexpr uint8_t kModules = Player_t::kModuleSlotsBag;
    Player_t& p = ctx.P();
    p.GetMutex().AssertHeld(); // MoveItem's lock
    Inv& bags = ctx.Bags();
    if (srcPos.x == kModules && effective.x == kModules) {
        auto [kindA, a] = ShipModuleAt(modules, srcPos.y);
        auto [kindB, b] = ShipModuleAt(modules, effective.y);
        // A swap puts each module into the other's slot, so both kinds must match. An empty slot
        // on either side is refused here.
        if (!a || !b || a == b || !IsModuleFor(*a, *kindB) || !IsModuleFor(*b, *kindA))
            return false;
        if (!StackMove(ctx, *a, srcPos, *b, second, effective))
            return false;
        Player_t::SendItemPacket(ctx.player, *a, kModules, srcPos.y);
        Player_t::SendItemPacket(ctx.player, *b, kModules, effective.y);
        return true;
    }
    const bool fromModules = srcPos.x == kModules;
    const InventoryPosition_t bagPos = fromModules ? effective : srcPos;
    if (!IsBagSlot(bags, bagPos.x, bagPos.y))
        return false;
    const uint16_t number = fromModules ? srcPos.y : effective.y;
    const auto slotOf = ShipModuleAt(modules, number);
    const std::string* kind = slotOf.first;
    InventoryItem_t* module = slotOf.second;
    if (!module)
        return false;
    InventoryItem_t& bagStack = bags.bags[bagPos.x].slots[bagPos.y];
    // Whatever lies in the bag slot could end up in the module slot in either direction, so it
    // must fit. An empty bag slot passes.
    if (bagStack.item && !IsModuleFor(bagStack, *kind))
        return false;
    // A failed step writes the bags and the module slot back as they were.
    Originals originals;
    // Kept apart because the originals map covers positions in the bags, not the module slot.
    const InventoryItem_t moduleBefore = *module;
    auto rollback = [&]() {
        p.GetMutex().AssertHeld();
        p.ApplyInventoryChanges(originals);
        *module = moduleBefore;
    };
    if (bagStack.count > 1) {
        // The fitted module makes room first: it goes into the bags, and one module of the
        // stack takes its slot.
        InventoryItem_t fitted(std::move(*module));
        // Swapping a fitted module with a stack would fit the whole stack, so the fitted one is
        // placed in the bags first. If it can merge with the stack, it goes back into its slot
        // below and the normal move merges it.
        if (fromModules && !fitted.CanMergeWith(bagStack)) {
            p.AddItem(fitted, ctx.changed, bagPos.x, bagPos.y, true, &originals);
            if (!fitted.IsEmpty()) {
                rollback();
                return false;
            }
            // Keeps an entry AddItem may have made for this position, which is older and the one
            // to restore.
            originals.try_emplace(bagPos, bagStack);
            module->MoveAssign(bagStack);
            // The whole stack now sits in the module slot, and StackMove carries all but one unit
            // back to the bag: of 5, 4 return and 1 stays fitted.
            ctx.requested = uint16_t(module->count - 1);
        } else if (!fromModules) {
            // Clears the slot for the incoming module; the move below then brings in one unit, as
            // count and cap are both 1 for this destination.
            p.AddItem(fitted, ctx.changed, bagPos.x, bagPos.y, true, &originals);
            if (!fitted.IsEmpty()) {
                rollback();
                return false;
            }
        } else {
            *module = std::move(fitted);
        }
    }
    const bool moved = fromModules ? StackMove(ctx, *module, srcPos, bagStack, second, effective)
                                   : StackMove(ctx, bagStack, srcPos, *module, second, effective);
    if (!moved) {
        rollback();
        return false;
    }
    Player_t::SendItemPacket(ctx.player, *module, kModules, number);
    return true;
}

bool MoveWithShipModules(MoveContext& ctx, InventoryPosition_t srcPos, InventoryPosition_t second,
                         InventoryPosition_t effective) {

    ShipModuleUpdate_t update;
    const bool moved = Host<ShipModuleHost>::Get().ChangeModules(
        ctx.P(),
        [&](ShipModuleMap& modules) {
            return ModuleAction(ctx, modules, srcPos, second, effective);
        },
        update);
    // The ship's new module list is added to the batch here, since the set-item parts are built
    // from changed positions.
    if (moved && ctx.P().homeId != Player_t::kNone)
        ctx.parts.push_back(std::make_unique<PlayerActionUpdateSpaceship>(update.shipKey, update.name, update.items));
    return moved;
}

} // namespace

// Numbers run on through the kinds in the map's order. With 2 stacks in the first kind and 3 in
// the second, number 3 is the second kind's second stack. Past the end both pointers are null;
// otherwise they point into the map.
std::pair<const std::string*, InventoryItem_t*> ShipModuleAt(ShipModuleMap& modules, uint16_t number) {
    uint32_t n = 0;
    for (auto& [kind, stacks] : modules)
        for (InventoryItem_t& stack : stacks)
            if (n++ == number)
                return {&kind, &stack};
    return {nullptr, nullptr};
}

// The order of the tests matters: the first one that matches takes the request. `second` is the
// named destination, and the third position counts for upgrades, where it locates the item whose
// socket `second` names.
bool Player_t::MoveItem(const SharedPointer<Player_t>& player, uint8_t sourceBag, uint16_t sourceSlot,
                        uint8_t secondBag, uint16_t secondSlot, uint8_t thirdBag, uint16_t thirdSlot,
                        ChangedSlots& changed, uint16_t count) {
    if (!player)
        return false;
    MoveContext ctx{player, changed, count, kWholeStack, {}};
    if (secondBag == kUpgradeSocketsBag) {
        ctx.requested = ctx.cap = 1;
        const bool itemPlace = thirdBag <= 4 || thirdBag == 6 || thirdBag == 7 || thirdBag == kModelStorageBag ||
                               thirdBag == kModuleSlotsBag ||
                               (thirdBag >= Inv::kFirstStoreBag && thirdBag < Inv::kFirstStoreBag + Inv::kStoreBags);
        if (!itemPlace)
            return false;
    } else if (secondBag == kModuleSlotsBag) {
        ctx.requested = ctx.cap = 1;
    }
    // Upgrades can be put into sockets but not dragged out of them.
    if (sourceBag == kUpgradeSocketsBag)
        return false;
    const InventoryPosition_t src{sourceBag, sourceSlot};
    const InventoryPosition_t second{secondBag, secondSlot};
    // For socket 1 of the item in bag 2, slot 7, `effective` is bag 2, slot 7, while the socket
    // number stays in `second`.
    const InventoryPosition_t effective = secondBag == kUpgradeSocketsBag ? InventoryPosition_t{thirdBag, thirdSlot} : second;
    // Declared before the lock below, so it is destroyed after it: FinishMove takes the player's
    // lock itself. Being a destructor, it also runs when a handler refuses, and positions recorded
    // by then are still processed.
    struct Final {
        MoveContext& ctx;
        ~Final() { FinishMove(ctx); }
    } final{ctx};

    // Must come before the lock, as MoveInOffer takes both players' locks together.
    if (sourceBag == kExchangeOfferBag || effective.x == kExchangeOfferBag)
        return MoveInOffer(ctx, src, effective);
    if (sourceBag == kVendorBag)
        return Purchase(ctx, sourceSlot, effective);
    LOCK lock(player->GetMutex());
    Inv& bags = *player->inventory;
    if ((sourceBag == Inv::kEquipmentBag || effective.x == Inv::kEquipmentBag) && player->IsInCombat()) {
        SendError(ctx, kCodeEquipmentInCombat);
        return false;
    }
    if (bags.IsCargoSlot(sourceBag, sourceSlot) && !player->CargoHoldsOpen())
        return false;
    // The destination is not used: BuyBack finds a place for the stack by itself.
    if (sourceBag == Inv::kBuybackBag)
        return BuyBack(ctx, sourceSlot);
    if (effective.x == kVendorBag)
        return Sell(ctx, src);
    // The anywhere destination means the storage as long as a model is in use; without one the
    // request goes on to the steps below.
    if (sourceBag == kModelStorageBag || effective.x == kModelStorageBag ||
        (secondBag == kStorageAnywhereBag && !(player->movement.usedModelPosition == kNoStorageModel)))
        return MoveWithModelStorage(ctx, src, second, effective, lock);
    if (sourceBag == kModuleSlotsBag || effective.x == kModuleSlotsBag)
        return MoveWithShipModules(ctx, src, second, effective);
    return MoveInBags(ctx, src, second, effective);
}
