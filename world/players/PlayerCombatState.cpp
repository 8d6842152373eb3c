// Player_t::UpdateCombatState: a player stays in combat with another character only while a
// fight between them is still plausible; everything that can break one (a death, a respawn,
// the hunger tick) re-checks the player's relations here.
#include <vector>

#include "core/MathHelpers.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "world/players/Player.h"

namespace {

constexpr int kCombatEventQueue = 0;
constexpr uint32_t kCharacterTypeNpc = 0;

// Whether the fight between `player` and its opponent `other` can go on. Holds both locks.
bool OpponentsStillFight(const CharacterBase& player, const CharacterBase& other) {
    if (!CharacterBase::IsWithinCombatReach(player, other))
        return false;
    const Attitude_t attitude = player.GetAttitudeToward(&other);
    if (attitude.attitude == ATTITUDE_FRIENDLY || !attitude.interactionAllowed)
        return false;
    // An NPC is fought only in a phase both see; players and vehicles are in every phase.
    return other.GetCharacterType() != kCharacterTypeNpc || SetsIntersect(other.GetPhases(), player.GetPhases());
}

} // namespace

void Player_t::ReportLeftCombat() {
    SharedPointer<NetworkPacketEventSend> event(
        new NetworkPacketEventSend(PacketIds_t{}, SharedPointer<NetworkPeer>(SharedFromThis()), NetworkPacketEventSend::kType, 1));
    event->eventId = NetworkPacketEventSend::kLeaveCombat;
    event->AddElement();
    NetworkPacket::Send(SharedPointer<NetworkPacket>(event), SharedPointer<NetworkPeer>(SharedFromThis()),
                        kCombatEventQueue);
}

void Player_t::UpdateCombatState(const SharedPointer<Player_t>& player) {
    const SharedPointer<CharacterBase> self(player);
    std::vector<SharedPointer<CharacterBase>> others;
    {
        LOCK lock(player->GetMutex());
        others = player->GetCombatRelations();
        CharacterBase::EndCombatWithAll(self, lock);
    }
    for (const SharedPointer<CharacterBase>& other : others) {
        MULTILOCK both(player->GetMutex(), other->GetMutex());
        // Ended meanwhile, or a friendly partner (EndCombatWithAll's).
        const bool related = player->threat.contains(other.get()) || player->combatPartners.contains(other.get());
        if (!related || !CharacterBase::AreOpponents(*player, *other))
            continue;
        if (!OpponentsStillFight(*self, *other))
            CharacterBase::EndCombatWith(other, self);
    }
}
