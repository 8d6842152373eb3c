/*
 * Applies a ship's channelled damage tick by tick and closes the channel down at its end. A tick
 * turns the weak owner into a strong reference and hands one damage entry to the ability host;
 * without an owner it does nothing. Cancel leaves the ship's channel list under the ship's lock
 * and notifies the player only after releasing it.
 */
#include "universe/ShipChannelEvents.h"

#include <algorithm>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "universe/ShipAbilities.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kShipChannelEndQueue = 0;

} // namespace

TickEventChannelSpaceShip::TickEventChannelSpaceShip(int32_t ticks, int32_t intervalMs, SharedPointer<SpaceShip> owner,
                                                     SharedPointer<Player_t> player)
    : TickEvent(ticks, EFirstRun::AfterInterval, intervalMs), owner_(owner), player_(std::move(player)) {}

TickEventChannelSpaceShip::~TickEventChannelSpaceShip() = default;

void TickEventChannelSpaceShip::Cancel() {
    // The scheduler may end an event a second time when it is finished while being filed again.
    if (ended_.exchange(true))
        return;
    // Both references are taken out of the event, so an ended event that is still held somewhere
    // keeps no player alive.
    const SharedPointer<SpaceShip> owner = owner_.Lock();
    owner_ = {};
    const SharedPointer<Player_t> player = std::move(player_);
    if (!owner)
        return;
    // Stays false when the event is no longer listed, which keeps a channel replaced by a new cast
    // silent. With two channels running, the first to end leaves one behind and sends nothing; the
    // second empties the list and sets the flag.
    bool lastEnded = false;
    {
        LOCK lock(owner->GetMutex());
        std::vector<SharedPointer<TickEvent>>& channels = owner->abilities->channels;
        auto it = std::find_if(channels.begin(), channels.end(),
                               [this](const SharedPointer<TickEvent>& channel) { return channel.get() == this; });
        if (it != channels.end()) {
            *it = std::move(channels.back());
            channels.pop_back();
            lastEnded = channels.empty();
        }
    }
    if (lastEnded && player) {
        // Sent without the ship's lock. The decision was made under it, so of several channels
        // ending together just one sees the list become empty.
        const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketAbortCast(
                                GetPlayerAddressedIds(player.get()), peer, ShipAbilities::kShipCastSlot, ShipAbilities::kCastEnded)),
                            peer, kShipChannelEndQueue);
    }
}

TickEventChannelAbilityDamageSpaceShip::TickEventChannelAbilityDamageSpaceShip(
    int32_t ticks, int32_t intervalMs, SharedPointer<SpaceShip> owner, SharedPointer<Player_t> player,
    SharedPointer<SpaceShip> target_, SharedPointer<const Ability> ability_, uint16_t damageIndex_,
    uint64_t mountIndex_)
    : TickEventChannelSpaceShip(ticks, intervalMs, std::move(owner), std::move(player)), target(std::move(target_)),
      ability(std::move(ability_)), damageIndex(damageIndex_), mountIndex(mountIndex_) {}

TickEventChannelAbilityDamageSpaceShip::~TickEventChannelAbilityDamageSpaceShip() = default;

void TickEventChannelAbilityDamageSpaceShip::DoTickAction() {
    const SharedPointer<SpaceShip> owner = owner_.Lock();
    if (!owner)
        return;
    // A failed application does not end the channel: it runs its ticks unless a new cast ends it.
    ShipHitList_t none;
    // `none` is a fresh, empty hit list on each tick, so nothing carries over from the tick
    // before.
    Host<ShipAbilityHost>::Get().ApplyAbilityDamageEntry(target, owner, ability, damageIndex, none, due,
                                                         Universe::GetUniverseTime(), mountIndex);
}
