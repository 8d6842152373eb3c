// The cooldown gate of abilities and items, and the abort of a running cast.
#include <algorithm>
#include <limits>

#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "rules/TickEventCastAbilityBase.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

using Cooldown_t = Player_t::Cooldown_t;
using Cast_t = Player_t::Cast_t;
constexpr int64_t kReadyWithinTicks = 10000; // a charge less than 1 ms away counts as ready
constexpr uint32_t kQueueWindowMs = 200;
constexpr int kCooldownQueue = 1;

// Whole milliseconds from `now` until `until`, 0 when it has passed.
uint32_t RemainingMs(TIME until, TIME now) {
    // Ticks are 100 ns, so the division drops part milliseconds: 25000 ticks give 2, and 9999 give
    // 0. A wait reported as 0 is therefore exactly one that FirstChargeReady accepts.
    const int64_t ms = until.SaturatingSubtract(now).ticks / 10000;
    // The check for zero comes before the unsigned cast, so a time in the past cannot turn into a
    // huge wait; longer waits than 32 bits hold are cut to the largest value.
    return ms <= 0 ? 0 : uint32_t(std::min<int64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

// Looks at the front charge alone, which is enough because the charges are kept earliest first: if
// that one is still cooling, so are the rest.
bool FirstChargeReady(const Cooldown_t& cooldown, TIME now) {
    return cooldown.charges.empty() || cooldown.charges.front().readyAt.SaturatingSubtract(now).ticks < kReadyWithinTicks;
}

} // namespace

// Restores the earliest-first order after a charge was overwritten. Code that reads or replaces
// front() relies on it, so call this after changing a readyAt.
void Player_t::SortCharges(Cooldown_t& cooldown) {
    std::stable_sort(cooldown.charges.begin(), cooldown.charges.end(),
                     [](const auto& a, const auto& b) { return a.readyAt < b.readyAt; });
}

// Scripts and the abilities' hooks reach a player's cooldowns through the entity, under the
// player's lock, which the entity slot cannot name; the assertion states it for the analysis.
uint32_t Player_t::GetCooldown(uint64_t objectId, int32_t kind, TIME now) const {
    GetMutex().AssertHeld();
    auto entry = combat.cooldowns.find({uint32_t(kind), objectId});
    if (entry == combat.cooldowns.end() || entry->second.cooldown.charges.empty())
        return 0;
    // The wait for the next usable charge, not for all of them: with charges ready in 2 s and 7 s
    // the answer is 2000.
    return RemainingMs(entry->second.cooldown.charges.front().readyAt, now);
}

// Starts one charge of the cooldown and tells the player's client. `charges` counts only when the
// entry is new; an existing entry keeps the number of charges it has.
bool Player_t::SetCooldown(const SharedPointer<Entity>& self, uint64_t objectId, int32_t kind, TIME now,
                           uint32_t durationMs, uint64_t charges) {
    GetMutex().AssertHeld();
    const CooldownCharge_t started{now.SaturatingAdd(TIME::FromMilliseconds(durationMs)), durationMs};
    auto [entry, added] = combat.cooldowns.try_emplace({uint32_t(kind), objectId});
    Cooldown_t& cooldown = entry->second.cooldown;
    if (added) {
        entry->second.start = now;
        // Fills the new entry with charges that are ready now, of which the last is then replaced:
        // 3 charges and 5000 ms give now, now and now + 5000. With a duration of 0 they all stay
        // ready.
        SetChargeCount(cooldown, charges, now);
        // The ready charges stay in front of the one started, so the order holds.
        if (durationMs != 0)
            cooldown.charges.back() = started;
    } else {
        // The earliest charge is the one used up, then sorted to its place: charges at now and now
        // + 3000 with a duration of 5000 ms become now + 3000 and now + 5000. A duration of 0
        // makes that charge ready at once.
        cooldown.charges.front() = started;
        SortCharges(cooldown);
    }
    const SharedPointer<Player_t> player(self);
    if (player) {
        SharedPointer<NetworkPacketAbilityCooldown> packet = CreateAbilityCooldownPacket(player, 1);
        packet->element.abilityId = objectId;
        // The cooldown has only just begun, so the full duration is sent for both times.
        packet->element.times = {durationMs, durationMs};
        packet->element.kind = uint8_t(kind);
        packet->AddElement();
        NetworkPacket::Send(SharedPointer<NetworkPacket>(packet), SharedPointer<NetworkPeer>(player), kCooldownQueue);
    }
    return true;
}

// Adjusts the number of charges without disturbing the ones that are cooling: missing charges are
// added ready at the front, surplus ones are cut from the back, where the latest are. One charge
// due at now + 4000 and a count of 3 give now, now and now + 4000.
void Player_t::SetChargeCount(Cooldown_t& cooldown, uint64_t count, TIME now) {
    // A count of 0 becomes 1. This keeps the list from being empty, which the writes to front()
    // and back() in this class depend on.
    const size_t wanted = size_t(std::min<uint64_t>(std::max<uint64_t>(count, 1), kMaxCharges));
    if (cooldown.charges.size() < wanted)
        cooldown.charges.insert(cooldown.charges.begin(), wanted - cooldown.charges.size(), CooldownCharge_t{now, 0});
    else
        cooldown.charges.resize(wanted);
}

// Runs `action` if both the shared group cooldown and the object's own cooldown are ready;
// otherwise offers the use to `queue` when the wait is short. Only the group cooldown is started
// here: the own cooldown is handed to the action by reference, which decides what to do with it.
void Player_t::TryStartCooldowns(const SharedPointer<Player_t>& player, TIME now, uint32_t kind, uint64_t id,
                                 uint64_t group, const CooldownAction& action, const CooldownQueue& queue,
                                 uint32_t groupDurationMs, uint64_t chargeCount) {
    auto& cooldowns = player->combat.cooldowns;
    const auto groupKey = std::make_pair(uint32_t(0), group);
    const auto ownKey = std::make_pair(kind, id);
    auto groupEntry = cooldowns.find(groupKey);
    auto ownEntry = cooldowns.find(ownKey);
    // Done before the readiness test, so that a use whose charge count has grown finds the added
    // charge ready right away.
    if (ownEntry != cooldowns.end())
        SetChargeCount(ownEntry->second.cooldown, chargeCount, now);

    // The group has two conditions: its start must not lie ahead, and its first charge must be
    // ready. A start in the future blocks the group even when the charge is ready.
    const bool groupReady = groupEntry == cooldowns.end() ||
                            (groupEntry->second.start.SaturatingSubtract(now).ticks < kReadyWithinTicks &&
                             FirstChargeReady(groupEntry->second.cooldown, now));
    const bool ownReady = ownEntry == cooldowns.end() || FirstChargeReady(ownEntry->second.cooldown, now);
    if (groupReady && ownReady) {
        player->combat.abilityQueued = 0;
        // A new group gets one charge that is ready now with no duration, so front() exists below
        // and undoing the start leaves a ready group.
        if (groupEntry == cooldowns.end())
            groupEntry = cooldowns.emplace(groupKey, Cast_t{now, Cooldown_t{{{now, 0}}}}).first;
        if (ownEntry == cooldowns.end()) {
            Cast_t fresh{now, {}};
            SetChargeCount(fresh.cooldown, chargeCount, now);
            ownEntry = cooldowns.emplace(ownKey, std::move(fresh)).first;
        }
        // The map's nodes stay where they are while the action inserts other entries.
        Cast_t& groupCast = groupEntry->second;
        // Copied before the group cooldown starts, to put it back if the action refuses.
        const Cast_t remembered = groupCast;
        groupCast.start = now;
        groupCast.cooldown.charges.front() = {now.SaturatingAdd(TIME::FromMilliseconds(groupDurationMs)), groupDurationMs};
        SortCharges(groupCast.cooldown);
        // Measured before the action runs, to tell afterwards whether the action changed the group
        // cooldown itself.
        const uint32_t startedMs = RemainingMs(groupCast.cooldown.charges.front().readyAt, now);
        // A refused action gives the group cooldown back only if its wait is still the one set
        // above. With 1500 ms started, a refusal that leaves 1500 is undone, while one that set
        // 500 keeps the 500.
        if (!action(groupCast, ownEntry->second.cooldown) && !groupCast.cooldown.charges.empty() &&
            RemainingMs(groupCast.cooldown.charges.front().readyAt, now) == startedMs)
            groupCast = remembered;
        return;
    }
    // One repeat is already waiting, so a further press is dropped. The flag is cleared above once
    // a use gets through, or by AbortCast.
    if (player->combat.abilityQueued)
        return;
    const uint32_t untilStart = groupEntry == cooldowns.end() ? 0 : RemainingMs(groupEntry->second.start, now);
    const uint32_t untilGroup = groupEntry == cooldowns.end() || groupEntry->second.cooldown.charges.empty()
                                    ? 0
                                    : RemainingMs(groupEntry->second.cooldown.charges.front().readyAt, now);
    const uint32_t untilOwn = ownEntry == cooldowns.end() || ownEntry->second.cooldown.charges.empty()
                                  ? 0
                                  : RemainingMs(ownEntry->second.cooldown.charges.front().readyAt, now);
    // Each wait must be below the window, and the longest is passed on, as all must have run out
    // by then: a group wait of 150 and an own wait of 40 queue after 150 ms, while an own wait of
    // 200 queues nothing.
    if (untilStart < kQueueWindowMs && untilGroup < kQueueWindowMs && untilOwn < kQueueWindowMs)
        queue(std::max({untilStart, untilGroup, untilOwn}));
}

SharedPointer<NetworkPacket> AbortCast(const SharedPointer<Player_t>& player, bool stopChannels) {
    player->GetMutex().AssertHeld();
    PlayerCombat_t& combat = player->combat;
    if (combat.currentCast && combat.currentCast->interval > 1) {
        const TIME now = TIME::Now();
        combat.currentCast->Finish();
        // A current cast may also be something else, such as a crafting; the cast to the ability
        // type then gives null and no cooldown is made ready.
        if (const auto* cast = dynamic_cast<const TickEventCastAbilityBase*>(combat.currentCast.get());
            cast && cast->ability) {
            auto entry = combat.cooldowns.find({1, cast->ability->id});
            if (entry != combat.cooldowns.end() && !entry->second.cooldown.charges.empty()) {
                // The earliest charge becomes ready now but keeps its full duration; the remaining
                // charges go on cooling.
                entry->second.cooldown.charges.front() = {now, entry->second.cooldown.charges.front().durationMs};
                Player_t::SortCharges(entry->second.cooldown);
            }
        }
        // Cleared only after the ability was read, because `cast` points into the event this
        // pointer keeps alive.
        combat.currentCast = {};
        combat.abilityQueued = 0;
        // Pulls back any start that lies in the future, which would otherwise go on blocking its
        // group in TryStartCooldowns.
        for (auto& [key, entry] : combat.cooldowns)
            entry.start = now;
        SharedPointer<NetworkPacketCharacterEvent> notice =
            NetworkPacketCharacterEvent::Single(NetworkPacketCharacterEvent::kCastInterrupted, player->characterId);
        // Only returned, not sent: sending is up to the caller. The channels are left running on
        // this path, even with `stopChannels`.
        return notice;
    }
    if (stopChannels) {
        for (const SharedPointer<TickEvent>& channel : combat.channelledTicks)
            channel->Finish();
        combat.channelledTicks.clear();
    }
    return {};
}
