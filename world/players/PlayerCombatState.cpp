// Player_t::UpdateCombatState: a player stays in combat with another character only while a
// fight between them is still plausible; everything that can break one (a death, a respawn,
// the hunger tick) re-checks the player's relations here.
#include <map>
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
    // By id, so that the opponents are visited in one order whatever their addresses.
    std::map<uint64_t, SharedPointer<CharacterBase>> others;
    {
        LOCK lock(player->GetMutex());
        // Opponents are held by the threat entries; a relation kept only as a partner handle
        // (a taunt) is re-checked as well.
        for (const auto& [key, entry] : player->threat)
            if (entry.other && entry.other != self)
                others.emplace(entry.other->GetID(), entry.other);
        for (const auto& [key, handle] : player->combatPartners)
            if (SharedPointer<CharacterBase> other = handle.Lock(); other && other != self)
                others.emplace(other->GetID(), other);
        CharacterBase::EndCombatWithAll(self, lock);
    }
    for (const auto& [id, other] : others) {
        MULTILOCK both(player->GetMutex(), other->GetMutex());
        // Ended meanwhile, or a friendly partner (EndCombatWithAll's).
        const bool related = player->threat.contains(other.get()) || player->combatPartners.contains(other.get());
        if (!related || !CharacterBase::AreOpponents(*player, *other))
            continue;
        if (!OpponentsStillFight(*self, *other))
            CharacterBase::EndCombatWith(other, self);
    }
}
