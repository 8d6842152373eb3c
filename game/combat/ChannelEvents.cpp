/*
 * Starts, ticks and ends the channels of players. StartAbilityChannel works out the channel time
 * and tick count, then files one event both in the caster's channelledTicks and with the fast
 * scheduler. From there DoTickAction applies the damage entry, and Cancel takes the event out of
 * the player's combat state. The event reaches its owner and target through weak pointers, so each
 * use locks them again and copes with either being gone. The owner's mutex guards channelledTicks:
 * Cancel takes it, while StartAbilityChannel expects its caller to hold it.
 */
#include "game/combat/ChannelEvents.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "damage/AbilityDamageContext.h"
#include "damage/AbilityDamageEvaluation.h"
#include "game/combat/AbilityHits.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "rules/AbilityDamage.h"
#include "rules/DataValues.h"
#include "rules/ValueRequestState.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kChannelEndQueue = 0;
constexpr uint8_t kChannelEnded = 0; // abort reason: the cast ended

} // namespace

TickEventChannel::TickEventChannel(int32_t ticks, int32_t intervalMs, const SharedPointer<Player_t>& owner,
                                   int32_t castId_)
    : TickEvent(ticks, EFirstRun::AfterInterval, intervalMs), castId(castId_), owner_(owner) {}

TickEventChannel::~TickEventChannel() = default;

void TickEventChannel::Cancel() {
    // The scheduler may end an event a second time when it is finished while being filed again.
    if (ended_.exchange(true))
        return;
    // The strong handle has to be taken before owner_ is cleared; it keeps the player alive while
    // the player's own mutex is held below.
    const SharedPointer<Player_t> owner = owner_.Lock();
    owner_ = {};
    if (!owner)
        return;
    LOCK lock(owner->GetMutex());
    PlayerCombat_t& combat = owner->combat;
    std::vector<SharedPointer<TickEvent>>& channels = combat.channelledTicks;
    auto it = std::find_if(channels.begin(), channels.end(),
                           [this](const SharedPointer<TickEvent>& channel) { return channel.get() == this; });
    // Kept as a bool because pop_back invalidates the iterator, while the packet decision further
    // down still needs the answer.
    const bool found = it != channels.end();
    if (found) {
        *it = std::move(channels.back());
        // Removal does not keep the order: ending A in [A, B, C] leaves [C, B].
        channels.pop_back();
    }
    if (combat.itemChannel.get() == this)
        combat.itemChannel = {};
    // With two channels listed, the first to end leaves one behind and sends nothing; the second
    // empties the list and sends the packet.
    if (found && channels.empty()) {
        const SharedPointer<NetworkPeer> peer(owner);
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(
                                GetPlayerAddressedIds(owner.get()), peer, uint32_t(castId), kChannelEnded)),
                            peer, kChannelEndQueue);
    }
}

TickEventChannelAbilityDamage::TickEventChannelAbilityDamage(int32_t ticks, int32_t intervalMs,
                                                             const SharedPointer<CharacterBase>& target,
                                                             const SharedPointer<Player_t>& owner,
                                                             SharedPointer<const Ability> ability_,
                                                             uint16_t damageIndex_, int32_t castId, bool freeCast_)
    : TickEventChannel(ticks, intervalMs, owner, castId),
      ability(std::move(ability_)),
      damageIndex(damageIndex_),
      freeCast(freeCast_),
      target_(target) {}

void TickEventChannelAbilityDamage::DoTickAction() {
    const SharedPointer<Player_t> owner = owner_.Lock();
    const SharedPointer<CharacterBase> target = target_.Lock();
    AbilityHitOptions_t options;
    options.freeCast = freeCast;
    // The null checks come first, so a vanished owner or target ends the channel just as a hit
    // that applied nothing does. The hit is dated by the event's due time, not by the clock.
    // Narrowing damageIndex loses nothing, as the constructor took it as a uint16_t.
    if (!owner || !target || !ability ||
        !AbilityHits::ApplyAbilityDamage(target, SharedPointer<CharacterBase>(owner), ability,
                                         uint16_t(damageIndex), {}, due, options))
        Finish();
}

bool TickEventChannelAbilityDamage::AllowsMovement(TIME now) const {
    const SharedPointer<Player_t> owner = owner_.Lock();
    // When the owner or the entry cannot be found, the answer is that movement is not allowed.
    if (!owner || !ability || damageIndex >= ability->damage.size() || !ability->damage[damageIndex])
        return false;
    return AbilityDamageEvaluation::GetChannelingMovementSpeed(*ability->damage[damageIndex],
                                                               SharedPointer<Entity>(owner), now) != 0.0;
}

namespace ChannelEvents {

uint32_t StartAbilityChannel(const SharedPointer<CharacterBase>& target, const SharedPointer<Player_t>& caster,
                             const SharedPointer<const Ability>& ability, uint16_t damageIndex, TIME due,
                             int32_t castId, bool freeCast, ValueRequestState_t& state) {
    // A caster that is not a player arrives from CharacterCombat::StartChanneledDamage as an empty
    // handle and starts nothing. The index test must precede the element test, which reads the
    // array.
    if (!target || !caster || !ability || damageIndex >= ability->damage.size() || !ability->damage[damageIndex])
        return 0;
    caster->GetMutex().AssertHeld(); // in the caller's multi-lock of caster and target
    const AbilityDamage& entry = *ability->damage[damageIndex];
    const SharedPointer<CharacterBase> self(caster);
    // The facing is the +Z axis turned by the target's rotation.
    const VECTOR3<double> facing = MATRIX3::FromEulerAngles(target->GetRotation()).Transform({0, 0, 1});
    AbilityDamage::Context_t context(self, target, target->GetTerrain(), due,
                                     UniversePositionHighPrecision_t::FromVECTOR3(caster->GetPosition()),
                                     UniversePositionHighPrecision_t::FromVECTOR3(target->GetPosition()), facing);
    // An entry without a tick formula gets 0 ticks and is turned down below. One without a
    // duration formula still passes its base of 0 through the modifiers, so they decide whether
    // any time results.
    const double ticks = entry.tickCountFormula ? entry.tickCountFormula->Evaluate(&context) : 0.0;
    const double base = entry.durationFormula ? entry.durationFormula->Evaluate(&context) : 0.0;

    const std::string prefix = "Ability:" + ability->name + ":";
    // The keys run from all abilities to this ability to this single entry; for an ability named X
    // and index 2 the last one is "Ability:X:Damage[2]:GetChanneledTime".
    std::vector<std::string> keys{"Abilities:GetChanneledTime", prefix + "GetChanneledTime",
                                  prefix + "Damage[" + std::to_string(damageIndex) + "]:GetChanneledTime"};
    if (const ItemWeapon::WeaponType_t* weapon = caster->GetWeaponType())
        keys.push_back("WeaponType:" + weapon->name + ":Abilities:GetChanneledTime");
    const SharedPointer<Entity> casterEntity(caster), targetEntity(target);
    const ValueRequest_t request{casterEntity, targetEntity, {}, ability->id, due, &state};
    // Haste scales the time after the modifiers and leaves the tick count alone: 3000 ms with 3
    // ticks and a factor of 0.5 becomes 1500 ms, so the ticks come every 500 ms instead of every
    // 1000.
    const double channelTime = caster->ModifyValueAll(request, keys, base) * caster->GetHasteFactor();

    // NaN fails both tests; ticks so dense that they would come 0 ms apart would spin the
    // scheduler, so they start nothing either.
    if (!(channelTime > 1.0) || !(ticks >= 1.0))
        return 0;
    const uint64_t wholeTime = RulesData::ClampToU64(channelTime);
    const uint64_t wholeTicks = RulesData::ClampToU64(ticks);
    // Integer division drops the remainder: 1000 ms over 3 ticks gives 333 ms, which puts the last
    // tick at 999.
    const uint64_t intervalMs = wholeTime / wholeTicks;
    // More ticks than milliseconds end up here, such as 10 ticks in 5 ms.
    if (intervalMs == 0)
        return 0;
    // Ticks and interval are capped before the casts below, because a larger value does not fit an
    // int32_t and could turn negative.
    constexpr uint64_t kMaxInt = uint64_t(std::numeric_limits<int32_t>::max());
    SharedPointer<TickEvent> channel(new TickEventChannelAbilityDamage(
        int32_t(std::min(wholeTicks, kMaxInt)), int32_t(std::min(intervalMs, kMaxInt)), target, caster, ability,
        damageIndex, castId, freeCast));
    // Listed before the scheduler receives it, so that Cancel, which searches this list, can find
    // the channel whenever its end comes.
    caster->combat.channelledTicks.push_back(channel);
    TickEventScheduler::AddTickEventDelayed(channel, SCHEDULER_FAST, &due, 0);
    // This is the whole channel time, not interval times ticks: 1000 in the example above, not
    // 999.
    return RulesData::ClampToU32(channelTime);
}

} // namespace ChannelEvents
