// Ship damage: the one place where ships lose hull. Hits make combat partners, add to the damage
// tallies, may be critical, wear the modules of player ships and destroy ships; destroyed NPC
// ships leave their loot in space.
#include "universe/ShipDamage.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "core/Random.h"
#include "damage/AbilityDamageContext.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/UniversePackets.h"
#include "universe/ShipNearby.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"
#include "world/items/DroppedItem.h"

namespace {


constexpr uint32_t kHitFlags = 0x30F0;
constexpr uint32_t kDirectHitFlags = 0x38F0;
constexpr uint32_t kCriticalFlag = 0x0400;
constexpr uint16_t kMissWanted = 0x200;
// Full durability is the item's base value times 50. With a base of 10 that is 500 points: an
// ordinary hit costs 1 and destruction costs 5 * 10 = 50, a tenth of the full value.
constexpr uint64_t kDurabilityPerPoint = 50;
constexpr uint64_t kDestroyedWearPoints = 5;
constexpr uint64_t kNone = ~uint64_t{0};

using Opponents_t = decltype(ShipCombatState_t::opponents);


/// One processed hit.
struct HitRecord_t {
    // Keeps the ship alive after the caller's locks are gone, when the packets are sent.
    SharedPointer<SpaceShip> ship;
    SharedPointer<NetworkPacket> damage;
    // Filled only when a module's durability changed.
    SharedPointer<NetworkPacket> shipPacket;
    SharedPointer<NetworkPacket> event;
    bool destroyed = false;
    // The combat partners taken from a destroyed ship; empty for a survivor.
    Opponents_t opponents;
};

// Scales a 64-bit draw to the range 0 to 1. Converting to double rounds the highest draws up, so
// 1.0 itself can occur.
double Uniform(XOrShift_RNG_64& rng) { return double(rng.Next()) * 0x1p-64; }

/// Wears every module stack with a durability; true when one changed.
bool WearModules(SpaceShip& ship, bool destroyed) {
    bool changed = false;
    for (auto& [slot, stacks] : ship.modules)
        for (InventoryItem_t& stack : stacks) {
            if (!stack.item)
                continue;
            // A base of 0 marks an item that does not wear.
            const uint64_t base = stack.item->GetMaxDurability(stack.flags);
            if (base == 0)
                continue;
            InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack.data);
            // Instance data that cannot be read is kept rather than rewritten without it.
            if (records.empty() && !stack.data.empty())
                continue;
            // A stack without a durability record counts as unworn and starts from the full value.
            uint64_t current = base * kDurabilityPerPoint;
            // Removes the old durability record while picking up its value, so that exactly one is
            // left after the push below. Other records stay untouched.
            std::erase_if(records, [&current](const std::unique_ptr<InventoryItem_t::Data_t>& record) {
                if (record->GetType() != InventoryItemDurability::kType)
                    return false;
                current = static_cast<const InventoryItemDurability&>(*record).durability;
                return true;
            });
            const uint64_t loss = destroyed ? kDestroyedWearPoints * base : 1;
            // Capping the loss keeps the unsigned subtraction from wrapping: 3 points left and a
            // loss of 50 give 0.
            const uint64_t next = current - std::min(loss, current);
            records.push_back(std::make_unique<InventoryItemDurability>(next));
            InventoryItem_t rewritten(stack.id, InventoryItem_t::SerializeData(records), stack.flags, stack.count,
                                      stack.item);
            stack = std::move(rewritten);
            // A module already at 0 does not count as changed, so it alone causes no new ship
            // packet.
            changed = changed || next != current;
        }
    return changed;
}

/// The stacks a destroyed NPC ship of `type` leaves: its module defaults by drop chance, then
/// its loot list.
std::vector<InventoryItem_t> RollLoot(const SpaceShipType& type, XOrShift_RNG_64& rng) {
    std::vector<InventoryItem_t> stacks;
    for (const auto& [slot, defaults] : type.moduleSlots)
        for (const SpaceShipType::ModuleDefault_t& module : defaults) {
            if (module.itemId == 0)
                continue;
            // A drop chance of 1 succeeds on every draw, since the draw never exceeds 1.
            if (module.dropChance >= Uniform(rng))
                stacks.emplace_back(module.itemId, std::vector<uint8_t>{}, uint16_t{0}, uint16_t{1},
                                    ItemManager::GetItem(module.itemId));
        }
    if (type.loot) {
        ShipLootHost& loot = Host<ShipLootHost>::Get();
        const size_t entries = loot.CountEntries(*type.loot);
        for (size_t entry = 0; entry < entries; ++entry) {
            InventoryItem_t stack;
            // Draws from the same generator as the rest of the loot, so one seed settles the whole
            // roll. The mask keeps the tier within 0 to 7.
            const auto tier = [&rng]() -> uint16_t { return RollBonusTier(Uniform(rng), 0) & 7; };
            // An entry may yield nothing; only a successful roll adds its stack.
            if (loot.GenerateLoot(*type.loot, entry, rng, tier, stack))
                stacks.push_back(std::move(stack));
        }
    }
    return stacks;
}

} // namespace

void SpaceShip::ApplyDamage(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>& hits,
                            const SharedPointer<SpaceShip>& attacker, const SharedPointer<SpaceShip>& directTarget,
                            MULTILOCK& lock, uint64_t abilityId, uint16_t flags, double universeTime, uint16_t extra) {
    XOrShift_RNG_64 rng; // seeded from the clock
    ApplyDamage(hits, attacker, directTarget, lock, abilityId, flags, universeTime, extra, rng);
}

// On entry `lock` must cover the ships hit and the attacker, because step 1 changes the combat
// records of both sides. Hull, tallies and packets are settled under it; it is then released for
// good, and sending, partner clean-up and loot follow with locks taken singly. The caller must not
// rely on the lock after the call.
void SpaceShip::ApplyDamage(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>& hits,
                            const SharedPointer<SpaceShip>& attacker, const SharedPointer<SpaceShip>& directTarget,
                            Lockable& lock, uint64_t abilityId, uint16_t flags, double universeTime, uint16_t extra,
                            XOrShift_RNG_64& rng) {
    // The caller's guard over a list of ships is released here.
    (void)universeTime; // the places are where the cells hold the ships
    std::vector<HitRecord_t> records;
    std::vector<std::function<void()>> deferred;
    // Taken over the whole hit list, including hits skipped below, so a direct hit on a ship
    // already destroyed does not show up as a miss.
    bool anyDirect = false;
    for (const AbilityDamage_SpaceShipDamageDesc_t& hit : hits)
        anyDirect = anyDirect || hit.directHit;
    const uint64_t attackerId = attacker ? attacker->GetId() : kNone;
    const uint64_t directId = directTarget ? directTarget->GetId() : kNone;

    // Step 1, under the caller's locks.
    for (const AbilityDamage_SpaceShipDamageDesc_t& hit : hits) {
        SharedPointer<SpaceShip> target(hit.target);
        // Health of exactly 0 means destroyed. If one ship is listed twice and the first hit
        // destroys it, the second is skipped, so it is not destroyed or looted again.
        if (!target || target->health == 0.0)
            continue;
        // The reference holds only until the next emplace_back, which may move the records.
        HitRecord_t& record = records.emplace_back();
        record.ship = target;
        SpaceShip& victim = *target;
        // A ship's own ability on itself (a repair, an area around it) makes it no partner of its
        // own: it would be in combat with itself and hold itself alive.
        const bool byOther = attacker && attacker.get() != target.get();
        // Repairs carry a negative amount and start no fight.
        if (byOther && hit.amount > 0.0) {
            // emplace leaves an existing entry alone, so a partner's tally survives further hits.
            const bool added = victim.combat.opponents.emplace(attackerId, std::make_pair(attacker, uint64_t{0})).second;
            if (added) {
                // One opponent right after an insertion means the ship has just entered combat;
                // later partners raise no event.
                if (victim.combat.opponents.size() == 1)
                    record.event = ShipNearby::CombatEvent(ShipNearby::kEnteredCombat, victim.GetId());
                // Partnership is entered on both sides, which lets step 3 find and clear the
                // opposite entry when either ship is destroyed.
                const bool joined =
                    attacker->combat.opponents.emplace(victim.GetId(), std::make_pair(target, uint64_t{0})).second;
                if (joined && attacker->combat.opponents.size() == 1) {
                    const auto packet = ShipNearby::CombatEvent(ShipNearby::kEnteredCombat, attackerId);
                    // The place is read now, while the attacker is locked; the packet itself goes
                    // out in the last step.
                    const SpaceShip::CellPlace_t place = ShipNearby::PlaceOf(*attacker);
                    deferred.push_back([packet, place] { ShipNearby::Send(packet, place); });
                }
            }
        }
        if (byOther) {
            // The tally takes the hit's amount before the critical doubling further down.
            const auto tally = victim.combat.opponents.find(attackerId);
            if (tally != victim.combat.opponents.end())
                tally->second.second += uint64_t(NetworkPacketDamage::AmountOnWire(hit.amount));
        }
        double amount = hit.amount;
        bool critical = false;
        if (amount != 0.0) {
            // A percentage from 0 to 100: a chance of 25 is critical for draws below 25. Repairs
            // can be critical too, while a zero amount uses up no draw.
            const double u = double(rng.Next()) * 0x1p-64 * 100.0;
            if (hit.criticalHitChance > u) {
                amount *= 2.0;
                critical = true;
            }
        }
        double applied = 0.0;
        if (!hit.applyToBuffOnly) {
            // Health is a fraction of the maximum, the amount is in hull points: 250 damage on a
            // maximum of 1000 takes 0.8 down to 0.55. A negative amount raises it, up to 1.
            double next = std::min(std::max(victim.health - amount / victim.GetMaxHealth(), 0.0), 1.0);
            // NaN passes through min and max unchanged, for instance from 0 / 0 with a maximum of
            // 0. It is turned into 0, which the code below treats as destroyed.
            if (std::isnan(next))
                next = 0.0;
            victim.health = next;
            applied = amount;
        }
        if (victim.health == 0.0) {
            record.destroyed = true;
            // Swapping with the record's empty map takes the ship out of combat at once, and step
            // 3 can walk its partners without holding its lock.
            std::swap(victim.combat.opponents, record.opponents);
            // Replaces an entered-combat event set by the same hit, so a ship destroyed by its
            // first hit announces only that it left.
            record.event = ShipNearby::CombatEvent(ShipNearby::kLeftCombat, victim.GetId());
        }
        bool modulesChanged = false;
        if (victim.ownerType != EOwnerType::Npc && amount > 0.0)
            modulesChanged = WearModules(victim, record.destroyed);

        auto packet = SharedPointer<NetworkPacketDamage>(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
        NetworkPacketDamage::Element_t& e = packet->element;
        e.targetId = victim.GetId();
        e.casterId = attackerId;
        e.sourceId = abilityId;
        e.health = victim.health;
        // The amount after critical doubling, or 0 for a hit that leaves the hull alone.
        e.amount = NetworkPacketDamage::AmountOnWire(applied);
        e.flags = (hit.directHit ? kDirectHitFlags : kHitFlags) | (critical ? kCriticalFlag : 0) | flags;
        // Counted under the ship's lock, so no two damage elements of this ship share a number.
        e.sequence = victim.combat.damageSequence++;
        e.secondId = directId;
        e.damageIndex = extra;
        packet->AddElement();
        record.damage = SharedPointer<NetworkPacket>(packet);
        if (modulesChanged)
            record.shipPacket = SharedPointer<NetworkPacket>(victim.CreateNetworkPacket(false));
        victim.SendUpdateToHomeServer();
    }

    // Step 2.
    lock.Unlock();

    // Step 3, one ship lock at a time.
    for (HitRecord_t& record : records) {
        // Each partner is locked by itself, with no other ship lock taken here, so the order of
        // partners cannot lead to a deadlock.
        for (auto& [partnerId, partner] : record.opponents) {
            const SharedPointer<SpaceShip>& other = partner.first;
            if (!other)
                continue;
            LOCK hold(other->GetMutex());
            other->combat.opponents.erase(record.ship->GetId());
            if (other->combat.opponents.empty()) {
                // Read while the partner is still locked; the lock is dropped before sending.
                const SpaceShip::CellPlace_t place = ShipNearby::PlaceOf(*other);
                hold.Unlock();
                ShipNearby::Send(ShipNearby::CombatEvent(ShipNearby::kLeftCombat, partnerId), place);
            }
        }
        SpaceShip::CellPlace_t place;
        bool npc;
        SharedPointer<const SpaceShipType> type;
        {
            LOCK hold(record.ship->GetMutex());
            // Read afresh, as the ship may have moved since the caller's locks were released.
            place = ShipNearby::PlaceOf(*record.ship);
            npc = record.ship->ownerType == EOwnerType::Npc;
            type = record.ship->type;
        }
        ShipNearby::Send(record.damage, place);
        ShipNearby::Send(record.shipPacket, place);
        ShipNearby::Send(record.event, place);
        if (!record.destroyed || !npc || !type)
            continue;
        // Continues the generator used for the critical draws, so a caller passing a seeded one
        // gets the same hits and loot for the same input.
        std::vector<InventoryItem_t> stacks = RollLoot(*type, rng);
        const SharedPointer<DroppedItem_t> pile = DroppedItem_t::CreateInSpace(place.key, place.position, std::move(stacks));
        if (!pile)
            continue;
        SharedPointer<NetworkPacket> shown;
        {
            LOCK hold(pile->GetMutex());
            // Built under the pile's own lock, which is released before the pile is handed to the
            // universe.
            shown = pile->SendUniversePosition(place.position);
        }
        Universe::AddDroppedItem(place.key, place.position, pile, shown);
    }

    // Step 4: the miss shown on the direct target.
    if (!anyDirect && directTarget && (flags & kMissWanted) != 0) {
        // Reached when no hit in the list was direct and the flags ask for a miss to be shown. The
        // packet reports the target's current health and changes no hull.
        auto packet = SharedPointer<NetworkPacketDamage>(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
        SpaceShip::CellPlace_t place;
        {
            LOCK hold(directTarget->GetMutex());
            NetworkPacketDamage::Element_t& e = packet->element;
            e.targetId = directId;
            e.casterId = attackerId;
            e.sourceId = abilityId;
            e.health = directTarget->health;
            e.flags = uint32_t(flags) | kDirectHitFlags;
            // A miss uses up a number from the same sequence as real hits, so the ship's damage
            // elements stay in one numbering.
            e.sequence = directTarget->combat.damageSequence++;
            e.secondId = directId;
            e.damageIndex = extra;
            packet->AddElement();
            place = ShipNearby::PlaceOf(*directTarget);
        }
        ShipNearby::Send(SharedPointer<NetworkPacket>(packet), place);
    }

    // Step 5.
    for (const auto& send : deferred)
        send();
}
