/*
 * Checks how a chunk gets its NPCs and vehicles when it loads, what it writes to its side file,
 * and how it lets them go when it unloads. Fake NPC, vehicle and instance layers stand between the
 * terrain and the tests: the terrain calls them through the host interfaces, and they note each
 * creation, record read and save in a shared World. A typical test puts spawn records, models or a
 * prepared side file in place, loads chunk (0, 0), and compares the World, the chunk and the
 * file's bytes. Placement data has to be set before the load, because loading is what uses it. The
 * fakes find the World through a global pointer, so fake NPCs can only be made while a FakeLayers
 * exists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/NetworkBuffer.h"
#include "core/TickEvent.h"
#include "core/Host.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"

namespace chunk_population_test {
namespace {

using Chunk = Terrain::ChunkContainer_t;
using Bytes = std::vector<uint8_t>;

// Appends the value most significant byte first, the byte order of the side file's header: 10
// becomes 00 00 00 0A.
void PutU32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
// High half first, so that all eight bytes run from most to least significant, as ReadNpc puts
// them together again.
void PutU64(Bytes& out, uint64_t v) {
    PutU32(out, uint32_t(v >> 32));
    PutU32(out, uint32_t(v));
}

/// What the fake NPC, item and vehicle layers saw and made.
struct World {
    // Shared by ordinary and temporary NPCs and not reset between the loads of a test. Starting at
    // 1 keeps the ids of a small spawn well below the 50 and 60 that a test gives to NPCs it adds
    // by hand.
    uint64_t nextId = 1;
    std::vector<NpcCreation_t> created;
    std::vector<NpcCreation_t> createdTemporary;
    // Entries stay after an NPC has left, with the value false, so a test can tell an NPC that was
    // removed from one that was never made.
    std::map<uint64_t, bool> registry; // id -> registered
    size_t npcRecordsRead = 0;
    size_t vehiclesSaved = 0;
    std::vector<SharedPointer<ChunkVehicle>> vehicles;
    // Empty unless a test sets it; GetInstance hands it out for whatever instance id is asked.
    std::optional<TerrainInstanceInfo_t> instance;
};
// Points at the World of the living FakeLayers and is null otherwise. The FakeNpc constructor,
// RemoveFromRegistry and SaveToDatabase go through it without a check.
World* g_world = nullptr;

/// NPC records of the fake layer: "N" and the id, 9 bytes.
struct FakeNpc final : ChunkNpc {
    // Making the object registers it, whether it was spawned, read from a file or built by the
    // test itself.
    explicit FakeNpc(uint64_t id) : id(id) { g_world->registry[id] = true; }
    SharedMutex& GetMutex() const override { return mutex; }
    // The failure comes before the first byte is appended, so a refused record leaves nothing of
    // itself in the buffer.
    bool WriteSideFileRecord(Bytes& out) const override {
        if (failWrite)
            return false;
        out.push_back('N');
        PutU64(out, id);
        return true;
    }
    uint64_t GetNpcId() const override { return id; }
    bool IsInWorld() const override { return inWorld; }
    // Keeps whether the calling thread held this NPC's lock at that moment, rather than the mere
    // fact of the call; a detach without the lock leaves it false.
    void DetachFromChunk() override { detached = mutex.IsHeldByCurrentThread(); }
    void RemoveFromRegistry() override { g_world->registry[id] = false; }
    bool IsPresent() const override { return true; }
    PhaseSet_t GetPhaseIds() const override { return {}; }
    VECTOR3<double> GetPosition() const override { return {}; }
    VECTOR3<double> GetVelocity() const override { return {}; }
    bool CanFly() const override { return false; }

    const uint64_t id;
    bool inWorld = true;
    bool failWrite = false;
    bool detached = false;
    mutable SharedMutex mutex;
};

// Writes records of the same shape as FakeNpc, 9 bytes, but tagged 'V', so the two kinds can be
// told apart in the file.
struct FakeVehicle final : ChunkVehicle {
    FakeVehicle(uint64_t id, VECTOR3<double> at) : id(id), at(at) {}
    SharedMutex& GetMutex() const override { return mutex; }
    bool WriteSideFileRecord(Bytes& out) const override {
        out.push_back('V');
        PutU64(out, id);
        return true;
    }
    uint64_t GetVehicleId() const override { return id; }
    VECTOR3<double> GetTerrainPosition() const override { return at; }
    void SaveToDatabase() override { ++g_world->vehiclesSaved; }
    bool StandsOn(const SpaceLocationKey&) const override { return true; }
    VECTOR3<double> GetVelocity() const override { return {}; }
    bool IsInAir() const override { return false; }
    const uint64_t id;
    VECTOR3<double> at;
    mutable SharedMutex mutex;
};

// Keeps a copy of the creation data for the test to look at; the NPC made from it carries nothing
// but its id.
SharedPointer<ChunkNpc> MakeNpc(const SharedPointer<Terrain>&, Chunk&, const NpcCreation_t& c) {
    g_world->created.push_back(c);
    return SharedPointer<ChunkNpc>(new FakeNpc(g_world->nextId++));
}
// Differs from MakeNpc in the list it fills and in the temporary bit of the id, by which the
// terrain knows which NPCs to leave out of the side file.
SharedPointer<ChunkNpc> MakeTemporaryNpc(const SharedPointer<Terrain>&, Chunk&, const NpcCreation_t& c) {
    g_world->createdTemporary.push_back(c);
    return SharedPointer<ChunkNpc>(new FakeNpc(ChunkNpc::kTemporaryIdBit | g_world->nextId++));
}
// Takes one record off the span. With fewer than 9 bytes left or another tag it returns null and
// leaves the span where it was, which is how the damaged-file test provokes a failed read.
SharedPointer<ChunkNpc> ReadNpc(const SharedPointer<Terrain>&, Chunk&, Network::CBuffer_t& span, uint32_t, uint64_t) {
    if (span.remaining < 9 || span.cursor[0] != 'N')
        return {};
    uint64_t id = 0;
    // Byte 0 is the tag, so the id starts at byte 1, high byte first: 00 00 00 00 00 00 00 15
    // gives 21.
    for (int i = 1; i <= 8; ++i)
        id = (id << 8) | span.cursor[i];
    span.Skip(9);
    ++g_world->npcRecordsRead;
    return SharedPointer<ChunkNpc>(new FakeNpc(id));
}

/// The fake NPC, vehicle and instance layers, installed for one test; item stacks keep the
/// stand-in, which reads no records.
struct FakeLayers final : ChunkNpcHost, ChunkVehicleHost, TerrainInstanceHost {
    // Declared ahead of the hosts, so it is built before them and destroyed after them.
    World world;
    ScopedHost<ChunkNpcHost> npcHost{*this};
    ScopedHost<ChunkVehicleHost> vehicleHost{*this};
    ScopedHost<TerrainInstanceHost> instanceHost{*this};
    FakeLayers() { g_world = &world; }
    ~FakeLayers() override { g_world = nullptr; }

    bool HasNpcs() const override { return true; }
    SharedPointer<ChunkNpc> CreateNpc(const SharedPointer<Terrain>& t, Chunk& c, const NpcCreation_t& n) override {
        return MakeNpc(t, c, n);
    }
    SharedPointer<ChunkNpc> CreateTemporaryNpc(const SharedPointer<Terrain>& t, Chunk& c,
                                               const NpcCreation_t& n) override {
        return MakeTemporaryNpc(t, c, n);
    }
    SharedPointer<ChunkNpc> ReadNpc(const SharedPointer<Terrain>& t, Chunk& c, Network::CBuffer_t& span, uint32_t v,
                                    uint64_t i) override {
        // The qualified name is needed: inside the class a plain ReadNpc finds this member first,
        // and the call would recurse without end.
        return chunk_population_test::ReadNpc(t, c, span, v, i);
    }
    // Id 0 plays the unknown species throughout the tests; every other id has a name made from its
    // number.
    std::optional<std::string> GetSpeciesName(uint64_t id) const override {
        if (id == 0)
            return std::nullopt;
        return "Species" + std::to_string(id);
    }
    // All bits set, so that any bit a spawn element or item entry masks to zero shows up in the
    // result.
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override {
        return ModelVariationValue{~0ull, ~0ull};
    }
    // Id 3 is the one GroundRecord uses; a created NPC with 2.5 therefore shows that the factor
    // was looked up by the element's AI.
    std::optional<double> GetAiFactor(uint64_t id) const override {
        return id == 3 ? std::optional<double>(2.5) : std::nullopt;
    }
    // Vehicle records of side files are not read back here: they are kept as bytes.
    bool ReadsSideFileRecords() const override { return false; }
    SharedPointer<ChunkVehicle> ReadVehicle(const SharedPointer<Terrain>&, Network::CBuffer_t&, uint64_t) override {
        return {};
    }
    // Ignores the place asked for and returns all vehicles, which leaves it to the terrain to sort
    // out those outside the chunk by their position.
    std::vector<SharedPointer<ChunkVehicle>> GetTerrainVehicles(const SpaceLocationKey&, uint64_t) const override {
        return world.vehicles;
    }
    SharedPointer<ChunkVehicle> CreateVehicle(const SharedPointer<Terrain>&, const VECTOR3<double>&,
                                              const VehicleCreation_t&) override {
        return {};
    }
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t) const override { return world.instance; }
};

/// A record over the whole chunk, on the ground, of one element of species 7.
Terrain::NpcSpawnRecord_t GroundRecord(double density, uint64_t min, uint64_t max) {
    Terrain::NpcSpawnRecord_t record;
    // On the 256 spots of a FlatTerrain chunk a density of 0.5 yields 128 NPCs. With density 0 the
    // minimum decides, so tests that want an exact number pass it as both minimum and maximum.
    record.density = density;
    record.minCount = min;
    record.maxCount = max;
    Terrain::NpcSpawnGroup_t& group = record.groups.emplace_back();
    group.sizeX = 128, group.sizeY = 4096, group.sizeZ = 128;
    group.phases = {~uint64_t(0)};
    group.type = Terrain::NpcSpawnGroup_t::kOnGround;
    Terrain::NpcSpawnElement_t& element = group.elements.emplace_back();
    element.speciesId = 7;
    element.aiId = 3;
    element.factionId = 11;
    element.healthFactor = 1.5;
    // Bits under the mask come from here, the rest from the species. With all species bits set,
    // the first word becomes 0xFFFFFFFFFFFF00FF and the second 0xFFFFFFFFFFFFFF0F.
    element.variation = {0x00FF, 0x0F};
    element.variationMask = {0xFFFF, 0xFF};
    return record;
}

// Holds the fake layers, a folder for chunk files and a terrain over it. The order of the members
// matters: the layers come first so that they outlive the terrain and its NPCs, and the folder
// must exist before NewTerrain takes its path.
struct ChunkPopulation : ::testing::Test {
    FakeLayers layers;
    World& world = layers.world;
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain = NewTerrain(folder);
    std::vector<SharedPointer<TickEvent>> filed;
    const Terrain::ChunkKey_t key{0, 0};

    // Makes a further terrain over the given folder: the same folder means reading back what was
    // saved, an empty one means generating afresh. Tick events are collected in the fixture
    // instead of being run, so a test decides when an unload happens.
    SharedPointer<FlatTerrain> NewTerrain(const TempFolder& where) {
        SharedPointer<FlatTerrain> t(new FlatTerrain(true, 0, where.Path("")));
        t->SetSelf(SharedPointer<Terrain>(t));
        t->fileTickEvent = [this](const SharedPointer<TickEvent>& event, TIME) { filed.push_back(event); };
        return t;
    }
    Chunk* Load(FlatTerrain& t, uint64_t instance = Terrain::kOpenWorld) {
        return t.GetChunk(key, {.load = true, .requireComplete = true, .instanceId = instance});
    }
    Chunk* Load() { return Load(*terrain); }
    // Reads the fixture's own folder only; tests that use a second folder have to read the file
    // from there.
    std::string SideFile() { return folder.Get("x_0_z_0.chunk.npcs"); }
};

// FlatTerrain carries ground (a transparent block at height 44) on every eighth column only,
// with liquid below: 256 spots. Half of them are taken, the same ones on every load.
TEST_F(ChunkPopulation, SpawnRecordsFillTheSameSpotsOnEveryLoad) {
    terrain->spawnRecords = {GroundRecord(0.5, 0, 1000)};
    Chunk* chunk = Load();
    ASSERT_EQ(world.created.size(), 128u);
    EXPECT_EQ(chunk->npcs.size(), 128u);
    EXPECT_FALSE(chunk->npcsFromFile);
    std::set<std::pair<double, double>> spots;
    for (const NpcCreation_t& c : world.created) {
        EXPECT_EQ(c.position.y, 45 * 0.5) << "standing on the block at 44";
        // A cell is half a unit wide, so doubling a position and rounding down gives its cell: x =
        // 4.25 is cell 8, and 0.25 + 8 * 0.5 leads back to 4.25.
        const int64_t cellX = int64_t(std::floor(c.position.x * 2)), cellZ = int64_t(std::floor(c.position.z * 2));
        EXPECT_EQ(cellX % 8, 0);
        EXPECT_EQ(cellZ % 8, 0);
        EXPECT_EQ(c.position.x, 0.25 + cellX * 0.5) << "the centre of the footprint";
        spots.emplace(c.position.x, c.position.z);
        EXPECT_EQ(c.name, "Species7");
        EXPECT_EQ(c.aiFactor, 2.5);
        EXPECT_EQ(c.factionId, 11u);
        EXPECT_EQ(c.healthFactor, 1.5);
        EXPECT_EQ(c.parameter, 1000u);
        EXPECT_EQ(c.variation, (ModelVariationValue{~0ull << 16 | 0xFF, ~0ull << 8 | 0x0F}))
            << "the masked bits come from the element, the others from the species";
        EXPECT_EQ(std::tuple(c.levelLow, c.levelHigh), std::tuple(uint8_t(1), uint8_t(50)));
        EXPECT_EQ(c.phases, (Terrain::PhaseSet_t{~uint64_t(0)}));
        EXPECT_EQ(c.instanceValue, UINT64_MAX);
        // Facings are whole quarter turns, so dividing by a quarter turn must leave a whole
        // number.
        const double turns = c.facing / (std::numbers::pi / 2);
        EXPECT_EQ(turns, std::round(turns));
    }
    EXPECT_EQ(spots.size(), 128u) << "one NPC per spot";

    // The second terrain gets an empty folder, since a side file in it would replace the spawning
    // that is to be compared.
    TempFolder otherFolder;
    const std::vector<NpcCreation_t> first = world.created;
    world.created.clear();
    SharedPointer<FlatTerrain> other = NewTerrain(otherFolder);
    other->spawnRecords = terrain->spawnRecords;
    Load(*other);
    ASSERT_EQ(world.created.size(), first.size());
    // Compared by index, so the order in which the NPCs are made has to repeat as well as the set
    // of spots.
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(world.created[i].position, first[i].position) << i;
}

// The chunk's NPCs go to its side file and come back from it; a chunk with a side file spawns
// nothing. Temporary NPCs and NPCs out of the world are not stored.
TEST_F(ChunkPopulation, NpcsAreStoredAndReadBackInsteadOfSpawned) {
    terrain->spawnRecords = {GroundRecord(0, 3, 3)};
    Chunk* chunk = Load();
    ASSERT_EQ(chunk->npcs.size(), 3u);
    // The two NPCs that must not reach the file: this one for its temporary id, the next one
    // because it is out of the world.
    chunk->npcs[ChunkNpc::kTemporaryIdBit | 50] = SharedPointer<ChunkNpc>(new FakeNpc(ChunkNpc::kTemporaryIdBit | 50));
    auto away = SharedPointer<FakeNpc>(new FakeNpc(60));
    away->inWorld = false;
    chunk->npcs[60] = away;
    ASSERT_TRUE(terrain->SaveChunk(*chunk));
    const std::string file = SideFile();
    // A header of four 32-bit fields and three records of 9 bytes, 43 bytes in all.
    ASSERT_EQ(file.size(), 16u + 3 * 9);
    // The fields are the format version 10, the number of NPCs, 3, and the counts of the two later
    // kinds, items and vehicles, both 0.
    EXPECT_EQ(file.substr(0, 16), std::string("\0\0\0\x0A\0\0\0\x03\0\0\0\0\0\0\0\0", 16));

    world.created.clear();
    SharedPointer<FlatTerrain> again = NewTerrain(folder);
    again->spawnRecords = terrain->spawnRecords;
    Chunk* read = Load(*again);
    EXPECT_TRUE(world.created.empty()) << "no spawning once the chunk has a side file";
    EXPECT_EQ(world.npcRecordsRead, 3u);
    EXPECT_TRUE(read->npcsFromFile);
    std::set<uint64_t> ids, stored;
    // Drops the two NPCs added by hand, 60 and the one with the temporary bit, and leaves the
    // three that were spawned.
    for (const auto& [id, npc] : chunk->npcs)
        if (id < 50)
            ids.insert(id);
    for (const auto& [id, npc] : read->npcs)
        stored.insert(id);
    EXPECT_EQ(stored, ids);

    // A record that cannot be written keeps the previous side file.
    static_cast<FakeNpc&>(*read->npcs.begin()->second).failWrite = true;
    EXPECT_FALSE(again->SaveChunk(*read));
    EXPECT_EQ(SideFile(), file);
}

// Also covers elements of an unknown species and, in the second half, a record that wants more
// NPCs than the chunk has room for.
TEST_F(ChunkPopulation, AtLeastTheMinimumAndUniqueElementsOnce) {
    Terrain::NpcSpawnRecord_t record = GroundRecord(0, 40, 40);
    Terrain::NpcSpawnElement_t unique = record.groups[0].elements[0];
    unique.speciesId = 8;
    unique.unique = 1;
    record.groups[0].elements.push_back(unique);
    Terrain::NpcSpawnElement_t unknown = record.groups[0].elements[0];
    // In a spawn record such an element still makes an NPC, under the name "<Error>", and so
    // counts towards the 40.
    unknown.speciesId = 0; // no such species
    record.groups[0].elements.push_back(unknown);
    terrain->spawnRecords = {record};
    Load();
    EXPECT_EQ(world.created.size(), 40u);
    size_t uniques = 0, errors = 0;
    for (const NpcCreation_t& c : world.created) {
        uniques += c.speciesId == 8;
        if (c.speciesId == 0) {
            ++errors;
            EXPECT_EQ(c.name, "<Error>");
            EXPECT_EQ(c.variation, (ModelVariationValue{0x00FF, 0x0F})) << "no random bits without a species";
        }
    }
    EXPECT_EQ(uniques, 1u);
    EXPECT_GT(errors, 0u);

    // More wanted than there are spots: every spot is used once. A model standing on a spot
    // takes it away.
    world.created.clear();
    TempFolder other;
    SharedPointer<FlatTerrain> few = NewTerrain(other);
    // Asks for 1000 where there are 256 spots; the stool takes one of them, which leaves 255.
    few->spawnRecords = {GroundRecord(0, 1000, 1000)};
    Terrain::BigChunkModelRecord_t stool;
    stool.item = TestItem(1000, Item::TypeModel);
    stool.extents = {0.25, 0.25, 0.25};
    // Cell y = 45 is the one directly above the ground block at 44. The spot's centre is 0.25 + 16
    // * 0.5 = 8.25 in x and 0.25 + 24 * 0.5 = 12.25 in z, the position no NPC may have.
    stool.placements = {{true, {16, 45, 24}, 0}};
    few->modelRecords = {stool};
    Load(*few);
    EXPECT_EQ(world.created.size(), 255u);
    for (const NpcCreation_t& c : world.created)
        EXPECT_FALSE(c.position.x == 8.25 && c.position.z == 12.25) << "the model's spot";
}

// A model whose item lists NPCs gets temporary ones, placed by the model's turn.
TEST_F(ChunkPopulation, ModelsGetTheTemporaryNpcsOfTheirItem) {
    auto item = SharedPointer<ItemModel>(new ItemModel);
    item->id = 1000;
    ItemModel::NpcSpawn_t entry;
    entry.position = {1.0f, 0.5f, 0.0f};
    entry.rotation = 2;
    entry.speciesId = 9;
    entry.factionId = 4;
    entry.npcFlags = 0x40;
    entry.aiId = 12;
    entry.healthFactor = 3.0;
    // Two value words followed by their two masks. The zero mask leaves the first word wholly to
    // the species; the mask 0xFF puts 0xAB into the low byte of the second.
    entry.variation = {0, 0xAB, 0, 0xFF};
    item->npcSpawns = {entry, entry};
    // Unlike a spawn record, which makes an "<Error>" NPC of it, a model's entry without a species
    // makes none.
    item->npcSpawns[1].speciesId = 0; // no such species: left out
    Terrain::BigChunkModelRecord_t record;
    record.item = item;
    record.model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
    record.extents = {0.25, 0.25, 0.25};
    // The low value 1 is the model's quarter turn. Bits 2 and 36 are the flags that the spawning
    // clears, which is why the state checked below is 1.
    record.placements = {{true, {10, 50, 12}, 1 | (1ull << 36) | (1ull << 2)}};
    terrain->modelRecords = {record};
    Chunk* chunk = Load();

    ASSERT_EQ(world.createdTemporary.size(), 1u);
    // The model's corner is cell (10, 50, 12) halved, (5, 25, 6); adding the turned offset (0,
    // 0.5, -1) gives (5, 25.5, 5).
    const NpcCreation_t& c = world.createdTemporary[0];
    // A quarter turn takes the offset (1, 0.5, 0) to (0, 0.5, -1), from the model's corner.
    EXPECT_EQ(c.position, (VECTOR3<double>{5.0, 25.5, 5.0}));
    EXPECT_DOUBLE_EQ(c.facing, 3 * std::numbers::pi / 2) << "the entry's two turns and the model's one";
    EXPECT_EQ(std::tuple(c.speciesId, c.factionId, c.flags, c.aiId, c.healthFactor, c.aiFactor, c.parameter),
              std::tuple(uint64_t(9), uint64_t(4), uint64_t(0x40), uint64_t(12), 3.0, 1.0, uint32_t(0)));
    EXPECT_EQ(c.variation, (ModelVariationValue{~0ull, (~0ull << 8) | 0xAB}));
    EXPECT_EQ(c.name, "");

    const Terrain::ModelDesc_t& model = chunk->phaseCopies.at(0).modelsSnapshot.at(ModelPosition(10, 50, 12, 0));
    ASSERT_EQ(model.spawnedNpcs.size(), 1u);
    // The model refers to its NPC without owning it, hence the Lock; the chunk's map holds just
    // this one, so begin() is the right entry.
    EXPECT_EQ(model.spawnedNpcs[0].Lock(), chunk->npcs.begin()->second);
    EXPECT_EQ(model.state, 1u) << "the spawn flag goes, and the active flag with it";

    ASSERT_TRUE(terrain->SaveChunk(*chunk));
    EXPECT_EQ(SideFile(), std::string("\0\0\0\x0A\0\0\0\0\0\0\0\0\0\0\0\0", 16)) << "temporary NPCs are not stored";
}

// Records of kinds that no owner reads yet are kept as bytes, with every kind after them, and
// written back after the records the owners write.
TEST_F(ChunkPopulation, SideFileRecordsWithoutAReaderAreKeptAsTheyCame) {
    // No reader takes the item-stack records back here.
    struct NoItemReader final : ChunkItemStackHost {
        bool ReadsSideFileRecords() const override { return false; }
        SharedPointer<ChunkDroppedItem> ReadDroppedItem(const SharedPointer<Terrain>&, Terrain::ChunkContainer_t&,
                                                        Network::CBuffer_t&, uint64_t) override {
            return {};
        }
    } noItemReader;
    ScopedHost<ChunkItemStackHost> itemHost(noItemReader);
    Bytes file;
    PutU32(file, 10);
    // Two NPCs, then one item and one vehicle, whose records are the plain text appended below.
    PutU32(file, 2);
    PutU32(file, 1);
    PutU32(file, 1);
    for (uint64_t id : {21, 22}) {
        file.push_back('N');
        PutU64(file, id);
    }
    // Without a reader nobody knows where the item record ends, so the vehicle's start is unknown
    // too, and everything from the first unread kind on has to be kept as one run of bytes.
    const std::string tail = "item-and-vehicle";
    file.insert(file.end(), tail.begin(), tail.end());
    folder.Put("x_0_z_0.chunk.npcs", std::string(file.begin(), file.end()));

    Chunk* chunk = Load();
    EXPECT_EQ(chunk->npcs.size(), 2u);
    EXPECT_EQ(chunk->sideRecords.firstKind, Terrain::SideFileRecords_t::kKindItem);
    ASSERT_TRUE(terrain->SaveChunk(*chunk));
    // The whole file must match, header included: the counts of the kept kinds have to be written
    // back although no such objects exist in the chunk.
    EXPECT_EQ(SideFile(), std::string(file.begin(), file.end()));

    // An older file's records all go back under its own header, whatever readers there are.
    Bytes old;
    // A header of this version has three fields here, 12 bytes, and its NPC record is not read
    // although the fake reader would accept it.
    PutU32(old, 7);
    PutU32(old, 1);
    PutU32(old, 1);
    old.push_back('N');
    PutU64(old, 30);
    old.push_back('I');
    TempFolder olderFolder;
    olderFolder.Put("x_0_z_0.chunk.npcs", std::string(old.begin(), old.end()));
    SharedPointer<FlatTerrain> older = NewTerrain(olderFolder);
    Chunk* olderChunk = Load(*older);
    EXPECT_TRUE(olderChunk->npcs.empty());
    ASSERT_TRUE(older->SaveChunk(*olderChunk));
    EXPECT_EQ(olderFolder.Get("x_0_z_0.chunk.npcs"), std::string(old.begin(), old.end()));
}

TEST_F(ChunkPopulation, DamagedSideFilesEndTheirReadWithAWarning) {
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    struct Case { const char* what; Bytes file; size_t npcs; };
    auto header = [](uint32_t npcs) {
        Bytes b;
        PutU32(b, 10);
        PutU32(b, npcs);
        PutU32(b, 0);
        PutU32(b, 0);
        return b;
    };
    // Claims 4294967295 NPCs but holds one record; the read has to end with the data and not with
    // the count, and keep the NPC it got.
    Bytes huge = header(0xFFFFFFFF);
    huge.push_back('N');
    PutU64(huge, 5);
    Bytes garbage = header(3);
    garbage.push_back('N');
    PutU64(garbage, 6);
    // After one good record a single byte is left, too few for ReadNpc, so the second of the three
    // reads fails.
    garbage.push_back('?');
    const std::vector<Case> cases = {{"a count far beyond the records", huge, 1},
                                     {"a record its reader cannot take", garbage, 1},
                                     {"a file shorter than its first fields", Bytes{0, 0, 0}, 0}};
    for (const Case& c : cases) {
        TempFolder where;
        where.Put("x_0_z_0.chunk.npcs", std::string(c.file.begin(), c.file.end()));
        SharedPointer<FlatTerrain> t = NewTerrain(where);
        // Would give five NPCs if the damaged file were treated as absent.
        t->spawnRecords = {GroundRecord(0, 5, 5)};
        world.created.clear();
        Chunk* chunk = Load(*t);
        EXPECT_EQ(chunk->state.load(), Chunk::kStateComplete) << c.what;
        EXPECT_EQ(chunk->npcs.size(), c.npcs) << c.what;
        EXPECT_TRUE(world.created.empty()) << c.what << ": a side file, even a damaged one, means no spawning";
    }
    // The log has to be flushed before it is read back from the folder, or the warnings may not be
    // in the file yet.
    FlushLogFiles();
    const std::string log = folder.Get("error-log.txt");
    size_t warnings = 0;
    for (size_t at = log.find("is damaged"); at != std::string::npos; at = log.find("is damaged", at + 1))
        ++warnings;
    // One warning for each damaged file, so a single failure must not be reported twice.
    EXPECT_EQ(warnings, cases.size());
    CloseLogFiles();
}

TEST_F(ChunkPopulation, VehiclesOfTheChunkAreStoredAndSaved) {
    // The side file takes vehicles by id: this one lies above kFirstStoredId and is written, while
    // id 5 is not.
    auto stored = SharedPointer<ChunkVehicle>(new FakeVehicle(ChunkVehicle::kFirstStoredId + 1, {10, 30, 20}));
    auto unstored = SharedPointer<ChunkVehicle>(new FakeVehicle(5, {1, 30, 1}));
    // A chunk is 128 cells or 64 units wide, so x = 100 lies in the next one.
    auto elsewhere = SharedPointer<ChunkVehicle>(new FakeVehicle(ChunkVehicle::kFirstStoredId + 2, {100, 30, 1}));
    world.vehicles = {stored, unstored, elsewhere};
    Chunk* chunk = Load();
    EXPECT_EQ(chunk->vehicles.size(), 2u) << "the vehicle standing in the next chunk stays out";
    ASSERT_TRUE(terrain->SaveChunk(*chunk));
    Bytes want;
    PutU32(want, 10);
    PutU32(want, 0);
    PutU32(want, 0);
    PutU32(want, 1);
    want.push_back('V');
    PutU64(want, ChunkVehicle::kFirstStoredId + 1);
    EXPECT_EQ(SideFile(), std::string(want.begin(), want.end()));
    // Two, not one: the vehicle with id 5 is missing from the side file but is still saved by
    // SaveToDatabase.
    EXPECT_EQ(world.vehiclesSaved, 2u) << "every vehicle of the chunk goes to the vehicle table";
}

TEST_F(ChunkPopulation, UnloadingLetsTheNpcsGo) {
    terrain->spawnRecords = {GroundRecord(0, 2, 2)};
    Chunk* chunk = Load();
    // Holds its own references, so that the NPCs can still be examined after the chunk has gone.
    std::vector<SharedPointer<FakeNpc>> npcs;
    for (const auto& [id, npc] : chunk->npcs)
        npcs.push_back(SharedPointer<FakeNpc>(npc));
    ASSERT_EQ(npcs.size(), 2u);
    // Scheduling only files an event; the chunk goes when the event runs, after which the chunk
    // pointer must not be used.
    terrain->ScheduleChunkRemoval(*chunk);
    ASSERT_EQ(filed.size(), 1u);
    filed[0]->DoTickAction();
    EXPECT_TRUE(terrain->chunks.empty());
    for (const SharedPointer<FakeNpc>& npc : npcs) {
        EXPECT_TRUE(npc->detached) << "detached under its own lock";
        EXPECT_FALSE(world.registry.at(npc->id));
    }
}

// In a terrain instance the records and model placements of its scenario step apply; the NPCs
// there carry only the quest step the instance plays.
TEST_F(ChunkPopulation, InstancesTakeTheirOwnRecordsAndPlacements) {
    constexpr uint64_t kInstance = 9;
    // The scenario name and the origin are what the spawn record below is matched by; 5 and 2 are
    // the quest and the step being played.
    world.instance = TerrainInstanceInfo_t{"Scenario.5.2", {1, 2, 3}, terrain->ownerLocation, terrain->ownerId, 5, 2, {}};

    Terrain::BigChunkModelRecord_t model;
    model.item = TestItem(1000, Item::TypeModel);
    model.extents = {0.25, 0.25, 0.25};
    model.questInfo[5][2].text = "step";
    // The false marks a conditional placement, which appears only where the quest step named in
    // questInfo is played.
    model.placements = {{false, {4, 50, 4}, 0}};
    terrain->modelRecords = {model};

    Terrain::NpcSpawnRecord_t record = GroundRecord(0, 1, 1);
    // The entry carries the origin to match, the instance value 99, the level 30 and its flags.
    // The level replaces only the lower bound: the NPC ends up with 30 to 50.
    record.instances["Scenario.5.2"] = {{1, 2, 3}, 99, 30, Terrain::NpcSpawnInstanceEntry_t::kFixedLevel};
    Terrain::QuestInfo_t& quests = record.groups[0].elements[0].quests;
    // Of these three only quest 5, step 2 is the instance's, so the other two must be gone from
    // the created NPC.
    quests[5][2].text = "kept";
    quests[5][3].text = "another step";
    quests[6][2].text = "another quest";
    terrain->spawnRecords = {record};

    Chunk* open = Load(*terrain);
    EXPECT_TRUE(open->phaseCopies.at(0).models.empty()) << "the conditional placement is the instance's";
    EXPECT_TRUE(world.created.empty()) << "a record naming an instance only does not spawn in the open world";

    Chunk* instanced = Load(*terrain, kInstance);
    EXPECT_EQ(instanced->phaseCopies.at(0).models.count(ModelPosition(4, 50, 4, 0)), 1u);
    ASSERT_EQ(world.created.size(), 1u);
    const NpcCreation_t& c = world.created[0];
    EXPECT_EQ(std::tuple(c.levelLow, c.levelHigh, c.instanceValue, c.instanceId),
              std::tuple(uint8_t(30), uint8_t(50), uint64_t(99), kInstance));
    EXPECT_NE(c.flags & Terrain::NpcSpawnInstanceEntry_t::kFixedLevel, 0u);
    ASSERT_EQ(c.quests.size(), 1u);
    ASSERT_EQ(c.quests.at(5).size(), 1u);
    EXPECT_EQ(c.quests.at(5).at(2).text, "kept");

    // An instance at another origin, or of another terrain, takes none of the record.
    world.created.clear();
    // The name still matches, so the differing origin alone has to keep the record from applying.
    world.instance->origin = {0, 0, 0};
    TempFolder other;
    SharedPointer<FlatTerrain> elsewhere = NewTerrain(other);
    elsewhere->spawnRecords = {record};
    Load(*elsewhere, kInstance);
    EXPECT_TRUE(world.created.empty());
}

} // namespace

}  // namespace chunk_population_test
