/*
 * Copies threat entries from one character to another, either into a new map that is returned or
 * straight into the follower's own, and skips the follower itself.
 */
#include "world/npcs/ai/NpcLeader.h"

std::map<const CharacterBase*, CharacterBase::ThreatEntry_t> MirrorMasterThreat(const CharacterBase& follower,
                                                                                const CharacterBase& master,
                                                                                bool ownAmounts) {
    std::map<const CharacterBase*, CharacterBase::ThreatEntry_t> mirrored;
    for (const auto& [character, entry] : master.threat) {
        if (character == &follower)
            continue;
        CharacterBase::ThreatEntry_t copy = entry;
        if (ownAmounts) {
            auto kept = follower.threat.find(character);
            // Only the amount is replaced; the rest of the copied entry stays the master's.
            copy.threat = kept == follower.threat.end() ? 0 : kept->second.threat;
        }
        mirrored.emplace(character, copy);
    }
    return mirrored;
}

void JoinLeaderThreat(CharacterBase& follower, const CharacterBase& leader) {
    // emplace leaves an entry the follower already has untouched, so its own amount survives.
    for (const auto& [character, entry] : leader.threat)
        if (character != &follower)
            follower.threat.emplace(character, entry);
}
