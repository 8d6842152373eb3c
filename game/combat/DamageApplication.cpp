// DamageCore::ApplyToTarget: what a resolved damage call does once its locks are
// released, one character's lock at a time.
#include <cmath>

#include "core/Host.h"
#include "core/Mutex.h"
#include "game/combat/CombatCharacters.h"
#include "game/combat/CombatKinds.h"
#include "game/combat/DamageRecords.h"
#include "game/combat/DamageResolution.h"
#include "net/packets/CombatPackets.h"
#include "world/characters/Entity.h"
#include "world/npcs/Npc.h"

namespace {

constexpr uint16_t kSummarySource = 0x200; // a call whose source asks for a summary of its aim
// Two bits that give four cases: 0, 0x04, 0x08 and 0x0C. The mask lets callers pass an NPC's whole
// flag word as the strength.
constexpr uint64_t kStrengthMask = 0x0C;

// Delivers `packet` about `character` (whose lock `lock` holds) to the players who see it: an
// NPC's observers, a player with its party and the players near it. Others have no viewers.
void DeliverAbout(const SharedPointer<CharacterBase>& character, const SharedPointer<NetworkPacket>& packet,
                  Lockable& lock) {
    if (packet)
        Entity::SendToObserversHeld(packet, SharedPointer<Entity>(character), lock);
}

} // namespace

// Base 250, growing 5% per NPC level, times a level factor and a rank factor, rounded down. An NPC
// ten or more levels below the player gives 0, and the bonus for a higher NPC stops growing at ten
// levels. Example: NPC level 1, player level 3, strength 0x08 gives 250 * 1.2^-2 * 4 = 694.4, so
// 694; at equal level 1 with strength 0 it is 250.
uint64_t DamageResolution::GetKillExperience(uint8_t npcLevel, uint8_t playerLevel, uint64_t strength) {
    const int diff = int(npcLevel) - int(playerLevel);
    double levelFactor = 1.0;
    if (diff <= -10)
        levelFactor = 0.0;
    else if (diff < 0)
        levelFactor = std::pow(1.2, diff);
    else if (diff > 0)
        levelFactor = std::pow(1.05, std::min(diff, 10));
    double rank = 1.0;
    switch (strength & kStrengthMask) {
    case 0x04:
        rank = 2.0;
        break;
    case 0x08:
        rank = 4.0;
        break;
    case 0x0C:
        rank = 0.5;
        break;
    default:
        break;
    }
    return uint64_t(std::pow(1.05, double(npcLevel) - 1.0) * 250.0 * levelFactor * rank);
}

// Handles the results one target at a time: combat links end first, then spawned effects are
// placed, packets go out, and inventory and experience follow. The caster's packets, the summary
// and the recheck of killed players come after all targets. It takes the locks it needs itself, so
// call it with no character's lock held.
void DamageResolution::ApplyDamageToTarget(DamageFollowUp_t& f) {
    for (DamageTargetResult_t& r : f.results) {
        const SharedPointer<CharacterBase>& target = r.target;
        if (!target)
            continue;
        for (const auto& [key, entry] : r.formerOpponents) {
            if (!entry.other || entry.other == target)
                continue;
            // Both locks are needed because a combat relation is stored on both sides. The check
            // above keeps a character from being paired with itself, which would lock one mutex
            // twice.
            MULTILOCK both(target->GetMutex(), entry.other->GetMutex());
            CharacterBase::EndCombatWith(entry.other, target);
        }
        if (f.terrain && !r.spawnEffects.empty())
            characters_.PlaceSpawnedEffects(f.terrain, f.instanceId, f.caster, r.spawnEffects, r.position, r.facing,
                                            r.phases, f.time);
        CombatCharacters::NpcFacts_t facts;
        bool isNpc = false;
        {
            LOCK lock(target->GetMutex());
            // Comes first in this scope because it may release and retake the target's lock. The
            // facts are read last and kept in a local copy for the experience check after the
            // scope.
            if (r.died && target->GetCharacterType() == CombatKinds::kNpc)
                characters_.SendDeathPosition(target, f.terrain, lock);
            DeliverAbout(target, SharedPointer<NetworkPacket>(r.damagePacket), lock);
            for (const SharedPointer<NetworkPacket>& packet : r.extraPackets)
                DeliverAbout(target, packet, lock);
            isNpc = characters_.GetNpcFacts(*target, facts);
        }
        if (!r.changedSlots.empty())
            characters_.SendInventoryUpdate(target, r.changedSlots);
        // An encounter NPC's experience comes with its encounter's conclusion, not with its death.
        const bool encounterNpc = isNpc && facts.instanceId != UINT64_MAX && facts.encounterIndex != UINT64_MAX &&
                                  facts.encounterIndex < Host<NpcInstanceHost>::Get().GetEncounterCount(facts.instanceId);
        // An NPC that has a controller gives no experience, whoever the controller is.
        if (r.died && isNpc && !facts.controller && !encounterNpc) {
            for (const auto& [playerId, partyId] : target->involvedPlayers)
                characters_.GrantKillExperience(playerId, target, facts.flags);
        }
    }

    if (f.caster && !f.casterPackets.empty()) {
        for (const SharedPointer<NetworkPacket>& packet : f.casterPackets) {
            LOCK lock(f.caster->GetMutex());
            DeliverAbout(f.caster, packet, lock);
        }
    }

    // When no target was marked, viewers of the aimed character still get one damage packet with
    // amount 0 and its current state, provided the source asks for it.
    if (!f.anyMarked && f.primaryTarget && (f.sourceFlags & kSummarySource)) {
        const SharedPointer<CharacterBase>& aim = f.primaryTarget;
        SharedPointer<NetworkPacketDamage> summary(new NetworkPacketDamage(SharedPointer<NetworkPeer>()));
        LOCK lock(aim->GetMutex());
        NetworkPacketDamage::Element_t& e = summary->element;
        e.targetId = aim->GetID();
        e.secondId = aim->GetID();
        e.casterId = f.caster ? f.caster->GetID() : CombatKinds::kNoId;
        e.sourceId = f.sourceId;
        e.amount = 0;
        CombatCharacters::PlayerVitals_t vitals;
        CombatCharacters::NpcFacts_t facts;
        // The health field has two scales: points for a player, such as 350, and a fraction for
        // others, such as 0.5.
        if (characters_.GetPlayerVitals(*aim, vitals)) {
            e.health = double(vitals.health);
            e.power = vitals.mana;
            e.food = vitals.food;
            e.breath = vitals.breath;
        } else {
            e.health = aim->GetHealthFraction();
            if (characters_.GetNpcFacts(*aim, facts))
                e.power = facts.power;
        }
        uint32_t flags = uint32_t(f.sourceFlags) | NetworkPacketDamage::kMarked;
        if (f.caster && f.caster->GetCharacterType() == CombatKinds::kNpc)
            flags |= NetworkPacketDamage::kCasterNpc;
        if (aim->GetCharacterType() == CombatKinds::kNpc)
            flags |= NetworkPacketDamage::kSecondTargetNpc | NetworkPacketDamage::kTargetNpc;
        e.flags = flags;
        e.damageIndex = f.damageIndex;
        e.sequence = aim->damageSequence++;
        summary->AddElement();
        if (f.terrain)
            DeliverAbout(aim, SharedPointer<NetworkPacket>(summary), lock);
    }

    // Runs last, with no lock held here and after the former opponents in the results have been
    // unlinked, so the recheck sees the relations as they are now.
    for (const auto& [id, player] : f.killedPlayers)
        characters_.RecheckCombat(player);
}
