/*
 * Connects the host interfaces of the lower layers to the combat code. Most methods reshape their
 * arguments and forward them to AbilityHits, ChannelEvents, EffectDamage, NpcAbilityHits, Physics
 * or the player helpers. Characters come in as CharacterBase and are narrowed with
 * CharacterAsPlayer where a rule concerns players; the queries then answer 0, false or leave their
 * output untouched for other characters. The methods defined here use no data member and take no
 * character lock themselves, so the locking rules of the code they forward to apply to their
 * callers.
 */
#include "game/combat/CharacterCombat.h"

#include "game/combat/AbilityHits.h"
#include "game/combat/ChannelEvents.h"
#include "game/combat/EffectDamage.h"
#include "game/combat/NpcAbilityHits.h"
#include "rules/Buff.h"
#include "core/Mutex.h"
#include "core/ThreadSafety.h"
#include "rules/Ability.h"
#include "damage/AbilityDamageEvaluation.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "world/players/PlayerAbilityUse.h"
#include "world/players/PlayerCombat.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerWeaponAbilities.h"

namespace {
// A completed interaction counts as a cast that had a cast time (so its scripts run) and names
// no cast slot of the client's.
constexpr uint32_t kInteractionCastMs = 1;
constexpr uint32_t kInteractionCastSlot = ~uint32_t(0);
} // namespace

void CharacterCombat::ApplyAbilityDamage(const SharedPointer<CharacterBase>& target,
                                         const SharedPointer<CharacterBase>& caster,
                                         const SharedPointer<const Ability>& ability, uint16_t index, TIME due,
                                         bool freeCast) {
    AbilityHitOptions_t options;
    options.freeCast = freeCast;
    // The result is dropped here, unlike in a channel's tick, which ends the channel when nothing
    // was applied.
    AbilityHits::ApplyAbilityDamage(target, caster, ability, index, {}, due, options);
}

uint32_t CharacterCombat::StartChanneledDamage(const SharedPointer<CharacterBase>& target,
                                               const SharedPointer<CharacterBase>& caster,
                                               const SharedPointer<const Ability>& ability, uint16_t index, TIME due,
                                               uint32_t castId, bool freeCast, ValueRequestState_t& state) {
    // A caster that is not a player becomes an empty handle, for which the channel code returns 0.
    // The cast id changes from unsigned to signed, so 0xFFFFFFFF arrives as -1.
    return ChannelEvents::StartAbilityChannel(target, CharacterAsPlayer(caster), ability, index, due, int32_t(castId),
                                              freeCast, state);
}

void CharacterCombat::CompleteCast(const SharedPointer<CharacterBase>& caster,
                                   const SharedPointer<CharacterBase>& target,
                                   const SharedPointer<const Ability>& ability) {
    const SharedPointer<Player_t> player = CharacterAsPlayer(caster);
    if (!ability || !player || !target)
        return;
    // The interaction's own cast, completed now: free, with its scripts, told with no cast slot.
    const SharedPointer<TickEventCastAbility> cast(
        new TickEventCastAbility(kInteractionCastMs, target, player, ability, kInteractionCastSlot, true));
    // This event is never given to a scheduler, so its due time is set by hand, and that must
    // happen before the action runs.
    cast->due = TIME::Now();
    cast->DoTickAction();
    // Stands in for the end call a scheduler would make, and therefore follows the action.
    cast->Cancel();
}

bool CharacterCombat::ApplyBuffDamage(const BuffDamage_t& damage) { return EffectDamage::ApplyBuffDamage(damage); }

void CharacterCombat::FireBuffAbilityDamage(const SharedPointer<CharacterBase>& caster,
                                            const SharedPointer<CharacterBase>& target, uint64_t abilityId,
                                            uint16_t damageIndex, TIME due) {
    // The id is looked up as a buff's, and the damage entry then comes from that buff's
    // tickAbility, not from an ability with this id. An unknown buff or one without a tick ability
    // deals nothing.
    const SharedPointer<const Buff> buff = Buff::GetBuff(abilityId);
    if (!buff || !buff->tickAbility)
        return;
    // The options stay at their defaults, so no free cast is requested explicitly here.
    AbilityHits::ApplyAbilityDamage(target, caster, buff->tickAbility, damageIndex, {}, due, {});
}

void CharacterCombat::ApplyDelayedHit(const DelayedHit_t& hit) {
    // A missing list and an empty one both mean there is nothing to land; the first test also
    // guards the dereference below.
    if (!hit.hits || hit.hits->empty())
        return;
    // The job is the same hit in the form the NPC code takes: the source becomes npc, and the
    // remaining values are carried over unchanged.
    NpcHitJob_t job;
    job.npc = hit.source;
    job.terrain = hit.terrain;
    job.now = hit.now;
    job.damageIndex = hit.damageIndex;
    job.ability = hit.ability;
    job.hits = *hit.hits;
    job.aim = hit.aim;
    job.terrainInstanceID = hit.terrainInstanceId;
    job.masterPlayer = hit.masterPlayer;
    NpcAbilityHits::ApplyPendingHit(job);
}

SharedPointer<NetworkPacket> CharacterCombat::AbortCast(Player_t& player) {
    const SharedPointer<Player_t> self = HandleOf(player);
    // The leading :: selects the free function; without it the name would resolve to this member,
    // which does not take these arguments.
    return ::AbortCast(self, false);
}

double CharacterCombat::SweepThroughTerrain(const SharedPointer<CharacterBase>& viewer, Terrain& terrain,
                                            const CollisionRay<double>& ray, double length, TIME time,
                                            const PhaseSet_t& phases, uint64_t instanceId, bool holdChunkLocks) {
    // Empty for a viewer that is not a player; the sweep then runs without a player's view.
    const SharedPointer<Player_t> player = CharacterAsPlayer(viewer);
    // The sweep requires places for the cell, face and block it reports; they are discarded, as
    // callers want only the distance.
    TerrainRecords::Cell_t cell{};
    uint8_t face = 0;
    TerrainRecords::BlockDataType block = 0;
    Physics::ChunkLockHolder_t holder;
    const double travelled = Physics::SweepThroughTerrain(terrain, ray, 0.0, length, Physics::CollectBlockBoxes, cell,
                                                          face, block, player, time, phases, instanceId,
                                                          holdChunkLocks, &holder);
    // A chunk lock the sweep left in the holder is released here, since the caller receives only a
    // number and could not release it.
    holder.lock.reset();
    return travelled;
}

// The evaluation runs under the locks of the characters it reads, the player's among them.
bool CharacterCombat::GetAbilityWeaponType(const CharacterBase& character, const Ability& ability,
                                           std::string& weaponType) {
    const Player_t* player = CharacterAsPlayer(character);
    return player && PlayerHasAbility(*player, ability, weaponType);
}

uint8_t CharacterCombat::GetTalentRank(const CharacterBase& character, uint64_t talentId) {
    const Player_t* player = CharacterAsPlayer(character);
    // Rank 0 is also the answer for a character that is not a player.
    return player ? GetWieldedTalentRank(*player, talentId) : 0;
}

void CharacterCombat::FillTargetFacts(const CharacterBase& candidate, const CharacterBase*,
                                      NpcAbility_t::CandidateFacts_t& facts) {
    const Player_t* player = CharacterAsPlayer(candidate);
    const ItemWeapon::WeaponType_t* weapon = player ? GetWieldedWeaponType(*player) : nullptr;
    // A player without a wielded weapon type is treated like a character that is not a player: the
    // facts stay as the caller passed them. hasRole is set only together with role.
    if (!weapon)
        return;
    facts.hasRole = true;
    facts.role = weapon->role;
    facts.ranged = weapon->ranged;
}

std::function<void()> CharacterCombat::ToAction(const ModifyValueTalentBuffDesc_t& record,
                                                const SharedPointer<CharacterBase>& character) {
    // The function is returned without being called, so running it is left to the caller.
    return AbilityDamageEvaluation::ToFunction(record, character);
}
