/*
 * Keeps the buffs carried by entities, folds their modifiers into values, and tells observers
 * about changes. Buffs live in a map from causer key to buff id, and keys made by GetCauserKey let
 * adding, finding and removing agree on the slot. A value walk over that map sums the immediate
 * modifiers and hands the deferred ones back as a function that spends the amounts stored in the
 * buffs. Changes to a different entity, and packets about spent amounts, go through queued jobs
 * that take the carrier's lock themselves. An entity's mutex comes first and the registry's
 * second, so code holding the registry must not lock an entity.
 */
#include "world/characters/Entity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <optional>

#include "core/Host.h"
#include "core/JobManager.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "world/characters/AtomicPlayerActionPart.h"
#include "world/characters/CharacterBuff.h"

// --- locks ---------------------------------------------------------------------------------------

namespace {

constexpr size_t kStripeCount = 128;

// A single mutex for the whole process, which Entity::GetMutex hands out by default. Two entities
// that both use that default therefore share one lock.
SharedMutex entityProcessMutex;
std::array<SharedMutex, kStripeCount> npcStripes;
std::array<SharedMutex, kStripeCount> spaceShipStripes;

// The buff registry: which entities carry the buffs of one causer that count against a
// "MaxTargets" limit, oldest first. Taken after an entity's lock, never before one.
struct RegistryEntry_t {
    // Weak, so that being listed here does not keep an entity alive. Entries of destroyed entities
    // stay until UnregisterBuff prunes their list or they are evicted as the oldest.
    WeakPointer<Entity> entity;
    const Entity* identity = nullptr; // compared only while `entity` is alive
    uint64_t buffId = 0;
};
using RegistryKey = std::pair<BuffCauserKey_t, std::string>;
SharedMutex registryMutex;
// The key pairs the causer with the share id, not the buff id, so different buffs of one causer
// with the same share id count against one limit.
std::map<RegistryKey, std::list<RegistryEntry_t>> buffRegistry GUARDED_BY(registryMutex);

// The host is asked only about players; for other entity types the type test already answers
// false.
bool IsPlayerStoredElsewhere(const Entity& entity) {
    return entity.GetEntityType() == BUFFCAUSER_PLAYER && Host<PlayerEntityHost>::Get().IsStoredElsewhere(entity);
}

// Sends the parts gathered while a buff packet was built. They matter only for a player stored
// elsewhere; for other entities nothing is sent and the caller's list simply goes out of scope.
void SendPartsHome(const Entity& entity, AtomicPlayerActionParts& parts) {
    if (!parts.empty() && IsPlayerStoredElsewhere(entity))
        Host<PlayerEntityHost>::Get().SendAtomicPlayerAction(entity, parts);
}

// Removes a buff of another entity than the one whose lock the caller holds: a priority-0 job
// that takes that entity's lock itself, records the change and tells the observers. The packet
// is made at `at`, or at the time the job runs when `at` is empty.
void QueueBuffRemoval(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key, uint64_t buffId,
                      std::optional<TIME> at = std::nullopt) {
    // The lambda holds its own copies of the pointer, key and time, because it runs after the
    // caller's frame is gone.
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda([entity, key, buffId, at] {
        SharedPointer<NetworkPacketBuff> packet;
        {
            // Removal and packet share one lock, so the packet describes the state right after the
            // removal. CreateBuffUpdate no longer finds the buff then and writes a removal
            // element.
            LOCK lock(entity->GetMutex());
            Entity::RemoveBuff(entity, key, buffId);
            AtomicPlayerActionParts parts;
            packet = Entity::CreateBuffUpdate(entity, key, buffId, at ? *at : TIME::Now(), parts);
            SendPartsHome(*entity, parts);
        }
        // This call locks the entity's mutex itself, so it has to stay outside the scope above.
        Entity::SendNetworkPacketToObservers(SharedPointer<NetworkPacket>(packet), entity);
    })));
}

} // namespace

SharedMutex& GetEntityProcessMutex() { return entityProcessMutex; }
// Ids are spread over the stripes by remainder: ids 5 and 133 both give stripe 5 and so the same
// mutex. Code that locks two NPCs must allow for both being behind one lock. Cutting the id to 32
// bits does not change the stripe, since 128 divides 2^32.
SharedMutex& GetNpcStripeMutex(uint64_t npcId) { return npcStripes[uint32_t(npcId) % kStripeCount]; }
SharedMutex& GetSpaceShipStripeMutex(uint64_t shipId) { return spaceShipStripes[uint32_t(shipId) % kStripeCount]; }

// --- base behaviour of the slots -----------------------------------------------------------------

Entity::Entity() = default;

// The explicit resets fix the order, secondary script data before the primary, whatever order the
// members are declared in.
Entity::~Entity() {
    scriptDataSecondary.reset();
    scriptData.reset();
}

bool Entity::IsImmuneToBuff(const Buff&) const { return false; }
uint8_t Entity::GetLevel(const Entity*) const { return 1; }
// Level 1 is neutral for stored amounts: ApplyDeferred scales by 1.1^(level - 1), which is 1 here.
uint8_t Entity::GetOwnLevel(const Entity*) const { return 1; }
double Entity::GetValue(const std::vector<std::string>&, double defaultValue) const { return defaultValue; }
double Entity::GetValue(const std::string&, double defaultValue) const { return defaultValue; }
double Entity::ModifyValue(const ValueRequest_t&, const std::vector<std::string>&, double value) { return value; }
double Entity::ModifyValue(const ValueRequest_t&, const std::string&, double value) { return value; }

// The default context is just the buffs of the request's target, deferred modifiers included, so
// calling it can spend stored amounts.
double Entity::ModifyValueInContext(const ValueRequest_t& request, const std::vector<std::string>& keys, double value) {
    return ModifyValueBuff(request.target, request.source, keys, value, request.time);
}
double Entity::ModifyValueInContext(const ValueRequest_t& request, const std::string& key, double value) {
    return ModifyValueBuff(request.target, request.source, key, value, request.time);
}
double Entity::ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                    const std::vector<std::string>& keys, double value, TIME time) {
    return ModifyValueBuff(target, source, keys, value, time);
}
double Entity::ModifyValueWithBuffs(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                    const std::string& key, double value, TIME time) {
    return ModifyValueBuff(target, source, key, value, time);
}

SharedMutex& Entity::GetMutex() const { return entityProcessMutex; }
CastProgress_t Entity::GetCastProgress(TIME) const { return {}; }
CastProgress_t Entity::GetCurrentCastProgress(TIME) const { return {}; }
uint32_t Entity::GetCooldown(uint64_t, int32_t, TIME) const { return 0; }
void Entity::RecalculateStatsAndMaxHealthAndSend(const SharedPointer<Entity>&) {}

namespace {

// The member pointer picks which flag of the definition is tested, so both hint queries share one
// walk. Empty instances and instances without a definition count as not having the flag.
bool AnyBuffDefinition(const BuffMap& map, bool Buff::*hint) {
    for (const auto& [key, buffs] : map)
        for (const auto& [id, buff] : buffs)
            if (buff && buff->definition && (*buff->definition).*hint)
                return true;
    return false;
}

} // namespace

bool Entity::HasDoNotAttackBuff() const { return AnyBuffDefinition(GetBuffsConst(), &Buff::doNotAttack); }
bool Entity::HasDoNotHealBuff() const { return AnyBuffDefinition(GetBuffsConst(), &Buff::doNotHeal); }

bool Entity::SetCooldown(const SharedPointer<Entity>&, uint64_t, int32_t, TIME, uint32_t, uint64_t) { return false; }

// --- values --------------------------------------------------------------------------------------

void SingleKeySelector::Select(const Buff& definition, uint64_t, double, Sink sink, void* state) const {
    auto found = definition.modifiers.find(key_);
    if (found != definition.modifiers.end())
        sink(state, found->second);
}

// Each key in the list is looked up separately, so a buff that modifies several of them
// contributes once per key, in list order. A key listed twice would count twice.
void KeyListSelector::Select(const Buff& definition, uint64_t, double, Sink sink, void* state) const {
    if (definition.modifiers.empty())
        return;
    for (const std::string& key : keys_) {
        auto found = definition.modifiers.find(key);
        if (found != definition.modifiers.end())
            sink(state, found->second);
    }
}

namespace {

// Holds copies and an owning pointer because it is used after the walk has ended. The buff stays
// alive even if it leaves the map before the final function runs.
struct DeferredModifier_t {
    BuffModifier_t entry;
    SharedPointer<CharacterBuff> buff;
    BuffCauserKey_t key;
};

// The walk's running state, handed to the selector's sink.
struct ModifyState_t {
    // Flat amounts add up here, while percentages multiply into the next field. Starting at 100
    // means that no percentage leaves the value as it is.
    double sum = 0.0;
    double percent = 100.0;
    TIME time;
    BuffCauserKey_t sourceKey;
    // This and the next pointer refer to the map element being visited, so they are valid only
    // during the walk.
    const BuffCauserKey_t* buffKey = nullptr;
    const SharedPointer<CharacterBuff>* buff = nullptr;
    std::vector<DeferredModifier_t>* deferred = nullptr;
};

// The sink that selectors call for each matching modifier. The opaque pointer must be the
// ModifyState_t of the running walk, with key and buff already set for the current instance.
void CollectModifier(void* opaque, const BuffModifier_t& entry) {
    auto& state = *static_cast<ModifyState_t*>(opaque);
    // An own-source modifier works only for the entity that caused the buff. Buffs with a shared
    // causer pass, since the walk then sets the source key to the shared key too.
    if ((entry.operation & modifierOwnSourceOnly) && state.sourceKey != *state.buffKey)
        return;
    // Deferred entries are only recorded: they need the value after all immediate modifiers, and
    // applying them changes the buff.
    if (entry.operation & modifierDeferred) {
        state.deferred->push_back({entry, *state.buff, *state.buffKey});
        return;
    }
    // Stacks are read at the time of the request. An amount of 5 with three stacks counts as 15.
    double factor = (entry.operation & modifierPerStack) ? double((*state.buff)->GetStacks(state.time)) : 1.0;
    double amount = double(entry.amount) * factor;
    // Percentages compound rather than add: +20 and then +50 take 100 to 120 and then 180, not
    // 170.
    if (entry.operation & modifierPercent)
        state.percent = state.percent * (100.0 + amount) / 100.0;
    else
        state.sum += amount;
}

// 1.1^(1 / (h - 1)): the level factor of a stored amount recorded at level h. The formula has
// no finite value for h = 1 (and none that makes sense below), so those levels count as 1.
double StoredLevelFactor(uint8_t h) { return h <= 1 ? 1.0 : std::pow(1.1, 1.0 / double(h - 1)); }

// Lets each deferred buff push the value by its percentage, but by no more than its stored amount
// allows, and deducts what was used. With y = 100, an amount of -50, 30 stored and both levels 1,
// z is 50 and the wanted change 50; the limit is 30, so y becomes 70 and -30 is booked. Later
// records start from the reduced value, so their order matters.
double ApplyDeferred(const std::vector<DeferredModifier_t>& deferred, TIME time, const SharedPointer<Entity>& target,
                     const SharedPointer<Entity>& source, double y) {
    for (const DeferredModifier_t& record : deferred) {
        // Only percentage entries have an effect here; a flat deferred entry is passed over
        // without touching its buff.
        if (!(record.entry.operation & modifierPercent))
            continue;
        const CharacterBuff& buff = *record.buff;
        double factor = (record.entry.operation & modifierPerStack) ? double(buff.GetStacks(time)) : 1.0;
        double z = (double(record.entry.amount) * factor + 100.0) * y / 100.0;
        auto [stored, h] = buff.GetStoredValueAndLevel();
        uint8_t g = target->GetOwnLevel(source.get());
        // The stored amount is brought to the target's own level: at level 3 it is multiplied by
        // 1.1^2 = 1.21, on top of the factor for the level it was recorded at.
        double scaled = StoredLevelFactor(h) * stored * std::pow(1.1, double(int(g) - 1));
        // The sign of the stored amount does not decide the direction of the change, which comes
        // from the modifier. It only sets the size of the limit and the sign of the booking below.
        double limit = std::fabs(scaled);
        double change = std::fabs(z - y);
        double used = change <= limit ? change : limit;
        y = y > z ? y - used : y + used;
        // The booking has the opposite sign of the stored amount, so a positive store shrinks and
        // a negative one rises towards zero.
        record.buff->AddStoredValue(scaled < 0 ? used : -used, h);
        const Buff* definition = buff.definition.get();
        if (!definition)
            continue;
        // The exact comparison works because `used` is a copy of `limit` whenever the limit cuts
        // the change. A buff with nothing stored also qualifies, since both are then 0.
        if (definition->removeIfStoredValueIsZero && used == limit) {
            QueueBuffRemoval(target, record.key, definition->id, time);
        } else if (used != 0) {
            // The job needs its own references: the record belongs to a vector that may be gone by
            // the time it runs. The packet is built in the job, under the carrier's lock, and
            // therefore shows the stored amount as it is then.
            SharedPointer<CharacterBuff> held = record.buff;
            BuffCauserKey_t key = record.key;
            SharedPointer<Entity> carrier = target;
            JobManager::AddNewJob(EQueuePriority::TimeCritical,
                                  SharedPointer<QueueJob>(new QueueJobLambda([carrier, held, key, time] {
                                      SharedPointer<NetworkPacketBuff> packet;
                                      {
                                          LOCK lock(carrier->GetMutex());
                                          AtomicPlayerActionParts parts;
                                          packet = CharacterBuff::CreateBuffPacket(held, time, key, *carrier, parts);
                                          SendPartsHome(*carrier, parts);
                                      }
                                      Entity::SendNetworkPacketToObservers(SharedPointer<NetworkPacket>(packet),
                                                                           carrier);
                                  })));
        }
    }
    return y;
}

} // namespace

// The walk behind the other overloads. It returns the value after immediate modifiers and sets
// `finalFunction` only if a deferred one was met; otherwise the argument is left untouched, so
// pass an empty one. The buff map is read without locking here, so the caller must keep it from
// changing.
double Entity::ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                               const ValueSelector& selector, double base, TIME time,
                               ValueFinalFunction& finalFunction) {
    ModifyState_t state;
    state.time = time;
    std::vector<DeferredModifier_t> deferred; // allocates only when a deferred entry is met
    state.deferred = &deferred;
    // Without a source the shared key stands in, so own-source entries of a buff stored under a
    // particular causer do not apply.
    BuffCauserKey_t askingKey = source ? BuffCauserKey_t{source->GetEntityType(), source->GetID()} : kSharedBuffCauser;
    for (const auto& [key, buffs] : target->GetBuffsConst()) {
        state.buffKey = &key;
        for (const auto& [id, buff] : buffs) {
            const Buff* definition = buff ? buff->definition.get() : nullptr;
            if (!definition)
                continue;
            // Mirrors the choice GetCauserKey makes when storing a buff; the two must stay in step
            // or own-source modifiers stop matching.
            state.sourceKey = definition->distinctCausers ? askingKey : kSharedBuffCauser;
            state.buff = &buff;
            selector.Select(*definition, buff->sourceData, base, CollectModifier, &state);
        }
    }
    if (!deferred.empty()) {
        // The function keeps target, source and buffs alive through its captures. Each call spends
        // stored amounts again, so it should run once per value.
        finalFunction = [deferred = std::move(deferred), time, target, source](double y) {
            return ApplyDeferred(deferred, time, target, source, y);
        };
    }
    // A total of zero or below, for instance after a -100 modifier, gives 0 instead of flipping
    // the sign. A final function set above is still returned to the caller.
    if (!(state.percent > 0.0))
        return 0.0;
    // Flat amounts go in before the percentage: base 50, sum 10 and percent 180 give 60 * 1.8 =
    // 108.
    return (base + state.sum) * state.percent / 100.0;
}

double Entity::ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                               const std::string& key, double base, TIME time, ValueFinalFunction& finalFunction) {
    return ModifyValueBuff(target, source, SingleKeySelector(key), base, time, finalFunction);
}

double Entity::ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                               const std::vector<std::string>& keys, double base, TIME time,
                               ValueFinalFunction& finalFunction) {
    return ModifyValueBuff(target, source, KeyListSelector(keys), base, time, finalFunction);
}

// Runs the deferred part at once on the immediate result. Despite returning only a number, this
// can lower stored amounts and queue buff removals.
double Entity::ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                               const ValueSelector& selector, double base, TIME time) {
    ValueFinalFunction finalFunction;
    double value = ModifyValueBuff(target, source, selector, base, time, finalFunction);
    return finalFunction ? finalFunction(value) : value;
}

double Entity::ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                               const std::string& key, double base, TIME time) {
    return ModifyValueBuff(target, source, SingleKeySelector(key), base, time);
}

double Entity::ModifyValueBuff(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                               const std::vector<std::string>& keys, double base, TIME time) {
    return ModifyValueBuff(target, source, KeyListSelector(keys), base, time);
}

double Entity::ApplyImmediateValueModifiers(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                            const ValueSelector& selector, double base, TIME time) {
    // The deferred part is collected and then thrown away unrun, so no stored amount changes.
    ValueFinalFunction dropped;
    return ModifyValueBuff(target, source, selector, base, time, dropped);
}

double Entity::ApplyDeferredValueModifiers(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                           const ValueSelector& selector, double base, TIME time) {
    ValueFinalFunction finalFunction;
    // The immediate result is ignored on purpose: the walk serves only to collect the deferred
    // entries, which then act on the plain base.
    ModifyValueBuff(target, source, selector, base, time, finalFunction);
    return finalFunction ? finalFunction(base) : base;
}

double Entity::GetModifiedValue(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                const std::string& key, double defaultValue, TIME time) {
    // The starting value comes from this entity, the buffs from `target`.
    return ModifyValueWithBuffs(target, source, key, GetValue(key, defaultValue), time);
}

double Entity::GetModifiedValue(const SharedPointer<Entity>& target, const SharedPointer<Entity>& source,
                                const std::vector<std::string>& keys, double defaultValue, TIME time) {
    return ModifyValueWithBuffs(target, source, keys, GetValue(keys, defaultValue), time);
}

double Entity::ModifyValueAll(const ValueRequest_t& request, const std::string& key, double value) {
    // The entity's own modification runs first and its result is what the buffs work on; swapping
    // the two would change the outcome whenever percentages are involved.
    return ModifyValueInContext(request, key, ModifyValue(request, key, value));
}

double Entity::ModifyValueAll(const ValueRequest_t& request, const std::vector<std::string>& keys, double value) {
    return ModifyValueInContext(request, keys, ModifyValue(request, keys, value));
}

// --- the buff map --------------------------------------------------------------------------------

BuffCauserKey_t Entity::GetCauserKey(const SharedPointer<Entity>& caster, const Buff& definition) {
    // A definition with distinct causers gets a slot per caster; otherwise, or without a caster,
    // everyone shares one slot.
    if (definition.distinctCausers && caster)
        return {caster->GetEntityType(), caster->GetID()};
    return kSharedBuffCauser;
}

// Puts a buff on the entity, clears conflicting ones and enforces the target limit. The caller
// must hold the entity's lock; the conflict path asserts it through AttachNetworkPacket. If the id
// was already present, the steps below still run.
void Entity::AddBuff(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key,
                     const SharedPointer<CharacterBuff>& buff) {
    if (!buff || !buff->definition)
        return;
    const Buff& definition = *buff->definition;
    BuffMap& map = entity->GetBuffs();
    map[key].emplace(definition.id, buff); // an id already present keeps its first instance

    // Conflicting buffs go as every other removal goes: their events stop, the registry forgets
    // them and the clients are told.
    if (!definition.conflictSet.empty()) {
        // The ids are collected first because RemoveBuff erases from the map being looped over.
        // Only buffs under the same causer key are considered conflicting.
        std::vector<uint64_t> conflicting;
        for (const auto& [id, other] : map[key])
            if (id != definition.id && definition.conflictSet.count(id))
                conflicting.push_back(id);
        for (uint64_t id : conflicting) {
            RemoveBuff(entity, key, id);
            AtomicPlayerActionParts parts;
            // Made after the removal, so it carries a removal element for this id.
            SharedPointer<NetworkPacketBuff> packet = CreateBuffUpdate(entity, key, id, TIME::Now(), parts);
            SendPartsHome(*entity, parts);
            AttachNetworkPacket(SharedPointer<NetworkPacket>(packet), entity);
        }
    }

    // A limit of 0 means unlimited, and such buffs never enter the registry.
    if (definition.maxTargets > 0) {
        LOCK registryLock(registryMutex);
        auto& list = buffRegistry[{key, definition.maxTargetsShareId}];
        bool listed = false;
        // The weak pointer must still resolve, because the address of a destroyed entity may have
        // been reused by a new one.
        for (const RegistryEntry_t& entry : list)
            if (entry.identity == entity.get() && entry.buffId == definition.id && entry.entity.Lock())
                listed = true;
        if (!listed) {
            // With a limit of 2 and carriers A and B listed, adding C drops A and leaves B and C.
            if (list.size() >= definition.maxTargets) {
                RegistryEntry_t oldest = std::move(list.front());
                list.pop_front();
                SharedPointer<Entity> carrier = oldest.entity.Lock();
                if (carrier && !(carrier.get() == entity.get() && oldest.buffId == definition.id))
                    QueueBuffRemoval(carrier, key, oldest.buffId);
            }
            list.push_back({WeakPointer<Entity>(entity), entity.get(), definition.id});
        }
    }

    // Comes after the conflicts are gone, so the stats reflect the final set of buffs.
    entity->RecalculateStatsAndMaxHealthAndSend(entity);
}

void Entity::AddBuffFromCaster(const SharedPointer<Entity>& entity, const SharedPointer<Entity>& caster,
                               const SharedPointer<CharacterBuff>& buff) {
    if (!buff || !buff->definition)
        return;
    AddBuff(entity, GetCauserKey(caster, *buff->definition), buff);
}

SharedPointer<CharacterBuff> Entity::GetBuff(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key,
                                             uint64_t buffId) {
    const BuffMap& map = entity->GetBuffsConst();
    auto causer = map.find(key);
    if (causer == map.end())
        return {};
    auto found = causer->second.find(buffId);
    return found == causer->second.end() ? SharedPointer<CharacterBuff>() : found->second;
}

SharedPointer<CharacterBuff> Entity::FindBuff(const SharedPointer<Entity>& entity, const SharedPointer<Entity>& caster,
                                              const SharedPointer<const Buff>& definition) {
    if (!definition)
        return {};
    return GetBuff(entity, GetCauserKey(caster, *definition), definition->id);
}

bool Entity::HasBuff(const SharedPointer<Entity>& entity, const SharedPointer<const Buff>& definition) {
    if (!definition)
        return false;
    // Searches under every causer, unlike FindBuff, which looks only in the slot of one caster.
    for (const auto& [key, buffs] : entity->GetBuffsConst())
        if (buffs.count(definition->id))
            return true;
    return false;
}

// Takes the buff out of the map, stops its event and drops its registry entry; an absent buff is
// ignored. It sends nothing itself: AddBuff and QueueBuffRemoval build the packet afterwards.
void Entity::RemoveBuff(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key, uint64_t buffId) {
    BuffMap& map = entity->GetBuffs();
    auto causer = map.find(key);
    if (causer == map.end())
        return;
    auto found = causer->second.find(buffId);
    if (found == causer->second.end())
        return;
    // Moved out before the erase so that the instance survives for the two calls below.
    SharedPointer<CharacterBuff> buff = std::move(found->second);
    causer->second.erase(found);
    // A causer without buffs is dropped from the map. This invalidates outer iterators, so do not
    // call this while looping over the map.
    if (causer->second.empty())
        map.erase(causer);
    if (buff) {
        buff->StopEvent();
        UnregisterBuff(*entity, key, *buff);
    }
}

// Returns the stacks left: removing 2 of 5 gives 3. Removing as many as there are, or more,
// removes the whole buff and gives 0, as does a missing buff.
uint32_t Entity::RemoveBuffStacks(const SharedPointer<Entity>& entity, const BuffCauserKey_t& key, uint64_t buffId,
                                  uint32_t n, TIME time) {
    SharedPointer<CharacterBuff> buff = GetBuff(entity, key, buffId);
    if (!buff)
        return 0;
    uint32_t current = buff->GetStacks(time);
    if (n < current)
        return buff->RemoveStacks(time, n) ? current - n : 0;
    RemoveBuff(entity, key, buffId);
    return 0;
}

uint32_t Entity::RemoveBuffStacksFromCaster(const SharedPointer<Entity>& entity, const SharedPointer<Entity>& caster,
                                            const SharedPointer<const Buff>& definition, uint32_t n, TIME time) {
    if (!definition)
        return 0;
    return RemoveBuffStacks(entity, GetCauserKey(caster, *definition), definition->id, n, time);
}

// Locks the registry itself, so it must not be called with that mutex held. A buff without a
// target limit was never listed and returns early.
void Entity::UnregisterBuff(const Entity& entity, const BuffCauserKey_t& key, const CharacterBuff& buff) {
    const Buff* definition = buff.definition.get();
    if (!definition || definition->maxTargets == 0)
        return;
    LOCK registryLock(registryMutex);
    auto found = buffRegistry.find({key, definition->maxTargetsShareId});
    if (found == buffRegistry.end())
        return;
    // Entries of destroyed entities are swept out of this list along the way, besides the one
    // asked for.
    found->second.remove_if([&](const RegistryEntry_t& entry) {
        SharedPointer<Entity> alive = entry.entity.Lock();
        return !alive || (entry.identity == &entity && entry.buffId == definition->id);
    });
    if (found->second.empty())
        buffRegistry.erase(found);
}

void Entity::UnregisterAllBuffs(const Entity& entity, const BuffMap& buffs) {
    for (const auto& [key, ofCauser] : buffs)
        for (const auto& [id, buff] : ofCauser)
            if (buff)
                UnregisterBuff(entity, key, *buff);
}

// Entries whose entity is gone are counted too until something prunes them.
size_t Entity::GetBuffRegistryCount(const BuffCauserKey_t& key, const std::string& shareId) {
    LOCK registryLock(registryMutex);
    auto found = buffRegistry.find({key, shareId});
    return found == buffRegistry.end() ? 0 : found->second.size();
}

// --- packets about the entity --------------------------------------------------------------------

void Entity::AttachNetworkPacket(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Entity>& entity) {
    if (!packet || !entity)
        return;
    // The list of waiting packets is guarded by the entity's mutex, which DeliverAttachedPacket
    // takes before changing it.
    entity->GetMutex().AssertHeld();
    entity->attachedPackets_.push_back(packet);
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([packet, entity] {
                              DeliverAttachedPacket(packet, entity);
                          })));
}

// The caller already holds the entity's mutex and passes that lock on, so the hosts work with the
// held lock.
void Entity::SendToObserversHeld(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Entity>& entity,
                                 Lockable& lock) {
    switch (entity->GetEntityType()) {
    case BUFFCAUSER_NPC:
        Host<NpcObserverHost>::Get().SendToNpcObservers(entity, packet, lock);
        break;
    case BUFFCAUSER_PLAYER:
        Host<PlayerEntityHost>::Get().SendToPartyAndNearby(entity, packet, lock);
        break;
    default:
        break; // spaceships, vehicles and space objects have no observers of their buffs
    }
}

// Empties the list only. Delivery jobs already queued still send their packets.
void Entity::ClearAttachedPackets() { attachedPackets_.clear(); }

void Entity::DeliverAttachedPacket(const SharedPointer<NetworkPacket>& packet, const SharedPointer<Entity>& entity) {
    LOCK lock(entity->GetMutex());
    SendToObserversHeld(packet, entity, lock);
    // Off the list only once sent: a description made meanwhile carries it rather than miss it.
    std::vector<SharedPointer<NetworkPacket>>& waiting = entity->attachedPackets_;
    auto found = std::find(waiting.begin(), waiting.end(), packet);
    // The packet may be missing if the list was cleared between attaching and delivery.
    if (found != waiting.end())
        waiting.erase(found);
}

void Entity::SendNetworkPacketToObservers(const SharedPointer<NetworkPacket>& packet,
                                          const SharedPointer<Entity>& entity) {
    if (!packet || !entity)
        return;
    // Taken here, so callers must have released the entity's mutex first.
    LOCK lock(entity->GetMutex());
    SendToObserversHeld(packet, entity, lock);
}

SharedPointer<NetworkPacketBuff> Entity::CreateBuffUpdate(const SharedPointer<Entity>& entity,
                                                          const BuffCauserKey_t& key, uint64_t buffId, TIME time,
                                                          AtomicPlayerActionParts& parts) {
    // One call covers both cases: a buff that is present is described, and an absent one is
    // reported as removed. Callers therefore make their change first and ask for the packet
    // afterwards.
    if (SharedPointer<CharacterBuff> buff = GetBuff(entity, key, buffId))
        return CharacterBuff::CreateBuffPacket(buff, time, key, *entity, parts);
    SharedPointer<NetworkPacketBuff> packet(new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, 1));
    AddBuffRemovalElement(*packet, time, key, buffId, *entity, parts);
    return packet;
}

SharedPointer<NetworkPacketBuff> Entity::CreateBuffNetworkPacket(const SharedPointer<Entity>& entity,
                                                                 const SharedPointer<Entity>& caster,
                                                                 const SharedPointer<const Buff>& definition,
                                                                 TIME time, AtomicPlayerActionParts& parts) {
    if (!definition)
        return {};
    return CreateBuffUpdate(entity, GetCauserKey(caster, *definition), definition->id, time, parts);
}

SharedPointer<NetworkPacketBuff> Entity::CreateBuffListNetworkPacket(const SharedPointer<Entity>& entity,
                                                                     AtomicPlayerActionParts& parts) {
    // The packet is told its number of elements when it is created, so they are counted in a pass
    // of their own. The map must not change between the two loops.
    size_t count = 0;
    for (const auto& [key, buffs] : entity->GetBuffsConst())
        count += buffs.size();
    if (count == 0)
        return {};
    SharedPointer<NetworkPacketBuff> packet(
        new NetworkPacketBuff(PacketIds_t{}, {}, NetworkPacketBuff::kType, uint32_t(count)));
    // Read once so that all elements refer to the same moment.
    TIME now = TIME::Now();
    for (const auto& [key, buffs] : entity->GetBuffsConst())
        for (const auto& [id, buff] : buffs) {
            // An empty instance was counted above as well, so it still gets an element, as a
            // removal, to keep the announced number right.
            if (buff)
                buff->AddBuffElement(*packet, now, key, *entity, parts, buff);
            else
                AddBuffRemovalElement(*packet, now, key, id, *entity, parts);
        }
    return packet;
}
