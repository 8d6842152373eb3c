// The quest progress pass for one event on a player with 25 quests of 8 objectives and six full
// bags (32 stacks each, the most a bag holds), beside one walk over the same bags alone; the kill
// credit of an NPC on a player with 25 quests of 8 NPC and species objectives, beside the same
// walk that no objective takes; the NPC changes of one NPC for 20 players; and the object
// assignment search with 30 hub objects over 6 contested counters.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/Host.h"
#include "core/HostSet.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/SpeciesObjectives.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/ObjectAssignment.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestInstall.h"
#include "game/quests/QuestRegistry.h"
#include "net/PlayerNetworkData.h"
#include "quests/GeneratedQuest.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerQuestEvents.h"
#include "net/NetworkPacket.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcKillCredit.h"
#include "world/players/PlayerHandle.h"

namespace quest_progress_bench {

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

// 25 definitions of 8 NPC and species objectives each (kill, confront, interact, talk, kill by
// species, in turn), all accepted by one player; the NPC killed names objective 0 (a kill
// objective that never fills) of the first quest, or nothing.
struct NpcQuestWorld {
    HostSet hosts;
    SharedPointer<Player_t> player;
    SharedPointer<NPC_t> npc;
    uint64_t firstQuest = 0;

    explicit NpcQuestWorld(bool matching) {
        QuestRegistry::ResetForTests();
        InstallQuests(hosts);
        player = SharedPointer<Player_t>(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t),
                                                      Player_t::kNone, kSource));
        LOCK held(player->GetMutex());
        for (uint64_t q = 0; q < kQuests; ++q) {
            SharedPointer<Quest> quest(new Quest);
            quest->id = 300 + q;
            for (int i = 0; i < kObjectives; ++i) {
                std::unique_ptr<QuestObjective> o;
                switch (i % 5) {
                case 0: {
                    auto k = std::make_unique<QuestObjectiveKillNpcs>();
                    k->neededCount = 0xFFFF;
                    o = std::move(k);
                    break;
                }
                case 1: {
                    auto c = std::make_unique<QuestObjectiveConfrontNpcs>();
                    c->neededCount = 5;
                    o = std::move(c);
                    break;
                }
                case 2: {
                    auto n = std::make_unique<QuestObjectiveInteractNpcs>();
                    n->interaction.neededCount = 4;
                    o = std::move(n);
                    break;
                }
                case 3: {
                    auto t = std::make_unique<QuestObjectiveTalkToNpcs>();
                    t->neededCount = 3;
                    o = std::move(t);
                    break;
                }
                default: {
                    auto s = std::make_unique<QuestObjectiveKillSpecies>();
                    s->neededCount = 10;
                    s->speciesIds = {70, 71};
                    o = std::move(s);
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
            if (q == 0)
                firstQuest = added->generatedId;
            AcceptedQuest_t entry;
            entry.key = {added->generatedId, kSource};
            entry.progress = progress;
            player->questState->InsertAcceptedQuest(entry.key, std::move(entry));
        }
        NpcInit_t init;
        init.id = 0x7700;
        init.speciesId = 72; // no species objective lists it
        init.flags = 2;
        if (matching)
            init.questInfo[firstQuest][0] = {0x04, 0, {}, ""};
        npc = SharedPointer<NPC_t>(new NPC_t(std::move(init)));
        npc->involvedPlayers = {{player->characterId, ~uint64_t(0)}};
    }
    ~NpcQuestWorld() {
        ClearSendQueues(*PlayerAsPeer(player));
        QuestRegistry::ResetForTests();
    }
};

void KillCredit(benchmark::State& state, bool matching) {
    NpcQuestWorld world(matching);
    NpcKillCreditHost& credit = Host<NpcKillCreditHost>::Get();
    const NpcKillCreditHost::Players_t players{{world.player->characterId, world.player}};
    XOrShift_RNG_64 rng(1);
    for (auto _ : state) {
        {
            std::vector<MutexBase*> locks = world.npc->LocksWith(*world.player);
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            credit.NpcKilled(world.npc, players, rng);
        }
        ClearSendQueues(*PlayerAsPeer(world.player));
    }
}

// The kill counts for objective 0 of the first quest, and every objective of every quest is
// offered the death for the species objectives.
void BM_KillCreditPass25x8(benchmark::State& state) { KillCredit(state, true); }
BENCHMARK(BM_KillCreditPass25x8)->Unit(benchmark::kMicrosecond);

// The reference: the same walk for an NPC without quest entries whose species nobody lists.
void BM_KillCreditNoMatch25x8(benchmark::State& state) { KillCredit(state, false); }
BENCHMARK(BM_KillCreditNoMatch25x8)->Unit(benchmark::kMicrosecond);

// The NPC changes of one talk objective (a change of key 0 with a text) for one NPC, for each
// of 20 players that see it.
void BM_UpdateNpcChangesOneNpc20Players(benchmark::State& state) {
    QuestRegistry::ResetForTests();
    QuestObjectiveTalkToNpcs talk;
    talk.questId = 400;
    talk.neededCount = 2;
    QuestNpcChange_t change;
    change.speciesId = 71;
    change.texts = {"Hello"};
    talk.npcChanges[0] = {std::move(change)};
    NpcInit_t init;
    init.id = 0x7800;
    init.speciesId = 72;
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    std::vector<SharedPointer<Player_t>> players;
    for (int i = 0; i < 20; ++i)
        players.emplace_back(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t), Player_t::kNone,
                                          kSource));
    std::vector<uint8_t> progress(2 + 8 * 2, 0);
    progress[1] = 1;
    for (int i = 0; i < 8; ++i)
        progress[2 + size_t(i)] = uint8_t(npc->ID >> (56 - 8 * i));
    QuestProgressView_t view;
    view.questKey = {400, kSource};
    view.objectiveProgress = {{1, 2}};
    for (auto _ : state) {
        for (const SharedPointer<Player_t>& player : players) {
            std::vector<MutexBase*> locks = npc->LocksWith(*player);
            MULTILOCK both{std::span<MutexBase* const>(locks)};
            talk.UpdateNpcChanges(progress, view, false, player, npc, true, true);
        }
        for (const SharedPointer<Player_t>& player : players)
            ClearSendQueues(*PlayerAsPeer(player));
    }
}
BENCHMARK(BM_UpdateNpcChangesOneNpc20Players)->Unit(benchmark::kMicrosecond);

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

} // namespace quest_progress_bench
