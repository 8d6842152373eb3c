#include "game/combat/CharacterCombat.h"

#include "core/ThreadSafety.h"
#include "damage/AbilityDamageEvaluation.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerWeaponAbilities.h"

void CharacterCombat::EnterCombatWith(const SharedPointer<CharacterBase>& a, const SharedPointer<CharacterBase>& b) {
    if (!a || !b || a.get() == b.get())
        return;
    if (a->GetAttitudeToward(b.get()).attitude != ATTITUDE_FRIENDLY) {
        a->threat.try_emplace(b.get(), CharacterBase::ThreatEntry_t{0, b});
        b->threat.try_emplace(a.get(), CharacterBase::ThreatEntry_t{0, a});
    } else {
        a->combatPartners.try_emplace(b.get(), WeakPointer<CharacterBase>(b));
        b->combatPartners.try_emplace(a.get(), WeakPointer<CharacterBase>(a));
    }
}

SharedPointer<NetworkPacket> CharacterCombat::AbortCast(Player_t& player) {
    const SharedPointer<Player_t> self = HandleOf(player);
    return ::AbortCast(self, false);
}

double CharacterCombat::SweepThroughTerrain(const SharedPointer<CharacterBase>& viewer, Terrain& terrain,
                                            const CollisionRay<double>& ray, double length, TIME time,
                                            const PhaseSet_t& phases, uint64_t instanceId, bool holdChunkLocks) {
    const SharedPointer<Player_t> player = CharacterAsPlayer(viewer);
    TerrainRecords::Cell_t cell{};
    uint8_t face = 0;
    TerrainRecords::BlockDataType block = 0;
    Physics::ChunkLockHolder_t holder;
    const double travelled = Physics::SweepThroughTerrain(terrain, ray, 0.0, length, Physics::CollectBlockBoxes, cell,
                                                          face, block, player, time, phases, instanceId,
                                                          holdChunkLocks, &holder);
    holder.lock.reset();
    return travelled;
}

// The evaluation runs under the locks of the characters it reads, the player's among them.
bool CharacterCombat::GetAbilityWeaponType(const CharacterBase& character, const Ability& ability,
                                           std::string& weaponType) NO_THREAD_SAFETY_ANALYSIS {
    const Player_t* player = CharacterAsPlayer(character);
    return player && PlayerHasAbility(*player, ability, weaponType);
}

uint8_t CharacterCombat::GetTalentRank(const CharacterBase& character, uint64_t talentId) NO_THREAD_SAFETY_ANALYSIS {
    const Player_t* player = CharacterAsPlayer(character);
    return player ? GetWieldedTalentRank(*player, talentId) : 0;
}

void CharacterCombat::FillTargetFacts(const CharacterBase& candidate, const CharacterBase*,
                                      NpcAbility_t::CandidateFacts_t& facts) NO_THREAD_SAFETY_ANALYSIS {
    const Player_t* player = CharacterAsPlayer(candidate);
    const ItemWeapon::WeaponType_t* weapon = player ? GetWieldedWeaponType(*player) : nullptr;
    if (!weapon)
        return;
    facts.hasRole = true;
    facts.role = weapon->role;
    facts.ranged = weapon->ranged;
}

std::function<void()> CharacterCombat::ToAction(const ModifyValueTalentBuffDesc_t& record,
                                                const SharedPointer<CharacterBase>& character) {
    return AbilityDamageEvaluation::ToFunction(record, character);
}
