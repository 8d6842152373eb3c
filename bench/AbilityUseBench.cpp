// Eight players standing in one chunk cast the sample "Mend" (a cast time of 1.5 s) at each other,
// round the circle: each use-ability request (type 36) runs through its handler, the ability
// checks and the cooldown gate to the start of the cast, whose begin-cast notice (type 40) goes to
// every player who sees the chunk (but the caster, whose client shows its cast itself). Measured per request, from the request's job to the notices
// queued; between requests, outside the measurement, the cast is aborted and the caster's
// cooldowns cleared, so that the next request starts a cast again rather than meet the rules'
// global cooldown.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "bench/Percentile.h"
#include "bench/PlayerTerrainBenchHosts.h"
#include "handlers/AbilityRequests.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/CombatPackets.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/TerrainPresence.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/WireBytes.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Player.h"

namespace ability_use_bench {

namespace {

bench::PlayerTerrainBenchHosts hosts;

constexpr uint64_t kMend = 6; // data/abilities.xml
constexpr size_t kPlayers = 8;
constexpr uint64_t kFirstId = 101;

// The begin-cast notices the player was sent; its send queues are emptied.
size_t TakeBeginCasts(Player_t& player) {
    size_t count = 0;
    {
        LOCK lock(player.connection->sendLock);
        for (const auto& queue : player.connection->sendQueues)
            for (const auto& entry : queue)
                count += dynamic_cast<const NetworkPacketBeginCast*>(entry->packet.get()) != nullptr;
    }
    ClearSendQueues(player);
    return count;
}

struct Circle {
    SharedPointer<Terrain> terrain;
    std::array<SharedPointer<Player_t>, kPlayers> players;

    Circle() {
        RegisterAbilityRequestHandlers();
        Buff::ClearAll();
        AbilityLoader::ClearAll();
        Buff::Initialize(TESSAROTH_SOURCE_DIR "/data/");
        AbilityLoader::Initialize(TESSAROTH_SOURCE_DIR "/data/");
        auto* flat = new PhysicsTestTerrain("ability-bench/");
        flat->Load(16, 16);
        terrain = SharedPointer<Terrain>(flat);
        terrain->SetSelf(terrain);
        terrain->addJob = [](const SharedPointer<QueueJob>&) {};
        // A ring that grants the ability: every player knows it.
        static const ItemArmor::ArmorType_t jewelry{"Jewelry", "Strength", 1.0, {}, true, true};
        auto* ring = new ItemArmor;
        ring->armorType = &jewelry;
        ring->slot = ItemArmor::SlotFinger;
        ring->abilities = {"Mend"};
        ring->id = 900;
        const SharedPointer<const Item> ringItem(static_cast<const Item*>(ring));
        for (size_t i = 0; i < kPlayers; ++i) {
            SharedPointer<Player_t>& p = players[i];
            p = PlayerInWorld(kFirstId + i, {.maxHealth = 1000, .maxMana = 1000, .health = 500, .mana = 1000});
            {
                LOCK lock(p->GetMutex());
                p->InitializeInventory(true);
                p->inventory->bags[PlayerInventory_t::kEquipmentBag].slots[0] =
                    InventoryItem_t(ringItem->id, {}, 0, 1, ringItem);
                p->positionRecord->terrain = terrain;
                p->positionRecord->position = {8.25 + double(i), PhysicsTestTerrain::kFloorTop, 8.25};
                p->positionRecord->currentChunkKey = {0, 0};
            }
            OnlinePlayers::AddOnlinePlayer(p);
            // Placed in the chunk as its first step places it: a viewer of the chunks around.
            Terrain::PhaseSet_t phases;
            VECTOR3<double> at;
            {
                LOCK lock(p->GetMutex());
                phases = p->GetPhases();
                at = p->positionRecord->position;
            }
            std::vector<SharedPointer<TerrainEffect>> effects;
            TerrainPresence::ChangePlayerChunk(terrain, {-1, -1}, p->GetTerrainInstanceID(), {0, 0}, p->GetTerrainInstanceID(), p,
                                               {}, false, at, {0.3, 0.9, 0.3}, phases, phases, effects);
            ClearSendQueues(*p);
        }
    }
    ~Circle() {
        for (const SharedPointer<Player_t>& p : players) {
            OnlinePlayers::RemoveOnlinePlayer(*p);
            TerrainPresence::RemovePlayer(terrain, p);
            ClearSendQueues(*p);
            LOCK lock(p->GetMutex());
            AbortCast(p, true);
            p->combat = {};
            p->positionRecord->terrain.Release();
        }
        AbilityLoader::ClearAll();
        Buff::ClearAll();
    }
};

void BM_UseAbilityToBeginCast(benchmark::State& state) {
    Circle circle;
    std::vector<double> microseconds;
    microseconds.reserve(1 << 20);
    uint64_t uses = 0, began = 0, notices = 0;
    for (auto _ : state) {
        const size_t caster = uses % kPlayers;
        const SharedPointer<Player_t>& player = circle.players[caster];
        const std::vector<uint8_t> payload =
            Wire().U64(kMend).U64(kFirstId + (caster + 1) % kPlayers).U8(0).bytes; // target: a player
        NetworkHeader_t header = ReceivedHeader(36, payload.size());
        header.packetId = int32_t(uses);
        SharedPointer<NetworkPacket> request(new NetworkPacketUseAbility(SharedPointer<NetworkPeer>(player), header));
        const auto start = std::chrono::steady_clock::now();
        request->FillReceived(0, payload);
        request->self = request;
        request->DoJob();
        const auto end = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        state.SetIterationTime(us * 1e-6);
        if (microseconds.size() < microseconds.capacity())
            microseconds.push_back(us);
        ++uses;
        // Outside the measurement: who heard it, and the caster made ready for its next turn.
        size_t told = 0;
        for (const SharedPointer<Player_t>& p : circle.players)
            told += TakeBeginCasts(*p) > 0;
        began += told > 0;
        notices += told;
        LOCK lock(player->GetMutex());
        AbortCast(player, true);
        player->combat.cooldowns.clear();
    }
    state.counters["p50_us"] = Percentile(microseconds, 50);
    state.counters["p99_us"] = Percentile(microseconds, 99);
    state.counters["casts_begun_per_use"] = double(began) / double(uses);
    state.counters["players_told_per_use"] = double(notices) / double(uses);
    state.SetItemsProcessed(int64_t(uses));
}
BENCHMARK(BM_UseAbilityToBeginCast)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace ability_use_bench
