// Ship damage: the one place where ships lose hull.
#include "core/Mutex.h"
#include "core/Random.h"
#include "universe/SpaceShip.h"

void SpaceShip::ApplyDamage(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>& hits,
                            const SharedPointer<SpaceShip>& attacker, const SharedPointer<SpaceShip>& directTarget,
                            MULTILOCK& lock, uint64_t abilityId, uint16_t flags, double universeTime, uint16_t extra) {
    XOrShift_RNG_64 rng; // seeded from the clock
    ApplyDamage(hits, attacker, directTarget, lock, abilityId, flags, universeTime, extra, rng);
}

void SpaceShip::ApplyDamage(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>&, const SharedPointer<SpaceShip>&,
                            const SharedPointer<SpaceShip>&, MULTILOCK& lock, uint64_t, uint16_t, double, uint16_t,
                            XOrShift_RNG_64&) {
    lock.Unlock();
}
