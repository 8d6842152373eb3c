// The casts and channels a step of the player's own movement interrupts.
#include "world/players/PlayerMovingCasts.h"

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "net/NetworkPeer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "rules/MovableChannel.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/DamageRulesHost.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

// Whether the running cast `event` may go on while its caster moves: an ability cast whose
// ability keeps a casting movement speed, started with its last flag clear.
bool MayCastWhileMoving(const TickEvent& event, const SharedPointer<Entity>& caster, TIME now) {
    const auto* cast = dynamic_cast<const TickEventCastAbility*>(&event);
    if (!cast || !cast->ability || cast->freeCast)
        return false;
    return Host<DamageRulesHost>::Get().GetCastingMovementSpeed(*cast->ability, caster, now) != 0.0;
}

} // namespace

namespace PlayerMovingCasts {

SharedPointer<NetworkPacket> InterruptCasts(const SharedPointer<Player_t>& player, const VECTOR3<double>& from,
                                            const VECTOR3<double>& to, TIME now) {
    PlayerMutex(*player).AssertHeld();
    if (!((to - from).GetLengthSquared() > kCastBreakingDistance2))
        return {};
    PlayerCombat_t& combat = CombatOf(*player);
    SharedPointer<NetworkPacket> notice;
    if (combat.currentCast &&
        !MayCastWhileMoving(*combat.currentCast, SharedPointer<Entity>(PlayerAsCharacter(player)), now))
        notice = AbortCast(player, false);
    // A refusing channel is only finished: its end takes it off the list, and the last one to go
    // closes the client's channel bar.
    bool anyEnded = false, allEnded = true;
    for (const SharedPointer<TickEvent>& channel : combat.channelledTicks) {
        const auto* movable = dynamic_cast<const MovableChannel*>(channel.get());
        if (!channel->IsFinished() && (!movable || !movable->AllowsMovement(now))) {
            channel->Finish();
            anyEnded = true;
        }
        allEnded = allEnded && channel->IsFinished();
    }
    // Only when every channel ended has the player stopped channelling; a step of a player who
    // channelled nothing sends nothing.
    if (!notice && anyEnded && allEnded)
        notice = NetworkPacketCharacterEvent::Single(NetworkPacketCharacterEvent::kCastInterrupted,
                                                     PlayerAsPeer(*player).GetPlayerId());
    return notice;
}

} // namespace PlayerMovingCasts
