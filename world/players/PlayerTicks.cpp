// The hunger and regeneration ticks of a player and the self damage that several rules share.
#include "world/players/PlayerTicks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "core/Log.h"
#include "core/Host.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "rules/ValueRequestState.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"
#include "world/players/PlayerMovementHazards.h"

namespace {

constexpr int kVitalsReportQueue = 2;
constexpr int32_t kTickIntervalMs = 1000;

// Kinds of the vitals reports the ticks send (the low 16 bits of a damage element's flags).
constexpr uint16_t kKindHunger = 2;
constexpr uint16_t kKindRegeneration = 3;

struct HungerInterval_t {
    uint64_t period; // runs
    const char* key;
};
// The periods count runs, not seconds, so the names in the keys hold only while a run comes every
// kTickIntervalMs: 120 runs of 1000 ms make the two minutes of OnInterval2m.
constexpr std::array<HungerInterval_t, 8> kHungerIntervals{{{5, "Character.OnInterval5s"},
                                                            {10, "Character.OnInterval10s"},
                                                            {20, "Character.OnInterval20s"},
                                                            {30, "Character.OnInterval30s"},
                                                            {60, "Character.OnInterval1m"},
                                                            {120, "Character.OnInterval2m"},
                                                            {300, "Character.OnInterval5m"},
                                                            {600, "Character.OnInterval10m"}}};

} // namespace

// Only builds the actions and appends them in the order of the records; nothing is applied here,
// so HungerTick can call it with the player's lock held.
void CollectChangeActions(const ValueRequestState_t& state, const SharedPointer<Player_t>& player,
                          std::vector<std::function<void()>>& actions) {
    const SharedPointer<CharacterBase> character(player);
    for (const ModifyValueTalentBuffDesc_t& record : state.records)
        actions.push_back(Host<CollectedChangeHost>::Get().ToAction(record, character));
}

// Empty functions are skipped, since calling one would throw. The list is left empty, so a second
// call does not apply a change twice.
void RunCollectedActions(std::vector<std::function<void()>>& actions) {
    for (std::function<void()>& action : actions)
        if (action)
            action();
    actions.clear();
}

// Periods that divide each other add up: run 60 yields the base key and those for 5s, 10s, 20s,
// 30s and 1m, while run 7 yields the base key alone. A count of 0 would match every period.
std::vector<std::string> HungerIntervalKeys(uint64_t runCount) {
    std::vector<std::string> keys{"Character.OnInterval"};
    for (const HungerInterval_t& interval : kHungerIntervals)
        if (runCount % interval.period == 0)
            keys.emplace_back(interval.key);
    return keys;
}

TickEventHunger::TickEventHunger(const SharedPointer<Player_t>& player)
    : TickEvent(-1, EFirstRun::AfterInterval, kTickIntervalMs), player_(player) {}

// With the weak pointer emptied, a run that still comes finds no player and finishes the tick.
void TickEventHunger::Cancel() { player_.Reset(); }

void TickEventHunger::DoTickAction() {
    // The strong pointer lives for this run only and keeps the player from being destroyed in the
    // middle of it.
    const SharedPointer<Player_t> player = player_.Lock();
    if (!player || !Player_t::HungerTick(player, runCount))
        Finish();
}

TickEventRegeneration::TickEventRegeneration(const SharedPointer<Player_t>& player)
    : TickEvent(-1, EFirstRun::AfterInterval, kTickIntervalMs), player_(player) {}

void TickEventRegeneration::Cancel() { player_.Reset(); }

void TickEventRegeneration::DoTickAction() {
    const SharedPointer<Player_t> player = player_.Lock();
    if (!player || !Player_t::Regenerate(player))
        Finish();
}

// Both ticks ask this under the player's lock before they change any vitals. A false answer
// finishes the tick, and only StartTicks creates new ones.
bool Player_t::TicksGoOn() const {
    return IsPlayingHere() || loginState.load() == ELoginState::OutOfWorldTicking;
}

void Player_t::StartTicks(const SharedPointer<Player_t>& player) {
    // A player entering again replaces the ticks of its last stay, which end at their next run.
    for (SharedPointer<TickEvent>* slot : {&player->presence.hungerTick, &player->presence.regenerationTick})
        if (*slot)
            (*slot)->Finish();
    player->presence.hungerTick = SharedPointer<TickEvent>(new TickEventHunger(player));
    player->presence.regenerationTick = SharedPointer<TickEvent>(new TickEventRegeneration(player));
    // Both ticks are scheduled from the same moment, so their first runs fall due together.
    const TIME now = TIME::Now();
    TickEventScheduler::AddTickEventDelayed(player->presence.hungerTick, SCHEDULER_FAST, &now, 0);
    TickEventScheduler::AddTickEventDelayed(player->presence.regenerationTick, SCHEDULER_FAST, &now, 0);
}

// Reads the vitals as they stand and uses up a sequence number, so call it under the player's lock
// and after the change it reports. A positive amount is health lost, a negative one health gained.
SharedPointer<NetworkPacketDamage> Player_t::MakeVitalsReport(uint64_t casterId, uint64_t sourceId, uint16_t kind,
                                                              int64_t amount) {
    SharedPointer<NetworkPacketDamage> packet(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
    const PlayerVitals_t& v = *vitals;
    NetworkPacketDamage::Element_t& e = packet->element;
    e.targetId = characterId;
    e.casterId = casterId;
    e.sourceId = sourceId;
    e.health = double(v.health);
    e.amount = amount;
    e.power = v.mana;
    // The element carries 16 bits of each; larger values are cut, as the client shows no more.
    e.food = uint16_t(std::min<uint32_t>(v.food, 0xFFFF));
    e.breath = uint16_t(std::min<uint32_t>(v.breath, 0xFFFF));
    e.flags = kind;
    e.sequence = damageSequence++;
    packet->AddElement();
    return packet;
}

// Answers false only when the tick shall end; a run that has nothing to do or is skipped answers
// true. What the interval keys trigger is gathered under the lock and run after it is released, on
// each path that got as far as evaluating them.
bool Player_t::HungerTick(const SharedPointer<Player_t>& player, uint64_t runCount) {
    UpdateCombatState(player);
    std::vector<std::function<void()>> actions;
    LOCK lock(player->GetMutex());
    if (!player->TicksGoOn())
        return false;
    // A loading player loses no food or breath, and the interval keys due at this run are not made
    // up for later.
    if (player->movement.loadingCount != 0)
        return true;

    {
        const SharedPointer<Entity> self(player);
        const std::vector<std::string> keys = HungerIntervalKeys(runCount);
        LockedEntities_t locked{player.get()};
        ValueRequestState_t state;
        // Actions deferred during the computation land in the same list as the collected changes
        // and run with them.
        state.deferredActions = &actions;
        state.lockedEntities = &locked;
        const ValueRequest_t request{self, self, self, 0, TIME::Now(), &state};
        // The run count is the starting value, and the first result feeds the second call. The
        // final number is dropped: the evaluation is done for the changes and actions it gathers.
        const double own = player->ModifyValue(request, keys, double(runCount));
        player->ModifyValueInContext(request, keys, own);
        CollectChangeActions(state, player, actions);
        // Done before the vitals are touched, so the limits below use the maxima that hold after
        // this run's keys.
        player->RecalculateStatsAndMaxHealthAndSend(self);
    }
    if (player->IsDead()) {
        lock.Unlock();
        RunCollectedActions(actions);
        return true;
    }

    PlayerVitals_t& v = *player->vitals;
    const bool channelling = bool(player->combat.itemChannel);
    int64_t foodChange = 0;
    // Health to take in this run. Each cause is capped by the health left, so the subtraction
    // below cannot wrap. With a maximum of 1000 and 255 health, hunger takes min(20, 255 - 250) =
    // 5, and nothing from 250 down.
    uint32_t starvation = 0;
    if (player->IsCreativeOrAbove()) {
        // Protected modes keep at least 1 food (none above the maximum).
        foodChange = int64_t(std::min(std::max<uint32_t>(v.food, 1), v.maxFood)) - int64_t(v.food);
    } else if (!channelling) {
        const bool straining =
            player->movement.exertion && player->positionRecord->flag0 && !player->HasInteractionObject();
        // Capped by the food left: straining with 1 food costs 1, not 2. The run that eats the
        // last food does not starve yet, because the test below sees the food before the loss.
        foodChange = std::max<int64_t>(straining ? -2 : -1, -int64_t(v.food));
        // Starvation never takes health below a quarter of its maximum.
        if (v.food == 0)
            starvation = std::min(v.maxHealth / 50, v.health - std::min(v.maxHealth / 4, v.health));
    }

    // Breath returns by a quarter of its maximum per run, at least 1: from 10 of 100 it goes to
    // 35. Without air it falls by 1, and drowning begins at a run that starts with none. Hunger
    // and drowning do not add up; the larger one counts.
    const uint32_t breathBefore = v.breath;
    if (!player->movement.cannotBreathe)
        v.breath = uint32_t(std::min<uint64_t>(v.maxBreath, uint64_t(v.breath) + std::max<uint32_t>(1, v.maxBreath / 4)));
    else if (v.breath > 0)
        v.breath = std::min(v.maxBreath, v.breath - 1);
    else
        starvation = std::max(starvation, std::min(v.maxHealth / 10, v.health)); // drowning

    v.food = uint32_t(int64_t(v.food) + foodChange);
    v.health -= starvation;
    // Hunger stops at a quarter of the maximum, so only drowning can kill here. The test for
    // starvation keeps health that was already 0 from counting as a new death.
    const bool died = starvation > 0 && v.health == 0;
    if (died) {
        v.food = 0;
        v.breath = v.maxBreath;
    }
    if (starvation == 0 && foodChange == 0 && v.breath == breathBefore) {
        lock.Unlock();
        RunCollectedActions(actions);
        return true;
    }

    // Built after the death reset, so a deadly run reports food 0 and full breath.
    const SharedPointer<NetworkPacket> report(player->MakeVitalsReport(0, 0, kKindHunger, int64_t(starvation)));
    SendNetworkPacketsToPartyAndNearby(player, report, kVitalsReportQueue, lock);
    ChangedSlots worn;
    if (died)
        WearEquipmentOnDeath(player, worn);
    lock.Unlock();
    if (!worn.empty())
        SendInventoryUpdate(player, worn, true);
    RunCollectedActions(actions);
    return true;
}

// The loading report goes out before the death test, so dead players get it too. Health grows only
// out of combat and with food; mana always grows, at a rate set by the divisor.
bool Player_t::Regenerate(const SharedPointer<Player_t>& player) {
    LOCK lock(player->GetMutex());
    if (!player->TicksGoOn())
        return false;
    ReportChunkLoading(player);
    if (player->IsDead())
        return true;

    PlayerVitals_t& v = *player->vitals;
    const bool inCombat = player->IsInCombat();
    // Lack of food outweighs combat. A maximum mana of 1000 yields 40 per run at rest, 10 in
    // combat and 5 without food; a maximum below the divisor yields 0.
    const uint32_t divisor = v.food == 0 ? 200 : (inCombat ? 100 : 25);
    const uint32_t healthGain =
        inCombat || v.food == 0 || v.health >= v.maxHealth ? 0 : std::min(v.maxHealth / 50, v.maxHealth - v.health);
    // A pool above its maximum (the maximum fell) gains nothing rather than wrapping round.
    const uint32_t manaGain = v.mana >= v.maxMana ? 0 : std::min(v.maxMana / divisor, v.maxMana - v.mana);
    v.health += healthGain;
    v.mana += manaGain;
    if (healthGain == 0 && manaGain == 0)
        return true;
    // The gain is negated because a positive amount means damage. A run that restored mana alone
    // reports amount 0 and carries the new mana in the power field.
    const SharedPointer<NetworkPacket> report(
        player->MakeVitalsReport(0, 0, kKindRegeneration, -int64_t(healthGain)));
    SendNetworkPacketsToPartyAndNearby(player, report, kVitalsReportQueue, lock);
    return true;
}

// Takes no lock and sends nothing: the caller holds the player's lock and sends the returned
// report. A positive amount hurts, a negative one heals, and 0 changes nothing. `shownAmount` only
// goes into the report.
SharedPointer<NetworkPacketDamage> Player_t::DamageSelf(const SharedPointer<Player_t>& player, int64_t amount,
                                                        uint64_t sourceId, uint16_t kind, int64_t shownAmount) {
    PlayerVitals_t& v = *player->vitals;
    if (amount > 0) {
        // The amount counts by its low 32 bits: the largest amount takes all health.
        const uint32_t damage = uint32_t(uint64_t(amount));
        v.health -= std::min(damage, v.health);
        if (v.health == 0) {
            v.food = 0;
            // Only the keys are gathered during the walk, since removing a buff while iterating
            // the maps could invalidate the iterators. A buff without a definition counts as one
            // that ends with death.
            std::vector<std::pair<BuffCauserKey_t, uint64_t>> dropped;
            for (const auto& [causer, ofCauser] : player->GetBuffs())
                for (const auto& [id, buff] : ofCauser)
                    if (!buff || !buff->definition || !buff->definition->persistsThroughDeath)
                        dropped.emplace_back(causer, id);
            const SharedPointer<Entity> self(player);
            for (const auto& [causer, id] : dropped)
                Entity::RemoveBuff(self, causer, id);
        }
    } else {
        // Negated in unsigned arithmetic: the smallest 64-bit amount has no positive twin.
        const uint32_t healing = uint32_t(uint64_t(0) - uint64_t(amount));
        // Health above its maximum is neither raised nor cut, and the test keeps the unsigned
        // difference from wrapping. Healing 30 at 90 of 100 adds 10.
        v.health += v.health >= v.maxHealth ? 0 : std::min(healing, v.maxHealth - v.health);
    }
    return player->MakeVitalsReport(0, sourceId, kind, shownAmount);
}

// The report shows the full amount even when less was applied: 50 damage against 30 health takes
// 30 and shows 50.
SharedPointer<NetworkPacketDamage> Player_t::DamageSelfShown(const SharedPointer<Player_t>& player, int64_t amount,
                                                             uint64_t sourceId, uint16_t kind) {
    return DamageSelf(player, amount, sourceId, kind, amount);
}
