// Ending combat between two characters, and re-checking friendly combat partners.
#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "net/packets/CombatPackets.h"
#include "rules/Buff.h"
#include "world/characters/AtomicPlayerActionPart.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "world/characters/CharacterBase.h"
#include "world/characters/CharacterBuff.h"
#include "world/characters/CombatStateHost.h"
#include "world/characters/DamageCall.h"

namespace {

/// Beyond this squared distance (50 units) a fight is over.
constexpr double kCombatReach2 = 2500.0;

BuffCauserKey_t CauserKeyOf(const CharacterBase& character) {
    return {character.GetEntityType(), character.GetID()};
}

// Takes `other` out of both maps of `side`; true when either held it.
bool Forget(CharacterBase& side, const CharacterBase& other) {
    const bool hadThreat = side.threat.erase(&other) != 0;
    const bool hadHandle = side.combatPartners.erase(&other) != 0;
    return hadThreat || hadHandle;
}

// Removes from `side` the buffs under `ownKey` (the other side's causer key) and the shared key
// that the end of this combat takes away; answers those its observers are to hear of.
CharacterBase::EndedCombatBuffs DropCombatBuffs(const SharedPointer<CharacterBase>& side, const BuffCauserKey_t& otherKey) {
    CharacterBase::EndedCombatBuffs reported;
    const bool stillInCombat = !side->threat.empty() || !side->combatPartners.empty();
    const bool dead = side->IsDead();
    std::vector<std::pair<BuffCauserKey_t, uint64_t>> removed;
    const BuffMap& buffs = side->GetBuffsConst();
    for (const BuffCauserKey_t& key : {otherKey, kSharedBuffCauser}) {
        const auto ofCauser = buffs.find(key);
        if (ofCauser == buffs.end())
            continue;
        for (const auto& [buffId, buff] : ofCauser->second) {
            if (!buff || !buff->definition)
                continue;
            const Buff& definition = *buff->definition;
            const bool endsWithCombat = definition.limitToCombat && (!stillInCombat || key == otherKey);
            const bool lostInDeath = dead && !definition.persistsThroughDeath;
            if (!endsWithCombat && !lostInDeath)
                continue;
            removed.emplace_back(key, buffId);
            // A dead character's client learns of its lost buffs from its death.
            if (!lostInDeath)
                reported.emplace_back(key, buff->definition);
        }
        if (key == kSharedBuffCauser)
            break; // the other side's key may be the shared one: visit it once
    }
    const SharedPointer<Entity> entity(side);
    for (const auto& [key, buffId] : removed)
        Entity::RemoveBuff(entity, key, buffId);
    return reported;
}

void QueueFinish(const SharedPointer<CharacterBase>& side, CharacterBase::EndedCombatBuffs&& buffs) {
    JobManager::AddNewJob(EQueuePriority::TimeCritical,
                          SharedPointer<QueueJob>(new QueueJobLambda([side, buffs = std::move(buffs)] {
                              CharacterBase::FinishEndCombat(side, buffs);
                          })));
}

} // namespace

std::vector<SharedPointer<CharacterBase>> CharacterBase::GetCombatRelations() const {
    std::vector<SharedPointer<CharacterBase>> others;
    for (const auto& [key, entry] : threat)
        if (entry.other && entry.other.get() != this)
            others.push_back(entry.other);
    // A relation kept only as a partner handle (a taunt, a friendly partner) counts as well.
    for (const auto& [key, handle] : combatPartners)
        if (SharedPointer<CharacterBase> other = handle.Lock(); other && other.get() != this)
            others.push_back(std::move(other));
    // By id, so that the relations are visited in one order whatever their addresses; two
    // characters of one id (a player and an NPC) are both kept.
    const auto byId = [](const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) {
        return std::pair(a->GetID(), a.get()) < std::pair(b->GetID(), b.get());
    };
    std::sort(others.begin(), others.end(), byId);
    others.erase(std::unique(others.begin(), others.end(),
                             [](const auto& a, const auto& b) { return a.get() == b.get(); }),
                 others.end());
    return others;
}

bool CharacterBase::AreOpponents(const CharacterBase& a, const CharacterBase& b) {
    return a.threat.contains(&b) || b.threat.contains(&a);
}

bool CharacterBase::IsWithinCombatReach(const CharacterBase& character, const CharacterBase& other) {
    const SharedPointer<Terrain> terrain = character.GetTerrain();
    const SharedPointer<Terrain> otherTerrain = other.GetTerrain();
    if (!terrain || !otherTerrain || !(TerrainGeometry::LocationOf(*terrain) == TerrainGeometry::LocationOf(*otherTerrain)) ||
        TerrainGeometry::TypeOf(*terrain) != TerrainGeometry::TypeOf(*otherTerrain))
        return false;
    const VECTOR3<double> d = TerrainGeometry::PositionDifference(*terrain, character.GetPosition(), other.GetPosition());
    // A position that is not a number is out of reach rather than within it.
    if (!(d.GetLengthSquared() <= kCombatReach2))
        return false;
    return character.IsValidTarget() && other.IsValidTarget() && other.IsInWorld() &&
           character.GetTerrainInstanceID() == other.GetTerrainInstanceID();
}

void CharacterBase::EndCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) {
    if (!a || !b || a == b)
        return;
    for (const auto& [side, other] : {std::pair{b, a}, std::pair{a, b}}) {
        if (Forget(*side, *other) && side->threat.empty() && side->combatPartners.empty())
            side->ReportLeftCombat();
    }
    EndedCombatBuffs ofB = DropCombatBuffs(b, CauserKeyOf(*a));
    EndedCombatBuffs ofA = DropCombatBuffs(a, CauserKeyOf(*b));
    for (const SharedPointer<CharacterBase>& side : {a, b})
        if (side->threat.empty() && side->combatPartners.empty()) {
            side->createdTerrainEffects.clear();
            // What its effects built for the fight goes with the fight; the blocks are written
            // without the characters' locks.
            CombatObjects::QueueUndoAll(std::exchange(side->combatObjects, {}));
        }
    QueueFinish(a, std::move(ofA));
    QueueFinish(b, std::move(ofB));
}

void CharacterBase::EndCombatWithAll(const SharedPointer<CharacterBase>& character, Lockable& held) {
    std::vector<SharedPointer<CharacterBase>> partners;
    character->PurgeCombatPartners();
    for (const auto& [key, handle] : character->combatPartners)
        if (SharedPointer<CharacterBase> partner = handle.Lock(); partner && partner != character)
            partners.push_back(partner);
    if (partners.empty())
        return;
    held.Unlock();
    {
        std::vector<MutexBase*> locks{&character->GetMutex()};
        for (const SharedPointer<CharacterBase>& partner : partners)
            locks.push_back(&partner->GetMutex());
        std::sort(locks.begin(), locks.end());
        locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
        MULTILOCK all{std::span<MutexBase* const>(locks)};
        for (const SharedPointer<CharacterBase>& partner : partners) {
            // Gone meanwhile, or an opponent: the opponents' rules are the caller's.
            if (!character->combatPartners.contains(partner.get()) || AreOpponents(*character, *partner))
                continue;
            const Attitude_t attitude = character->GetAttitudeToward(partner.get());
            if (!IsWithinCombatReach(*character, *partner) || attitude.attitude != ATTITUDE_FRIENDLY ||
                !attitude.interactionAllowed)
                EndCombatWith(partner, character);
        }
    }
    held.Relock();
}

void CharacterBase::FinishEndCombat(const SharedPointer<CharacterBase>& character, const EndedCombatBuffs& buffs) {
    const SharedPointer<Entity> entity(character);
    std::vector<SharedPointer<NetworkPacket>> packets;
    {
        LOCK lock(character->GetMutex());
        const TIME now = TIME::Now();
        AtomicPlayerActionParts parts;
        for (const auto& [key, definition] : buffs)
            if (definition)
                if (SharedPointer<NetworkPacketBuff> packet = Entity::CreateBuffUpdate(entity, key, definition->id, now, parts))
                    packets.emplace_back(packet);
        if (!parts.empty() && Host<PlayerEntityHost>::Get().IsStoredElsewhere(*character))
            Host<PlayerEntityHost>::Get().SendAtomicPlayerAction(*character, parts);
    }
    for (const SharedPointer<NetworkPacket>& packet : packets)
        Entity::SendNetworkPacketToObservers(packet, entity);
}

// --- entry points of the combat rules ---------------------------------------------------------

void CharacterBase::EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) {
    Host<CombatStateHost>::Get().EnterCombatWith(a, b);
}

std::pair<CharacterBase::ThreatMap::iterator, bool> CharacterBase::InsertThreatEntry(CharacterBase& character,
                                                                                     const SharedPointer<CharacterBase>& other) {
    return character.threat.try_emplace(other.get(), ThreatEntry_t{0, other, 0});
}

void CharacterBase::ReplaceThreat(const SharedPointer<CharacterBase>& character, ThreatMap newThreat) {
    std::vector<std::pair<BuffCauserKey_t, uint64_t>> removed;
    const BuffMap& buffs = character->GetBuffsConst();
    for (const auto& [key, entry] : character->threat) {
        if (newThreat.contains(key) || !entry.other)
            continue;
        const auto ofCauser = buffs.find(CauserKeyOf(*entry.other));
        if (ofCauser == buffs.end())
            continue;
        for (const auto& [buffId, buff] : ofCauser->second)
            if (buff && buff->definition && buff->definition->limitToCombat)
                removed.emplace_back(ofCauser->first, buffId);
    }
    const SharedPointer<Entity> entity(character);
    for (const auto& [key, buffId] : removed)
        Entity::RemoveBuff(entity, key, buffId);
    character->threat.swap(newThreat);
    character->UpdateCombatTarget();
}
