/*
 * Carries a player's ability use from the client's request to its completion. TargetOfAbility
 * locks the caster and targets, runs the checks in order, works out cast time and cooldowns, and
 * hands the cooldown gate two callbacks: one starts the cast, the other may schedule a single
 * retry. The started cast is a TickEventCastAbility that the scheduler runs when due; mana is
 * spent there, damage and channels begin, and the combat records are tidied. Both stages modify
 * values under the caster's lock, collect the side effects of that in a deferred list, and run the
 * list after the lock is released. The caster's currentCast ties the stages together: code that
 * ends a cast first checks that the record still names that cast.
 */
#include "world/players/PlayerAbilityUse.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/GuaranteedExecution.h"
#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "rules/AbilityDamage.h"
#include "rules/DataValues.h"
#include "rules/ValueRequestState.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainViewers.h"
#include "world/characters/AbilityCastHosts.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/NpcCauserHost.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerTicks.h"

namespace {

constexpr int kUseErrorQueue = 3;
constexpr int kUseCastQueue = 0;
constexpr int kUseVitalsQueue = 2;
constexpr uint16_t kManaSpentKind = 6;
// A retry waits one fast-scheduler bucket (5 ms) and the 1 ms readiness margin past the wait it
// was given: the scheduler may run it as early as the start of its due time's bucket.
constexpr uint32_t kRetryMarginMs = 6;
constexpr uint64_t kPluginOfAbility = ~uint64_t(0xFFFFFFFF); // an ability's plugin: its id's upper half
const std::vector<std::string> kSilenceKeys{"Silence", "Silence_IgnoreImmunity"};

// The cap of 2^40 ms keeps both the signed cast and the conversion to ticks in range: at 10000
// ticks per millisecond it is about 1.1e16, well below the 64-bit limit.
TIME Ms(uint64_t ms) { return TIME::FromMilliseconds(int64_t(std::min<uint64_t>(ms, uint64_t(1) << 40))); }

// The caster's lock must be held, because the type is reached through a raw pointer; the name is
// copied out so that it can be used after unlocking. Without a weapon type the result is empty.
std::string WeaponTypeName(const Player_t& player) {
    player.GetMutex().AssertHeld();
    const ItemWeapon::WeaponType_t* type = player.GetWeaponType();
    return type ? type->name : std::string();
}

// ModifyValue, then ModifyValueInContext, of the caster on itself.
double EvaluateInContext(const SharedPointer<Player_t>& player, const std::vector<std::string>& keys, double base,
                         uint64_t abilityId, TIME time, ValueRequestState_t& state) {
    const SharedPointer<Entity> self(player);
    // The request keeps a pointer to `state`, so side effects of the modifiers land in the
    // caller's state. The caller must collect and run them later, as TargetOfAbility and
    // DoTickAction do.
    const ValueRequest_t request{self, self, self, abilityId, time, &state};
    return player->ModifyValueAll(request, keys, base);
}

// GetValue, then the talents and buffs, of the caster on itself.
double EvaluateWithBuffs(const SharedPointer<Player_t>& player, const std::vector<std::string>& keys, double base,
                         TIME time) {
    const SharedPointer<Entity> self(player);
    return player->GetModifiedValue(self, self, keys, base, time);
}

// The level-scaled "Mana" of `ability` modified for its cost keys: the ability's and, with a
// weapon, the weapon type's; `withGeneralKey` puts "Abilities:GetManaCost" in front of them (the
// cost paid at completion has it, the one tested at use does not). Saturated, NaN gives 0.
uint32_t ModifiedManaCost(const SharedPointer<Player_t>& player, const Ability& ability, TIME time,
                          ValueRequestState_t& state, bool withGeneralKey) {
    // Level 1 gives a factor of 1. For 100 mana at level 3 the factor is 1.1 squared, so the
    // scaled cost is about 121; the fraction is dropped before the modifiers see it.
    const double scaled = double(ability.mana) * std::pow(double(1.1f), double(player->GetOwnLevel(nullptr)) - 1.0);
    const double base = double(uint32_t(RulesData::ClampToU64(scaled)));
    std::vector<std::string> keys;
    if (withGeneralKey)
        keys.push_back("Abilities:GetManaCost");
    keys.push_back("Ability:" + ability.name + ":GetManaCost");
    // An empty weapon name leaves the weapon key out altogether, so an unarmed caster pays by the
    // ability's own keys.
    const std::string weapon = WeaponTypeName(*player);
    if (!weapon.empty())
        keys.push_back("WeaponType:" + weapon + ":Abilities:GetManaCost");
    return RulesData::ClampToU32(EvaluateInContext(player, keys, base, ability.id, time, state));
}

SharedPointer<NetworkPacket> AbortNotice(const SharedPointer<Player_t>& player, uint32_t castId, uint8_t reason) {
    return SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(GetPlayerAddressedIds(player.get()),
                                                                   SharedPointer<NetworkPeer>(player), castId, reason));
}

// Tells whether a cooldown's charges are still the ones stored earlier. Ready time and duration
// must both match, in order, and the four-iterator form of equal makes lists of different length
// unequal.
bool SameCharges(const Player_t::Cooldown_t& a, const Player_t::Cooldown_t& b) {
    return std::equal(a.charges.begin(), a.charges.end(), b.charges.begin(), b.charges.end(),
                      [](const auto& x, const auto& y) { return x.readyAt == y.readyAt && x.durationMs == y.durationMs; });
}

// The flag byte of a begin-cast packet by the target's character type.
uint8_t TargetFlags(const CharacterBase& target) {
    switch (target.GetCharacterType()) {
    case 1: return 0;
    case 0: return NetworkPacketBeginCast::kTargetNpc;
    default: return NetworkPacketBeginCast::kTargetVehicle;
    }
}

// The keys of one value of an ability: the general key and the weapon type's (both left out when
// `general` is false) around the ability's own.
std::vector<std::string> AbilityKeys(const char* what, const Ability& ability, const std::string& weaponType,
                                     bool general = true) {
    // For "GetCastTime", an ability named Bolt and weapon type Staff, the keys are
    // "Abilities:GetCastTime", "Ability:Bolt:GetCastTime" and
    // "WeaponType:Staff:Abilities:GetCastTime", in that order; with `general` false the middle one
    // stands alone.
    std::vector<std::string> keys;
    if (general)
        keys.push_back(std::string("Abilities:") + what);
    keys.push_back("Ability:" + ability.name + ":" + what);
    if (general)
        keys.push_back("WeaponType:" + weaponType + ":Abilities:" + what);
    return keys;
}

// The charge count of `ability` for `player` wielding `weaponType` at `time`: its "Charges"
// modified for the charge keys; saturated, NaN gives 0.
uint64_t ChargeCount(const SharedPointer<Player_t>& player, const Ability& ability, const std::string& weaponType,
                     TIME time) {
    return RulesData::ClampToU64(
        EvaluateWithBuffs(player, AbilityKeys("GetCharges", ability, weaponType), double(ability.charges), time));
}

} // namespace

// A friendly target admits abilities aimed at friends or at the caster, while a neutral one is
// treated like a hostile one. Any other attitude value passes here, so it is left to the later
// checks to refuse it.
bool PlayerAbilityUse::AttitudeAdmitsTargetType(uint32_t attitude, Ability::ETargetType targetType) {
    using T = Ability::ETargetType;
    switch (attitude) {
    case ATTITUDE_FRIENDLY: return targetType == T::Friendly || targetType == T::Self;
    case ATTITUDE_NEUTRAL:
    case ATTITUDE_HOSTILE: return targetType == T::Hostile;
    default: return true;
    }
}

// An ability without requirements passes. A requirement whose buff is unset, whose subject is
// missing or whose stacks fall short fails the whole test. The caster is handed to the lookup as
// second argument even when the buff is sought on the target.
bool PlayerAbilityUse::HasRequiredBuffs(const Ability& ability, const SharedPointer<Entity>& caster,
                                        const SharedPointer<Entity>& target, TIME time) {
    for (const Ability::RequiredBuff_t& required : ability.requiredBuffs) {
        if (!required.buff)
            return false;
        const SharedPointer<Entity>& subject = required.onCaster ? caster : target;
        SharedPointer<CharacterBuff> buff = subject ? Entity::FindBuff(subject, caster, required.buff)
                                                    : SharedPointer<CharacterBuff>();
        if (!buff || buff->GetStacks(time) < required.stacks)
            return false;
    }
    return true;
}

// This is the amount tested at use and spends nothing. It lacks the general key that completion
// adds, so the two amounts can differ, and DoTickAction therefore tests the mana again before
// subtracting.
uint32_t PlayerAbilityUse::GetAbilityManaCost(const SharedPointer<Player_t>& player, const Ability& ability, TIME time,
                                              ValueRequestState_t& state) {
    return ModifiedManaCost(player, ability, time, state, false);
}

// One hostile damage entry with a do-not-attack buff is enough to refuse. Entries that are not
// hostile, or whose buff no longer exists, have no say, so an ability without damage entries
// passes.
bool PlayerAbilityUse::AbilityAllowsCombatTarget(const Ability& ability) {
    for (const auto& entry : ability.damage)
        if (entry && entry->attitude == AbilityDamage::EAttitude::Hostile)
            if (SharedPointer<const Buff> buff = entry->buff.Lock(); buff && buff->doNotAttack)
                return false;
    return true;
}

// Stricter than the test above: at least one hostile entry must also be directed. An ability
// without damage entries passes that test but fails this one.
bool PlayerAbilityUse::AbilityAllowsDirectedCombatTarget(const Ability& ability) {
    if (!AbilityAllowsCombatTarget(ability))
        return false;
    for (const auto& entry : ability.damage)
        if (entry && entry->attitude == AbilityDamage::EAttitude::Hostile && entry->IsDirected())
            return true;
    return false;
}

namespace {

// What one use fixes before the cooldown gate decides, read by the start callback.
struct AbilityUse_t {
    SharedPointer<Player_t> player;
    SharedPointer<const Ability> ability;
    SharedPointer<CharacterBase> target;         // the effective target
    SharedPointer<CharacterBase> explicitTarget; // may be empty
    Attitude_t a1, a2;
    uint64_t targetId = 0;
    ETargetOfAbilityTargetType targetType = ETargetOfAbilityTargetType::TargetNone;
    uint32_t castId = 0;
    bool allowQueue = false;
    // `start` is the moment from which cast and cooldowns count. It lies before `now` by the
    // reported latency when the client predicts the ability, and equals `now` otherwise.
    TIME now, start;
    uint32_t castTimeMs = 0;
    double globalCooldown = 0.0;
    // True when the global cooldown is added behind the cast time instead of being started with
    // the cast.
    bool afterCast = false;
    std::string weaponType;
    XOrShift_RNG_64 rng;
    // Both pointers refer to locals of TargetOfAbility, so this struct must not outlive that call.
    // Work that runs later has to copy what it needs, as the retry does.
    bool* guardArmed = nullptr;
    MULTILOCK* lock = nullptr;
};

void SendUseError(const SharedPointer<Player_t>& player, uint32_t code, uint32_t castId) {
    const SharedPointer<NetworkPeer> peer(player);
    // These three codes go out without the cast id; the rest carry it, so that the client can
    // match the error to its cast.
    if (code == kAbilityCasterDead || code == kAbilityInCombat || code == kAbilityInInstance) {
        SendErrorCode(peer, code, kUseErrorQueue);
        return;
    }
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketErrorCode(peer, code, int32_t(castId),
                                                                                GetPlayerAddressedIds(player.get()))),
                        peer, kUseErrorQueue);
}

// Calls the scripts of `ability` named by `name` of each entry (test or use functions); true
// when every call returned true. Each call takes the next draw of `rng` as its seed.
bool RunUseScripts(const Ability& ability, std::string Ability::ScriptCall_t::*name, XOrShift_RNG_64& rng,
                   TIME time, const SharedPointer<CharacterBase>& caster, const SharedPointer<CharacterBase>& target) {
    bool passed = true;
    for (const Ability::ScriptCall_t& call : ability.scriptCalls) {
        const std::string& function = call.*name;
        if (function.empty())
            continue;
        // Drawn just for entries that name a function, so entries with an empty name do not shift
        // the seeds of those after them.
        const uint64_t seed = rng.Next();
        // The call stands to the left of `&&`, so a failure does not stop the later scripts.
        // Results of true, false and true still mean three calls, and give false.
        passed = Host<AbilityScriptHost>::Get().CallAbilityScript(function, ability.id & kPluginOfAbility, seed, time,
                                                                  ability, caster, target) &&
                 passed;
    }
    return passed;
}

// The start callback: the cast event, the cooldowns that stand with it, the combat target and the
// begin-cast notice; rolled back (false) when a test or use script refuses.
bool StartAbilityCast(AbilityUse_t& use, Player_t::Cast_t& group, Player_t::Cooldown_t& slots) {
    use.player->GetMutex().AssertHeld(); // in `use.lock`
    Player_t& caster = *use.player;
    caster.GetMutex().AssertHeld(); // the same lock, under the name the body uses
    const Ability& ability = *use.ability;
    // With a 2000 ms cast and a 1500 ms global cooldown after it, the caster is busy until start +
    // 3500 ms; without `afterCast`, until start + 2000 ms. The sum is made in 64 bits so that two
    // large values cannot wrap.
    const TIME busyUntil = use.start.SaturatingAdd(
        Ms(uint64_t(use.castTimeMs) + (use.afterCast ? RulesData::ClampToU32(use.globalCooldown) : 0)));
    const TIME savedBusy = group.start;
    group.start = busyUntil;

    const std::vector<std::string> cooldownKeys{"Ability:" + ability.name + ":GetCooldown",
                                                "WeaponType:" + use.weaponType + ":Abilities:GetCooldown"};
    const uint32_t cooldownMs =
        RulesData::ClampToU32(EvaluateWithBuffs(use.player, cooldownKeys, double(ability.cooldown), use.start));
    const Player_t::Cooldown_t slotsBefore = slots;
    // The front slot is the charge being spent: it is overwritten with its new ready time, and the
    // list is sorted again. front() needs at least one slot in the list.
    slots.charges.front() = {use.start.SaturatingAdd(Ms(cooldownMs)), cooldownMs};
    Player_t::SortCharges(slots);
    // Copied after the sort, so that the comparison in the rollback sees the list exactly as it
    // was left here.
    const Player_t::Cooldown_t slotsAfter = slots;

    // Starting a cast ends the channels the caster still has running, even if a script refuses the
    // new cast afterwards.
    for (const SharedPointer<TickEvent>& channel : caster.combat.channelledTicks)
        channel->Finish();
    caster.combat.channelledTicks.clear();

    SharedPointer<TickEventCastAbility> event(
        new TickEventCastAbility(use.castTimeMs, use.target, use.player, use.ability, use.castId, false));
    // `lastCast` stands just while the scripts below run and is dropped whatever they answer,
    // whereas `currentCast` stays after a successful start.
    caster.combat.currentCast = SharedPointer<TickEvent>(event);
    caster.combat.lastCast = SharedPointer<TickEvent>(event);

    // The effective target comes first. If it does not qualify, an explicitly chosen one can: a
    // self-cast with an enemy selected may still make that enemy the combat target, provided the
    // ability has directed hostile damage. The record is the object's address as a number and
    // keeps nothing alive.
    if (use.a1.attitude != ATTITUDE_FRIENDLY && PlayerAbilityUse::AbilityAllowsCombatTarget(ability))
        caster.combat.combatTarget = reinterpret_cast<uint64_t>(use.target.get());
    else if (use.a2.attitude != ATTITUDE_FRIENDLY && use.a2.interactionAllowed && use.explicitTarget &&
             PlayerAbilityUse::AbilityAllowsDirectedCombatTarget(ability))
        caster.combat.combatTarget = reinterpret_cast<uint64_t>(use.explicitTarget.get());

    // Tells the client how far the cast has already run. With 80 ms of latency a 2000 ms cast is
    // sent as 80 ms old; the later minimum keeps a 50 ms cast from being shown as older than its
    // own length.
    const int64_t elapsedMs = std::max<int64_t>(0, use.now.SaturatingSubtract(use.start).ticks / 10000);
    SharedPointer<NetworkPacket> beginCast(new NetworkPacketBeginCast(
        GetPlayerAddressedIds(use.player.get()), SharedPointer<NetworkPeer>(use.player), use.castId, ability.id,
        use.castTimeMs, uint32_t(std::min<int64_t>(elapsedMs, use.castTimeMs)), caster.characterId,
        use.target->GetID(), TargetFlags(*use.target)));
    // Copied under the lock because the notice is sent after it is released, when the position
    // record may change.
    const SharedPointer<Terrain> terrain = caster.positionRecord->terrain;
    const VECTOR3<double> position = caster.positionRecord->position;
    const uint64_t instance = caster.positionRecord->terrainInstanceId;

    bool passed = false;
    {
        // Scripts run with the locks released, so they can take locks themselves. Other threads
        // may change the caster meanwhile, so nothing read before this block may be assumed to
        // hold after it.
        UNLOCKED out(*use.lock, caster.GetMutex());
        const SharedPointer<CharacterBase> self(use.player);
        passed = RunUseScripts(ability, &Ability::ScriptCall_t::testFunc, use.rng, use.start, self, use.target);
        // An instant ability runs its use scripts here, where they can still refuse the start. One
        // with a cast time runs them in DoTickAction, after completion.
        if (use.castTimeMs == 0 && passed)
            passed = RunUseScripts(ability, &Ability::ScriptCall_t::func, use.rng, use.start, self, use.target);
    }
    caster.combat.lastCast = {};
    // Each record is put back just if it still holds what this start wrote. A change made by
    // another thread while the lock was open is kept, since restoring the old copy would wipe it
    // out.
    if (!passed) {
        if (group.start == busyUntil)
            group.start = savedBusy;
        if (SameCharges(slots, slotsAfter))
            slots = slotsBefore;
        if (caster.combat.currentCast.get() == event.get())
            caster.combat.currentCast = {};
        return false;
    }
    UNLOCKED out(*use.lock, caster.GetMutex());
    // The cast bar goes out before the cast is filed: a scheduler thread may complete a cast at
    // once and open its channel bar, which must not be followed by this one.
    if (use.castTimeMs == 0) {
        if (!ability.allowClientPrediction)
            NetworkPacket::Send(beginCast, SharedPointer<NetworkPeer>(use.player), kUseCastQueue);
    } else if (terrain) {
        TerrainViewers::SendToNearbyPlayers(*terrain, position, instance, beginCast, kUseCastQueue,
                                            ability.allowClientPrediction ? use.player : SharedPointer<Player_t>());
    }
    // Counting from `use.start` instead of the current time makes a predicted cast complete
    // earlier by the latency. Once the event is filed it answers for the cast, so the refusal
    // guard is disarmed.
    TickEventScheduler::AddTickEventDelayed(SharedPointer<TickEvent>(event), SCHEDULER_FAST, &use.start, 0);
    *use.guardArmed = false;
    return true;
}

} // namespace

// The multi-lock of the caster and its targets is a list the analysis cannot name: the caster's
// lock is asserted once it is taken, and the caster's records are touched only while it is held.
void PlayerAbilityUse::TargetOfAbility(const SharedPointer<Player_t>& player, uint64_t targetId,
                                       ETargetOfAbilityTargetType targetType, uint64_t abilityId, uint32_t castId,
                                       bool allowQueue) {
    // While this stays true, leaving the function on any path tells the client that its cast was
    // refused. The guard is declared before the multi-lock and so runs after it, with the locks
    // already released.
    bool guardArmed = true;
    guaranteed_execution guard([&guardArmed, player, castId] {
        if (guardArmed)
            NetworkPacket::Send(AbortNotice(player, castId, kCastRefused), SharedPointer<NetworkPeer>(player), kUseCastQueue);
    });
    AbilityUse_t use;
    use.ability = AbilityLoader::GetAbility(abilityId);
    if (!use.ability)
        return;
    const Ability& ability = *use.ability;
    // A client that did not predict the cast has nothing to take back, so an error code is enough.
    // An unknown ability has returned before this point, with the guard still armed.
    if (!ability.allowClientPrediction)
        guardArmed = false;
    use.player = player;
    use.targetId = targetId;
    use.targetType = targetType;
    use.castId = castId;
    use.allowQueue = allowQueue;
    use.guardArmed = &guardArmed;
    // Other target types leave the explicit target empty, which is fine for a self-cast and ends
    // in a no-target error for the rest.
    if (targetType == ETargetOfAbilityTargetType::TargetNPC)
        use.explicitTarget = SharedPointer<CharacterBase>(Host<NpcCauserHost>::Get().FindNpc(targetId));
    else if (targetType == ETargetOfAbilityTargetType::TargetPlayer)
        use.explicitTarget = SharedPointer<CharacterBase>(OnlinePlayers::GetPlayer(targetId));
    // A self-cast acts on the caster but keeps the explicit target, which StartAbilityCast may
    // still take as combat target.
    use.target = ability.targetType == Ability::ETargetType::Self ? SharedPointer<CharacterBase>(player)
                                                                   : use.explicitTarget;
    if (!use.target) {
        SendUseError(player, kAbilityNoTarget, castId);
        return;
    }

    // The same mutex can be listed twice: a self-cast names the caster's two times, and a normal
    // cast repeats the target's as the explicit one. The multi-lock has to cope with that.
    std::vector<MutexBase*> mutexes{&player->GetMutex(), &use.target->GetMutex()};
    if (use.explicitTarget)
        mutexes.push_back(&use.explicitTarget->GetMutex());
    MULTILOCK lock(mutexes);
    use.lock = &lock;
    player->GetMutex().AssertHeld();
    Player_t& caster = *player;
    caster.GetMutex().AssertHeld(); // the same lock, by the name the records below are read by
    use.a1 = GetAttitude(use.target->GetCharacterContext(), caster.GetCharacterContext());
    // Without an explicit target the attitude is set to friendly, which keeps the second
    // combat-target branch of StartAbilityCast from being taken.
    use.a2 = use.explicitTarget ? GetAttitude(use.explicitTarget->GetCharacterContext(), caster.GetCharacterContext())
                                : Attitude_t{ATTITUDE_FRIENDLY, true};
    use.now = TIME::Now();
    use.start = ability.allowClientPrediction
                    ? use.now.SaturatingSubtract(Ms(caster.movement.reportedLatencyMs))
                    : use.now;
    const uint64_t instance = caster.GetTerrainInstanceID();

    // Value requests add their side effects here while the locks are held. Every exit after this
    // point must collect, unlock and then run them, or they are lost or run under the locks.
    std::vector<std::function<void()>> deferred;
    ValueRequestState_t state;
    state.deferredActions = &deferred;
    // Lets the multi-lock go through the guard's interface: over a list, it names no mutex to the
    // analysis.
    Lockable& held = lock;
    auto refuse = [&](uint32_t code) {
        CollectChangeActions(state, player, deferred);
        held.Unlock();
        SendUseError(player, code, castId);
        RunCollectedActions(deferred);
    };
    bool fromOffHand = false;
    // The order of the checks decides which error is sent when several apply: a dead caster who is
    // also in combat is told of being dead.
    if (caster.IsDead())
        return refuse(kAbilityCasterDead);
    if (!ability.allowUseInCombat && caster.IsInCombat())
        return refuse(kAbilityInCombat);
    if (!ability.allowUseInInstance && instance != Player_t::kNone)
        return refuse(kAbilityInInstance);
    const bool targetDead = use.target->IsDead();
    if (targetDead && !ability.targetMustBeDead)
        return refuse(kAbilityTargetDead);
    if (!targetDead && ability.targetMustBeDead)
        return refuse(kAbilityTargetAlive);
    if (use.target->GetTerrainInstanceID() != instance)
        return refuse(kAbilityNoTarget);
    // Besides testing, this call fills in the weapon type and the off-hand flag, so it must come
    // before the keys and the cooldown call that read them.
    if (!caster.HasAbility(ability, use.weaponType, fromOffHand))
        return refuse(kAbilityNotKnown);
    if (!AttitudeAdmitsTargetType(use.a1.attitude, ability.targetType))
        return refuse(kAbilityWrongTarget);
    // Both bounds are inclusive: with a maximum of 0.2, a target at exactly 20 percent health is
    // accepted.
    const double health = use.target->GetHealthFraction();
    if (health < ability.minHealth || health > ability.maxHealth || !use.a1.interactionAllowed)
        return refuse(kAbilityWrongTarget);
    if (caster.HasInteractionObject() && !ability.allowUseInVehicle)
        return refuse(kAbilityNotNow);
    const SharedPointer<Entity> self(player);
    if (!HasRequiredBuffs(ability, self, SharedPointer<Entity>(use.target), use.start))
        return refuse(kAbilityNotNow);
    // Mana equal to the cost is enough. It is not reserved, so it may be gone by the time the cast
    // completes.
    if (GetAbilityManaCost(player, ability, use.start, state) > caster.vitals->mana)
        return refuse(kAbilityNoMana);
    // Starting from 0, any modification that leaves another value means silenced. The negated
    // comparison also counts NaN as silenced, which `!= 0.0` would do too but `> 0.0` would not.
    if (!(Entity::ModifyValueBuff(self, self, kSilenceKeys, 0.0, use.start) == 0.0))
        return refuse(kAbilitySilenced);
    // A running ability cast is let through, because the busy time kept with the cooldowns decides
    // whether this use must wait for it.
    if (caster.combat.currentCast && caster.combat.currentCast->GetType() != TICKEVENT_CAST_ABILITY) {
        CollectChangeActions(state, player, deferred);
        lock.Unlock();
        RunCollectedActions(deferred);
        return; // another kind of cast runs: no error code
    }

    const double haste = caster.GetHasteFactor();
    const double gcd = EvaluateInContext(player, AbilityKeys("GetGlobalCooldown", ability, use.weaponType),
                                         double(ability.globalCooldown), ability.id, use.start, state);
    // Haste is a multiplier on durations: a factor of 0.8 turns 1500 ms into 1200 ms. A negative
    // or NaN cooldown becomes 0 before it is applied.
    use.globalCooldown = (gcd > 0.0 ? gcd : 0.0) * haste;
    // A fixed cast time ignores haste and also the general and weapon keys; just the ability's own
    // key can change it.
    std::vector<std::string> castKeys = AbilityKeys("GetCastTime", ability, use.weaponType, !ability.fixedCastTime);
    const double unhasted = EvaluateInContext(player, castKeys, double(ability.castTime), ability.id, use.start, state);
    const double hasted = ability.fixedCastTime ? unhasted : unhasted * haste;
    use.castTimeMs = RulesData::ClampToU32(hasted);
    // Haste must not turn a cast into an instant one, since a cast time of 0 decides when the
    // scripts run and which notices go out. A 1 ms cast at factor 0.5 would give 0 and is raised
    // to 1.
    if (unhasted != 0.0)
        use.castTimeMs = std::max<uint32_t>(use.castTimeMs, 1);
    const uint64_t charges = ChargeCount(player, ability, use.weaponType, use.start);
    use.afterCast = ability.globalCooldownAfterCast && unhasted != 0.0;
    // With `afterCast` the global cooldown is already part of the busy time that StartAbilityCast
    // sets, so 0 is passed here to avoid counting it twice.
    const uint32_t gcdMs = use.afterCast ? 0 : RulesData::ClampToU32(use.globalCooldown);

    // Both callbacks hold `use` by reference and expect the caster's lock, so they have to run
    // inside this call.
    Player_t::TryStartCooldowns(
        player, use.start, 1, ability.id, fromOffHand ? 1 : 0,
        [&use](Player_t::Cast_t& group, Player_t::Cooldown_t& slots) { return StartAbilityCast(use, group, slots); },
        [&use](uint32_t delayMs) {
            // Returning with the guard armed lets a predicting client hear that the cast was
            // refused. A retry arrives here with `allowQueue` false, so it cannot queue itself
            // again.
            if (!use.allowQueue)
                return;
            use.player->GetMutex().AssertHeld(); // in `use.lock`
            use.player->combat.abilityQueued = 1;
            *use.guardArmed = false;
            // The retry runs after `use` is gone, so it captures copies, including a shared
            // pointer that keeps the player alive until then.
            SharedPointer<Player_t> caster = use.player;
            const uint64_t targetId = use.targetId;
            const ETargetOfAbilityTargetType type = use.targetType;
            const uint64_t abilityId = use.ability->id;
            const uint32_t castId = use.castId;
            // Due exactly at readiness, it could run before it and be dropped (see kRetryMarginMs).
            SharedPointer<TickEvent> retry(new TickEventLambda(
                1, EFirstRun::AfterInterval, int32_t(delayMs + kRetryMarginMs),
                [caster, targetId, type, abilityId, castId](TickEventLambda&, TIME) {
                    PlayerAbilityUse::TargetOfAbility(caster, targetId, type, abilityId, castId, false);
                    return true;
                }));
            const TIME now = TIME::Now();
            TickEventScheduler::AddTickEventDelayed(retry, SCHEDULER_FAST, &now, 0);
        },
        gcdMs, charges);

    CollectChangeActions(state, player, deferred);
    lock.Unlock();
    RunCollectedActions(deferred);
}

// The event refers to target and caster weakly. The caster's combat record owns the event, so a
// strong pointer back would keep both alive for as long as the record stands.
TickEventCastAbility::TickEventCastAbility(uint32_t castTimeMs, const SharedPointer<CharacterBase>& target,
                                           const SharedPointer<Player_t>& caster, SharedPointer<const Ability> ability,
                                           uint32_t castId_, bool freeCast_)
    : TickEventCastAbilityBase(castTimeMs, std::move(ability)),
      hasCastTime(castTimeMs != 0),
      freeCast(freeCast_),
      castId(castId_),
      target_(target),
      caster_(caster) {}

TickEventCastAbility::~TickEventCastAbility() = default;

// Clears the caster's record just if it still names this event, since a newer cast may have taken
// its place. The cancel actions run after the lock is released, and not at all if the cast had
// completed or the caster is gone.
void TickEventCastAbility::Cancel() {
    bool ended = false;
    if (const SharedPointer<Player_t> caster = caster_.Lock()) {
        LOCK lock(caster->GetMutex());
        if (caster->combat.currentCast.get() == this)
            caster->combat.currentCast = {};
        ended = !completed;
    }
    // With the references dropped, a later DoTickAction finds no caster or target and returns
    // without effect.
    target_ = {};
    caster_ = {};
    if (ended)
        RunCollectedActions(cancelActions);
}

void TickEventCastAbility::DoTickAction() {
    Finish(); // one run: a cast completes once
    const SharedPointer<Player_t> caster = caster_.Lock();
    const SharedPointer<CharacterBase> target = target_.Lock();
    if (!ability || !caster || !target)
        return;
    const Ability& definition = *ability;
    // Values are evaluated at the due time, so a scheduler that runs late does not change which
    // buffs or talents count.
    const TIME dueTime = due;
    const SharedPointer<Entity> self(caster);
    const SharedPointer<NetworkPeer> peer(caster);
    MULTILOCK lock(caster->GetMutex(), target->GetMutex());
    PlayerCombat_t& combat = caster->combat;
    // Ends the cast with a notice, but does nothing if a newer cast has replaced this one, so that
    // the newer cast's bar is left alone.
    auto endAs = [&](uint8_t reason) {
        caster->GetMutex().AssertHeld(); // called under `lock`
        if (combat.currentCast.get() == this) {
            NetworkPacket::Send(AbortNotice(caster, castId, reason), peer, kUseCastQueue);
            combat.currentCast = {};
        }
    };

    if (!freeCast && !(caster->GetModifiedValue(self, self, kSilenceKeys, 0.0, dueTime) == 0.0))
        return endAs(kCastSilenced);
    std::vector<std::function<void()>> deferred;
    ValueRequestState_t state;
    state.deferredActions = &deferred;
    const std::string weapon = WeaponTypeName(*caster);
    // Free casts skip both the silence test and the cost.
    const uint32_t cost = freeCast ? 0 : ModifiedManaCost(caster, definition, dueTime, state, true);
    // The summons' looks and the scripts' seeds of this cast draw from one state, seeded here.
    XOrShift_RNG_64 random(uint64_t(TIME::Now().ticks));
    if (caster->vitals->mana < cost) {
        CollectChangeActions(state, caster, deferred);
        // Unlike silence, too little mana is told even when a newer cast replaced this one.
        NetworkPacket::Send(AbortNotice(caster, castId, kCastNoMana), peer, kUseCastQueue);
        if (combat.currentCast.get() == this)
            combat.currentCast = {};
        lock.Unlock();
        RunCollectedActions(deferred);
        return;
    }
    // The test above guarantees that the mana covers the cost, so the unsigned subtraction cannot
    // wrap.
    caster->vitals->mana -= cost;

    std::set<uint16_t> talentEntries;
    caster->GetTalentEnabledDamageEntries(talentEntries, definition.id);
    std::vector<uint16_t> instant, channeled;
    // Talent-only entries count just when the caster's talents enable them. The indices are
    // gathered under the lock because the damage is applied after it is released.
    for (const auto& entry : definition.damage) {
        if (!entry || (entry->talentOnly && !talentEntries.contains(uint16_t(entry->index))))
            continue;
        if (entry->time == AbilityDamage::ETime::Instant)
            instant.push_back(uint16_t(entry->index));
        else if (entry->time == AbilityDamage::ETime::Channeled)
            channeled.push_back(uint16_t(entry->index));
    }
    // Instant damage and spawns run without the locks, while channels are started with them held
    // again. The caster's cast may be replaced in between, which is why `currentCast` is compared
    // once more below.
    lock.Unlock();
    const SharedPointer<CharacterBase> casterCharacter(caster);
    for (uint16_t index : instant)
        Host<AbilityDamageHost>::Get().ApplyAbilityDamage(target, casterCharacter, ability, index, dueTime, freeCast);
    if (!definition.spawns.empty())
        Host<AbilitySpawnHost>::Get().SpawnAbilityNpcs(SharedPointer<Character_t>(caster), ability, dueTime, random);
    lock.Relock();
    uint32_t longestChannel = 0;
    // The channel bar lasts as long as the longest entry: channels of 3000 and 5000 ms give 5000.
    // It stays 0 when no entry starts a channel.
    for (uint16_t index : channeled)
        longestChannel = std::max(longestChannel, Host<AbilityDamageHost>::Get().StartChanneledDamage(
                                                      target, casterCharacter, ability, index, dueTime, castId,
                                                      freeCast, state));

    SharedPointer<NetworkPacket> channelCast;
    if (longestChannel > 0) {
        const int64_t elapsed = std::max<int64_t>(0, TIME::Now().SaturatingSubtract(dueTime).ticks / 10000);
        const uint8_t flags = NetworkPacketBeginCast::kChannel |
                              (target->GetCharacterType() == 1 ? 0 : NetworkPacketBeginCast::kTargetNpc);
        channelCast = SharedPointer<NetworkPacket>(new NetworkPacketBeginCast(
            GetPlayerAddressedIds(caster.get()), peer, castId, definition.id, longestChannel,
            uint32_t(std::min<int64_t>(elapsed, longestChannel)), caster->characterId, target->GetID(), flags));
        // A client that predicted an instant cast of its own is not sent the channel bar; one that
        // did not predict, or whose cast had a cast time or was free, is.
        if (!definition.allowClientPrediction || hasCastTime || freeCast)
            NetworkPacket::Send(channelCast, peer, kUseCastQueue);
    }
    // The ended notice is sent when no channel follows; otherwise the channel bar takes the cast's
    // place. The record is cleared in both cases.
    if (combat.currentCast.get() == this) {
        if (longestChannel == 0 && !freeCast)
            NetworkPacket::Send(AbortNotice(caster, castId, kCastEnded), peer, kUseCastQueue);
        combat.currentCast = {};
    }
    if (cost > 0)
        NetworkPacket::Send(SharedPointer<NetworkPacket>(caster->MakeVitalsReport(caster->characterId, definition.id,
                                                                                  kManaSpentKind, 0)),
                            peer, kUseVitalsQueue);
    for (const Ability::RemoveBuffOnUse_t& removal : definition.onUse)
        if (removal.buff)
            Entity::RemoveBuffStacksFromCaster(removal.onCaster ? self : SharedPointer<Entity>(target), self,
                                               removal.buff, removal.stacks, dueTime);
    // Set under the caster's lock, where Cancel reads it, so a Cancel that takes the lock after
    // this does not run the cancel actions.
    completed = true;
    const SharedPointer<Terrain> terrain = caster->positionRecord->terrain;
    const VECTOR3<double> position = caster->positionRecord->position;
    const uint64_t instance = caster->positionRecord->terrainInstanceId;
    CollectChangeActions(state, caster, deferred);
    lock.Unlock();

    if (channelCast && terrain)
        TerrainViewers::SendToNearbyPlayers(*terrain, position, instance, channelCast, kUseCastQueue, caster);
    RunCollectedActions(deferred);
    RunCollectedActions(finishActions);
    // Instant casts ran these scripts in StartAbilityCast, so running them here as well would
    // apply them twice. The result is not used, as the cast can no longer be refused.
    if (hasCastTime)
        RunUseScripts(definition, &Ability::ScriptCall_t::func, random, dueTime, casterCharacter, target);

    // Buffs or talents may have altered the number of charges during the cast, so the count is
    // worked out again and applied to the stored cooldown. The key uses the same kind, 1, that was
    // given to TryStartCooldowns; a missing entry is simply skipped.
    LOCK casterLock(caster->GetMutex());
    auto entry = combat.cooldowns.find({1, definition.id});
    if (entry != combat.cooldowns.end())
        Player_t::SetChargeCount(entry->second.cooldown, ChargeCount(caster, definition, weapon, dueTime), dueTime);
}
