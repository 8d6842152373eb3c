/*
 * Equips terrain effect types with their behaviour: two kinds of timed damage, a wind that steers
 * gliding players, and an exit that gives a flying vehicle its exit points. The damage kinds split
 * the work between a handler, called for one character with a time window counted from the
 * effect's start, and a tick for the effect as a whole. The handler deals damage and leaves its
 * results in the effect's storage; the tick runs 200 ms behind and reads them to choose the
 * follow-ups. Storage fields other than the atomic claim are accessed under the effect's mutex,
 * which is not held while damage is dealt.
 */
#include "game/instances/TerrainEffectKinds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "items/Item.h"
#include "net/NetworkPeer.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainKind.h"
#include "universe/SpaceShip.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/TerrainEffectDamage.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerMovement.h"
#include "world/players/PlayerRecordAccess.h"

namespace TerrainEffectKinds {
namespace {

using Entry_t = TerrainEffectType::DamageEntry_t;
using Table = TerrainEffectType::DamageTable_t;

// Effect times are kept in ticks of 100 ns, while damage tables are keyed in milliseconds.
constexpr int64_t kTicksPerMs = 10000;
// The tick deals an entry's follow-ups this long after its time, once the character handlers of
// that moment have run.
constexpr int64_t kTickLagMs = 200;
constexpr uint64_t kPlayerCharacterType = 1;
constexpr int32_t kShipInterior = 1;
constexpr double kWindStrength = 10.0;

TerrainEffectDamageAmount_t AmountOf(const TerrainEffect& effect, const SharedPointer<CharacterBase>& owner,
                                     const Entry_t& entry, double amount) {
    TerrainEffectDamageAmount_t d;
    d.owner = owner;
    // An instant kill replaces the amount with infinity, so dividing the entry's damage among
    // several targets does not weaken it. The amount is a parameter of its own because split
    // damage passes a share instead of the entry's figure.
    d.amount = entry.instantKill ? std::numeric_limits<double>::infinity() : amount;
    d.damageType = entry.damageType;
    d.effectId = effect.id;
    d.position = effect.position;
    d.direction = effect.direction;
    d.attitude = entry.attitude;
    d.buff = entry.buff;
    d.buffStacks = entry.buffStacks;
    d.selfBuff = entry.selfBuff;
    d.selfBuffStacks = entry.selfBuffStacks;
    d.index = uint16_t(entry.index);
    return d;
}

void FireConditionals(const TerrainEffect& effect, const SharedPointer<CharacterBase>& owner, const Entry_t& entry,
                      int32_t condition, TIME now) {
    TerrainEffectDamageHost& host = Host<TerrainEffectDamageHost>::Get();
    // Runs the parts whose condition equals `condition` and skips entries without a part. An
    // effect without a type reports all ones as its type id.
    for (const TerrainEffectType::ConditionalDamage_t& c : entry.conditionals)
        if (c.condition == condition && c.part)
            host.ApplyTerrainEffectDamage(effect.type ? effect.type->id : ~uint64_t(0), effect.id, effect.position,
                                          effect.direction, owner, *c.part, now);
}

// The entries with their time in [fromMs, toMs), in time order and, for equal times, reading order.
template <class Visit> void ForEntriesIn(const Table& table, int64_t fromMs, int64_t toMs, Visit&& visit) {
    // The window is half open, so consecutive windows neither repeat nor miss an entry: with [0,
    // 50) and then [50, 100), an entry at 50 is visited in the second only. The bounds are signed
    // and the keys unsigned, so a window ending at or before 0 is dropped first and a negative
    // start is raised to 0; a negative value cast to unsigned would become huge.
    if (toMs <= fromMs || toMs <= 0)
        return;
    auto it = table.lower_bound(uint64_t(std::max<int64_t>(fromMs, 0)));
    for (; it != table.end() && it->first < uint64_t(toMs); ++it)
        visit(it->second);
}

// A window that does not run forward, or starts before the effect, is not dealt.
bool BadWindow(TIME previous, TIME current) { return previous.ticks > current.ticks || previous.ticks / kTicksPerMs < 0; }

void DamageHandler(const Table_t& table, TerrainEffect& effect, const SharedPointer<CharacterBase>& character,
                   TIME previous, TIME current, Lockable& lock) {
    // The caller's lock is given up before anything else, on the early returns too, so no damage
    // is dealt under it.
    lock.Unlock();
    auto* storage = dynamic_cast<DamageStorage*>(effect.storage.get());
    if (!character || !storage || BadWindow(previous, current))
        return;
    {
        LOCK guard(effect.GetMutex());
        // The raw pointer serves only as a key. The weak pointer beside it is what the tick uses
        // to reach the character, so an entry does not keep a character alive.
        DamageStorage::Present_t& present = storage->present[character.get()];
        present.character = WeakPointer<CharacterBase>(character);
        // Presence lasts two more windows of the same length past the current one. For a window
        // from 100 to 150 ms it ends 250 ms after the start, which bridges the time until the next
        // call.
        present.expiry = TIME(effect.start.ticks + current.ticks + 2 * (current.ticks - previous.ticks));
    }
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    TerrainEffectDamageHost& host = Host<TerrainEffectDamageHost>::Get();
    ForEntriesIn(*table, previous.ticks / kTicksPerMs, current.ticks / kTicksPerMs, [&](const Entry_t& entry) {
        // Split damage depends on how many characters are hit, which a call for a single character
        // cannot know. DamageTick deals it.
        if (entry.split)
            return;
        if (host.ApplyTerrainEffectDamageAmount(character, AmountOf(effect, owner, entry, double(entry.amount)), {})) {
            LOCK guard(effect.GetMutex());
            // Entries are remembered by address, which works because the handler and the tick use
            // the same table. Only damage the host reports as applied counts as a hit.
            storage->hitEntries.insert(&entry);
        }
    });
}

void DamageTick(const Table_t& table, TerrainEffect& effect, TIME now) {
    auto* storage = dynamic_cast<DamageStorage*>(effect.storage.get());
    if (!storage)
        return;
    int64_t old = 0;
    {
        LOCK guard(effect.GetMutex());
        old = storage->elapsed;
        // The old value is where the previous tick stopped, so reading and replacing it under one
        // lock makes the windows join up. It is stored before the early return below, so the first
        // 200 ms count as well.
        storage->elapsed = now.ticks - effect.start.ticks;
    }
    // Example: at 450 ms after the start, with the previous tick at 400 ms, the window is [200,
    // 250). The handlers have had 200 ms to record hits for those entries.
    const int64_t cur = (now.ticks - effect.start.ticks) / kTicksPerMs - kTickLagMs;
    const int64_t prev = old / kTicksPerMs - kTickLagMs;
    if (cur < 0)
        return;
    // The start of the window as an absolute time, without the clamp to 0. Characters whose
    // presence ran out before it are left out of split damage.
    const TIME threshold(effect.start.ticks + prev * kTicksPerMs);
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    TerrainEffectDamageHost& host = Host<TerrainEffectDamageHost>::Get();
    ForEntriesIn(*table, std::max<int64_t>(prev, 0), cur, [&](const Entry_t& entry) {
        bool anyHit = false;
        if (entry.split) {
            std::vector<SharedPointer<CharacterBase>> inside;
            {
                // The characters are collected as strong pointers and the mutex is released before
                // the host is called, so they stay alive during the probe and the damage.
                LOCK guard(effect.GetMutex());
                for (const auto& [key, present] : storage->present)
                    if (present.expiry.ticks >= threshold.ticks)
                        if (SharedPointer<CharacterBase> c = present.character.Lock())
                            inside.push_back(std::move(c));
            }
            // A probe that cancels itself notes who would be damaged, dealing nothing.
            std::vector<SharedPointer<CharacterBase>> hit;
            // The probe uses the full amount because the share is not known until the targets have
            // been counted.
            const TerrainEffectDamageAmount_t full = AmountOf(effect, owner, entry, double(entry.amount));
            for (const SharedPointer<CharacterBase>& c : inside)
                host.ApplyTerrainEffectDamageAmount(c, full, [&](const SharedPointer<CharacterBase>& target) {
                    hit.push_back(target);
                    return false;
                });
            // An amount of 90 with three targets gives 30 each. The minimum of 1 avoids a division
            // by zero when nobody was hit.
            const TerrainEffectDamageAmount_t share =
                AmountOf(effect, owner, entry, double(entry.amount) / double(std::max<size_t>(hit.size(), 1)));
            for (const SharedPointer<CharacterBase>& c : hit)
                host.ApplyTerrainEffectDamageAmount(c, share, {});
            anyHit = !hit.empty();
        } else {
            LOCK guard(effect.GetMutex());
            // Damage that is not split was dealt by DamageHandler already; here it only matters
            // whether one of those calls recorded a hit.
            anyHit = storage->hitEntries.contains(&entry);
        }
        // An entry triggers one of the two conditions, not both, and does so once, when the
        // lagging window passes its time.
        FireConditionals(effect, owner, entry,
                         anyHit ? TerrainEffectType::ConditionalDamage_t::kAnyTargetHit
                                : TerrainEffectType::ConditionalDamage_t::kNoTargetHit,
                         now);
    });
}

void DamageOnceHandler(const Table_t& table, TerrainEffect& effect, const SharedPointer<CharacterBase>& character,
                       TIME previous, TIME current, Lockable& lock) {
    lock.Unlock();
    auto* storage = dynamic_cast<DamageOnceStorage*>(effect.storage.get());
    if (!character || BadWindow(previous, current))
        return;
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    TerrainEffectDamageHost& host = Host<TerrainEffectDamageHost>::Get();
    bool claimedHere = false;
    // Two characters handled at the same time cannot both claim: only one compare-and-swap wins.
    const TerrainEffectDamageHost::Qualifies_t claim = [&](const SharedPointer<CharacterBase>&) {
        // Once this call holds the claim, later entries of the same call may damage the character
        // too. The claim is for one character, not for one entry.
        if (claimedHere)
            return true;
        bool expected = false;
        // Without the matching storage nothing can be claimed, so the damage is refused.
        if (!storage || !storage->claimed.compare_exchange_strong(expected, true))
            return false;
        claimedHere = true;
        effect.Finish();
        return true;
    };
    // Looks at the entries from the start of the table up to `previous` inclusive, not just those
    // in the window, so a character arriving late still meets the earlier ones. At 120 ms, entries
    // at 0 and 100 are tried and one at 150 is not.
    const uint64_t reached = uint64_t(previous.ticks / kTicksPerMs);
    for (auto it = table->begin(); it != table->end() && it->first <= reached; ++it)
        if (host.ApplyTerrainEffectDamageAmount(character, AmountOf(effect, owner, it->second, double(it->second.amount)),
                                                claim))
            FireConditionals(effect, owner, it->second, TerrainEffectType::ConditionalDamage_t::kAnyTargetHit,
                             TIME(effect.start.ticks + current.ticks));
}

void DamageOnceTick(const Table_t& table, bool endAfterLastDamage, TerrainEffect& effect, TIME now) {
    auto* storage = dynamic_cast<DamageOnceStorage*>(effect.storage.get());
    if (!storage)
        return;
    int64_t old = 0;
    {
        LOCK guard(effect.GetMutex());
        old = storage->elapsed;
        storage->elapsed = now.ticks - effect.start.ticks;
        // After a claim there is nothing left to report as missed, and the handler has already
        // finished the effect.
        if (storage->claimed.load())
            return;
    }
    const int64_t cur = (now.ticks - effect.start.ticks) / kTicksPerMs - kTickLagMs;
    const int64_t prev = std::max<int64_t>(old / kTicksPerMs - kTickLagMs, 0);
    if (cur < 0)
        return;
    const SharedPointer<CharacterBase> owner = effect.owner.Lock();
    // No claim was made up to this point, so the entries whose time has passed fire their parts
    // for a miss.
    ForEntriesIn(*table, prev, cur, [&](const Entry_t& entry) {
        FireConditionals(effect, owner, entry, TerrainEffectType::ConditionalDamage_t::kNoTargetHit, now);
    });
    // An entry exactly at `cur` is still to come, because the window above excluded its end. With
    // the last entry at 300 the effect goes on at cur 300 and ends at 301. An empty table has no
    // later entry, so such an effect ends once the 200 ms lag is over.
    const bool laterEntry = !table->empty() && int64_t(table->rbegin()->first) >= cur;
    if (endAfterLastDamage && !laterEntry) {
        LOCK guard(effect.GetMutex());
        effect.Finish();
        // Taking the claim without a character makes a handler that comes later fail its
        // compare-and-swap, and makes further ticks return early.
        storage->claimed.exchange(true);
    }
}

} // namespace

void InstallDamage(TerrainEffectType& type, Table_t table) {
    // Handler, storage factory and tick belong together: the handler and the tick cast the storage
    // to the class the factory creates and do nothing with another. Both lambdas keep the table,
    // so the entry addresses in the storage stay comparable.
    type.characterHandler = [table](TerrainEffect& effect, Terrain&, const SharedPointer<CharacterBase>& character,
                                    TIME previous, TIME current, Lockable& lock) {
        DamageHandler(table, effect, character, previous, current, lock);
    };
    type.storageFactory = [] { return SharedPointer<TerrainEffectType::Storage_t>(new DamageStorage); };
    type.tick = [table](TerrainEffect& effect, TIME now) { DamageTick(table, effect, now); };
}

void InstallDamageOnce(TerrainEffectType& type, Table_t table, bool endAfterLastDamage) {
    // The same three parts as for InstallDamage, but with the storage that carries the claim. Only
    // the tick needs `endAfterLastDamage`, since it alone ends an effect that nobody claimed.
    type.characterHandler = [table](TerrainEffect& effect, Terrain&, const SharedPointer<CharacterBase>& character,
                                    TIME previous, TIME current, Lockable& lock) {
        DamageOnceHandler(table, effect, character, previous, current, lock);
    };
    type.storageFactory = [] { return SharedPointer<TerrainEffectType::Storage_t>(new DamageOnceStorage); };
    type.tick = [table, endAfterLastDamage](TerrainEffect& effect, TIME now) {
        DamageOnceTick(table, endAfterLastDamage, effect, now);
    };
}

// The caller's lock is the player's own; the glide fields are read and written under it.
void WindEffectHandler(TerrainEffect& effect, Terrain&, const SharedPointer<CharacterBase>& character, TIME, TIME,
                       Lockable& lock) {
    if (!character || character->GetCharacterType() != kPlayerCharacterType)
        return;
    const SharedPointer<Player_t> player = CharacterAsPlayer(character);
    if (!player)
        return;
    // The handler may be entered with or without the lock. It takes the lock if needed and leaves
    // it as it was found.
    const bool held = lock.IsHeld();
    if (!held)
        lock.Relock();
    PlayerMutex(*player).AssertHeld();
    // The wind acts only on a player with a hang glider in use. The first one found is enough,
    // since the glide fields belong to the player and not to the item.
    for (const ItemInUse_t& used : MovementOf(*player).itemsInUse)
        if (used.item && used.item->GetType() == Item::TypeHangGlider) {
            MovementOf(*player).glideTarget = effect.direction;
            MovementOf(*player).glideValue = kWindStrength;
            break;
        }
    if (!held)
        lock.Unlock();
}

void ExitEffectHandler(TerrainEffect& effect, Terrain& terrain, const SharedPointer<CharacterBase>& character, TIME,
                       TIME, Lockable& lock) {
    const SharedPointer<Player_t> player = CharacterAsPlayer(character);
    if (!player)
        return;
    // Both ids are read before the lock is released. The vehicle's mutex is taken later, without
    // the player's lock.
    const uint64_t vehicleId = PlayerAsCharacter(*player).GetInteractionObjectID();
    const uint64_t playerId = PlayerAsPeer(*player).GetPlayerId();
    lock.Unlock();
    // All ones means the player is not interacting with an object.
    if (vehicleId == ~uint64_t(0))
        return;
    const SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    if (!vehicle)
        return;
    if (TerrainGeometry::TypeOf(terrain) == kShipInterior &&
        TerrainGeometry::LocationOf(terrain).x == VECTOR3<int64_t>{0, 0, 0}) {
        // A ship's interior lets out its owner's vehicles only.
        const SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(TerrainGeometry::LocationOf(terrain).y, false);
        if (!ship || !ship->IsOwnedByPlayer(playerId))
            return;
    }
    LOCK stripe(vehicle->GetMutex());
    Vehicle& v = *vehicle;
    // Exit points that are already set are kept, so standing in the effect does not move them.
    // Vehicles that cannot fly are left alone.
    if (!v.exitPoints.empty() || !v.type || !v.type->canFly)
        return;
    // The point lies half the effect's size plus 0.25 from its position, along its direction. With
    // direction (1, 0, 0) and a size of 4 in x that is 2.25 further in x, with y and z unchanged.
    const VECTOR3<double> exit{effect.position.x + effect.direction.x * (effect.size.x * 0.5 + 0.25),
                               effect.position.y + effect.direction.y * (effect.size.y * 0.5 + 0.25),
                               effect.position.z + effect.direction.z * (effect.size.z * 0.5 + 0.25)};
    v.SetExitPoints(TerrainKind::ExitPointsAt(terrain, exit));
}

} // namespace TerrainEffectKinds
