// The quest progress pass for one event on a player with 25 quests of 8 objectives and six full
// bags (32 stacks each, the most a bag holds), beside one walk over the same bags alone; and the object assignment search with
// 30 hub objects over 6 contested counters.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/Host.h"
#include "core/HostSet.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/ObjectAssignment.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/QuestRegistry.h"
#include "net/PlayerNetworkData.h"
#include "quests/GeneratedQuest.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerQuestEvents.h"

namespace {

constexpr uint64_t kSource = 5;
constexpr int kQuests = 25, kObjectives = 8, kBags = 6, kStacks = 32; // a carried bag holds 32 slots at most

// 25 definitions of 8 objectives each: collect and hold items found in the bags, craft items,
// reach a profession skill, one after the other on one branch.
struct QuestWorld {
    HostSet hosts;
    SharedPointer<Player_t> player;

    QuestWorld() {
        QuestRegistry::ResetForTests();
        InstallQuests(hosts);
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t),
                                                      Player_t::kNone, kSource));
        LOCK held(player->GetMutex());
        player->InitializeInventory(true);
        const uint8_t bags[kBags] = {7, 0, 1, 2, 3, 4};
        for (int b = 0; b < kBags; ++b) {
            player->inventory->bags[bags[b]].slotCount = kStacks;
            for (uint16_t s = 0; s < kStacks; ++s)
                player->inventory->bags[bags[b]].slots[s] = InventoryItem_t{uint64_t(1000 + (b * kStacks + s) % 97), {}, 0, 3, {}};
        }
        for (uint64_t q = 0; q < kQuests; ++q) {
            SharedPointer<Quest> quest(new Quest);
            quest->id = 100 + q;
            for (int i = 0; i < kObjectives; ++i) {
                std::unique_ptr<QuestObjective> o;
                switch (i % 4) {
                case 0: case 1: {
                    auto c = i % 4 == 0 ? std::make_unique<QuestObjectiveCollectItem>() : std::make_unique<QuestObjectiveHaveItem>();
                    c->itemId = 1000 + (q * 7 + i) % 97;
                    c->count = 5;
                    o = std::move(c);
                    break;
                }
                case 2: {
                    auto c = std::make_unique<QuestObjectiveCraftItem>();
                    c->itemId = 2000 + i;
                    c->count = 3;
                    o = std::move(c);
                    break;
                }
                default: {
                    auto p = std::make_unique<QuestObjectiveProfessionSkill>();
                    p->professionId = 4;
                    p->skill = 10;
                    o = std::move(p);
                }
                }
                o->questId = quest->id;
                o->index = uint64_t(i);
                o->decisionBranches = {0};
                o->quest = WeakPointer<const Quest>(quest);
                quest->objectives.push_back(o.get());
                quest->parseOrder.push_back(std::move(o));
            }
            const std::vector<uint8_t> progress = quest->InitialProgress();
            QuestRegistry::FileDefinition(quest);
            AddQuestTransaction batch({});
            std::map<uint64_t, uint64_t> ids;
            GeneratedQuest g;
            g.questId = quest->id;
            const GeneratedQuest* added = Quest::AddQuest(batch, std::move(g), {}, ids);
            AcceptedQuest_t entry;
            entry.key = {added->generatedId, kSource};
            entry.progress = progress;
            player->questState->InsertAcceptedQuest(entry.key, std::move(entry));
        }
    }
    ~QuestWorld() { QuestRegistry::ResetForTests(); }
};

void BM_QuestProgressPassOneEvent(benchmark::State& state) {
    QuestWorld world;
    PlayerQuestEventHost& events = Host<PlayerQuestEventHost>::Get();
    for (auto _ : state) {
        AtomicPlayerActionParts parts;
        LOCK held(world.player->GetMutex());
        events.ItemCrafted(world.player, 9999, 1, parts); // an item no objective crafts
        benchmark::DoNotOptimize(parts);
    }
}
BENCHMARK(BM_QuestProgressPassOneEvent)->Unit(benchmark::kMicrosecond);

// The reference: one walk over the same six bags, counting one item id.
void BM_OneWalkOverTheBags(benchmark::State& state) {
    QuestWorld world;
    for (auto _ : state) {
        LOCK held(world.player->GetMutex());
        Player_t::ItemReservations reserved;
        benchmark::DoNotOptimize(world.player->CountItems([](const InventoryItem_t& s) { return s.id == 1050; }, 0xFFFF,
                                                          reserved, Player_t::SearchBags, 0, {}, {}));
    }
}
BENCHMARK(BM_OneWalkOverTheBags)->Unit(benchmark::kMicrosecond);

// 30 hub objects of three types for six roles that each accept two of them and together need
// 24: the roles contest every object.
void BM_AssignmentSearch30Objects6Counters(benchmark::State& state) {
    QuestHubObjects_t hub;
    for (uint64_t id = 1; id <= 30; ++id)
        hub.objects[{id, id % 2 == 0}] = 1 + id % 3;
    PossibleQuestHubDesc_t d;
    for (uint64_t r = 0; r < 6; ++r) {
        HubObjectRole_t role;
        role.names = {"role" + std::to_string(r), ""};
        role.needed = 4;
        role.maximum = 6;
        role.typeKeys = {1 + r % 3, 1 + (r + 1) % 3};
        d.roles.push_back(role);
    }
    // Every object carries the wanted name under every role: the search's answer decides.
    for (const HubObjectRole_t& role : d.roles)
        for (const auto& [object, type] : hub.objects)
            hub.npcNames[role.names][object] = {"Elder"};
    bool found = false;
    for (auto _ : state) {
        found = Quest::AssignObjectsToCounter({d}, hub, hub.npcNames, {"Elder"}, 1);
        benchmark::DoNotOptimize(found);
    }
    state.counters["assigned"] = found ? 1 : 0;
}
BENCHMARK(BM_AssignmentSearch30Objects6Counters)->Unit(benchmark::kMillisecond);

} // namespace
