#pragma once
// The hosts the damage evaluation reads, as the tests of this program see them: the quiet
// character hosts, the real formula variables, ships that no test names, and a player view
// that sweeps rays as a character without quest views sees the terrain and answers the weapon
// type and talent ranks a test sets. Installed for the whole program (DamageTestHosts.cpp); a
// test changes what the view answers through `DamageTestView()`. The damage benchmarks use the
// view as it stands.
#include <map>
#include <string>

#include "damage/DamageHosts.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "world/players/PlayerHandle.h"

class FakeDamageView final : public DamageCharacterHost {
public:
    double SweepThroughTerrain(const SharedPointer<CharacterBase>&, Terrain& terrain, const CollisionRay<double>& ray,
                               double length, TIME time, const PhaseSet_t& phases, uint64_t instanceId,
                               bool holdChunkLocks) override {
        ++rays;
        TerrainRecords::Cell_t cell{};
        uint8_t face = 0;
        TerrainRecords::BlockDataType block = 0;
        Physics::ChunkLockHolder_t holder;
        const double travelled =
            Physics::SweepThroughTerrain(terrain, ray, 0.0, length, Physics::CollectBlockBoxes, cell, face, block, {},
                                         time, phases, instanceId, holdChunkLocks, &holder);
        holder.lock.reset();
        return travelled;
    }
    bool GetAbilityWeaponType(const CharacterBase&, const Ability&, std::string& weaponType) override {
        weaponType = abilityWeaponType;
        return !abilityWeaponType.empty();
    }
    uint8_t GetTalentRank(const CharacterBase&, uint64_t talentId) override {
        auto found = talentRanks.find(talentId);
        return found == talentRanks.end() ? 0 : found->second;
    }
    void FillTargetFacts(const CharacterBase& candidate, const CharacterBase*,
                         NpcAbility_t::CandidateFacts_t& facts) override {
        auto found = roles.find(&candidate);
        if (found == roles.end())
            return;
        facts.hasRole = true;
        facts.role = found->second;
    }

    std::string abilityWeaponType;           // empty: the caster has no ability through a weapon
    std::map<uint64_t, uint8_t> talentRanks; // the caster's learned ranks
    std::map<const CharacterBase*, std::string> roles;
    int rays = 0;                            // rays swept since the last reset
};

/// The view installed for the program, reset before each test's use.
FakeDamageView& DamageTestView();
