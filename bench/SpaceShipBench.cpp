// Spaceships: a course piece answering a ship's state (per kind), the module bytes of a fully
// fitted ship written and read, a registry hit, and loading 200 ship types with their terrain
// files.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.h"

#include "core/ByteWriter.h"
#include "universe/ShipCourse.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"

namespace space_ship_bench {

namespace {

/// A data folder of `types` ship types, each with 8 module slots of 4 default items and its
/// own terrain file of 40 records; removed with the object.
struct ShipDataFolder {
    std::filesystem::path dir;
    explicit ShipDataFolder(int types) {
        // The random suffix keeps the folders of benchmarks that run at the same time apart.
        dir = std::filesystem::temp_directory_path() / ("tessaroth-ship-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::string xml = "<spaceships>";
        for (int t = 1; t <= types; ++t) {
            const std::string file = "ship" + std::to_string(t) + ".shipterr";
            std::vector<uint8_t> bytes;
            Network::ByteWriter w(bytes);
            // The last number of the header, 40, equals the number of records the loop below
            // writes; change the two together.
            w.Bytes("shipterr", 8).Put(uint32_t(4)).Put(uint64_t(0)).Put(uint64_t(40));
            for (int r = 0; r < 40; ++r) {
                const std::string name = "Point" + std::to_string(r);
                w.Put(int64_t(r)).Put(int64_t(2)).Put(int64_t(-r)).Put(uint64_t(2)).Put(uint64_t(4)).Put(uint64_t(2));
                // The name's length goes before its bytes, as there is no terminator. r = 12
                // writes the byte 12 % 8 = 4, then the length 7, then "Point12".
                w.Put(uint8_t(r % 8)).Put(uint64_t(name.size())).Bytes(name.data(), name.size());
            }
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement. Binary mode keeps the bytes from being changed as line ends on platforms
            // that translate them.
            std::ofstream(dir / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            xml += "<spaceship ID=\"" + std::to_string(t) + "\" FileName=\"" + file + "\" Probability=\"1\">";
            // Each slot name appears four times, once per default item 500 to 503, which makes 8 *
            // 4 = 32 elements for a type.
            for (int s = 0; s < 8; ++s)
                for (int i = 0; i < 4; ++i)
                    xml += "<moduleSlot Name=\"Slot" + std::to_string(s) + "\" DefaultItemID=\"" + std::to_string(500 + i) + "\"/>";
            xml += "</spaceship>";
        }
        std::ofstream(dir / "spaceships.xml") << xml << "</spaceships>";
    }
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor would end the program.
    ~ShipDataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string Folder() const { return dir.string() + "/"; }
};

// The argument picks the piece: 0 line, 1 circle, 2 turn, 3 bezier. All four are set up each time,
// but only the chosen one gets a start and a duration and is timed.
void BM_CourseGetState(benchmark::State& state) {
    CourseLine_t line;
    CourseCircle_t circle;
    CourseParabelWithRotation_t turn;
    CourseBezier_t bezier;
    circle.radius = 1000, circle.sweepAngle = 1;
    turn.turnAngle = 0.5, turn.rollAngle = 0.25, turn.speed = 10, turn.acceleration = 2;
    line.speed = 10, line.acceleration = 1;
    bezier.p1 = UniversePosition_t::FromVECTOR3({0, 0, 1e6});
    bezier.p2 = UniversePosition_t::FromVECTOR3({1e6, 0, 1e6});
    bezier.p3 = UniversePosition_t::FromVECTOR3({1e6, 0, 2e6});
    // The order here must agree with the label at the end and with the DenseRange of the
    // registration.
    CourseElement* pieces[] = {&line, &circle, &turn, &bezier};
    CourseElement& piece = *pieces[state.range(0)];
    piece.startTime = 0, piece.duration = 100;
    // A thousand calls in the smoke run: a million took it seconds under the sanitizers.
    const int64_t calls = bench::Size(1000000, 1000);
    for (auto _ : state) {
        // The times run from 0 to 999 * 0.1 = 99.9 and then start over, so each one lies within
        // the piece's duration of 100. Even the smoke run's 1000 calls go through all of them
        // once.
        for (int64_t i = 0; i < calls; ++i)
            benchmark::DoNotOptimize(piece.GetState(double(i % 1000) * 0.1));
    }
    state.SetItemsProcessed(state.iterations() * calls);
    state.SetLabel(state.range(0) == 0 ? "line" : state.range(0) == 1 ? "circle" : state.range(0) == 2 ? "turn" : "bezier");
}
// With a million calls per iteration, a figure in milliseconds reads directly as nanoseconds per
// call.
BENCHMARK(BM_CourseGetState)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

/// A ship of type 1 of a folder of one type whose 32 stacks all differ from the defaults.
struct FittedShip {
    // Declared before the ship and filled by its own constructor, so the files are on disk when
    // the constructor body below loads the types, and they are removed only after the ship is
    // destroyed.
    ShipDataFolder data{1};
    std::unique_ptr<SpaceShip> ship;
    FittedShip() {
        SpaceShipType::Initialize(data.Folder());
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId + 1);
        init.typeId = 1;
        ship = std::make_unique<SpaceShip>(std::move(init));
        // Item 900 with 24 bytes of data differs from the defaults 500 to 503 of the folder, so no
        // stack can pass for a default one.
        for (auto& [name, stacks] : ship->modules)
            for (InventoryItem_t& stack : stacks)
                stack = InventoryItem_t(900, std::vector<uint8_t>(24, 7), 1, 1, {});
    }
    // The loaded types are shared by the whole program, so they are cleared for the benchmarks
    // that follow.
    ~FittedShip() { SpaceShipType::ClearForTests(); }
};

void BM_SerializeItems(benchmark::State& state) {
    FittedShip fitted;
    for (auto _ : state)
        benchmark::DoNotOptimize(fitted.ship->SerializeItems());
}
BENCHMARK(BM_SerializeItems);

// Reads back the bytes the same ship wrote, over and over into that ship, so each iteration after
// the first finds the modules already holding these items.
void BM_DeserializeItems(benchmark::State& state) {
    FittedShip fitted;
    const std::vector<uint8_t> bytes = fitted.ship->SerializeItems();
    for (auto _ : state)
        fitted.ship->DeserializeItems(bytes);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_DeserializeItems);

void BM_GetSpaceShipHit(benchmark::State& state) {
    // The registry is shared by the whole program. Resetting it before and after keeps ships of
    // other benchmarks out of this one, and the other way round.
    SpaceShip::ResetRegistryForTests();
    std::vector<SharedPointer<SpaceShip>> ships;
    for (int i = 0; i < 1000; ++i)
        ships.push_back(SpaceShip::CreateNpcSpaceShip(0, {}));
    uint64_t i = 0;
    // The ids come from ships that the vector keeps alive, and the index wraps after the last, so
    // the lookups go round all 1000 ships in turn.
    for (auto _ : state)
        benchmark::DoNotOptimize(SpaceShip::GetSpaceShip(uint64_t(ships[i++ % ships.size()]->id), false));
    ships.clear();
    SpaceShip::ResetRegistryForTests();
}
BENCHMARK(BM_GetSpaceShipHit);

// The 200 files are written once, outside the timed loop. Nothing clears the types between
// iterations, so from the second one on Initialize runs with the previous load still in place.
void BM_LoadShipTypes(benchmark::State& state) {
    ShipDataFolder data(200);
    for (auto _ : state)
        benchmark::DoNotOptimize(SpaceShipType::Initialize(data.Folder()));
    SpaceShipType::ClearForTests();
}
BENCHMARK(BM_LoadShipTypes)->Unit(benchmark::kMillisecond);

}  // namespace

} // namespace space_ship_bench
