// Terrain objects: loading a file of 10,000 definitions of every kind (beside pugixml parsing
// the same file alone: the ratio is what the readers add), the structure tasks on one thread and
// on every processor, copying a loaded generator for a thread context, and one encounter update
// hook over 50 characters whose scripts are empty.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "core/Host.h"
#include "items/Item.h"
#include "net/NetworkPeer.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/instances/TerrainInstance.h"
#include "terrain/objects/EncounterHooks.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "world/characters/CharacterBase.h"

namespace terrain_objects_bench {

namespace {

// Items 1 and 2 solid blocks, 3 a model; every species spawnable.
struct BenchObjectLookups final : TerrainObjectDefinitionHost {
    // Ids 1 and 2 share one block and 3 gives the model; another id, such as 4, gives an empty
    // pointer. No item is created here, so item construction is not part of the load time.
    SharedPointer<const Item> GetItem(uint64_t id) override {
        if (id == 3) return model;
        return id == 1 || id == 2 ? block : SharedPointer<const Item>();
    }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return 2; }
    bool IsLoadableModelItem(uint64_t) override { return true; }
    // No loot list is ever built, so parsing one adds nothing to the measured load.
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
    // Built once with the host and handed out by shared pointer from then on. The fields are set
    // through the concrete type before the pointer is narrowed to a const Item.
    SharedPointer<const Item> block = [] {
        auto* b = new ItemBlockSolid;
        b->blockId = 1;
        b->blockKind = ItemBlock::kKindSolid;
        return SharedPointer<const Item>(static_cast<const Item*>(b));
    }();
    SharedPointer<const Item> model{static_cast<const Item*>(new ItemModel)};
};

// A folder with a script, a structure file and a definitions file of `count` definitions that
// cycle through the fifteen kinds.
class BenchObjectFolder {
public:
    // Writes everything to disk up front, so a benchmark that creates the folder before its loop
    // doesn't time the writing. The random suffix keeps folders of different benchmarks and
    // processes apart.
    explicit BenchObjectFolder(int count)
        : root_(std::filesystem::temp_directory_path() / ("tessaroth-objects-" + std::to_string(std::random_device{}()))) {
        // Creates the root along with the scripts folder; the streams below would fail to open
        // without them, since a stream does not create directories.
        std::filesystem::create_directories(root_ / "scripts");
        std::ofstream(root_ / "scripts" / "a.lua") << "function A() end\n";
        std::ofstream(root_ / "hut.strucexp") << std::string(4096, 'x');
        // Each entry continues an opening tag that the loop below has started: first the remaining
        // attributes, then the closing bracket, then the children. The loop adds the end tag. The
        // array size and the modulus in the loop must stay equal when a kind is added.
        static const char* const kKinds[15] = {
            R"(Type="lua"><filename>a.lua</filename><parameter>1</parameter><generationData AverageSize="8"/>)",
            R"(Type="tree"><trunk MinHeight="4" MaxHeight="8"/><material Trunk="1" Leaves="2"/><crowns><crown Type="palm"/></crowns><branches><branch/></branches>)",
            R"(Type="treeV2"><material Trunk="1"/>)",
            R"(Type="mushroom"><material Stem="1" Cap="2" Gill="1"/><caps><cap/></caps>)",
            R"(Type="mushroomV2"><material Stem="1" Cap="2" Gill="1"/>)",
            R"(Type="road"><properties Width="3" DefaultMaterial="1"/><materialInBiome ItemID="2" Biome="Nowhere"/>)",
            R"(Type="field"><ground Material="1"/><plant ItemID="3" Probability="0.5"/><plant ItemID="3"/>)",
            R"(Type="cave"><size Min="40" Max="90,40,90" Frequency="1,0.5,1"/>)",
            R"(Type="connection"><slice Size="3,4,1"/><sliceConnection Offset="0,0,1" Direction="+Z"/><connection Name="d" Slice="Start"/>)",
            R"(Type="structure"><filename>hut.strucexp</filename><npcSpawn NpcID="1" SpawnName="a"/><location Type="x" SpawnName="b"/><replaceBlock ID="1"><material ID="2"/></replaceBlock>)",
            R"(Type="combined"><object Position="s" ID="1"><connection Name="d" Category="c"/></object><stage Name="a"><limit Max="2"><object ID="1"/></limit></stage>)",
            R"(Type="village"><structure Min="1" Max="2"><alternative ID="10"/></structure><npcs><npcSpawn NpcID="1"/></npcs>)",
            R"(Type="floatingIsland"><biome><defaultMaterial ID="1"/></biome><diameter Min="20" Max="40"/>)",
            R"(Type="dungeon" Name="D"><object ID="1" Encounter="e"><portal Name="p"/></object><encounter Name="e"><update Lua="U"/></encounter>)",
            R"(Type="undergroundLandscape"><biome Name="a"><defaultMaterial ID="1"/><noise WaveLength="64"/></biome><biomes><b Name="a"><category>c</category></b></biomes>)",
        };
        std::ostringstream file;
        file << "<terrainobjects>\n";
        // Ids start at 1 and the kind is i modulo 15, so ID 1 is a lua object, ID 10 a structure
        // and ID 16 a lua object again. The definitions rely on this: the village names ID 10 as
        // its alternative, and the combined and dungeon kinds refer to ID 1. Reordering the kinds
        // changes what those references point to.
        for (int i = 0; i < count; ++i)
            file << "<o ID=\"" << (i + 1) << "\" " << kKinds[i % 15] << "</o>\n";
        file << "</terrainobjects>\n";
        std::ofstream(root_ / "terrainobjects.xml") << file.str();
    }
    // The error_code overload reports a failed removal through its argument instead of throwing a
    // filesystem_error out of the destructor.
    ~BenchObjectFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string File() const { return (root_ / "terrainobjects.xml").string(); }
    // The slash is added by hand because the path's string ends in the bare folder name; Options
    // does the same for the root, where the structure file lies.
    std::string Scripts() const { return (root_ / "scripts").string() + "/"; }
    TerrainObjectGenerator::LoadOptions_t Options(uint32_t threads) const { return {threads, root_.string() + "/"}; }

private:
    std::filesystem::path root_;
};

// Lives at namespace scope so that it outlasts every benchmark that registers it as the definition
// host.
BenchObjectLookups g_benchLookups;

void BM_TerrainObjectsLoadTenThousand(benchmark::State& state) {
    // Registered before any load and held until the function returns, so it is still in place when
    // the generators in the loop are destroyed.
    const ScopedHost<TerrainObjectDefinitionHost> host(g_benchLookups);
    const BenchObjectFolder folder(10000);
    for (auto _ : state) {
        // A fresh generator each time, so every iteration loads from nothing. Its destruction at
        // the end of the loop body is timed as well.
        TerrainObjectGenerator generator;
        generator.LoadFromFile(folder.File(), folder.Scripts(), folder.Options(std::thread::hardware_concurrency()));
        benchmark::DoNotOptimize(generator.Objects().size());
    }
}
BENCHMARK(BM_TerrainObjectsLoadTenThousand)->Unit(benchmark::kMillisecond);

// The peer: pugixml parsing the same file, nothing read from it.
void BM_TerrainObjectsPugixmlParseOnly(benchmark::State& state) {
    // The same count gives the same file contents as in the load benchmark. No host is registered
    // because nothing here looks up an item or a species.
    const BenchObjectFolder folder(10000);
    for (auto _ : state) {
        // The document is new in every iteration and load_file reads from disk each time, so file
        // reading and the freeing of the tree count here just as they do in the full load.
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_file(folder.File().c_str()).status);
    }
}
BENCHMARK(BM_TerrainObjectsPugixmlParseOnly)->Unit(benchmark::kMillisecond);

// 2,000 structures whose files are opened by the tasks: on one thread, then on every processor.
void BM_TerrainObjectsStructureTasks(benchmark::State& state) {
    const ScopedHost<TerrainObjectDefinitionHost> host(g_benchLookups);
    // 30,000 / 15 = 2,000 structures. The other 28,000 definitions are loaded in the timed loop
    // too, so the gain from more threads shows in the difference between the two runs, not in
    // their plain ratio.
    const BenchObjectFolder folder(30000); // every fifteenth a structure
    // An argument of 0 stands for every processor; any other value is the thread count itself.
    const uint32_t threads = state.range(0) == 0 ? std::thread::hardware_concurrency() : uint32_t(state.range(0));
    for (auto _ : state) {
        TerrainObjectGenerator generator;
        generator.LoadFromFile(folder.File(), folder.Scripts(), folder.Options(threads));
        benchmark::DoNotOptimize(generator.Objects().size());
    }
    // The benchmark's name shows only the raw argument, 0 or 1, so the label records the count
    // actually used.
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_TerrainObjectsStructureTasks)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A thread context's copy of a loaded generator of 10,000 objects (script objects cloned).
void BM_TerrainObjectsCopyGenerator(benchmark::State& state) {
    const ScopedHost<TerrainObjectDefinitionHost> host(g_benchLookups);
    const BenchObjectFolder folder(10000);
    TerrainObjectGenerator loaded;
    // Loaded once before the loop, so only the copying is timed. The generator must stay alive
    // through the loop because each copy is made from its address.
    loaded.LoadFromFile(folder.File(), folder.Scripts(), folder.Options(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        // The copy is destroyed inside the loop, so the time covers releasing it as well as making
        // it.
        TerrainObjectGenerator copy;
        TerrainObjectGenerator::Load(copy, &loaded);
        benchmark::DoNotOptimize(copy.Objects().size());
    }
}
BENCHMARK(BM_TerrainObjectsCopyGenerator)->Unit(benchmark::kMicrosecond);

// --- one update hook over 50 characters with empty scripts --------------------------------

struct BenchEncounterInstance final : EncounterInstanceHost {
    // A non-null instance has exactly one encounter, so index 0, which the benchmark passes, is
    // the only one in range.
    uint64_t GetEncounterCount(const SharedPointer<TerrainInstance>& instance) override { return instance ? 1 : 0; }
    // Builds a new list on every call: 40 players and 10 allied characters with ids 0 to 9, 50 in
    // all. When the hook asks for it, that building is part of the measured time.
    Participants_t CopyParticipants(const SharedPointer<TerrainInstance>&) override {
        Participants_t p;
        // Null peers are enough here, because the script host below never looks inside a
        // character.
        for (int i = 0; i < 40; ++i) p.players.emplace_back(SharedPointer<NetworkPeer>());
        for (int i = 0; i < 10; ++i) p.alliedNpcs.emplace_back(i);
        return p;
    }
};

// The scripts as the server calls them: the plugin set's character and encounter forms.
struct BenchEncounterScripts final : EncounterScriptHost {
    // Keeps a reference only, so the plugin set must outlive this host.
    explicit BenchEncounterScripts(LuaPluginManager& set) : set(set) {}
    std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference, uint64_t plugin) override {
        return LuaPluginManager::ParseFunctionName(reference, plugin);
    }
    bool HasPlugin(uint64_t id) override { return set.FindPlugin(id) != nullptr; }
    // Only the number of characters matters: each one becomes a new script object around null, and
    // the character being called for is ignored and replaced in the same way. A call with 50
    // characters therefore makes 51 character objects, and that cost is part of the hook's time.
    void CallCharacterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                               const EncounterInstanceHost::Character_t&,
                               const SharedPointer<TerrainInstance>& instance, uint64_t index,
                               const std::vector<EncounterInstanceHost::Character_t>& characters,
                               const SharedPointer<Terrain>&, Actions_t& actions) override {
        std::vector<SharedPointer<LuaContext::Object_t>> all;
        for (size_t i = 0; i < characters.size(); ++i) all.emplace_back(new Lua::CharacterObject(nullptr));
        // The plugin is looked up again and used without a check, so the id must be one for which
        // HasPlugin answers true.
        set.FindPlugin(plugin)->CallPluginFunction(
            function, seed, time, SharedPointer<LuaContext::Object_t>(new Lua::CharacterObject(nullptr)),
            SharedPointer<Lua::EncounterObject>(new Lua::EncounterObject(std::any(instance), index)), all, {}, actions);
    }
    // The encounter form passes no characters, so its cost does not grow with their number. The
    // script call's own result is returned, and the same rule about a known plugin id applies.
    bool CallEncounterFunction(uint64_t plugin, const std::string& function, uint64_t seed, TIME time,
                               const SharedPointer<TerrainInstance>& instance, uint64_t index,
                               Actions_t& actions) override {
        return set.FindPlugin(plugin)->CallPluginFunction(
            function, seed, time, SharedPointer<Lua::EncounterObject>(new Lua::EncounterObject(std::any(instance), index)),
            actions);
    }
    LuaPluginManager& set;
};

void BM_EncounterUpdateHookFiftyCharacters(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("tessaroth-hooks-" + std::to_string(std::random_device{}()));
    // The folder name has to match the plugin name registered below.
    std::filesystem::create_directories(root / "dungeons");
    // The three names are the ones handed to the update hook in the loop. Their bodies are empty,
    // so the time goes into preparing arguments and entering the scripts, not into script work.
    std::ofstream(root / "dungeons" / "main.lua") << "function P(c, e, all, t) end\nfunction N(c, e, all, t) end\n"
                                                     "function U(e) end\n";
    // Set before the plugin set is constructed. The cast comes before the shift because shifting a
    // plain int by 32 bits is undefined. The plugin id is 5 in the upper half, and the id given to
    // the hook adds 7 in the lower half.
    LuaPluginManager::SetPluginNames({{"dungeons", uint64_t(5) << 32}});
    {
        // The inner block ends before the folder is removed, so the plugin set is gone by the time
        // its files are deleted. Within it, the hosts are declared after the objects they refer to
        // and are therefore released first.
        LuaPluginManager set(root.string());
        BenchEncounterInstance instances;
        BenchEncounterScripts scripts(set);
        const ScopedHost<EncounterInstanceHost> instanceHost(instances);
        const ScopedHost<EncounterScriptHost> scriptHost(scripts);
        const SharedPointer<TerrainInstance> instance(new TerrainInstance);
        // Incremented before each use, so the first iteration runs with 2 and no two iterations
        // share a seed.
        uint64_t seed = 1;
        for (auto _ : state)
            RunEncounterUpdateScripts("P", "N", "U", (uint64_t(5) << 32) | 7, instance, nullptr, 0, TIME(0), ++seed);
    }
    // Takes the error of a failed removal, so leftover temporary files don't end the run with an
    // exception.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_EncounterUpdateHookFiftyCharacters)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace terrain_objects_bench
