/*
 * Takes the use of a profession ability on an item slot from the request to the end of its cast.
 * UseOnItem asks the script handlers first, checks the player's state under the player's lock,
 * then gives TryStartCooldowns a callback that marks the cooldowns and begins the cast. With no
 * cast time the callback runs the handlers a second time on the spot and takes the marks back if
 * they refuse. Otherwise it schedules a TickEventCastProfessionAbility as the player's current
 * cast, which runs the handlers when due. Handlers run with the lock released, so the player's
 * state may change meanwhile.
 */
#include "world/players/PlayerProfessionAbility.h"

#include <algorithm>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/PacketFactory.h"
#include "rules/Ability.h"
#include "rules/TickEventCastAbilityBase.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainViewers.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kErrorQueue = 3;
constexpr int kCastQueue = 0;
constexpr uint32_t kCooldownKindAbility = 1;
constexpr uint64_t kNoTarget = ~uint64_t(0);
constexpr uint32_t kNoCastSlot = ~uint32_t(0);

// Keeps the upper 32 bits of the ability id, the plugin used for a handler reference that names
// none: id 0x500000007 gives 0x500000000.
uint64_t DefaultPlugin(const Ability& ability) { return ability.id & ~uint64_t(0xFFFFFFFF); }

/// Runs every handler of the ability (each one even after a refusal); false when any refused.
bool RunHandlers(const SharedPointer<const Ability>& ability, XOrShift_RNG_64& rng, TIME time,
                 const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot) {
    // An ability without handlers passes, since only a handler that answers false clears this.
    bool passed = true;
    for (const Ability::ScriptCall_t& call : ability->scriptCalls) {
        if (call.func.empty())
            continue;
        if (!Host<ProfessionAbilityScriptHost>::Get().CallHandler(DefaultPlugin(*ability), call.func, rng.Next(), time,
                                                                 ability, player, bag, slot))
            passed = false;
    }
    return passed;
}

// The cap of 2^40 ms, about 34 years, keeps a huge duration from turning negative in the
// conversion to int64_t.
TIME AfterMs(TIME t, uint64_t ms) {
    return t.SaturatingAdd(TIME::FromMilliseconds(int64_t(std::min<uint64_t>(ms, uint64_t(1) << 40))));
}

} // namespace

/// The cast of a profession ability on an item slot; kind 2. Holds the player weakly: the player
/// holds it as its current cast.
class TickEventCastProfessionAbility final : public TickEventCastAbilityBase {
public:
    TickEventCastProfessionAbility(uint32_t castTimeMs, SharedPointer<const Ability> ability,
                                   const SharedPointer<Player_t>& player, uint8_t bag, uint16_t slot);
    ~TickEventCastProfessionAbility() override; // beside the ability, which it may delete
    /// Runs the handlers, then ends the cast bar when the player's current cast is this one.
    void DoTickAction() override;
    void Cancel() override {}
    int32_t GetType() const override { return TICKEVENT_CAST_PROFESSION_ABILITY; }

private:
    WeakPointer<Player_t> player_;
    const uint8_t bag_;
    const uint16_t slot_;
};

TickEventCastProfessionAbility::TickEventCastProfessionAbility(uint32_t castTimeMs, SharedPointer<const Ability> ability,
                                                               const SharedPointer<Player_t>& player, uint8_t bag,
                                                               uint16_t slot)
    : TickEventCastAbilityBase(std::max<uint32_t>(castTimeMs, 1), std::move(ability)),
      player_(player),
      bag_(bag),
      slot_(slot) {
    if (castTimeMs == 0)
        noFirstDelay = true;
}

TickEventCastProfessionAbility::~TickEventCastProfessionAbility() = default;

void TickEventCastProfessionAbility::DoTickAction() {
    // The player may be gone by the time the event is due; then there is no bar to end.
    const SharedPointer<Player_t> player = player_.Lock();
    if (!player)
        return;
    // The answers are not used here: a refusal at the end of the cast stops neither the next
    // handler nor the end of the bar.
    for (const Ability::ScriptCall_t& call : ability->scriptCalls) {
        if (call.func.empty())
            continue;
        // A seed of its own for each handler: one xorshift step of the clock.
        XOrShift_RNG_64 rng(uint64_t(TIME::Now().ticks));
        Host<ProfessionAbilityScriptHost>::Get().CallHandler(DefaultPlugin(*ability), call.func, rng.Next(), due,
                                                             ability, player, bag_, slot_);
    }
    LOCK lock(player->GetMutex());
    // The handlers ran without the lock, so another cast may have become the current one by now.
    // Its bar must stay, so only the event that is still current sends the end and clears the
    // pointer.
    if (player->combat.currentCast.get() != this)
        return;
    const SharedPointer<NetworkPeer> peer(player);
    NetworkPacket::Send(SharedPointer<NetworkPacket>(
                            new NetworkPacketAbortCast(GetPlayerAddressedIds(player.get()), peer, kNoCastSlot, 0)),
                        peer, kCastQueue);
    player->combat.currentCast = {};
}

void PlayerProfessionAbility::UseOnItem(const SharedPointer<Player_t>& player, uint64_t abilityId, uint8_t bag,
                                        uint16_t slot) {
    const SharedPointer<const Ability> ability = AbilityLoader::GetAbility(abilityId);
    if (!ability)
        return;
    // One clock reading serves the handlers, the cooldowns and the scheduling, so they all count
    // from the same moment.
    const TIME now = TIME::Now();
    XOrShift_RNG_64 rng;
    // The host is called with no lock held, so this comes before the player is locked and checked.
    // The handlers therefore also run for a use that the checks below go on to refuse.
    if (!RunHandlers(ability, rng, now, player, bag, slot))
        return;

    LOCK lock(player->GetMutex());
    Player_t& p = *player;
    p.GetMutex().AssertHeld(); // the lock taken above, under the name the body uses
    const SharedPointer<NetworkPeer> peer(player);
    if (p.IsDead())
        return SendErrorCode(peer, kDead, kErrorQueue);
    if (!ability->allowUseInCombat && p.IsInCombat())
        return SendErrorCode(peer, kInCombat, kErrorQueue);
    std::string weaponType;
    if (!p.HasAbility(*ability, weaponType))
        return SendErrorCode(peer, kNotKnown, kErrorQueue);
    if (p.HasInteractionObject() && !ability->allowUseInVehicle)
        return SendErrorCode(peer, kInVehicle, kErrorQueue);
    // A running cast of type TICKEVENT_CAST_ABILITY does not block the use. One of this file's own
    // events does, so a second profession ability during a timed cast is dropped without an error.
    if (p.combat.currentCast && p.combat.currentCast->GetType() != TICKEVENT_CAST_ABILITY)
        return;

    const uint32_t castTime = ability->castTime;
    // Decides where the global cooldown goes. With a cast of 2000 ms and the flag set, groupMs is
    // 0 and busyUntil below becomes now + 3000 ms; without the flag, groupMs is 1000 and busyUntil
    // is now + 2000 ms.
    const bool afterCast = ability->globalCooldownAfterCast && castTime != 0;
    const uint32_t groupMs = afterCast ? 0 : kGlobalCooldownMs;
    auto cast = [&](Player_t::Cast_t& group, Player_t::Cooldown_t& own) {
        p.GetMutex().AssertHeld(); // called back under `lock`
        const TIME busyUntil = AfterMs(now, uint64_t(castTime) + (afterCast ? kGlobalCooldownMs : 0));
        const TIME savedStart = group.start;
        group.start = busyUntil;
        const Player_t::Cooldown_t before = own;
        // Spends the front charge, so the list must not be empty, then sorts it again. The copies
        // from before and after this step serve the rollback further down.
        own.charges.front() = {AfterMs(now, ability->cooldown), ability->cooldown};
        Player_t::SortCharges(own);
        const Player_t::Cooldown_t after = own;

        for (const SharedPointer<TickEvent>& channel : p.combat.channelledTicks)
            channel->Finish();
        p.combat.channelledTicks.clear();

        SharedPointer<TickEvent> event(new TickEventCastProfessionAbility(castTime, ability, player, bag, slot));
        // Set before the event is scheduled, because DoTickAction ends the bar only if it finds
        // itself here.
        if (castTime != 0)
            p.combat.currentCast = event;
        SharedPointer<NetworkPacket> beginCast(new NetworkPacketBeginCast(GetPlayerAddressedIds(player.get()), peer,
                                                                          kNoCastSlot, ability->id, castTime, 0,
                                                                          p.characterId, kNoTarget, 0));
        // Copied while the lock is held, since the player may move once it is released for the
        // send.
        const SharedPointer<Terrain> terrain = p.positionRecord->terrain;
        const VECTOR3<double> position = p.positionRecord->position;
        const uint64_t instance = p.positionRecord->terrainInstanceId;
        bool refused = false;
        {
            UNLOCKED out(lock, p.GetMutex());
            if (castTime == 0) {
                // An instant ability has no event to run its handlers later, so they run here, and
                // the client hears of the cast only when none refuses.
                refused = !RunHandlers(ability, rng, now, player, bag, slot);
                if (!refused)
                    NetworkPacket::Send(beginCast, peer, kCastQueue);
            } else {
                TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_FAST, &now, 0);
                if (terrain)
                    TerrainViewers::SendToNearbyPlayers(*terrain, position, instance, beginCast, kCastQueue, {});
            }
        }
        if (refused) {
            // The lock was released during the handlers, so another use may have changed these
            // marks. Each is put back only if it still holds what this cast wrote; a newer value
            // stays.
            if (group.start == busyUntil)
                group.start = savedStart;
            auto sameCharges = [](const Player_t::Cooldown_t& a, const Player_t::Cooldown_t& b) {
                return std::equal(a.charges.begin(), a.charges.end(), b.charges.begin(), b.charges.end(),
                                  [](const auto& x, const auto& y) {
                                      return x.readyAt == y.readyAt && x.durationMs == y.durationMs;
                                  });
            };
            if (sameCharges(own, after))
                own = before;
            return false;
        }
        return true;
    };
    Player_t::TryStartCooldowns(player, now, kCooldownKindAbility, ability->id, 0, cast, {}, groupMs,
                                ability->charges);
}
