/*
 * Lets scripts measure bodies, find places to put them, test for cover and search paths. Each
 * entry point at the end hands its body to ScriptFrame::Run together with the shape of its failure
 * answer, so a body checks its arguments and then either returns f.Fail() or pushes its results;
 * bodies with two results return the sum of both pushes. GetSpawnpoint serves two different
 * requests and tells them apart by the number of arguments alone. Positions are in units and
 * terrain cells are half a unit wide, which explains the factors 2, 4, 0.5 and 0.25 throughout.
 */
#include "game/scriptapi/ScriptFunctions.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/UniversePosition.h"
#include "game/scriptapi/PlaceObjects.h"
#include "game/scriptapi/ScriptFrame.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainSpawnSearch.h"
#include "terrain/VoxelModel.h"
#include "terrain/instances/EncounterData.h"
#include "terrain/instances/TerrainInstance.h"
#include "universe/SpaceShip.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/definitions/Species.h"
#include "world/npcs/pathfinding/PathInstances.h"
#include "world/players/PlayerHandle.h"

// Sizes, phases, free places, cover and paths for scripts. The functions that wait for terrain
// work (the spawn search, the column heights, the path search) first commit the call and release
// its locks, having read what they need of the character under its lock.

namespace {

// Accepts a species or a character. A species handle is answered from its model alone and fails
// when there is none; anything else is tried as a character, whose size is read under its lock.
int GetSizeInBlocksBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    if (SharedPointer<LuaContext::SpeciesObject> species = f.Handle<LuaContext::SpeciesObject>(1)) {
        SharedPointer<VoxelModel_t> model = species->species ? species->species->GetModel() : nullptr;
        if (!model)
            return f.Fail();
        // Extents are half sizes and a block is half a unit, hence the factor 4. Rounding up makes
        // the box cover the whole body: an extent of 0.3 gives 1.2 and so 2 blocks.
        const uint32_t size[3] = {SaturateToUInt32(std::ceil(4 * model->Extents.x)),
                                  SaturateToUInt32(std::ceil(4 * model->Extents.y)),
                                  SaturateToUInt32(std::ceil(4 * model->Extents.z))};
        return f.PushUInt32Array(size);
    }
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    const VECTOR3<int64_t> blocks = character->GetBlockSize();
    const uint32_t size[3] = {uint32_t(blocks.x), uint32_t(blocks.y), uint32_t(blocks.z)};
    return f.PushUInt32Array(size);
}

int GetPhasesBody(ScriptFrame& f) {
    if (f.Count() != 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character || !f.LockCharacter(*character))
        return f.Fail();
    const auto& phases = character->GetPhases();
    // The phases are copied while the character is locked, so the script holds a snapshot that
    // later phase changes do not touch.
    return f.PushObject(SharedPointer<LuaContext::Object_t>(
        new Lua::CharacterPhasesObject(std::set<uint64_t>(phases.begin(), phases.end()))));
}

// The flags and the body of a spawn search by the kind word.
struct SpawnKind_t {
    uint16_t flags;
    VECTOR3<double> body;
    // Differs from the body only for a player, whose probe is the smaller box.
    VECTOR3<double> probe;
};

// An unknown word is not an error: it gets the last set of flags with the box the script asked
// for.
SpawnKind_t SpawnKind(const std::string& word, const VECTOR3<uint64_t>& size) {
    // Turns a full size in cells into half extents in units, the reverse of the factor 4 in
    // GetSizeInBlocksBody: 4 cells become 1.0.
    const VECTOR3<double> quarter{double(size.x) * 0.25, double(size.y) * 0.25, double(size.z) * 0.25};
    if (word == "Vehicle")
        return {0x182, quarter, quarter};
    // A player's body and probe are fixed; the size from the script still reaches the search as
    // its box, but does not change these two.
    if (word == "Player")
        return {0x1A0, {0.21875, 0.9375, 0.21875}, {0.2, 0.4, 0.2}};
    if (word == "NPC")
        return {0x180, quarter, quarter};
    return {0x100, quarter, quarter};
}

// The heading of an encounter spawn point by its orientation code (above 5 counts as 5).
double SpawnHeading(int64_t code) {
    static constexpr double kHeadings[6] = {std::numbers::pi / 2, 3 * std::numbers::pi / 2, 0, 0, 0, std::numbers::pi};
    // The code is signed, so negative values are caught too and share entry 5; without the test
    // they would read outside the table.
    return kHeadings[code < 0 || code > 5 ? 5 : code];
}

// The largest box a script may ask a place for, in cells per axis: far beyond any body, and small
// enough that the search's own arithmetic stays exact.
constexpr uint64_t kMaxSpawnBoxCells = 1024;

// Arguments 1 to 4 are the terrain, the kind word, the centre and the box size, and all are
// required. The later ones are optional, and one of the wrong type is ignored and leaves its
// default in place instead of failing the call.
int TerrainSpawnpoint(ScriptFrame& f) {
    SharedPointer<LuaContext::TerrainObject> place = f.Handle<LuaContext::TerrainObject>(1);
    const auto* held = place ? dynamic_cast<const LuaContext::TerrainObjectOf<Terrain>*>(place.get()) : nullptr;
    std::optional<std::string> word = f.Text(2);
    std::optional<VECTOR3<double>> centre = f.Vector(3);
    std::optional<std::vector<double>> sizeValues = f.Array(4);
    if (!held || !held->terrain || !word || !centre || !sizeValues || sizeValues->size() != 3)
        return f.Fail();
    const VECTOR3<uint64_t> size{SaturateToUInt64((*sizeValues)[0]), SaturateToUInt64((*sizeValues)[1]),
                                 SaturateToUInt64((*sizeValues)[2])};
    // The size has been saturated, not wrapped, before this test, so a huge number is still seen
    // as too large.
    if (size.x > kMaxSpawnBoxCells || size.y > kMaxSpawnBoxCells || size.z > kMaxSpawnBoxCells)
        return f.Fail();
    TerrainRecords::PhaseSet_t phases;
    if (f.Count() >= 5)
        if (SharedPointer<Lua::CharacterPhasesObject> given = f.Handle<Lua::CharacterPhasesObject>(5))
            phases.insert(given->phases.begin(), given->phases.end());
    double startDistance = 0;
    if (f.Count() >= 6)
        if (std::optional<double> given = f.Number(6))
            startDistance = std::isnan(*given) ? 100 : std::clamp(*given, 0.0, 100.0);
    uint32_t aboveGround = 0;
    // Doubling turns units into cells, rounded to the nearest: 1.3 gives 2.6 and so 3.
    if (f.Count() >= 7)
        if (std::optional<double> given = f.Number(7))
            aboveGround = SaturateToUInt32(std::round(2 * *given));
    const SpawnKind_t kind = SpawnKind(*word, size);
    SharedPointer<Terrain> terrain = held->terrain;
    const TIME now = f.Context().callTime;
    // Everything is captured by value because the search may run after this function has returned.
    // The shared pointer keeps the terrain alive until then, and the call's own time is used even
    // when the search runs later.
    auto search = [terrain, kind, size, phases, startDistance, aboveGround, now, at = *centre]() {
        return TerrainSpawnSearch::FindSpawnPosition(*terrain, at, 0, startDistance, {at.x, at.z}, kind.flags, {},
                                                     now, phases, TerrainRecords::kOpenWorld, {}, aboveGround,
                                                     {int64_t(size.x), int64_t(size.y), int64_t(size.z)}, kind.body,
                                                     kind.probe, {0, 0, 0});
    };
    if (!f.CommitFrom(kLockLevelChunk)) {
        // The call cannot wait here: its answer is filled in once it has committed.
        SharedPointer<LuaContext::DeferredDouble3Object> position(new LuaContext::DeferredDouble3Object);
        // Script and after-action share these two objects, so the values written later appear in
        // the handles the script already holds. SpawnNPC accepts such handles and queues its
        // spawn.
        SharedPointer<LuaContext::DeferredDouble3Object> rotation(new LuaContext::DeferredDouble3Object);
        f.After([search, position, rotation] {
            const TerrainRecords::SpawnLocation_t found = search();
            position->value[0] = found.Position.x;
            position->value[1] = found.Position.y;
            position->value[2] = found.Position.z;
            // Index 1 is y, the component that also carries the heading in the direct answer
            // below.
            rotation->value[1] = found.Angle;
        });
        return f.PushObject(position) + f.PushObject(rotation);
    }
    const TerrainRecords::SpawnLocation_t found = search();
    return f.PushVector(found.Position) + f.PushVector({0, found.Angle, 0});
}

// Picks a box from a named group of the encounter's definition: the one at the zero-based index
// when a third argument is given, otherwise a random one. The instance's lock is taken before its
// encounter list is read and is needed for as long as the definition's points are used.
int EncounterSpawnpoint(ScriptFrame& f) {
    SharedPointer<Lua::EncounterObject> encounter = f.Handle<Lua::EncounterObject>(1);
    std::optional<std::string> group = f.Text(2);
    if (!encounter || !group)
        return f.Fail();
    std::optional<uint32_t> index;
    if (f.Count() == 3) {
        std::optional<double> given = f.Number(3);
        if (!given)
            return f.Fail();
        // A negative index such as -1 wraps to 4294967295 and is then turned away by the range
        // test against the group's size.
        index = uint32_t(SaturateToInt64(*given));
    }
    SharedPointer<TerrainInstance> instance = ScriptFrame::InstanceOf(*encounter);
    if (!instance || !f.LockInstance(instance->id) || encounter->index >= instance->encounters.size())
        return f.Fail();
    const auto& definition = instance->encounters[encounter->index].definition;
    if (!definition)
        return f.Fail();
    auto points = definition->spawns.find(*group);
    // An empty group must fail here, since the random pick below takes a remainder by the count.
    if (points == definition->spawns.end() || points->second.empty())
        return f.Fail();
    const uint64_t count = points->second.size();
    if (index && *index >= count)
        return f.Fail();
    uint64_t pick = index.value_or(0);
    if (!index) {
        // Uniform over the points: the high half of draw × count, drawn again in the biased zone.
        const uint64_t threshold = (0 - count) % count;
        // The threshold is 2^64 modulo count, because 0 - count wraps. For 3 points it is 1, so
        // only a draw of 0 is repeated; for a power of two it is 0 and nothing is. A draw of 2^63
        // with 3 points gives 1.5 × 2^64, whose high half picks point 1.
        for (;;) {
            const unsigned __int128 product = (unsigned __int128)f.Context().NextRandom() * count;
            if (uint64_t(product) >= threshold) {
                pick = uint64_t(product >> 64);
                break;
            }
        }
    }
    // A spawn point's box: its corner cell, its size in cells (quarter units) and its facing.
    const TerrainInstance::Encounter_t::Box_t& box = points->second[pick];
    // The middle of the box in x and z, but its bottom in y, so that a body stands on the floor. A
    // corner at 10 with size 4 gives 5 + 1 = 6 across, while a corner height of 10 gives 5.
    const VECTOR3<double> position{double(box.corner.x) * 0.5 + double(box.size.x) * 0.25,
                                   double(box.corner.y) * 0.5,
                                   double(box.corner.z) * 0.5 + double(box.size.z) * 0.25};
    return f.PushVector(position) + f.PushVector({0, SpawnHeading(box.facing), 0});
}

// The count ranges do not overlap, so the number of arguments alone decides; a wrong handle type
// is then found by the chosen function and not retried with the other.
int GetSpawnpointBody(ScriptFrame& f) {
    if (f.Count() >= 4 && f.Count() <= 8)
        return TerrainSpawnpoint(f);
    if (f.Count() >= 2 && f.Count() <= 3)
        return EncounterSpawnpoint(f);
    return f.Fail();
}

// Offers a place 1000 units from the given position in a random direction, then expresses it in
// the frame that applies there. The two results are the position, with its key, and the rotation.
int GetSpaceshipSpawnpointBody(ScriptFrame& f) {
    if (f.Count() != 2)
        return f.Fail();
    SharedPointer<LuaContext::SpaceShipObject> ship = f.Handle<LuaContext::SpaceShipObject>(1);
    SharedPointer<LuaContext::UniversePositionObject> near = f.Handle<LuaContext::UniversePositionObject>(2);
    if (!ship || !ship->ship || !near)
        return f.Fail();
    if (!f.LockShip(*ship->ship))
        return f.Fail();
    // Scales a 64-bit draw to the range -1 to 1: a draw of 0 gives -1 and 2^63 gives 0.
    auto draw = [&] { return double(f.Context().NextRandom()) * 0x1p-64 * 2 - 1; };
    VECTOR3<double> offset;
    // The axes are drawn in the order z, y, x. Another order would give different places for the
    // same random sequence.
    offset.z = draw();
    offset.y = draw();
    offset.x = draw();
    const double length = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
    // Scaling to length 1 makes the distance the same for every draw. A zero vector has no
    // direction and is left alone, which avoids a division by zero and keeps the given position.
    if (length > 0)
        offset = {offset.x / length, offset.y / length, offset.z / length};
    offset = {offset.x * 1000, offset.y * 1000, offset.z * 1000};
    UniversePositionHighPrecision_t at = near->position;
    at = UniversePositionHighPrecision_t::Add(at, UniversePositionHighPrecision_t::FromVECTOR3(offset));
    // The place may lie in another frame than the given one: parked near a planet or station,
    // or set free beyond its vicinity, with the rotation that goes with it.
    SpaceLocationKey key = near->key;
    VECTOR3<double> rotation{0, 0, 0};
    // Key, position and rotation are local copies because this call adjusts them, while the
    // script's own position handle must keep its values.
    SpaceShip::UpdateLocationKey(key, at, rotation, f.Context().GetUniverseTime());
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new LuaContext::UniversePositionObject(key, at))) +
           f.PushVector(rotation);
}

// SomethingAbove's column tops: the terrain's own, or raised above the liquid in the column.
bool TopsIncludeLiquid(const std::optional<std::string>& mode) {
    // No mode, or a word that is neither of these two, counts liquid as cover.
    return !mode || (*mode != "Opaque" && *mode != "NotLiquid");
}

// Looks at an n by n square of columns around the character and compares their tops with the
// height of its head. With "All" each column must reach above the head; with any other word, or
// none, a single one is enough.
int SomethingAboveBody(ScriptFrame& f) {
    if (f.Count() < 1)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    if (!character)
        return f.Fail();
    std::optional<std::string> mode;
    if (f.Count() >= 2 && !(mode = f.Text(2)))
        return f.Fail();
    uint32_t n = 1;
    if (f.Count() >= 3) {
        std::optional<double> given = f.Number(3);
        if (!given)
            return f.Fail();
        n = uint32_t(SaturateToInt64(*given));
        // Keeps the side of the square between 1 and 32 columns, which bounds the work a script
        // can ask for: 0 becomes 1 and 100 becomes 32.
        n = n < 2 ? 1 : n > 32 ? 32 : n;
    }
    bool all = false;
    if (f.Count() >= 4) {
        std::optional<std::string> word = f.Text(4);
        all = word && *word == "All";
    }
    if (!f.LockCharacter(*character))
        return f.Fail();
    SharedPointer<Terrain> terrain = character->GetTerrain();
    if (!terrain)
        return f.Fail();
    const VECTOR3<double> p = character->GetPosition();
    const uint64_t instanceId = character->GetTerrainInstanceID();
    // The phases are copied, not referenced, because the character's lock is given up before the
    // columns are read.
    const TerrainRecords::PhaseSet_t phases = character->GetPhases();
    const double h = CharacterBase::GetScaledExtents(character, f.Context().callTime).y;
    // NaN or infinity has no valid conversion to the integer cells below, so it must be stopped
    // here. When the call cannot commit it fails, unlike the terrain spawn search, which defers
    // its answer.
    if (!std::isfinite(p.x) || !std::isfinite(p.z) || !f.CommitFrom(kLockLevelChunk))
        return f.Fail();
    // Takes the character's cell and steps back half the square. At x = 5.3 the cell is 10, so n =
    // 3 covers 9 to 11 and n = 4 covers 8 to 11.
    const int64_t x0 = int64_t(std::floor(2 * p.x)) - int64_t(n / 2);
    const int64_t z0 = int64_t(std::floor(2 * p.z)) - int64_t(n / 2);
    const bool liquid = TopsIncludeLiquid(mode);
    // One height settles the whole square: if the lowest top is above the head, all are; if the
    // highest is not, none is.
    const uint16_t top = all ? TerrainBlocks::LowestOpenHeight(*terrain, x0, z0, n, n, phases, instanceId, liquid)
                             : TerrainBlocks::HighestOpenHeight(*terrain, x0, z0, n, n, phases, instanceId, liquid);
    // The top is in half-unit cells and h is half the body height. With p.y = 10 and h = 0.9375
    // the head is at 11.875, so a top of 24 (12.0) counts and 23 (11.5) does not.
    return f.PushBoolean(top * 0.5 > p.y + 2 * h);
}

// Farther than this in a straight line, no path is searched.
constexpr double kMaxPathDistance = 128;

// Copies position, extents, phases and instance while the character is locked, because the path
// search runs after the commit and works only on those copies and the terrain.
int GetShortestPathBody(ScriptFrame& f) {
    if (f.Count() != 2)
        return f.Fail();
    SharedPointer<CharacterBase> character = f.Character(1);
    std::optional<VECTOR3<double>> goal = f.Vector(2);
    if (!character || !goal || !f.LockCharacter(*character))
        return f.Fail();
    SharedPointer<Terrain> terrain = character->GetTerrain();
    if (!terrain)
        return f.Fail();
    const VECTOR3<double> start = character->GetPosition();
    const VECTOR3<double> extents = CharacterBase::GetScaledExtents(character, f.Context().callTime);
    const TerrainRecords::PhaseSet_t phases = character->GetPhases();
    const uint64_t instanceId = character->GetTerrainInstanceID();
    SharedPointer<Player_t> player = f.Player(1);
    f.CommitFrom(kLockLevelChunk);
    const VECTOR3<double> d = TerrainGeometry::PositionDifference(*terrain, start, *goal);
    // Written as a negated "within range" test on purpose: comparisons with NaN are false, so a
    // plain "farther than" test would let such a goal through to the search.
    if (!(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= kMaxPathDistance))
        return f.Fail(); // also a goal that is not a number
    std::vector<VECTOR3<double>> waypoints =
        Pathfinding::GetScriptPath(*terrain, start, *goal, extents, player, f.Context().callTime, phases, instanceId);
    // No waypoints means that no path was found, which the script sees as nil and not as an empty
    // path.
    if (waypoints.empty())
        return f.Fail();
    // The start is handed over separately from the waypoints, as it was when the character was
    // locked; the character may have moved since.
    return f.PushObject(SharedPointer<LuaContext::Object_t>(new Lua::PathObject(start, std::move(waypoints))));
}

} // namespace

int Lua::GetSizeInBlocks(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::ZeroVector, GetSizeInBlocksBody); }
int Lua::GetPhases(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetPhasesBody); }
int Lua::GetSpawnpoint(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nothing, GetSpawnpointBody); }
// The failure answer has two values like the successful one, so a script that assigns both results
// gets a nil position and a zero rotation.
int Lua::GetSpaceshipSpawnpoint(lua_State* L) {
    return ScriptFrame::Run(L, EScriptFailure::NilAndZeroVector, GetSpaceshipSpawnpointBody);
}
int Lua::SomethingAbove(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, SomethingAboveBody); }
int Lua::GetShortestPath(lua_State* L) { return ScriptFrame::Run(L, EScriptFailure::Nil, GetShortestPathBody); }
