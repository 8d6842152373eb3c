#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/packets/PacketBase.h"

// Quests, scenarios, dungeons and generated points of interest.

/// A quest action on one quest, received under the types whose rows in net/PacketTypes.h name
/// this class and sent under some of them; the header type selects the action. Under the type
/// that completes a quest (NetworkPacketCompleteQuest's) it carries a third value.
class NetworkPacketQuestID final : public SinglePacket<NetworkPacketQuestID, NetworkSinglePacket> {
public:
    static constexpr int32_t kTypeComplete = Network::ReceivedTypeOf("NetworkPacketCompleteQuest");
    using SinglePacket::SinglePacket;
    uint64_t questId = 0;
    uint64_t sourceId = 0;
    uint64_t value = 0; // only under kTypeComplete
    template <class F> auto Fields(F&& f) {
        if (header.type == kTypeComplete)
            return f(questId, sourceId, value);
        return f(questId, sourceId);
    }
};

/// Type 49, sent: a quest's description, the bytes the quest layer wrote for the parts of
/// kPartMask (SerializeQuestParts, quests/QuestInfo.h), then a value.
class NetworkPacketQuestInfo final : public NetworkSinglePacketSendOnly {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketQuestInfo;
    static constexpr uint16_t kPartMask = 0xFF9F;
    using NetworkSinglePacketSendOnly::NetworkSinglePacketSendOnly;
    uint64_t GetPayloadSize() override;
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override;
    std::vector<uint8_t> description;
    uint64_t value = 0;
};

/// Type 51, sent: the progress of one accepted quest.
class NetworkPacketQuestProgress final
    : public SinglePacket<NetworkPacketQuestProgress, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketQuestProgress;
    using SinglePacket::SinglePacket;
    uint64_t questId = 0;
    uint64_t sourceId = 0;
    uint64_t value = 0;
    std::vector<uint8_t> progress; // the objectives' progress bytes
    template <class F> auto Fields(F&& f) { return f(questId, sourceId, value, Network::RawTail{progress}); }
};

/// Type 52, received: completes a quest with the client's choices.
class NetworkPacketCompleteQuest final
    : public MultiPacket<NetworkPacketCompleteQuest, NetworkMultiPacketReceiveOnly> {
public:
    using MultiPacket::MultiPacket;
    uint64_t questId = 0;
    uint64_t sourceId = 0;
    uint64_t value = 0;
    std::array<uint64_t, 2> choice{}; // the element: reward group index, chosen position
    /// The elements read so far, by reward group index; the first element of an index counts.
    std::unordered_map<uint64_t, uint64_t> choices;
    template <class F> auto HeaderFields(F&& f) { return f(questId, sourceId, value); }
    template <class F> auto ElementFields(F&& f) { return f(choice); }
};

/// Type 112, sent: a quest shared by a party member.
class NetworkPacketShareQuest final : public SinglePacket<NetworkPacketShareQuest, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketShareQuest;
    using SinglePacket::SinglePacket;
    std::array<uint64_t, 3> values{};
    template <class F> auto Fields(F&& f) { return f(values); }
};

/// Type 95, received: starts a scenario.
class NetworkPacketStartScenario final
    : public SinglePacket<NetworkPacketStartScenario, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    uint64_t scenarioId = 0;
    uint16_t value = 0;
    template <class F> auto Fields(F&& f) { return f(scenarioId, value); }
};

/// Type 95, sent: the progress of the scenario objective a player plays.
class NetworkPacketScenarioProgress final
    : public SinglePacket<NetworkPacketScenarioProgress, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketScenarioProgress;
    using SinglePacket::SinglePacket;
    /// No ids and no recipient in the header; the map is copied.
    NetworkPacketScenarioProgress(uint64_t quest_, uint64_t phase_, uint16_t objective_, uint8_t started_,
                                  std::map<uint64_t, std::vector<uint8_t>> progress_)
        : SinglePacket(PacketIds_t{}, {}, kType), quest(quest_), phase(phase_), objective(objective_),
          started(started_), progress(std::move(progress_)) {}
    uint64_t quest = 0;     // as the scenario's start request named it
    uint64_t phase = 0;     // the scenario phase the progress belongs to
    uint16_t objective = 0; // the scenario objective's index in the quest
    uint8_t started = 0;    // 1 at the start of the scenario, 0 in its progress updates
    std::map<uint64_t, std::vector<uint8_t>> progress; // by scenario action id
    template <class F> auto Fields(F&& f) {
        // The wire lists the map's entries in ascending action id.
        wireEntries_.clear();
        for (const auto& [actionId, bytes] : progress)
            wireEntries_.push_back({actionId, bytes});
        return f(quest, phase, objective, started, Network::MakeCountedList<uint64_t>(wireEntries_));
    }

private:
    struct WireEntry_t {
        uint64_t actionId = 0;
        std::vector<uint8_t> bytes;
        template <class F> auto Fields(F&& f) { return f(actionId, bytes); }
    };
    std::vector<WireEntry_t> wireEntries_;
};

/// Type 99, sent: information on a dungeon instance.
class NetworkPacketDungeonInfo final : public SinglePacket<NetworkPacketDungeonInfo, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kType = Network::SentTypeOf::NetworkPacketDungeonInfo;
    using SinglePacket::SinglePacket;
    uint64_t instanceId = 0;
    uint8_t state = 0;
    template <class F> auto Fields(F&& f) { return f(instanceId, state); }
};

/// Types 116 (a dungeon) and 120 (a village), sent: the generated data of a point of interest, one
/// opaque block with no length of its own.
class NetworkPacketGeneratedPoIData final
    : public SinglePacket<NetworkPacketGeneratedPoIData, NetworkSinglePacketSendOnly> {
public:
    static constexpr int32_t kTypeDungeon = Network::SentTypeOf::NetworkPacketGeneratedPoIDataDungeon;
    static constexpr int32_t kTypeVillage = Network::SentTypeOf::NetworkPacketGeneratedPoIDataVillage;
    using SinglePacket::SinglePacket;
    /// The packet of `type` with a copy of a point of interest's data, for one player.
    NetworkPacketGeneratedPoIData(int32_t type, std::vector<uint8_t> bytes)
        : SinglePacket(PacketIds_t{}, {}, type), data(std::move(bytes)) {}
    std::vector<uint8_t> data;
    template <class F> auto Fields(F&& f) { return f(Network::RawTail{data}); }
};

/// Type 111, received: a choice in a dialogue with an NPC.
class NetworkPacketAIDialog final : public SinglePacket<NetworkPacketAIDialog, NetworkSinglePacketReceiveOnly> {
public:
    using SinglePacket::SinglePacket;
    std::string choice;
    uint64_t value = 0;
    template <class F> auto Fields(F&& f) { return f(Network::Terminated{choice}, value); }
};
