// The quest description a player asks for (type 49): building the packet of a quest with 50
// entities, beside copying the same number of bytes alone (the ratio is the cost of writing the
// entities' fields one by one).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/quests/QuestRequests.h"
#include "net/packets/QuestPackets.h"
#include "quests/GeneratedQuest.h"

namespace quest_info_bench {

namespace {

GeneratedQuest QuestWithEntities(size_t count) {
    GeneratedQuest quest;
    quest.generatedId = 7;
    quest.questId = 100;
    quest.level = 20;
    for (size_t i = 0; i < count; ++i) {
        GeneratedQuest::QuestObjective_t entity;
        entity.objective = i % 8;
        entity.flags = i % 3 == 0 ? 0x80001 : 0x4; // every third with its extension pair
        entity.position = {int64_t(i) * 16, 64, -int64_t(i) * 16};
        entity.size = {8, 4, 8};
        quest.entities.push_back(entity);
    }
    quest.preQuests = {1, 2, 3};
    quest.links = {{1, 0, 4}, {2, 1, 5}};
    return quest;
}

void BM_QuestInfoPacket50Entities(benchmark::State& state) {
    const GeneratedQuest quest = QuestWithEntities(50);
    for (auto _ : state) {
        SharedPointer<NetworkPacketQuestInfo> packet = CreateQuestInfoPacket(quest, 3);
        benchmark::DoNotOptimize(packet->description.data());
    }
}
BENCHMARK(BM_QuestInfoPacket50Entities);

// The reference: as many bytes copied into a fresh vector.
void BM_CopyOfTheSameBytes(benchmark::State& state) {
    const GeneratedQuest quest = QuestWithEntities(50);
    const std::vector<uint8_t> bytes = CreateQuestInfoPacket(quest, 3)->description;
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyOfTheSameBytes);

} // namespace

} // namespace quest_info_bench
