/*
 * Keeps a character's summon groups under that character's own mutex, which GetMutex hands out.
 * The caller holds it across the calls that count, limit and pick summons, so their answers fit
 * together.
 */
#include "world/characters/CharacterSummons.h"

#include "core/Host.h"
#include "world/characters/CharacterBase.h"

SharedMutex& CharacterSummons::GetMutex(const Character_t& owner) const { return owner.GetMutex(); }

size_t CharacterSummons::AddSummon(Character_t& owner, const std::string& group, uint64_t npcId) {
    owner.GetMutex().AssertHeld();
    std::set<uint64_t>& ids = owner.followers[group];
    // An id already in the group adds nothing, so the returned count stays the same.
    ids.insert(npcId);
    return ids.size();
}

uint64_t CharacterSummons::GetSummonLimit(const Character_t& owner, const std::string& group) const {
    owner.GetMutex().AssertHeld();
    return owner.GetAttribute(group);
}

std::optional<uint64_t> CharacterSummons::GetOldestSummon(const Character_t& owner, const std::string& group) const {
    owner.GetMutex().AssertHeld();
    auto found = owner.followers.find(group);
    if (found == owner.followers.end() || found->second.empty())
        return std::nullopt;
    // The set is sorted, so this is the lowest id: 7 from {7, 12}.
    return *found->second.begin();
}

void CharacterSummons::ForgetSummon(Character_t& owner, uint64_t npcId) {
    owner.GetMutex().AssertHeld();
    owner.EraseIdFromIdSets(npcId);
}

void CharacterSummons::RemoveNpcFromWorld(uint64_t npcId) { Host<NpcHost>::Get().RemoveNpcFromWorld(npcId); }
