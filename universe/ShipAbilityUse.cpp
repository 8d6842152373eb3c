/*
 * Starts a ship ability when a player asks for it. TargetOfAbility finds the player's ship and the
 * target, checks the request under both ships' locks and lets the cooldown step decide whether the
 * cast begins. Beginning a cast ends the ship's running channels, files a cast event and prepares
 * the announcement, which is sent only after the locks are released and the script hooks have
 * agreed. Refused requests get an error code; several others end silently.
 */
#include "universe/ShipAbilityUse.h"

#include <functional>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/PacketFactory.h"
#include "rules/Ability.h"
#include "universe/ShipAbilities.h"
#include "universe/ShipAbilityEffects.h"
#include "universe/ShipAbilityScripts.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipCombatEvents.h"
#include "universe/Universe.h"
#include "world/players/PlayerCharacterRecords.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

constexpr int kShipUseErrorQueue = 3;
constexpr int kShipBeginCastQueue = 0;
constexpr int kShipBeginCastCells = 0; // the observers of the caster's fine cell
constexpr uint8_t kShipCastStartKind = 0xF0;
// Keeps the upper 32 bits of an id: 0x0000000500000007 becomes 0x0000000500000000.
constexpr uint64_t kPluginOfShipAbility = ~uint64_t(0xFFFFFFFF); // an ability's plugin: its id's upper half
constexpr int64_t kTicksPerMs = 10000;

// A destroyed own ship is reported as a bare code. Every other refusal also carries the cast id,
// so that it can be matched to the request. Called after the ship locks are released.
void SendRefusal(const SharedPointer<Player_t>& player, uint32_t code, uint32_t castId) {
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    if (code == SpaceShipAbilityUse::kOwnShipDestroyed) {
        SendErrorCode(peer, code, kShipUseErrorQueue);
        return;
    }
    NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketErrorCode(
                            peer, code, int32_t(castId), GetPlayerAddressedIds(player.get()))),
                        peer, kShipUseErrorQueue);
}

} // namespace

// Missing data, a cast already running or a refused cooldown end the request without an answer;
// only the checks that set a refusal code send one. An ability of target type Self ignores
// targetId and uses the caster as its target.
void SpaceShipAbilityUse::TargetOfAbility(const SharedPointer<Player_t>& player, uint64_t abilityId,
                                          uint64_t targetId, uint32_t castId, uint8_t mountIndex) {
    const SharedPointer<const Ability> ability = AbilityLoader::GetAbility(abilityId);
    if (!ability || !player)
        return;
    SharedPointer<SpaceShip> caster;
    {
        // The player's lock covers only the copying of the ship reference and is released before
        // any ship lock is taken, so the two are never held together here. The copy keeps the ship
        // alive afterwards.
        SHAREDLOCK hold(PlayerMutex(*player));
        const PlayerPosition_t& where = PositionOf(*player);
        if (where.ship)
            caster = SharedPointer<SpaceShip>(where.ship);
    }
    if (!caster)
        return;
    // The registry never keeps an entry without its ship, so an id it does not know ends the
    // request as an unknown target does.
    const SharedPointer<SpaceShip> target =
        ability->targetType == Ability::ETargetType::Self ? caster : SpaceShip::GetSpaceShip(targetId, false);
    if (!target)
        return;
    const double t = Universe::GetUniverseTime();

    MULTILOCK ships(caster->GetMutex(), target->GetMutex());
    // Taken under the lock and kept for the broadcast, which happens after the ships are released.
    const ShipPlace_t casterPlace = ShipPlaceAt(*caster, t);
    const int32_t attitude = ShipAbilities::GetAttitude(*target, *caster);
    const TIME now = TIME::Now();
    XOrShift_RNG_64 rng(uint64_t(now.ticks));

    // The first failing test decides the code: with both ships destroyed, the player hears about
    // their own. Both health limits are inclusive, so limits of 1 and 100 admit a target at 1 and
    // one at 100.
    uint32_t refusal = 0;
    if (caster->IsDestroyed())
        refusal = kOwnShipDestroyed;
    else if (target->IsDestroyed())
        refusal = kTargetShipDestroyed;
    else if (!ShipAbilities::HasModuleAbility(*caster, ability->name))
        refusal = kNoModuleGrantsAbility;
    else if (!PlayerAbilityUse::AttitudeAdmitsTargetType(uint32_t(attitude), ability->targetType) ||
             !(ability->minHealth <= target->health && target->health <= ability->maxHealth))
        refusal = kTargetUnsuitable;
    if (refusal != 0) {
        ships.Unlock();
        SendRefusal(player, refusal, castId);
        return;
    }
    // One cast at a time.
    if (caster->abilities->castEvent)
        return;

    SharedPointer<NetworkPacketBeginCast> announcement;
    // Runs from within TryStartCooldown, with both ships still locked, and hands back through its
    // arguments the times until which the ship and the ability are busy. It also sets
    // announcement, whose presence later tells that the cast really began.
    const auto begin = [&](TIME& globalBusy, TIME& abilityBusy) {
        // The cast's own cooldowns, then the ship's channels end: a new cast replaces them.
        globalBusy = now + TIME(int64_t(ability->castTime) * kTicksPerMs);
        // Milliseconds become ticks here: a cooldown of 1500 adds 15000000 ticks to now.
        abilityBusy = now + TIME(int64_t(ability->cooldown) * kTicksPerMs);
        ShipAbilityState& state = *caster->abilities;
        for (SharedPointer<TickEvent>& channel : state.channels)
            channel->Finish();
        state.channels.clear();
        SharedPointer<TickEvent> cast(
            new TickEventCastAbilitySpaceShip(ability->castTime, ability, caster, target, player, mountIndex));
        // The slot is filled before the event is scheduled and under the lock FinishCast needs, so
        // even a cast time of 0 finds its own event there when it finishes.
        state.castEvent = cast;
        TickEventScheduler::AddTickEventDelayed(cast, SCHEDULER_FAST, &now, 0);
        const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
        announcement = SharedPointer<NetworkPacketBeginCast>(new NetworkPacketBeginCast(
            GetPlayerAddressedIds(player.get()), peer, castId, ability->id, ability->castTime, 0, uint64_t(caster->id),
            uint64_t(target->id), kShipCastStartKind));
    };
    ShipAbilities::TryStartCooldown(*caster, now, ability->id, begin, {});
    ships.Unlock();
    // Still null when the cooldown step did not call begin; nothing was changed for a cast then.
    if (!announcement)
        return;
    // The cast is already filed and its cooldowns set, so a false result from a hook only
    // withholds the announcements below.
    if (!RunAbilityScriptHooks(*ability, rng, now, caster, target))
        return;
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    NetworkPacket::Send(announcement, peer, kShipBeginCastQueue);
    // An instant cast is announced to its own player only. For others the caster's peer is passed
    // along to the broadcast, because that player has just received a copy with their own
    // addressed ids.
    if (ability->castTime != 0) {
        SharedPointer<NetworkPacket> broadcast(new NetworkPacketBeginCast(
            PacketIds_t{}, SharedPointer<NetworkPeer>(), castId, ability->id, ability->castTime, 0,
            uint64_t(caster->id), uint64_t(target->id), kShipCastStartKind));
        Universe::SendPacketToNearbyPlayers(broadcast, kShipBeginCastQueue, casterPlace.key, casterPlace.local,
                                            kShipBeginCastCells, peer.get());
    }
}

// Returns true only if all named hooks do, and therefore also when there are none. Hooks without a
// function name are skipped and use up no random number.
bool SpaceShipAbilityUse::RunAbilityScriptHooks(const Ability& ability, XOrShift_RNG_64& rng, TIME time,
                                                const SharedPointer<SpaceShip>& caster,
                                                const SharedPointer<SpaceShip>& target) {
    bool passed = true;
    for (const Ability::ScriptCall_t& hook : ability.scriptCalls) {
        if (hook.func.empty())
            continue;
        const uint64_t seed = rng.Next();
        // The call stands to the left of &&, so every named hook runs even after an earlier one
        // returned false. Swapping the operands would stop the calls at the first failure.
        passed = Host<ShipAbilityScriptHost>::Get().CallShipAbilityScript(hook.func, ability.id & kPluginOfShipAbility,
                                                                          seed, time, ability, caster, target) &&
                 passed;
    }
    return passed;
}
