// The after-step effects of a player's movement on a terrain that act on the player itself: the
// hang glider, the terrain effects it walks through, and falling, liquid damage and breath.
#include "world/players/PlayerMovementHazards.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "core/Host.h"
#include "items/BlockTables.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "rules/ValueRequestState.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainEffect.h"
#include "terrain/planet/PlanetTerrainQueries.h"
#include "terrain/planet/PlanetType.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerTicks.h"

namespace {

/// One movement step of exposure: 1/64 s in ticks of 100 ns.
constexpr TIME kStepExposure{156250};
/// A contact record older than this counts as ended.
constexpr TIME kContactTimeout = TIME::FromMilliseconds(100);

/// Landings at this vertical speed or faster hurt; each unit beyond it takes this share of the
/// maximum health.
constexpr double kHardLandingSpeed = 12.0;
constexpr double kLandingSpeedForFullHealth = 13.0;
/// Damaging liquids act at every this many steps that touch one.
constexpr uint32_t kLiquidDamageEvery = 32;
/// A liquid's damage grows by this factor per level above 1.
constexpr double kLiquidLevelFactor = 1.1;
/// Kinds of self damage: a deadly cell, a fall, a liquid.
constexpr uint16_t kKindDeadlyCell = 6;
constexpr uint16_t kKindFalling = 7;
constexpr uint16_t kKindLiquid = 8;
constexpr int64_t kDeadlyAmount = std::numeric_limits<int64_t>::max();
/// The reports of self damage go where the hunger tick's go.
constexpr int kDamageReportQueue = 2;
constexpr uint8_t kModeSprint = 0x20;
/// Durability is kept at this many units per point of the item's durability.
constexpr uint64_t kDurabilityUnitsPerPoint = 50;

// The damage a modified amount deals: its whole part, none for a result that is not a positive
// number (a self damage of 0 or less would heal the player instead), the largest amount for one
// beyond the range.
int64_t DealtAmount(double modified) {
    if (!(modified >= 1.0))
        return 0;
    if (modified >= 9.2e18)
        return kDeadlyAmount;
    return int64_t(modified);
}

std::vector<std::string> DamageInKeys(const std::string& type) {
    return {"DamageIn:Hit", "DamageIn:NormalHit", "DamageIn.Type:" + type + ":Hit",
            "DamageIn.Type:" + type + ":NormalHit"};
}

// Whether the terrain is a planet's whose air cannot be breathed.
bool IsAirlessPlanet(const Terrain& terrain) {
    const PlanetType* type = PlanetTerrainQueries::TypeOf(terrain);
    return type && !type->HasAtmosphere;
}

bool IsStale(const TerrainEffectContact_t& contact, TIME now) {
    return contact.ended || now.SaturatingSubtract(contact.lastContact) >= kContactTimeout;
}

} // namespace

template <class Keys>
double ModifyOwnValue(const SharedPointer<Player_t>& player, const Keys& keys, double base, TIME now,
                      std::vector<std::function<void()>>& actions) {
    player->GetMutex().AssertHeld();
    const SharedPointer<Entity> self(player);
    const SharedPointer<Entity> none;
    LockedEntities_t locked{player.get()};
    ValueRequestState_t state;
    state.deferredActions = &actions;
    state.lockedEntities = &locked;
    const ValueRequest_t request{self, self, none, 0, now, &state};
    const double value = player->ModifyValueAll(request, keys, base);
    CollectChangeActions(state, player, actions);
    return value;
}
template double ModifyOwnValue(const SharedPointer<Player_t>&, const std::string&, double, TIME,
                               std::vector<std::function<void()>>&);
template double ModifyOwnValue(const SharedPointer<Player_t>&, const std::vector<std::string>&, double, TIME,
                               std::vector<std::function<void()>>&);

const ItemHangGlider* FindHangGlider(const PlayerMovement_t& movement) {
    for (const ItemInUse_t& used : movement.itemsInUse)
        if (used.item && used.item->GetType() == Item::TypeHangGlider)
            if (const auto* glider = dynamic_cast<const ItemHangGlider*>(used.item.get()))
                return glider;
    return nullptr;
}

void PutAwayHangGliders(PlayerMovement_t& movement, const Physics::State_t& after) {
    if (!after.onGround && !after.inLiquid)
        return;
    std::erase_if(movement.itemsInUse,
                  [](const ItemInUse_t& used) { return used.item && used.item->GetType() == Item::TypeHangGlider; });
}

void ApplyTerrainEffectsForStep(const SharedPointer<Player_t>& player, Lockable& lock,
                                const SharedPointer<Terrain>& terrain,
                                const std::vector<SharedPointer<TerrainEffect>>& effects,
                                const VECTOR3<double>& position, TIME now) {
    player->GetMutex().AssertHeld();
    for (const SharedPointer<TerrainEffect>& effect : effects) {
        // An effect that let the lock go may have let another job move the player.
        if (!effect || player->positionRecord->position != position)
            continue;
        std::map<uint64_t, TerrainEffectContact_t>& contacts = player->terrainState.terrainEffectContacts;
        const auto contact = contacts.find(effect->id);
        const bool found = contact != contacts.end();
        TIME from, to;
        if (effect->ActsOnContactOnly()) {
            if (!(found && IsStale(contact->second, now)))
                continue;
            from = contact->second.exposure;
            to = from.SaturatingAdd(kStepExposure);
        } else {
            // The effect's timeline (its damage entries, its moving zones) runs from its start:
            // the step spans the effect's time since the player's previous step in it, so that
            // each moment of it falls in one step while the player stays; a player who comes
            // back after a while is not dealt what passed while it was away.
            if (now.ticks < effect->start.ticks)
                continue;
            to = TIME(now.ticks - effect->start.ticks);
            const bool stays = found && contact->second.everyStep && !IsStale(contact->second, now) &&
                               contact->second.exposure <= to;
            from = stays ? contact->second.exposure : TIME(std::max<int64_t>(to.ticks - kStepExposure.ticks, 0));
            contacts[effect->id] = {.lastContact = now, .exposure = to, .everyStep = true};
        }
        effect->ApplyToMovingPlayer(terrain, player, from, to, lock);
    }
    if (player->positionRecord->position != position)
        return;
    // The contacts with effects acting at every step end with the player's stay in them.
    std::erase_if(player->terrainState.terrainEffectContacts, [now](const auto& entry) {
        return entry.second.everyStep && IsStale(entry.second, now);
    });
    for (auto& [id, contact] : player->terrainState.terrainEffectContacts)
        if (IsStale(contact, now))
            contact.exposure = contact.exposure.SaturatingAdd(kStepExposure);
}

void WearEquipment(const SharedPointer<Player_t>& player, FunctionRef<uint64_t(uint64_t full, uint64_t current)> loss,
                   std::set<InventoryPosition_t>& changed) {
    player->GetMutex().AssertHeld();
    std::set<InventoryPosition_t> worn;
    for (uint16_t slot = 0; slot < PlayerInventory_t::kEquipmentSlots; ++slot) {
        InventoryItem_t* stack = player->GetInventorySlot(PlayerInventory_t::kEquipmentBag, slot);
        if (!stack || stack->IsEmpty() || !stack->item)
            continue;
        const uint64_t points = stack->item->GetMaxDurability(stack->flags);
        if (points == 0)
            continue;
        const uint64_t full = points > std::numeric_limits<uint64_t>::max() / kDurabilityUnitsPerPoint
                                  ? std::numeric_limits<uint64_t>::max()
                                  : points * kDurabilityUnitsPerPoint;
        InventoryItem_t::DataList records = InventoryItem_t::DeserializeData(stack->data);
        // Instance data that cannot be read is kept as it is rather than rewritten without it.
        if (records.empty() && !stack->data.empty())
            continue;
        uint64_t current = full;
        std::erase_if(records, [&current](const std::unique_ptr<InventoryItem_t::Data_t>& record) {
            if (record->GetType() != InventoryItemDurability::kType)
                return false;
            current = static_cast<const InventoryItemDurability&>(*record).durability;
            return true;
        });
        records.push_back(std::make_unique<InventoryItemDurability>(current - std::min(loss(full, current), current)));
        InventoryItem_t rewritten(stack->id, InventoryItem_t::SerializeData(records), stack->flags, stack->count,
                                  stack->item);
        *stack = std::move(rewritten);
        worn.insert({PlayerInventory_t::kEquipmentBag, slot});
    }
    if (player->homeId != Player_t::kNone && !worn.empty()) {
        AtomicPlayerActionParts parts;
        player->MakeSetItemActions(parts, worn);
        SendAtomicPlayerAction(player, std::move(parts));
    }
    changed.insert(worn.begin(), worn.end());
}

void WearEquipmentOnDeath(const SharedPointer<Player_t>& player, std::set<InventoryPosition_t>& changed) {
    WearEquipment(player, [](uint64_t full, uint64_t) { return full / 10; }, changed);
}

void SettleMovementHazards(const SharedPointer<Player_t>& player, Lockable& lock, const SharedPointer<Terrain>& terrain,
                           const MovementHazardStep_t& step, TIME now) {
    player->GetMutex().AssertHeld();
    PlayerMovement_t& movement = player->movement;
    if (movement.liquidDamageCount == kLiquidDamageEvery)
        movement.liquidDamageCount = 0;
    const bool riding = player->positionRecord->vehicleId != Player_t::kNone;
    const bool shielded = player->IsCreativeOrAbove();
    std::vector<std::function<void()>> actions;
    bool airTaken = false;
    bool died = false;

    // Each damage reaches the player, its party and the players nearby; the lock is let go and
    // taken again on the way.
    auto deal = [&](int64_t amount, uint64_t sourceId, uint16_t kind) REQUIRES(player->GetMutex()) {
        const SharedPointer<NetworkPacket> report(Player_t::DamageSelfShown(player, amount, sourceId, kind));
        died = died || player->IsDead();
        Player_t::SendNetworkPacketsToPartyAndNearby(player, report, kDamageReportQueue, lock);
    };

    if (!player->IsDead() && !riding) {
        if (step.contact.touchedDamagingCell) {
            if (!shielded)
                deal(kDeadlyAmount, 0, kKindDeadlyCell);
        } else {
            if (step.impactSpeed >= kHardLandingSpeed) {
                const double base = (step.impactSpeed - kHardLandingSpeed) * double(player->vitals->maxHealth) /
                                    kLandingSpeedForFullHealth;
                const int64_t amount = DealtAmount(ModifyOwnValue(player, DamageInKeys("Falling"), base, now, actions));
                if (amount > 0)
                    deal(amount, 0, kKindFalling);
            }
            bool counted = false;
            for (const auto& [liquidId, headCovered] : step.contact.liquidContacts) {
                airTaken = airTaken || headCovered;
                const ItemBlockLiquid* liquid = GetLiquidBlock(liquidId & (kLiquidBlockCount - 1));
                if (!liquid || liquid->damageAmount == 0.0 || shielded || player->IsDead())
                    continue;
                const double base = std::pow(kLiquidLevelFactor, double(player->experienceRecord->level) - 1.0) *
                                    liquid->damageAmount;
                const double damage = ModifyOwnValue(player, DamageInKeys(liquid->damageType), base, now, actions);
                if (damage == 0.0 || std::isnan(damage))
                    continue;
                if (!counted) {
                    counted = true;
                    ++movement.liquidDamageCount;
                }
                if (movement.liquidDamageCount == kLiquidDamageEvery)
                    if (const int64_t amount = DealtAmount(damage); amount > 0)
                        deal(amount, liquid->id, kKindLiquid);
            }
        }
    }

    if (!step.contact.headInBreathableAir && terrain && IsAirlessPlanet(*terrain))
        airTaken = true;
    bool cannotBreathe = airTaken && !riding && !shielded;
    if (cannotBreathe) {
        const SharedPointer<Entity> self(player);
        // Characters that do not need to breathe never run out of air.
        if (player->GetModifiedValue(self, self, "IsBreathing", 1.0, now) == 0.0)
            cannotBreathe = false;
    }
    movement.cannotBreathe = cannotBreathe ? 1 : 0;
    movement.exertion = step.movementMode == kModeSprint && !riding && step.moving ? 1 : 0;

    Player_t::ChangedSlots worn;
    if (died)
        WearEquipmentOnDeath(player, worn);
    lock.Unlock();
    RunCollectedActions(actions);
    if (!died)
        return;
    if (!worn.empty())
        Player_t::SendInventoryUpdate(player, worn, true);
    Player_t::UpdateCombatState(player);
}
