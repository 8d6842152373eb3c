#include "universe/Universe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "core/BoundedReader.h"
#include "core/File.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Random.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "core/UniversePosition.h"
#include "net/NetworkPeer.h" // the cells hold observers and ships
#include "net/packets/UniversePackets.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSaving.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceTypePicks.h"

namespace {

// How long a sector's unload waits for a terrain's mutex before it tries again later.
constexpr uint32_t kTerrainLockWaitMs = 10;

using SectorKey = VECTOR3<int64_t>;

// The sector map and what the sector-map lock guards with it.
struct SectorMapState {
    MUTEX lock; // recursive: the start-sector walk calls GetSector under it
    std::map<SectorKey, SharedPointer<Sector>> sectors;
    std::map<SectorKey, uint64_t> versions;
    // Written by LoadSectorVersions before other threads use the universe, read without a lock.
    PlanetTypeSets sets;
    uint64_t seed = 0;
    SharedPointer<NetworkPacketSectorVersion> versionPacket;
    std::vector<SharedPointer<NetworkPacketSectorVersionInfo>> versionInfoPackets;
    std::array<SharedMutex, 64> stripes;
};

SectorMapState& Map() {
    static SectorMapState s;
    return s;
}

// Universe time: everything under the time lock.
struct TimeState {
    MUTEX lock;
    TIME base;
    uint64_t offset = 0;
    uint64_t start = 0;
    uint64_t amount = 0;
    uint64_t duration = 0;
};

TimeState& Clock() {
    static TimeState s;
    return s;
}

uint64_t CurrentVersionOf(const PlanetTypeSets& sets) { return sets.empty() ? 0 : uint64_t(sets.size() - 1); }

// A signed decimal as the folder names write it: optional blanks and sign, then digits; reading
// stops at the first other character, no digits read as 0, and a number out of range saturates.
// Locale-free.
int64_t ParseSectorCoordinate(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = uint64_t(text[at] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// The tick of one sector: its NPC tick, and an unload attempt on the first idle tick and every
// 600th idle tick after.
class TickEventSectorNpcTick final : public TickEvent {
public:
    explicit TickEventSectorNpcTick(SharedPointer<Sector> sector)
        : TickEvent(-1, EFirstRun::AtOnce, 50), sector(std::move(sector)) {}
    void Cancel() override {}
    void DoTickAction() override {
        if (sector->DoNpcTick(runCount))
            return;
        if (idleTicks++ % 600 == 0 && Universe::TryUnloadSector(sector)) {
            sector.Release();
            Finish();
        }
    }
    int32_t GetType() const override { return TICKEVENT_SECTOR_NPC_TICK; }
    int32_t GetCategory() const override { return TICKEVENT_CATEGORY_TERRAIN; }

private:
    uint64_t idleTicks = 0;
    SharedPointer<Sector> sector;
};

void BuildVersionPackets(SectorMapState& s) {
    const uint64_t current = CurrentVersionOf(s.sets);
    uint32_t older = 0;
    for (const auto& [key, version] : s.versions)
        older += version != current ? 1 : 0;
    s.versionPacket = SharedPointer<NetworkPacketSectorVersion>(
        new NetworkPacketSectorVersion(PacketIds_t{}, {}, NetworkPacketSectorVersion::kType, older));
    for (const auto& [key, version] : s.versions) {
        if (version == current)
            continue;
        s.versionPacket->sector = key;
        s.versionPacket->version = version;
        s.versionPacket->AddElement();
    }
    s.versionInfoPackets.clear();
    for (size_t index = 0; index < s.sets.size(); ++index) {
        const PlanetTypeSet& set = s.sets[index];
        SharedPointer<NetworkPacketSectorVersionInfo> packet(new NetworkPacketSectorVersionInfo(
            PacketIds_t{}, {}, NetworkPacketSectorVersionInfo::kType, uint32_t(set.size())));
        packet->headerValue = index;
        for (const auto& [key, value] : set) {
            packet->values = {key, value};
            packet->AddElement();
        }
        s.versionInfoPackets.push_back(packet);
    }
}

} // namespace

// --- start-up and the sector map ---

void Universe::LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets) {
    LoadSectorVersions(universeTimeMs, worldSeed, std::move(sets), ServerSettings::WorldFolder());
}

void Universe::LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets,
                                  const std::string& worldFolder) {
    {
        TimeState& t = Clock();
        LOCK hold(t.lock);
        t.base = TIME::Now();
        t.offset = universeTimeMs;
    }
    SectorMapState& s = Map();
    LOCK hold(s.lock);
    s.seed = worldSeed;
    s.sets = std::move(sets);
    for (const std::string& name : ListSectorFolders(worldFolder)) {
        const size_t f = name.find('_', 7);
        if (f == std::string::npos || f <= 7)
            continue;
        const size_t l = name.find('_', f + 1);
        if (l == std::string::npos || l <= f + 1)
            continue;
        const SectorKey key{ParseSectorCoordinate(std::string_view(name).substr(7, f - 7)),
                            ParseSectorCoordinate(std::string_view(name).substr(f + 1, l - f - 1)),
                            ParseSectorCoordinate(std::string_view(name).substr(l + 1))};
        const std::optional<uint64_t> version = ReadSectorInfo(worldFolder + name);
        if (version && *version < s.sets.size())
            s.versions.emplace(key, *version); // the folder listed first wins
    }
    BuildVersionPackets(s);
    TimeState& t = Clock();
    LOCK clockHold(t.lock);
    t.start = t.amount = t.duration = 0;
}

const PlanetTypeSets& Universe::GetPlanetTypeSets() { return Map().sets; }

uint64_t Universe::GetWorldSeed() {
    LOCK hold(Map().lock);
    return Map().seed;
}

uint64_t Universe::GetCurrentSectorVersion() { return CurrentVersionOf(Map().sets); }

SharedPointer<Sector> Universe::GetSector(const VECTOR3<int64_t>& coordinates) {
    SectorMapState& s = Map();
    {
        // Most lookups find their sector: they make none to throw away.
        LOCK hold(s.lock);
        if (auto found = s.sectors.find(coordinates); found != s.sectors.end())
            return found->second;
    }
    // Made outside the lock, so that a lookup that finds the sector waits for nothing more.
    SharedPointer<Sector> created(new Sector(coordinates));
    LOCK hold(s.lock);
    auto [at, inserted] = s.sectors.emplace(coordinates, created);
    if (!inserted)
        return at->second;
    const uint64_t version = s.versions.emplace(coordinates, CurrentVersionOf(s.sets)).first->second;
    created->Generate(version, s.seed);
    // Without a fast scheduler (start-up, tests) the event is dropped and the sector stays.
    TickEventScheduler::AddTickEventDelayed(SharedPointer<TickEvent>(new TickEventSectorNpcTick(created)),
                                            SCHEDULER_FAST, nullptr, 0);
    return created;
}

SharedPointer<Sector> Universe::FindSector(const VECTOR3<int64_t>& coordinates) {
    SectorMapState& s = Map();
    LOCK hold(s.lock);
    auto found = s.sectors.find(coordinates);
    return found == s.sectors.end() ? SharedPointer<Sector>() : found->second;
}

SpaceObjectWithTerrain* Universe::FindSpaceObjectWithTerrain(const SpaceLocationKey& key) {
    SharedPointer<Sector> sector = FindSector(key.x);
    // The sector lives while the terrain's events run: it unloads only after its terrains did.
    return sector ? dynamic_cast<SpaceObjectWithTerrain*>(sector->GetObject(key.y)) : nullptr;
}

bool Universe::NamesSpaceObject(const SpaceLocationKey& key) {
    if (key == kFreeSpaceLocationKey)
        return false;
    if (key.y >= SpaceShip::kFirstShipId)
        return bool(SpaceShip::GetSpaceShip(key.y, false));
    // Only a sector in memory: a made-up key must not make the server generate and keep one.
    const SharedPointer<Sector> sector = FindSector(key.x);
    return sector && sector->GetObject(key.y) != nullptr;
}

bool Universe::TryUnloadSector(const SharedPointer<Sector>& sector) {
    if (!sector || sector.GetStrongCount() > 2)
        return false;
    {
        SHAREDLOCK stripe(GetSectorStripeLock(sector->GetCoordinates()));
        if (sector->HasFiledPlayersOrShips())
            return false;
    }
    for (const std::unique_ptr<SpaceObject>& object : sector->GetObjects()) {
        auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(object.get());
        if (withTerrain == nullptr)
            continue;
        // A load under way holds the object's terrain mutex: unloaded now, the sector would
        // leave the terrain it loads to whoever asked for it, filling chunks nobody saves.
        const std::optional<SharedPointer<Terrain>> loaded = withTerrain->LoadedTerrainWithin(kTerrainLockWaitMs);
        if (!loaded)
            return false;
        const SharedPointer<Terrain>& terrain = *loaded;
        if (!terrain)
            continue;
        if (!TerrainSaving::IsEmpty(*terrain))
            return false;
        TerrainSaving::SaveGlobals(*terrain);
        if (!withTerrain->UnloadTerrainIfUnused(1))
            return false;
    }
    SectorMapState& s = Map();
    LOCK hold(s.lock);
    auto found = s.sectors.find(sector->GetCoordinates());
    if (found != s.sectors.end() && found->second == sector)
        s.sectors.erase(found);
    return true;
}

void Universe::RemovePlayer(const NetworkPeer& player) {
    std::vector<SharedPointer<Sector>> busy;
    {
        SectorMapState& s = Map();
        LOCK hold(s.lock);
        for (const auto& [key, sector] : s.sectors) {
            // Under the map lock a stripe is only tried: its holder may be waiting for the map.
            LOCK stripe(GetSectorStripeLock(key), 0);
            if (stripe.IsHeld())
                sector->RemovePlayerFromCells(&player);
            else
                busy.push_back(sector);
        }
    }
    for (const SharedPointer<Sector>& sector : busy) {
        LOCK stripe(GetSectorStripeLock(sector->GetCoordinates()));
        sector->RemovePlayerFromCells(&player);
    }
}

void Universe::SaveTerrains() {
    std::map<SectorKey, SharedPointer<Sector>> copy;
    {
        LOCK hold(Map().lock);
        copy = Map().sectors;
    }
    for (const auto& [key, sector] : copy)
        for (const std::unique_ptr<SpaceObject>& object : sector->GetObjects())
            if (auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(object.get()))
                if (SharedPointer<Terrain> terrain = withTerrain->GetLoadedTerrain())
                    TerrainSaving::SaveGlobals(*terrain);
}

SharedMutex& Universe::GetSectorStripeLock(const VECTOR3<int64_t>& c) {
    const size_t index = size_t((uint64_t(c.x) & 3) * 16 + (uint64_t(c.y) & 3) * 4 + (uint64_t(c.z) & 3));
    return Map().stripes[index];
}

uint64_t Universe::GetSectorVersion(const VECTOR3<int64_t>& coordinates) {
    SectorMapState& s = Map();
    LOCK hold(s.lock);
    auto found = s.versions.find(coordinates);
    return found == s.versions.end() ? CurrentVersionOf(s.sets) : found->second;
}

SharedPointer<NetworkPacketSectorVersion> Universe::GetSectorVersionPacket() { return Map().versionPacket; }

std::vector<SharedPointer<NetworkPacketSectorVersionInfo>> Universe::GetSectorVersionInfoPackets() {
    return Map().versionInfoPackets;
}

// --- universe time ---

uint64_t Universe::GetUniverseTimeMs() {
    TimeState& c = Clock();
    LOCK hold(c.lock);
    const uint64_t t = uint64_t((TIME::Now() - c.base).ticks / 10000) + c.offset;
    if (t <= c.start)
        return t;
    if (t > c.start + c.duration) {
        c.offset += c.amount;
        const uint64_t folded = t + c.amount;
        c.amount = 0;
        return folded;
    }
    return t + uint64_t(double(c.amount) * double(t - c.start) / double(c.duration));
}

double Universe::GetUniverseTimeAt(TIME at) {
    TimeState& c = Clock();
    LOCK hold(c.lock);
    const int64_t d = (at - c.base).ticks;
    double seconds = double(uint64_t(d / 10) + c.offset * 1000) / 1e6;
    const uint64_t m = uint64_t(d / 10000) + c.offset;
    if (m <= c.start)
        return seconds;
    if (m > c.start + c.duration) {
        c.offset += c.amount;
        seconds += double(c.amount) / 1000;
        c.amount = 0;
        return seconds;
    }
    return seconds + double(c.amount) * (double(m - c.start) / double(c.duration)) / 1000;
}

void Universe::AddUniverseTime(uint64_t start, uint64_t amount, uint64_t duration) {
    TimeState& c = Clock();
    LOCK hold(c.lock);
    if (c.amount != 0)
        c.offset += c.amount;
    c.start = start;
    c.amount = amount;
    // The blend must end: start + duration never wraps past the largest time.
    c.duration = std::min(duration, UINT64_MAX - start);
}

bool Universe::MakeAddedTime(double seconds, uint64_t leadMs, uint64_t durationMs, uint64_t& start, uint64_t& amount,
                             uint64_t& duration) {
    if (!std::isfinite(seconds) || seconds < 0)
        return false;
    const uint64_t now = GetUniverseTimeMs();
    start = now > UINT64_MAX - leadMs ? UINT64_MAX : now + leadMs;
    amount = uint64_t(std::min(seconds, kMaxAddedSeconds) * 1000.0);
    duration = std::min(durationMs, UINT64_MAX - start);
    return true;
}

// --- start sectors and the start planet ---

void Universe::ForPotentialStartSectors(
    const std::function<EForPotentialStartSectorsDo(const SharedPointer<Sector>&)>& callback) {
    XOrShift_RNG_64 generator; // seeded from the clock: every walk has its own order
    for (int64_t shell = 1; shell <= 64; ++shell) {
        std::vector<SectorKey> candidates;
        {
            SectorMapState& s = Map();
            LOCK hold(s.lock);
            const uint64_t current = CurrentVersionOf(s.sets);
            for (int64_t x = -shell; x < shell; ++x)
                for (int64_t y = -shell; y < shell; ++y)
                    for (int64_t z = -shell; z < shell; ++z) {
                        const bool onSurface = x == -shell || x == shell - 1 || y == -shell || y == shell - 1 ||
                                               z == -shell || z == shell - 1;
                        if (!onSurface)
                            continue;
                        auto recorded = s.versions.find({x, y, z});
                        if (recorded != s.versions.end() && recorded->second < current)
                            continue;
                        candidates.push_back({x, y, z});
                    }
        }
        while (!candidates.empty()) {
            const size_t pick = size_t(UniformIntInRange(generator, 0, candidates.size() - 1));
            if (callback(GetSector(candidates[pick])) == Stop)
                return;
            candidates[pick] = candidates.back();
            candidates.pop_back();
        }
    }
}

bool Universe::GetStartPlanet(VECTOR3<int64_t>& sectorOut, uint64_t& indexOut,
                              const std::vector<PlanetTypeKey_t>& planetTypes) {
    SpaceTypePickHost& picks = Host<SpaceTypePickHost>::Get();
    const uint64_t current = GetCurrentSectorVersion();
    // Only a type of minimum level below 10 can draw a planet of level 1 (the level band of
    // 5 to 9 is the first one, and its 5 becomes 1).
    const bool possible = std::any_of(planetTypes.begin(), planetTypes.end(), [&](const PlanetTypeKey_t& type) {
        const PlanetTypeDefinition* definition = FindPlanetTypeDefinition(type.file, type.id);
        const uint16_t minLevel = definition ? definition->MinLevel : 1;
        return minLevel < 10 && picks.GetPlanetTypeWeight(current, type) > 0;
    });
    if (!possible)
        return false;
    XOrShift_RNG_64 generator;
    bool found = false;
    uint64_t offered = 0;
    ForPotentialStartSectors([&](const SharedPointer<Sector>& sector) {
        std::vector<uint64_t> suitable;
        for (const std::unique_ptr<SpaceObject>& object : sector->GetObjects()) {
            if (object->GetSpaceObjectType() != SPACEOBJECT_PLANET)
                continue;
            const PlanetInit_t& planet = static_cast<const Planet&>(*object).GetPlanetData();
            if (planet.minLevel == 1 &&
                std::find(planetTypes.begin(), planetTypes.end(), planet.type) != planetTypes.end())
                suitable.push_back(object->GetID());
        }
        if (suitable.empty()) {
            if (++offered < kMaxStartSectors)
                return Continue;
            Log(LOGFILE_ERROR, LOG_WARNING, "No start planet in the first ", kMaxStartSectors,
                " start sectors; the search stops there.");
            return Stop;
        }
        indexOut = suitable[size_t(UniformIntInRange(generator, 0, suitable.size() - 1))];
        sectorOut = sector->GetCoordinates();
        found = true;
        return Stop;
    });
    return found;
}

std::vector<PlanetTypeKey_t> Universe::GetStartPlanetTypeKeys(const std::unordered_set<uint64_t>& planetTypeIds) {
    const std::set<uint64_t> ids(planetTypeIds.begin(), planetTypeIds.end());
    std::vector<PlanetTypeKey_t> keys;
    SectorMapState& s = Map();
    LOCK hold(s.lock);
    if (s.sets.empty())
        return keys;
    // A set maps each planet-type group to its revision: the file (group, revision).
    for (const auto& [group, revision] : s.sets.back())
        for (uint64_t id : ids)
            keys.push_back({{group, revision}, id});
    return keys;
}

void Universe::ReleaseSectors() {
    SectorMapState& s = Map();
    std::map<SectorKey, SharedPointer<Sector>> dropped;
    {
        LOCK hold(s.lock);
        dropped.swap(s.sectors);
    }
    // No unload comes after the last save: the NPCs and item stacks of the terrains' chunks would
    // keep their terrains, and through them their chunks, alive past the end.
    for (const auto& [key, sector] : dropped)
        for (const std::unique_ptr<SpaceObject>& object : sector->GetObjects())
            if (auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(object.get()))
                if (const std::optional<SharedPointer<Terrain>> terrain = withTerrain->LoadedTerrainWithin(kLockInfinite);
                    terrain && *terrain)
                    TerrainSaving::ReleaseChunkObjects(**terrain);
    SpaceShip::ReleaseChunkObjectsOfAll();
    SpaceShip::EndFightsOfAll();
    // Filed ships hold their courses' sectors: emptied cells let the sectors go.
    for (const auto& [key, sector] : dropped) {
        LOCK stripe(GetSectorStripeLock(key));
        sector->cells = SectorCellMaps_t{};
    }
}

void Universe::ResetForTests() {
    ReleaseSectors();
    SectorMapState& s = Map();
    {
        LOCK hold(s.lock);
        s.versions.clear();
        s.sets.clear();
        s.seed = 0;
        s.versionPacket = {};
        s.versionInfoPackets.clear();
    }
    TimeState& c = Clock();
    LOCK hold(c.lock);
    c.base = TIME::Now();
    c.offset = c.start = c.amount = c.duration = 0;
}

void Universe::SetClockForTests(TIME base, uint64_t universeTimeMs) {
    TimeState& c = Clock();
    LOCK hold(c.lock);
    c.base = base;
    c.offset = universeTimeMs;
    c.start = c.amount = c.duration = 0;
}

