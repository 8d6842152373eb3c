#include "universe/SpaceObjectTerrain.h"

#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <limits>

#include "core/File.h"
#include "core/GameDataPath.h"
#include "core/Host.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Settings.h"
#include "core/UniverseQuad.h"
#include "items/Item.h"
#include "terrain/BigChunk.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainSection.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainModel.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "universe/SpaceObjectBounds.h"
#include "world/npcs/definitions/Species.h"

namespace {

/// How far in front of its doorway a character leaving through an exit lands, in world units.
constexpr double kExitStepReach = 25.0;
/// The speed of that step, in world units per second; its time counts 1/64 s.
constexpr double kExitStepSpeed = 20.0;
/// The placed-box category of the box a station NPC stands in.
constexpr uint64_t kStationSpawnBoxCategory = 16;
/// The phase id every chunk's first phase copy holds: the world without quest phases.
constexpr uint64_t kEveryPhase = ~uint64_t{0};
/// The farthest cell coordinate a station's named marker may have.
constexpr int64_t kStationMarkerReach = int64_t(1) << 48;
/// Where a character leaves an object without exits.
constexpr VECTOR3<double> kNoExitTarget{0, 100, -100};

bool IsExitMarker(const SpaceObjectTerrain::Marker_t& m) { return m.Kind() == SHIPPOINT_OPENING; }

/// The length of a step in 1/64 s, as the unsigned 32-bit count the step carries: a distance
/// that is not a number gives 0, one too long for the count its largest value.
uint64_t ExitStepTicks(double distance) {
    const double ticks = distance / kExitStepSpeed * 64.0;
    if (!(ticks > 0))
        return 0;
    if (ticks >= 4294967295.0)
        return 4294967295u;
    return uint64_t(uint32_t(ticks));
}

}  // namespace

SpaceObjectTerrain::SpaceObjectTerrain(std::string saveFolder, std::string filePath, const SpaceLocationKey& key)
    : Terrain(std::move(saveFolder), key, key.y, false), filePath_(std::move(filePath)) {
    std::ifstream file;
    if (!filePath_.empty())
        file.open(filePath_, std::ios::binary);
    if (file && ReadShipTerrainHeader(file, header_)) {
        ReadShipTerrainRecords(file, header_, markers_);
        file.clear();
        const std::streamoff at = file.tellg();
        dataOffset_ = at < 0 ? -1 : int64_t(at);
    } else {
        header_ = {};
    }
    for (const auto& [name, marker] : markers_) {
        ExtendShipTerrainBounds(marker, boundsMin_, boundsMax_);
        if (marker.Kind() == SHIPPOINT_ENTRY)
            centre_ = marker.Centre();
    }
}

SpaceObjectTerrain::~SpaceObjectTerrain() = default;

VECTOR3<double> SpaceObjectTerrain::MarkerHalfExtent(const Marker_t& m) {
    return {double(m.sizeX) * 0.25, double(m.sizeY) * 0.25, double(m.sizeZ) * 0.25};
}

double DirectionYaw(uint8_t direction) {
    switch (direction) {
    case 0: return 4.71238898038469;
    case 1: return 1.5707963267948966;
    case 4: return 3.141592653589793;
    default: return 0.0;
    }
}

// --- chunk content ---

void SpaceObjectTerrain::LoadChunkContent(const ChunkKey_t& key, ChunkContainerSpaceObject_t& container) const {
    container.data = {};
    container.models.clear();
    if (header_.version < 2 || filePath_.empty())
        return;
    std::ifstream file(filePath_, std::ios::binary | std::ios::ate);
    if (!file)
        return;
    // The header was read when the terrain was made; only the file's size is new here.
    const std::streamoff size = file.tellg();
    if (size < 0)
        return;
    ShipTerrainChunkPlace_t place;
    const EShipTerrainChunkLookup found = FindShipTerrainChunk(file, header_, dataOffset_, key, uint64_t(size), place);
    if (found == EShipTerrainChunkLookup::Refused && !refusedBlockLogged_.exchange(true))
        Log(LOGFILE_ERROR, LOG_WARNING, "The interior file ", filePath_, " names a block for chunk (", key.x, ", ",
            key.y, ") that lies outside the file or is too long; such chunks stay empty.");
    if (found != EShipTerrainChunkLookup::Found)
        return;
    std::vector<uint8_t> block;
    block.reserve(size_t(place.length));
    if (!file.seekg(std::streamoff(place.offset)))
        return;
    uint8_t piece[4096];
    for (uint64_t left = place.length; left > 0;) {
        const size_t want = size_t(std::min<uint64_t>(left, sizeof piece));
        file.read(reinterpret_cast<char*>(piece), std::streamsize(want));
        const std::streamsize got = file.gcount();
        if (got <= 0)
            break;
        block.insert(block.end(), piece, piece + got);
        left -= uint64_t(got);
    }
    ParseShipTerrainChunk(block, header_.version >= 5, container.data);

    for (const ShipTerrainChunkData_t::ModelRecord_t& record : container.data.models) {
        const ModelItem_t found = Host<ModelItemHost>::Get().FindModelItem(record.itemId);
        if (!found.item || found.item->GetType() != Item::TypeModel || !found.model)
            continue;
        container.models.emplace(record.position, ModelDesc_t(found.model, found.item, record.value,
                                                              ModelDesc_t::kSourceGenerated, record.data));
    }
}

namespace {

/// A chunk of an interior file as read: the file (path, size and time of its last write, so that
/// a file written anew is read anew) and the chunk.
struct StoredContentKey_t {
    std::string path;
    uintmax_t size = 0;
    std::filesystem::file_time_type written;
    int64_t x = 0, z = 0;
    auto operator<=>(const StoredContentKey_t&) const = default;
};

/// The stored content of the interior chunks that some ship has loaded, shared by every ship
/// of the same type: a thousand ships of one type read, parse and keep each chunk once. The
/// content is only read after it is built, and goes with the last chunk that holds it.
MUTEX g_storedContentLock;
std::map<StoredContentKey_t, WeakPointer<Terrain::ChunkContainerBase_t>> g_storedContent
    GUARDED_BY(g_storedContentLock);
/// The map's size after its last sweep of expired entries; it is swept when it has doubled.
size_t g_storedContentSwept GUARDED_BY(g_storedContentLock) = 0;

} // namespace

SharedPointer<Terrain::ChunkContainerBase_t> SpaceObjectTerrain::SharedChunkContent(const ChunkKey_t& key) const {
    std::error_code error;
    StoredContentKey_t stored{filePath_, 0, {}, key.x, key.y};
    stored.size = std::filesystem::file_size(filePath_, error);
    if (!error)
        stored.written = std::filesystem::last_write_time(filePath_, error);
    if (!error) {
        LOCK guard(g_storedContentLock);
        const auto found = g_storedContent.find(stored);
        if (found != g_storedContent.end())
            if (SharedPointer<ChunkContainerBase_t> shared = found->second.Lock())
                return shared;
    }
    // A fresh container: loading again into one that holds content would add its fills twice.
    auto* container = new ChunkContainerSpaceObject_t;
    SharedPointer<ChunkContainerBase_t> held(container);
    LoadChunkContent(key, *container);
    if (error)
        return held; // a file that cannot be looked at is read for this chunk alone
    LOCK guard(g_storedContentLock);
    // Another ship may have read the same chunk meanwhile: both copies hold the same content.
    g_storedContent[stored] = WeakPointer<ChunkContainerBase_t>(held);
    if (g_storedContent.size() >= 2 * std::max<size_t>(g_storedContentSwept, 64)) {
        std::erase_if(g_storedContent, [](const auto& entry) { return entry.second.Expired(); });
        g_storedContentSwept = g_storedContent.size();
    }
    return held;
}

void SpaceObjectTerrain::BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const>,
                                             QueueThreadMemory_t&, GenerationWorkspace_t&, const ChunkKey_t& key,
                                             uint32_t flags) {
    if (!(flags & 1))
        return;
    chunk.content = SharedChunkContent(key);
}

void SpaceObjectTerrain::LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t&, uint8_t) {
    bigChunk.RaiseProgress(1.0f);
}

bool SpaceObjectTerrain::GenerateFullChunk(QueueThreadMemory_t&, GenerationWorkspace_t&, FullChunk_t& buffer,
                                           const Cell_t& origin, ChunkContainer_t& chunk, uint64_t, bool) {
    generatedSections_.fetch_add(1, std::memory_order_relaxed);
    return FillSection(buffer, origin, StoredContentOf(chunk));
}

const SpaceObjectTerrain::ChunkContainerSpaceObject_t*
SpaceObjectTerrain::StoredContentOf(const ChunkContainer_t& chunk) const {
    return dynamic_cast<const ChunkContainerSpaceObject_t*>(chunk.content.get());
}

bool SpaceObjectTerrain::FillSection(FullChunk_t& buffer, const Cell_t& origin,
                                     const ChunkContainerSpaceObject_t* container) const {
    buffer.specialCells.clear();
    const int64_t section = origin.y / 64;
    const bool inside = container && section >= 0 && section < kSectionCount;
    if (inside && !WritesAnyCell(buffer, section, *container)) {
        // Most sections of an interior hold nothing: as uniform air the section needs only each
        // brick's first cell (what a uniform buffer holds), not a clear of every cell.
        for (uint32_t b = 0; b < uint32_t(kBricksPerSection); ++b)
            buffer.cells[FullChunk_t::IndexOf(TerrainRecords::BrickOriginOf(uint8_t(b)))] = 0;
        AddExitEffects(buffer, origin);
        return false;
    }
    std::fill(buffer.cells.begin(), buffer.cells.end(), 0u);
    if (!inside)
        return false;
    const auto& fills = container->data.boxFills[size_t(section)];
    for (const ShipTerrainChunkData_t::BoxFill_t& fill : fills) {
        // Start coordinates count from 1; 0 names no cell and coordinates past 128 leave the section.
        for (uint32_t x = fill.x; x < uint32_t(fill.x) + fill.sizeX && x <= 128; ++x) {
            if (x == 0)
                continue;
            for (uint32_t y = fill.y; y < uint32_t(fill.y) + fill.sizeY && y <= 128; ++y) {
                if (y == 0)
                    continue;
                for (uint32_t z = fill.z; z < uint32_t(fill.z) + fill.sizeZ && z <= 128; ++z) {
                    if (z == 0)
                        continue;
                    buffer.cells[size_t(x - 1) * 16384 + size_t(y - 1) * 128 + size_t(z - 1)] = fill.value;
                }
            }
        }
    }
    static const std::vector<InventoryItem_t> kNoStacks;
    for (const auto& [position, model] : container->models)
        PlaceGeneratedModels(buffer, position, model.model, model.item, model.state, model.rawData, kNoStacks, false,
                             false, true, false);
    for (const auto& [cell, record] : container->data.specialCells[size_t(section)])
        if (record.value & 0x80000000u)
            buffer.specialCells.emplace(cell, FullChunk_t::GeneratedSpecialCell_t{record.value, 1, record.extra[1]});
    AddExitEffects(buffer, origin);
    return !fills.empty();
}

bool SpaceObjectTerrain::WritesAnyCell(const FullChunk_t& buffer, int64_t section,
                                       const ChunkContainerSpaceObject_t& container) const {
    // Read by the pipeline only: a buffer filled on its own (no phase copy) is read cell by cell.
    if (!buffer.copy)
        return true;
    // Stored edits and stored model references are laid over every cell of the buffer.
    const Section_t& stored = buffer.copy->sections[size_t(section)];
    if (!stored.allChanges.empty() || !stored.modelIndex.empty())
        return true;
    if (!container.data.boxFills[size_t(section)].empty() || !container.data.specialCells[size_t(section)].empty())
        return true;
    const int64_t low = section * 128, high = low + 128;
    for (const auto& [position, model] : container.models) {
        const VECTOR3<int64_t> footprint = model.GetFootprint();
        if (footprint.x > 0 && footprint.z > 0 && int64_t(position.y) < high && int64_t(position.y) + footprint.y > low)
            return true;
    }
    return false;
}

void SpaceObjectTerrain::AddExitEffects(FullChunk_t& buffer, const Cell_t& origin) const {
    for (const SharedPointer<TerrainEffect>& effect : MakeExitEffects(origin))
        buffer.AddTerrainEffectIfInside(effect);
}

std::vector<SharedPointer<TerrainEffect>> SpaceObjectTerrain::MakeExitEffects(const Cell_t& origin) const {
    // The openings let a player's vehicle out: one exit effect per opening, never announced.
    std::vector<SharedPointer<TerrainEffect>> effects;
    if (SharedPointer<const TerrainEffectType> exitType = TerrainEffectType::GetType(TerrainEffectType::kExitTypeId))
        for (const ExitEffectBox_t& box : GetExitEffectBoxes(origin))
            effects.emplace_back(new TerrainEffect(TerrainEffect::kUnregisteredId, exitType, box.centre, box.size,
                                                   box.direction, {}, {}, TIME(0), kOpenWorld, {}, {}));
    return effects;
}

// --- sections copied from the stored content ---

struct SpaceObjectTerrain::PreparedSections_t {
    struct Storage_t {
        std::unique_ptr<TerrainRecords::SectionBricks_t> bricks;
        TerrainRecords::RunList_t uniformRuns;
        std::vector<TerrainRecords::DenseBrick_t> denseBricks;
        uint16_t denseBrickCount = 0;
    };
    std::array<Storage_t, kSectionCount> sections;
    ColumnTable<TerrainRecords::ColumnSpan_t> walkableSpans;
    ColumnTable<TerrainRecords::ColumnEntry_t> liquidSpans;
};

namespace {

/// Whether the copy is made from the stored content alone: what the interior keeps of its own
/// (stored edits, models and their states, cells to examine again) and what the content places
/// through the models' and cells' own paths (references, special blocks, variation queues) are
/// laid over the generated cells section by section, and so are a spawn summary's cells.
bool IsMadeFromContentAlone(const SpaceObjectTerrain::ChunkContainerSpaceObject_t& content,
                            const Terrain::PhaseChunkContainer_t& copy, bool searchesCells, bool validColumn) {
    if (!validColumn || searchesCells || !content.models.empty())
        return false;
    for (const ShipTerrainChunkData_t::SpecialCells_t& cells : content.data.specialCells)
        for (const auto& [cell, record] : cells)
            if (record.value & 0x80000000u)
                return false;
    if (!copy.models.empty() || !copy.modelsSnapshot.empty() || !copy.modelStateOverrides.empty() ||
        !copy.generatedObjects.empty())
        return false;
    return std::all_of(copy.sections.begin(), copy.sections.end(), [](const Terrain::Section_t& section) {
        return section.allChanges.empty() && section.modelIndex.empty() && section.cellsToReexamine.empty();
    });
}

// A section's brick storage, into the prepared copy or out of it (both keep the same fields).
template <class From, class To> void CopyStorage(const From& from, To& to) {
    to.bricks = from.bricks ? std::make_unique<TerrainRecords::SectionBricks_t>(*from.bricks) : nullptr;
    to.uniformRuns = from.uniformRuns;
    to.denseBricks = from.denseBricks;
    to.denseBrickCount = from.denseBrickCount;
}

/// Whether spawning the records searches the copy's cells (reads the spawn summary): a fixed
/// spot, all a station places, stands where its group says whatever the cells hold.
bool SearchesCells(std::span<const Terrain::NpcSpawnRecord_t> records) {
    return std::any_of(records.begin(), records.end(), [](const Terrain::NpcSpawnRecord_t& record) {
        return std::any_of(record.groups.begin(), record.groups.end(), [](const Terrain::NpcSpawnGroup_t& group) {
            return (group.type & 7) != Terrain::NpcSpawnGroup_t::kFixedSpot && !group.elements.empty();
        });
    });
}

} // namespace

void SpaceObjectTerrain::GenerateSections(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace,
                                          ChunkContainer_t& chunk, PhaseChunkContainer_t& copy,
                                          const PhaseSet_t& phaseIds, bool validColumn) {
    const ChunkContainerSpaceObject_t* content = StoredContentOf(chunk);
    // A copied copy leaves the summary unwritten: only a search of the cells would read it.
    const bool searchesCells = workspace.fillSpawnSummary && SearchesCells(GetBigChunkRecordsA(chunk));
    if (!content || !IsMadeFromContentAlone(*content, copy, searchesCells, validColumn)) {
        Terrain::GenerateSections(memory, workspace, chunk, copy, phaseIds, validColumn);
        return;
    }
    const std::shared_ptr<const PreparedSections_t> prepared = content->prepared.sections.load();
    if (!prepared) {
        // The first copy of the content is generated as any other; what it made is kept for the
        // next. Two interiors generating the content at once keep equal sections, the later ones.
        Terrain::GenerateSections(memory, workspace, chunk, copy, phaseIds, validColumn);
        auto made = std::make_shared<PreparedSections_t>();
        for (size_t s = 0; s < size_t(kSectionCount); ++s)
            CopyStorage(copy.sections[s], made->sections[s]);
        made->walkableSpans = copy.walkableSpans;
        made->liquidSpans = copy.liquidSpans;
        content->prepared.sections.store(std::move(made));
        return;
    }
    for (size_t s = 0; s < size_t(kSectionCount); ++s) {
        Section_t& section = copy.sections[s];
        CopyStorage(prepared->sections[s], section);
        section.loadedEditBoxes.clear();
        // The exit effects belong to this interior: made anew, of the copy's phases.
        for (SharedPointer<TerrainEffect>& effect : MakeExitEffects(section.origin)) {
            effect->phases = phaseIds;
            workspace.generatedEffects.emplace_back(std::move(effect), chunk.instanceId);
        }
    }
    copy.walkableSpans = prepared->walkableSpans;
    copy.liquidSpans = prepared->liquidSpans;
}

std::vector<SpaceObjectTerrain::ExitEffectBox_t> SpaceObjectTerrain::GetExitEffectBoxes(const Cell_t& origin) const {
    std::vector<ExitEffectBox_t> boxes;
    for (const auto& [name, m] : markers_) {
        const uint8_t direction = m.Side();
        if (!IsExitMarker(m) || direction > 5)
            continue;
        const VECTOR3<double> c = m.Centre();
        const VECTOR3<double> full{double(m.sizeX) * 0.5, double(m.sizeY) * 0.5, double(m.sizeZ) * 0.5};
        ExitEffectBox_t box{c, full, {0, 0, 0}};
        const double sign = (direction & 1) ? 1.0 : -1.0;
        switch (direction / 2) {
        case 0:
            box.centre.x += sign * ((double(m.sizeX) - 1) * 0.25 + 10);
            box.size.x = 20;
            box.direction.x = -sign;
            break;
        case 1:
            box.centre.y += sign * ((double(m.sizeY) - 1) * 0.25 + 10);
            box.size.y = 20;
            box.direction.y = -sign;
            break;
        default:
            box.centre.z += sign * ((double(m.sizeZ) - 1) * 0.25 + 10);
            box.size.z = 20;
            box.direction.z = -sign;
            break;
        }
        const auto inside = [](double v, int64_t o) { return double(o) <= v && v < double(o) + 64; };
        if (inside(box.centre.x, origin.x) && inside(box.centre.y, origin.y) && inside(box.centre.z, origin.z))
            boxes.push_back(box);
    }
    return boxes;
}

// --- queries ---

std::vector<Terrain::MovementStep_t> SpaceObjectTerrain::GetExitPoints(const VECTOR3<double>& position,
                                                                       const VECTOR3<double>& halfExtents) const {
    const VECTOR3<double> probe{position.x, position.y + halfExtents.y, position.z};
    VECTOR3<double> target = kNoExitTarget;
    double yaw = 0;
    for (const auto& [name, m] : markers_) {
        if (!IsExitMarker(m))
            continue;
        const VECTOR3<double> c = m.Centre(), h = MarkerHalfExtent(m);
        const VECTOR3<double> d = GetPositionDifference(probe, c);
        if (!(std::fabs(d.x) < halfExtents.x + h.x && std::fabs(d.y) < halfExtents.y + h.y &&
              std::fabs(d.z) < halfExtents.z + h.z))
            continue;
        target = {c.x, double(m.y) * 0.5, c.z};
        switch (m.Side()) {
        case 0: target.x -= kExitStepReach; break;
        case 1: target.x += kExitStepReach; break;
        case 2: target.y -= kExitStepReach; break;
        case 3: target.y += kExitStepReach; break;
        case 4: target.z -= kExitStepReach; break;
        case 5: target.z += kExitStepReach; break;
        default: break;
        }
        yaw = DirectionYaw(m.Side());
        break;
    }
    const VECTOR3<double> d = GetPositionDifference(position, target);
    const uint64_t ticks = ExitStepTicks(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    MovementStep_t step;
    step.startTime = step.endTime = ticks;
    step.mode = 1;
    step.target = target;
    step.startOrientation = step.endOrientation = {0, yaw, 0};
    step.flag = 1;
    return {step};
}

std::vector<Terrain::MovementStep_t> SpaceObjectTerrain::GetExitPointsAt(const VECTOR3<double>& position) const {
    for (const auto& [name, m] : markers_) {
        if (!IsExitMarker(m))
            continue;
        const VECTOR3<double> c = m.Centre(), h = MarkerHalfExtent(m);
        const VECTOR3<double> d = GetPositionDifference(position, c);
        if (!(std::fabs(d.x) < h.x + 0.1 && std::fabs(d.y) < h.y + 0.1 && std::fabs(d.z) < h.z + 0.1))
            continue;
        MovementStep_t step;
        step.startTime = step.endTime = 64;
        step.mode = 3;
        step.target = {c.x, double(m.y) * 0.5 + 0.001, c.z};
        step.startOrientation = step.endOrientation = {0, DirectionYaw(m.Side()), 0};
        step.flag = 1;
        return {step};
    }
    return {};
}

std::vector<Terrain::SpawnLocation_t> SpaceObjectTerrain::GetSpawnPoints() const {
    std::vector<SpawnLocation_t> points;
    for (const auto& [name, m] : markers_)
        if (IsExitMarker(m)) {
            const VECTOR3<double> c = m.Centre();
            points.push_back({{c.x, double(m.y) * 0.5 + 0.000001, c.z}, DirectionYaw(m.Side())});
        }
    return points;
}

bool SpaceObjectTerrain::TestObjectBounds(const VECTOR3<double>& p, uint32_t outside) const {
    const bool empty = boundsMax_.x < boundsMin_.x;
    const VECTOR3<double> lo{double(boundsMin_.x) * 0.5, double(boundsMin_.y) * 0.5, double(boundsMin_.z) * 0.5};
    const VECTOR3<double> hi{double(boundsMax_.x) * 0.5, double(boundsMax_.y) * 0.5, double(boundsMax_.z) * 0.5};
    if (!outside)
        return empty || (lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z);
    if (empty)
        return false;
    return p.x < lo.x - 10 || p.x > hi.x + 10 || p.y < lo.y - 10 || p.y > hi.y + 10 || p.z < lo.z - 10 ||
           p.z > hi.z + 10;
}

double SpaceObjectTerrain::GetDistanceToObjectBounds(const QuadVector3_t& from, const QuadVector3_t& to) const {
    return GetDistanceToCellBounds(VoxelModel_t::Box_t{boundsMin_, boundsMax_}, from, to);
}

// --- the ship's and the station's terrains ---

std::string SpaceShipTerrain::ShipsFolderOf(const std::string& worldFolder) { return worldFolder + "SpaceShips/"; }

std::string SpaceShipTerrain::SaveFolderOf(const std::string& worldFolder, uint64_t locationIndex) {
    return ShipsFolderOf(worldFolder) + std::to_string(locationIndex) + "/";
}

SpaceShipTerrain::SpaceShipTerrain(const std::string& filePath, uint64_t locationIndex, bool createFolders)
    : SpaceObjectTerrain(
          [&] {
              const std::string& world = ServerSettings::WorldFolder();
              if (createFolders) {
                  // An existing folder is no error.
                  (void)MakeDirectory(world + "SpaceShips");
                  (void)MakeDirectory(world + "SpaceShips/" + std::to_string(locationIndex));
              }
              return SaveFolderOf(world, locationIndex);
          }(),
          filePath, SpaceLocationKey{{0, 0, 0}, locationIndex}) {}

SharedPointer<Terrain> ShipTerrains::Create(const std::string& path, uint64_t locationIndex, bool persistent) {
    SharedPointer<Terrain> terrain(new SpaceShipTerrain(path, locationIndex, persistent));
    terrain->SetSelf(terrain);
    return terrain;
}

SharedPointer<Terrain> StationTerrains::Create(const std::string& folder, const std::string& fileName,
                                               const SpaceLocationKey& key, const StationSpawns* spawns) {
    std::string path = ResolveGameDataFile("data/", fileName);
    if (path.empty())
        Log(LOGFILE_ERROR, LOG_WARNING, "The station file \"", fileName,
            "\" of a station type could leave the game data; the station's interior is empty.");
    SharedPointer<Terrain> terrain(new SpaceStationTerrain(folder, std::move(path), key, spawns));
    terrain->SetSelf(terrain);
    return terrain;
}

// --- station NPCs ---

SpaceStationTerrain::SpaceStationTerrain(std::string saveFolder, std::string filePath, const SpaceLocationKey& key,
                                         const StationSpawns* spawns)
    : SpaceObjectTerrain(std::move(saveFolder), std::move(filePath), key), spawns_(spawns) {}

uint64_t SpaceStationTerrain::DrawIndex(XOrShift_RNG_64& rng, uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
        const unsigned __int128 m = (unsigned __int128)rng.Next() * n;
        if (uint64_t(m) >= threshold)
            return uint64_t(m >> 64);
    }
}

void SpaceStationTerrain::LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t&, uint8_t) {
    bigChunk.RaiseProgress(1.0f);
    XOrShift_RNG_64 rng;
    PlaceStationSpawns(bigChunk, rng, [](uint64_t npcId) -> std::optional<StationSpawnSpecies_t> {
        SharedPointer<const Species> species = Species::GetSpecies(npcId);
        if (!species || !species->GetModel())
            return std::nullopt;
        return StationSpawnSpecies_t{[species](XOrShift_RNG_64& r) { return GetRandomModelVariation(*species, r); }};
    });
}

void SpaceStationTerrain::PlaceStationSpawns(BigChunkContainer_t& bigChunk, XOrShift_RNG_64& rng,
                                             const StationSpeciesLookup_t& lookup) const {
    if (!bigChunk.bigChunk)
        bigChunk.bigChunk = std::make_unique<BigSpaceStationChunk_t>();
    auto* placed = dynamic_cast<BigSpaceStationChunk_t*>(bigChunk.bigChunk.get());
    if (!placed || placed->state != 0)
        return;
    if (spawns_) {
        for (const auto& [modifier, names] : *spawns_) {
            for (const auto& [name, m] : GetMarkers()) {
                if (m.Kind() != SHIPPOINT_CHARACTER_SPAWN)
                    continue;
                const auto candidates = names.find(name);
                if (candidates == names.end() || candidates->second.empty())
                    continue;
                const uint8_t direction = m.Side();
                const uint8_t facing = direction == 1 ? 1 : direction == 4 ? 2 : direction == 0 ? 3 : 0;
                const StationSpawn& candidate = candidates->second[size_t(DrawIndex(rng, candidates->second.size()))];
                const std::optional<StationSpawnSpecies_t> species = lookup(candidate.NpcId);
                if (!species)
                    continue;
                // A marker far beyond any big chunk (a damaged file) would overflow the difference.
                if (m.x < -kStationMarkerReach || m.x > kStationMarkerReach || m.z < -kStationMarkerReach ||
                    m.z > kStationMarkerReach)
                    continue;
                const VECTOR2<int64_t> offset =
                    GetCellDifference2D({2 * bigChunk.key.x, 2 * bigChunk.key.y}, {m.x, m.z});
                if (offset.x < 0 || offset.x > 1023 || offset.y < 0 || offset.y > 1023)
                    continue;
                const VECTOR3<int64_t> position{m.x, m.y, m.z};
                const VECTOR3<int64_t> size{int64_t(m.sizeX), int64_t(m.sizeY), int64_t(m.sizeZ)};
                if (IntersectsPlacedBoxesInBigChunk(*this, bigChunk, position, size, {}))
                    continue;
                AddPlacedBoxToBigChunk(*this, bigChunk, position, size, kStationSpawnBoxCategory);

                NpcSpawnElement_t element;
                element.speciesId = candidate.NpcId;
                element.aiId = candidate.AI;
                element.factionId = candidate.Faction;
                element.footprint = size;
                element.healthFactor = 1.0;
                element.variation = species->randomVariation ? species->randomVariation(rng) : ModelVariationValue{};
                element.variationMask = {~uint64_t{0}, ~uint64_t{0}};
                NpcSpawnGroup_t group;
                group.x0 = uint16_t(offset.x % 128);
                group.y0 = uint16_t(m.y);
                group.z0 = uint16_t(offset.y % 128);
                group.sizeX = uint16_t(m.sizeX);
                group.sizeY = uint16_t(m.sizeY);
                group.sizeZ = uint16_t(m.sizeZ);
                group.type = uint8_t((facing << 3) | NpcSpawnGroup_t::kFixedSpot);
                // The station's NPCs stand in its every-phase copy, which every visitor sees.
                group.phases = {kEveryPhase};
                group.elements.push_back(std::move(element));
                NpcSpawnRecord_t record;
                record.density = 1.0;
                record.minCount = record.maxCount = 1;
                record.groups.push_back(std::move(group));
                placed->lists[size_t((offset.x / 128) * 8 + offset.y / 128)].push_back(std::move(record));
            }
        }
    }
    placed->state = 1;
}

void SpaceStationTerrain::BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const> bigChunks,
                                              QueueThreadMemory_t&, GenerationWorkspace_t&, const ChunkKey_t& key,
                                              uint32_t flags) {
    auto* container = dynamic_cast<ChunkContainerSpaceStation_t*>(chunk.content.get());
    // A chunk asked to load without a station container gets a fresh one (never a wrong cast).
    if ((flags & 2) || ((flags & 1) && !container)) {
        container = new ChunkContainerSpaceStation_t;
        chunk.content = SharedPointer<ChunkContainerBase_t>(container);
    }
    if (!(flags & 1))
        return;
    container->spawnRecords.clear();
    container->stored = SharedChunkContent(key);
    const ChunkKey_t bigKey = GetBigChunkKey(key);
    for (BigChunkContainer_t* big : bigChunks) {
        if (!big || big->key != bigKey)
            continue;
        if (const auto* placed = dynamic_cast<const BigSpaceStationChunk_t*>(big->bigChunk.get())) {
            const int64_t ix = (key.x - bigKey.x) / 64, iz = (key.y - bigKey.y) / 64;
            if (ix >= 0 && ix < 8 && iz >= 0 && iz < 8)
                container->spawnRecords = placed->lists[size_t(8 * ix + iz)];
        }
        break;
    }
}

const SpaceObjectTerrain::ChunkContainerSpaceObject_t*
SpaceStationTerrain::StoredContentOf(const ChunkContainer_t& chunk) const {
    const auto* container = dynamic_cast<const ChunkContainerSpaceStation_t*>(chunk.content.get());
    return container ? static_cast<const ChunkContainerSpaceObject_t*>(container->stored.get()) : nullptr;
}

std::vector<Terrain::NpcSpawnRecord_t> SpaceStationTerrain::GetBigChunkRecordsA(const ChunkContainer_t& chunk) const {
    if (const auto* container = dynamic_cast<const ChunkContainerSpaceStation_t*>(chunk.content.get()))
        return container->spawnRecords;
    return {};
}
