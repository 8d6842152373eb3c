/*
 * Builds a sector's stars, planets, moons and stations from one stream of random draws, then tells
 * which of them are near an offset. Generate appends parents before their children, so an object's
 * id is its index and deleting from the back removes children first. The random choices come from
 * a single SectorDraws engine: a draw that is added, removed or reordered changes what is
 * generated after it. As its last step Generate files the objects in cells or in the list of
 * moving ones, which GetObjectsNear reads.
 */
#include "universe/Sector.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/Host.h"
#include "core/Random.h"
#include "net/NetworkPeer.h" // the cells hold observers and ships
#include "universe/SpaceShip.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"
#include "universe/ValueHelpers.h"

namespace {

constexpr double kGravitation = 6.67384e-11;
constexpr double kFourPiSquared = 39.47841760435743;
constexpr double kFourPiThirds = 4.1887902047863905;
constexpr double kStarDensity = 1500;
constexpr double kPlanetDensity = 5000;
constexpr double kSpinRate = 0.005235987755982988;
constexpr int kStarRounds = 4096;
constexpr int kOrbitSlots = 17;
constexpr double kFirstOrbitPeriod = 1382400; // 16 days; each slot doubles it
constexpr size_t kReservedObjects = 16384;
constexpr int kStationAttempts = 4;

// The draws of one sector's generation: a 64-bit Mersenne Twister seeded through the seed
// sequence of the seed and the coordinates.
class SectorDraws {
public:
    SectorDraws(uint64_t seed, const VECTOR3<int64_t>& c) : engine(MakeSeeds(seed, c)) {}

    uint64_t Next() { return engine(); }
    void Discard(uint64_t n) {
        for (; n > 0; --n)
            engine();
    }
    /// r · 2^-64, kept inside [0, 1].
    double Uniform() { return std::clamp(double(Next()) * 0x1p-64, 0.0, 1.0); }
    /// One of 33 values from -0.5 to 0.5.
    double Axis() { return double(Next() % 33) * 0.03125 - 0.5; }
    // The low 32 bits scaled to one turn: 0x80000000 gives pi, and 2 pi itself is not reached.
    double Angle() { return double(Next() & 0xFFFFFFFFull) * 0x1p-32 * 3.141592653589793 * 2; }
    /// An index below n by the multiply-and-reject method.
    uint64_t Index(uint64_t n) { return UniformIntInRange(engine, 0, n - 1); }

private:
    // seed_seq uses 32 bits of each value, so a 64-bit number goes in as two words, low first; a
    // coordinate of -1 becomes 0xFFFFFFFF twice.
    static std::mt19937_64 MakeSeeds(uint64_t seed, const VECTOR3<int64_t>& c) {
        auto lo = [](uint64_t v) { return uint32_t(v); };
        auto hi = [](uint64_t v) { return uint32_t(v >> 32); };
        std::seed_seq sequence{lo(seed),        hi(seed),        lo(uint64_t(c.x)), hi(uint64_t(c.x)),
                               lo(uint64_t(c.y)), hi(uint64_t(c.y)), lo(uint64_t(c.z)), hi(uint64_t(c.z))};
        return std::mt19937_64(sequence);
    }

    std::mt19937_64 engine;
};

// The spawn groups of a station type; a type without any shares one empty set (the loader's table
// is read-only once loaded, so nothing is added to it here).
const StationSpawns* StationSpawnsOf(uint64_t typeId) {
    static const StationSpawns kNone;
    const auto& table = PlanetTypeTables::Get().StationSpawnTable;
    const auto found = table.find(typeId);
    return found != table.end() ? &found->second : &kNone;
}

// Keeps an offset 1.1e13 units from the sector's faces. The widest orbits Generate accepts, 1e13
// for a planet plus 1e11 for its moon, add up to less, so raising those limits needs a wider
// margin.
uint64_t ClampOffset(uint64_t v) { return std::min(std::max(v, Sector::kMinOffset), Sector::kMaxOffset); }

double SphereMass(double radius, double density) { return radius * kFourPiThirds * radius * radius * density; }

// Kepler's third law solved for the radius. A star of radius 536870912 has a mass of about
// 9.72e29, and a period of 1382400 then gives about 1.46e10. Doubling the period widens the orbit
// by about 1.59.
double OrbitRadius(double centralMass, double period) {
    return std::pow(centralMass * kGravitation * period * period / kFourPiSquared, 0.3333333333333333);
}

// 16384 to 65536 cells: twice the radius in 2^24-unit steps, rounded, plus two, times 8192.
uint32_t TerrainSizeOf(double radius) {
    // Radius 4194304 gives q just over 0.25, so s is 1 and the size is 3 * 256 * 32 = 24576. From
    // s = 6 on the clamp holds it at 65536.
    const double q = radius / 16777215.0;
    const int16_t s = int16_t(std::round(q + q));
    return uint32_t(std::clamp((int32_t(s) + 2) * 256, 512, 2048) * 32);
}

// The draws of an orbit: its angle, then two for the orbit axis and two for the spin axis.
struct OrbitDraws_t {
    double angle = 0;
    VECTOR3<double> orbitAxis, spinAxis;
};

// Separate statements fix the order of the draws; as arguments of one call they could be evaluated
// in another order. The axes are not normalised here.
OrbitDraws_t DrawOrbit(SectorDraws& draws) {
    OrbitDraws_t drawn;
    drawn.angle = draws.Angle();
    drawn.orbitAxis.x = draws.Axis();
    drawn.orbitAxis.y = 1.0;
    drawn.orbitAxis.z = draws.Axis();
    drawn.spinAxis.x = draws.Axis();
    drawn.spinAxis.y = 1.0;
    drawn.spinAxis.z = draws.Axis();
    return drawn;
}

// The draws a planet and a moon share: type, temperature, terrain seeds and level range.
PlanetInit_t DrawPlanetParameters(SectorDraws& draws, uint64_t versionIndex, SpaceTypePickHost& picks) {
    PlanetInit_t planet;
    planet.type = picks.PickPlanetType(versionIndex, draws.Uniform());
    const PlanetTypeDefinition* type = FindPlanetTypeDefinition(planet.type.file, planet.type.id);
    // An unknown type gets 243 to 243, a width of 1: the temperature is fixed, but its draw is
    // still taken.
    const uint32_t minTemperature = type ? type->MinTemperature : 243;
    const uint32_t maxTemperature = type ? type->MaxTemperature : 243;
    const uint32_t width = maxTemperature - minTemperature + 1;
    const uint64_t r = draws.Next();
    // A range one below its minimum wraps to width 0: its draw is taken, but never divides.
    planet.temperature = width == 0 ? minTemperature : minTemperature + uint32_t(r % width);
    planet.terrainSeeds.reserve(20);
    for (int i = 0; i < 10; ++i)
        AppendAsWords(planet.terrainSeeds, draws.Next());
    const uint16_t minLevel = type ? type->MinLevel : 1;
    // Levels in steps of five: a MinLevel of 20 gives band 4, and t is one of the 17 values 4 to
    // 20. From t = 10 on the minimum is cut to 50.
    const uint64_t band = std::clamp<uint16_t>(minLevel, 5, 50) / 5;
    const uint64_t t = band + draws.Next() % (21 - band);
    planet.minLevel = uint16_t(std::min<uint64_t>(5 * t, 50));
    planet.maxLevel = uint16_t(std::min<uint32_t>(planet.minLevel + 5u, 50));
    // Done after maxLevel is set, so the lowest range is 1 to 10 and not 1 to 6.
    if (planet.minLevel == 5)
        planet.minLevel = 1;
    planet.spinRate = kSpinRate;
    return planet;
}

} // namespace

Sector::Sector(const VECTOR3<int64_t>& coordinates) : coordinates(coordinates) {}

Sector::~Sector() {
    // Children before their parents: a moon names its planet, a planet its star.
    while (!objects.empty())
        objects.pop_back();
}

void Sector::Generate(uint64_t versionIndex, uint64_t seed) {
    SpaceTypePickHost& picks = Host<SpaceTypePickHost>::Get();
    SectorDraws draws(seed, coordinates);
    objects.reserve(kReservedObjects);
    std::vector<const Star*> starsWithoutPlanets;
    // The id is the next free index, so a key has to be taken right before its object is appended.
    auto nextKey = [this] { return SpaceLocationKey{coordinates, uint64_t(objects.size())}; };

    for (int round = 0; round < kStarRounds; ++round) {
        VECTOR3<uint64_t> offset;
        offset.x = ClampOffset((draws.Next() & 0x7FFFFFFFFFFFFFull) << 8);
        offset.y = ClampOffset((draws.Next() & 0x7FFFFFFFFFFFFFull) << 8);
        offset.z = ClampOffset((draws.Next() & 0x7FFFFFFFFFFFFFull) << 8);
        // Squaring a value from 0 to 1 favours small stars: 0.5 gives a radius of about 1.38e11,
        // in a range of 5.4e8 to 5.5e11.
        const double radiusShape = double(draws.Next() & 0x7FFFFFFFFFull) / 549755813887.0;
        const double starRadius = std::pow(radiusShape, 2.0) * 549755813887.0 + 536870912.0;
        SpaceObjectInit_t init;
        init.location = nextKey();
        init.baseOffset = offset;
        init.mass = SphereMass(starRadius, kStarDensity);
        auto star = std::make_unique<Star>(init, starRadius);
        // Stays valid while objects grows, as the vector moves the unique_ptrs and not the
        // objects.
        const Star* starObject = star.get();
        objects.push_back(std::move(star));
        // A planet or moon of this star's system: it keeps the star's offset as its base.
        auto appendPlanet = [&](PlanetInit_t&& planet, const SpaceObject* parent, const OrbitDraws_t& drawn,
                                double orbit) {
            SpaceObjectInit_t init;
            init.location = nextKey();
            init.baseOffset = offset;
            init.parent = parent;
            init.orbitAxis = drawn.orbitAxis;
            init.orbitRadius = orbit;
            init.orbitAngle = drawn.angle;
            init.mass = SphereMass(planet.radius, kPlanetDensity);
            planet.spinAxis = drawn.spinAxis;
            auto created = std::make_unique<Planet>(init, std::move(planet));
            const Planet* made = created.get();
            objects.push_back(std::move(created));
            return made;
        };

        // On average one star in 64 gets planets, about 64 of the 4096; the others become
        // candidates for stations.
        if ((draws.Next() & 63) != 0) {
            starsWithoutPlanets.push_back(starObject);
            continue;
        }
        // Draws a count, then skips two to five values. The skipped ones belong to the stream and
        // keep the later draws in place.
        draws.Discard(1 + (draws.Next() & 3) + 1);

        double period = kFirstOrbitPeriod;
        // The period doubles after a continue too, so an empty or rejected slot still moves the
        // next one outward.
        for (int slot = 0; slot < kOrbitSlots; ++slot, period *= 2) {
            if ((draws.Next() & 3) == 0)
                continue;
            PlanetInit_t planet = DrawPlanetParameters(draws, versionIndex, picks);
            // The cube favours small planets: 0.5 gives a radius of about 1.26e7, in a range of
            // 4194304 to 71303167.
            const double radiusShape3 = double(draws.Next() & 0x3FFFFFFull) / 67108863.0;
            const double w = std::pow(radiusShape3, 3.0) * 67108863.0 + 4194304.0;
            planet.radius = w;
            planet.terrainSize = TerrainSizeOf(w);
            const OrbitDraws_t planetOrbit = DrawOrbit(draws);
            const double orbit = OrbitRadius(starObject->GetMass(), period);
            // Too close to the star, the slot is dropped with its draws spent, and a later slot
            // may still fit. Past 1e13 later slots lie only further out, so that test ends the
            // loop.
            if ((w + starRadius) + 1e10 > orbit)
                continue;
            if (orbit > 1e13)
                break;
            const Planet* planetObject = appendPlanet(std::move(planet), starObject, planetOrbit, orbit);

            double moonPeriod = kFirstOrbitPeriod;
            for (int moonSlot = 0; moonSlot < kOrbitSlots; ++moonSlot, moonPeriod *= 2) {
                if ((draws.Next() & 3) == 0)
                    continue;
                PlanetInit_t moon = DrawPlanetParameters(draws, versionIndex, picks);
                const double half = w * 0.5;
                // w is at least 4194304, so l is at least 2097152 and neither the modulo nor the
                // division by l - 1 meets zero.
                const uint64_t l = uint64_t(half);
                const double n = double(l - 1) * std::pow(double(draws.Next() % l) / double(l - 1), 5.0) + 1048576.0;
                moon.terrainSize = TerrainSizeOf(n);
                const OrbitDraws_t moonOrbitDraws = DrawOrbit(draws);
                // With w = 4194304, n can reach 3145727 and the cap holds the moon at 2097152,
                // half its planet.
                const double m = std::min(half, n);
                moon.radius = m;
                const double moonOrbit = OrbitRadius(planetObject->GetMass(), moonPeriod);
                if ((m + w) + 1e8 > moonOrbit)
                    continue;
                if (moonOrbit > 1e11)
                    break;
                appendPlanet(std::move(moon), planetObject, moonOrbitDraws, moonOrbit);
            }
        }
    }

    for (int attempt = 0; attempt < kStationAttempts && !starsWithoutPlanets.empty(); ++attempt) {
        // The loop condition keeps Index from being called with 0. The last star takes the picked
        // one's place, so no star is picked twice.
        const size_t pick = size_t(draws.Index(starsWithoutPlanets.size()));
        const Star* star = starsWithoutPlanets[pick];
        starsWithoutPlanets[pick] = starsWithoutPlanets.back();
        starsWithoutPlanets.pop_back();
        const double a1 = std::clamp(double(draws.Next()) * 0x1p-64 * 16 - 8, -8.0, 8.0);
        const double a2 = std::clamp(double(draws.Next()) * 0x1p-64 * 16 - 8, -8.0, 8.0);
        const double rs = star->GetRadius();
        // The station sits 32 star radii down the y axis and up to 8 to each side; the second
        // draw, a2, gives x.
        const UniversePosition_t position =
            UniversePosition_t::Add(star->GetPosition(0), UniversePosition_t::FromVECTOR3({rs * a2, rs * -32, rs * a1}));
        const VECTOR3<uint64_t> raw = position.GetSectorOffset();
        const VECTOR3<uint64_t> offset{ClampOffset(raw.x), ClampOffset(raw.y), ClampOffset(raw.z)};
        draws.Discard(1 + (draws.Next() & 3) + 1);
        // An attempt that gets no type has used up its star and its draws but appended nothing, so
        // the ids stay without gaps.
        std::optional<StationPick_t> type = picks.PickSpaceStationType(versionIndex, draws.Uniform());
        if (!type)
            continue;
        SpaceObjectInit_t init;
        init.location = nextKey();
        init.baseOffset = offset;
        init.parent = star;
        SpaceStationInit_t station;
        station.typeId = type->id;
        station.type = std::move(type->type);
        station.spawns = StationSpawnsOf(type->id);
        station.position = UniversePositionHighPrecision_t::FromSectorAndOffset(coordinates, offset);
        objects.push_back(std::make_unique<SpaceStation>(init, std::move(station)));
    }

    // A moving object would not stay in the cell of its position at time 0, so it goes into the
    // list that each query returns whole.
    for (const std::unique_ptr<SpaceObject>& object : objects) {
        if (object->IsStationary())
            objectCells[GetSectorCell(object->GetPosition(0).GetSectorOffset())].push_back(object.get());
        else
            movingObjects.push_back(object.get());
    }
}

std::vector<SpaceObject*> Sector::GetObjectsNear(const VECTOR3<uint64_t>& offset) const {
    std::vector<SpaceObject*> near;
    // The top byte of an offset is its cell. As int, cx - 1 at cell 0 is -1 and is cut to 0, where
    // uint8_t would wrap to 255.
    const int cx = int(offset.x >> 56), cy = int(offset.y >> 56), cz = int(offset.z >> 56);
    for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, 255); ++x)
        for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, 255); ++y)
            for (int z = std::max(cz - 1, 0); z <= std::min(cz + 1, 255); ++z) {
                auto found = objectCells.find(VECTOR3<uint8_t>{uint8_t(x), uint8_t(y), uint8_t(z)});
                if (found != objectCells.end())
                    near.insert(near.end(), found->second.begin(), found->second.end());
            }
    near.insert(near.end(), movingObjects.begin(), movingObjects.end());
    return near;
}
