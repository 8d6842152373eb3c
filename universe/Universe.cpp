#include "universe/Universe.h"

#include "core/Time.h"

#include <atomic>
#include <mutex>

// Stand-in (subsystem 16): until the universe is built: it keeps the seed, the universe time
// and the sets list, generates no sectors and has no terrains or ships to save.
namespace {
struct UniverseState {
    std::mutex lock;
    uint64_t startTimeMs = 0;
    TIME loadedAt;
    uint64_t seed = 0;
    PlanetTypeSets sets;
};
UniverseState& State() {
    static UniverseState s;
    return s;
}
} // namespace

void Universe::LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets) {
    UniverseState& s = State();
    std::lock_guard guard(s.lock);
    s.startTimeMs = universeTimeMs;
    s.loadedAt = TIME::Now();
    s.seed = worldSeed;
    s.sets = std::move(sets);
}

uint64_t Universe::GetUniverseTimeMs() {
    UniverseState& s = State();
    std::lock_guard guard(s.lock);
    const int64_t elapsed = (TIME::Now() - s.loadedAt).GetMilliseconds();
    return s.startTimeMs + uint64_t(elapsed > 0 ? elapsed : 0);
}

const PlanetTypeSets& Universe::GetPlanetTypeSets() { return State().sets; }

uint64_t Universe::GetWorldSeed() {
    std::lock_guard guard(State().lock);
    return State().seed;
}

void Universe::SaveTerrains() {}

bool VehicleType::Initialize() { return true; }
bool SpaceShip::Initialize() { return true; }
void SpaceShip::SaveAll() {}

// Stand-in (subsystem 16): until the universe is built: no sector is generated, so no sector has a
// planet or station to orbit.
bool SpaceShip::PickOrbitPosition(XOrShift_RNG_64&, const VECTOR3<int64_t>&, uint64_t, UniversePosition_t&,
                                  VECTOR3<double>&) {
    return false;
}
