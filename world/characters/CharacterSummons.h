#pragma once
// The characters' side of the terrain world's summon host (terrain/TerrainHosts.h): the summon
// groups are a character's followers sets, its limit per group the attribute of the group's
// name, and a summon that leaves the world goes through the NPC host. Installed by
// server/Wiring.cpp; stateless, so safe for concurrent use.
#include "terrain/TerrainHosts.h"

class CharacterSummons final : public SummonHost {
public:
    SharedMutex& GetMutex(const Character_t& owner) const override;
    size_t AddSummon(Character_t& owner, const std::string& group, uint64_t npcId) override;
    uint64_t GetSummonLimit(const Character_t& owner, const std::string& group) const override;
    std::optional<uint64_t> GetOldestSummon(const Character_t& owner, const std::string& group) const override;
    void ForgetSummon(Character_t& owner, uint64_t npcId) override;
    void RemoveNpcFromWorld(uint64_t npcId) override;
};
