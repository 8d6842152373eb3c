// A player's edit request of 64 positions worked through end to end: the player's checks, the
// slot's items, each position's edit with its neighbour pass, the changes sent to the chunk's
// holder and the inventory update.
#include <benchmark/benchmark.h>

#include "handlers/BlockEdits.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/TerrainPackets.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "world/players/Player.h"

namespace block_edit_request_bench {

namespace {

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

// A creative player standing at cell (20, 46, 20) places stone into a 4 x 4 x 4 block of air
// beside it; between requests the cells are set back to air (not timed).
void BM_EditRequest64Positions(benchmark::State& state) {
    ItemDataFixture items;
    items.Load(R"(<item Name="Stone" ID="101" Type="block"><blockType>solid</blockType><blockID>1</blockID></item>)");
    RecordingTerrainPlayers host;
    TempFolder folder;
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 5;
    player->loginState = ELoginState::InWorld;
    player->positionRecord->terrain = terrain;
    // A cell is half a unit wide here: 10.1 * 2 = 20.2 lies in cell 20 and 23.1 * 2 = 46.2 in cell
    // 46.
    player->SetPosition({10.1, 23.1, 10.1});
    player->gameMode = 2;
    {
        LOCK guard(player->GetMutex());
        player->InitializeInventory(true);
        player->vitals->health = 100;
        // The stack holds one item for each position of a request. It is not refilled between
        // iterations, so later requests rely on creative placement not using it up.
        player->inventory->bags[7].slots[0] = InventoryItem_t(101, {}, 0, 64, ItemManager::GetItem(101));
    }
    // The nine chunks around the edit are loaded before the loop, which keeps their loading out of
    // the timed part.
    for (int64_t x = -64; x <= 64; x += 64)
        for (int64_t z = -64; z <= 64; z += 64)
            TerrainChunkAccess::GetChunk(*terrain, {x, z}, {.load = true, .requireComplete = true});
    TerrainRecords::ChunkContainer_t& chunk = *LoadCompleteChunk(*terrain, {0, 0});
    {
        LOCK guard(chunk.GetEntityMutex());
        // With the player as a receiver of this chunk, the changes have a holder to be sent to.
        chunk.terrainReceivers.emplace(WeakPointer<Player_t>(player).OwnerKey(), WeakPointer<Player_t>(player));
    }
    std::vector<TerrainRecords::Cell_t> cells;
    for (int64_t x = 0; x < 4; ++x)
        for (int64_t y = 0; y < 4; ++y)
            for (int64_t z = 0; z < 4; ++z)
                cells.push_back({26 + x, 46 + y, 26 + z});
    NetworkHeader_t header;
    header.type = 19;
    // The request just fits: 4 * 4 * 4 = 64 positions, and the farthest cell, (29, 49, 29), is
    // about 13.1 cells from the player's.
    const BlockEditLimits_t limits{.maxPositions = 64, .reachCells = 24};
    const uint32_t air = 0;
    uint64_t placed = 0;
    for (auto _ : state) {
        NetworkPacketUpdateBlockReceive packet(player, header);
        packet.sector = {1, 2, 3};
        packet.objectIndex = 4;
        packet.slot = 0;
        // A packet position is ordered x, z, y, unlike a cell: (26, 46, 27) goes in as {26, 27,
        // 46, 0}.
        for (const TerrainRecords::Cell_t& c : cells)
            packet.positions.push_back({c.x, c.z, int32_t(c.y), 0});
        HandleBlockEditRequest(packet, limits);
        state.PauseTiming();
        for (const TerrainRecords::Cell_t& c : cells) {
            uint8_t used = 0;
            const TerrainRecords::Section_t& section = chunk.phaseCopies.at(0).sections[size_t(c.y >> 7)];
            // Must be read before the update below puts air back, or nothing would be counted. The
            // heights 46 to 49 all give section 0, since a section spans 128 cells.
            placed += *TerrainRecords::LookupCellExact(section, TerrainRecords::LocalCellOf(c)).value != air;
            TerrainEdits::UpdateBlock(*terrain, {}, c, nullptr, TerrainRecords::BlockEdit::kChangeSticky, &air,
                                      TerrainRecords::kEveryPhaseCopy, TerrainRecords::kOpenWorld, used,
                                      TerrainRecords::kPermanentEdit);
        }
        // Drops what the request and the clearing edits left behind, so that it does not pile up
        // over the iterations.
        host.Take();
        ClearSendQueues(*player);
        state.ResumeTiming();
    }
    if (placed != 64 * uint64_t(state.iterations()))
        state.SkipWithError("not every position was placed");
    // The inverted rate is time divided by positions in millionths: 1000 iterations in 0.64 s give
    // 0.64 / 0.064 = 10 microseconds per position.
    state.counters["us/position"] = benchmark::Counter(double(state.iterations()) * 64 * 1e-6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EditRequest64Positions)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace block_edit_request_bench
