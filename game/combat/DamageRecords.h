#pragma once
// What one damage call leaves for the work after its locks: a result record per target it
// resolved, and the follow-up record that DamageCore::ApplyToTarget finishes. Owned by
// the thread of the call (or by the deferred action that carries it); never shared.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "rules/AbilityDamage.h"
#include "world/characters/CharacterBase.h"

class NetworkPacket;
class NetworkPacketDamage;
class Player_t;
class Terrain;

/// One target of a damage call, as resolution left it.
struct DamageTargetResult_t {
    SharedPointer<CharacterBase> target;
    SharedPointer<NetworkPacketDamage> damagePacket; // one element about the target
    std::vector<SharedPointer<NetworkPacket>> extraPackets; // buff packets, an interrupted cast
    CharacterBase::ThreatMap formerOpponents; // the target's threat map when the hit killed it
    bool died = false;
    std::set<std::pair<uint16_t, uint16_t>> changedSlots; // (bag, slot) of a hit player's equipment
    VECTOR3<double> position{};
    double facing = 0.0;
    std::vector<AbilityDamage::TerrainEffect_t> spawnEffects;
    PhaseSet_t phases;
};

/// The follow-up of one damage call.
struct DamageFollowUp_t {
    std::vector<DamageTargetResult_t> results;
    SharedPointer<Terrain> terrain; // may be empty
    uint64_t instanceId = ~uint64_t(0);
    SharedPointer<CharacterBase> caster; // may be empty
    std::vector<SharedPointer<NetworkPacket>> casterPackets;
    bool anyMarked = false;
    SharedPointer<CharacterBase> primaryTarget; // may be empty
    uint16_t sourceFlags = 0;
    std::map<uint64_t, SharedPointer<CharacterBase>> killedPlayers; // by character id
    TIME time;
    uint16_t damageIndex = 0;
    uint64_t sourceId = 0;
};
