// CharacterBase::EnterCombatWith: two characters become opponents or friendly partners, and the
// players among them hear of it.
#include "game/combat/CombatCharacters.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/DamageResolution.h"
#include "net/packets/CharacterInfoPackets.h"
#include "world/characters/CharacterBase.h"

namespace {

constexpr int kCombatEventQueue = 0;

bool IsPlayer(const CharacterBase& c) { return c.GetCharacterType() == CombatKinds::kPlayer; }
bool IsNpc(const CharacterBase& c) { return c.GetCharacterType() == CombatKinds::kNpc; }

// `side` gets an entry for `other` in its threat map, or, for friends, a weak handle in its
// partner map. True when the entry is new.
bool Relate(const SharedPointer<CharacterBase>& side, const SharedPointer<CharacterBase>& other, bool partners) {
    if (partners)
        return side->combatPartners.try_emplace(other.get(), WeakPointer<CharacterBase>(other)).second;
    return CharacterBase::InsertThreatEntry(*side, other).second;
}

} // namespace

void DamageResolution::EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) {
    if (!a || !b || a == b)
        return;
    const bool partners = a->GetAttitudeToward(b.get()).attitude == ATTITUDE_FRIENDLY;
    auto opponentEvent = [&](const SharedPointer<CharacterBase>& player, const CharacterBase& npc) {
        characters_.SendToPlayer(player,
                                 SharedPointer<NetworkPacket>(NetworkPacketCharacterEvent::Single(
                                     NetworkPacketCharacterEvent::kNewCombatOpponent, npc.GetID())),
                                 kCombatEventQueue);
    };
    auto enteredEvent = [&](const SharedPointer<CharacterBase>& player) {
        SharedPointer<NetworkPacketEventSend> event(
            new NetworkPacketEventSend(PacketIds_t{}, {}, NetworkPacketEventSend::kType, 1));
        event->eventId = NetworkPacketEventSend::kEnterCombat;
        event->AddElement();
        characters_.SendToPlayer(player, SharedPointer<NetworkPacket>(event), kCombatEventQueue);
    };
    // A player's threat entry at an NPC keeps no list of its open "DefeatNPC:" objectives: the
    // NPC's death raises the kill event for every former opponent (NpcDefeat::Died), and the
    // achievements answer it from the player's progress as it is then.
    if (IsPlayer(*a) && IsNpc(*b)) {
        Relate(b, a, partners);
        if (Relate(a, b, partners))
            opponentEvent(a, *b);
    } else if (IsNpc(*a) && IsPlayer(*b)) {
        if (Relate(b, a, partners))
            opponentEvent(b, *a);
        Relate(a, b, partners);
    } else {
        // A player hears 700 with its first opponent; a new friendly partner counts the same way.
        for (const auto& [side, other] : {std::pair{b, a}, std::pair{a, b}})
            if (Relate(side, other, partners) && IsPlayer(*side) && side->threat.size() == 1)
                enteredEvent(side);
    }
}
