#pragma once
// The upkeep of a running terrain instance, once per NPC tick of a terrain that gathered one of
// its chunks: members that left the world are dropped, its scenario ticks, NPC followers fill the
// roles ("Tank", "Healing", "Damage") its players leave open and are sent away when a role is
// over-filled, the group is bigger than wanted or no player is left, and its expiry is kept
// ahead of the clock in the store.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "terrain/NpcTick.h"

class LOCK;
class Terrain;
class TerrainInstance;
class XOrShift_RNG_64;

/// What the upkeep asks of the instance registry and the scenarios. Installed by
/// InstallInstances; safe for concurrent use.
class InstanceUpkeepHost {
public:
    virtual ~InstanceUpkeepHost() = default;
    /// The live instance of `instanceId`; empty when there is none.
    virtual SharedPointer<TerrainInstance> GetInstance(uint64_t instanceId) = 0;
    /// The scenario step of `instance`, which has a scenario; the caller holds its lock (`held`).
    virtual void DoScenarioTick(const SharedPointer<TerrainInstance>& instance, LOCK& held) = 0;
};

namespace InstanceUpkeep {

/// How far the expiry of an instance with players moves once it has passed (six hours).
inline constexpr int64_t kExpiryStepSeconds = 21600;

/// One upkeep step of instance `instanceId` on `terrain` at the NPC tick's `now`, with the tick's
/// `rng`; `wallSeconds` is the wall clock (seconds since 1970-01-01 UTC). Nothing for an unknown
/// instance. Takes the instance's lock, releasing it around every character's own lock, the
/// spawn search and the spawn; the expiry is written to the InstanceExpiryStore after the lock
/// is released. The caller holds no lock.
void TickInstance(Terrain& terrain, uint64_t instanceId, TIME now, XOrShift_RNG_64& rng, int64_t wallSeconds);

} // namespace InstanceUpkeep

/// The NPC tick's instance pass on the wall clock `clock`. Safe for concurrent use.
class InstanceUpkeepPass final : public NpcTickInstancePassHost {
public:
    using Clock_t = int64_t (*)();
    explicit InstanceUpkeepPass(Clock_t clock);
    void TickInstance(Terrain& terrain, uint64_t instanceId, TIME now, XOrShift_RNG_64& rng) override;

private:
    const Clock_t clock_;
};
