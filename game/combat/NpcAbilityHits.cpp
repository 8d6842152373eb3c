#include "game/combat/NpcAbilityHits.h"

#include <optional>

#include "core/Host.h"
#include "core/JobManager.h"
#include "game/combat/CombatSurroundings.h"
#include "game/combat/DamageResolution.h"
#include "game/combat/HitGathering.h"
#include "net/NetworkPacket.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "world/characters/DamageCall.h"

using namespace HitGathering;

uint16_t NpcAbilityHits::ChannelSourceWord(uint32_t reported, uint32_t elapsed) {
    const uint16_t word = reported != 0 || elapsed != 0 ? kHitSource : uint16_t(kHitSource | kLandsNow);
    return elapsed == 0 ? uint16_t(word | kUsedNow) : word;
}

// The job's locks are held through a multi-lock of a list, which the analysis cannot follow.
void NpcAbilityHits::ApplyHits(const NpcHitJob_t& job, uint16_t sourceWord) {
    if (!job.npc || !job.ability || job.damageIndex >= job.ability->damage.size() ||
        !job.ability->damage[job.damageIndex] || job.hits.empty())
        return;
    const AbilityDamage& entry = *job.ability->damage[job.damageIndex];
    LockSet_t set;
    set.Add(job.npc);
    set.Add(job.aim);
    set.Add(job.masterPlayer);
    for (const AbilityDamage_DamageDesc_t& d : job.hits)
        set.Add(d.target);
    std::optional<MULTILOCK> lock;
    LockAll(lock, set);
    std::vector<AbilityDamage_DamageDesc_t> hits = job.hits;
    std::erase_if(hits, [](const AbilityDamage_DamageDesc_t& d) { return !d.target || !d.target->IsInWorld(); });
    if (hits.empty())
        return;
    ApplyDamageCall_t call;
    call.descs = &hits;
    call.nearby = set.all;
    call.locked = set.all;
    call.attacker = job.npc;
    call.primaryTarget = job.aim;
    call.lock = &*lock;
    call.sourceId = job.ability->id;
    call.sourceFlags = sourceWord;
    call.terrain = job.terrain;
    call.time = job.now;
    call.targetBuff = entry.buff.Lock();
    call.targetBuffStacks = entry.buffStacks;
    call.attackerBuff = entry.selfBuff.Lock();
    call.attackerBuffStacks = entry.selfBuffStacks;
    call.damageIndex = job.damageIndex;
    call.instanceId = job.terrainInstanceID;
    call.multiplierSource = job.masterPlayer;
    call.allowDeadTarget = false;
    DamageCore::Apply(call);
}

void NpcAbilityHits::ApplyPendingHit(const NpcHitJob_t& job) { ApplyHits(job, kHitSource); }

void NpcAbilityHits::ApplyBatch(NpcHitJob_t& job, uint16_t sourceWord) {
    for (const std::function<void()>& action : job.actions)
        if (action)
            action();
    job.actions.clear();
    if (job.terrain && job.animation)
        Host<CombatSurroundings>::Get().SendToNearbyPlayers(*job.terrain, job.aimPosition.ToVECTOR3(),
                                                            job.terrainInstanceID, job.animation);
    if (job.apply)
        ApplyHits(job, sourceWord);
}

void NpcAbilityHits::ApplyChannelHits(NpcHitJob_t& job) {
    ApplyBatch(job, ChannelSourceWord(job.reported, job.elapsed));
}

void NpcAbilityHits::QueueChannelHits(NpcHitJob_t job) {
    auto run = [job = std::move(job)]() mutable { ApplyChannelHits(job); };
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda(std::move(run))));
}

void NpcAbilityHits::QueueBatch(NpcHitJob_t job, uint16_t sourceWord) {
    auto run = [job = std::move(job), sourceWord]() mutable { ApplyBatch(job, sourceWord); };
    JobManager::AddNewJob(EQueuePriority::TimeCritical, SharedPointer<QueueJob>(new QueueJobLambda(std::move(run))));
}
