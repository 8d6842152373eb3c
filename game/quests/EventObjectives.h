#pragma once
// The objective kinds that are not about the world: count named game events (each occurrence
// once, told apart by its key, or by amounts), an empty step that carries a phase change, and a
// percentage made of the progress of earlier objectives. Read-only after loading.
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "game/quests/QuestObjective.h"

/// Count `count` occurrences of the events `definitions` names. Progress: u64 total, u64 block
/// size, u64 entry count m, then m entries (u64 definition id, u64 length, bytes): per
/// definition either a u64 counter n with n recorded keys of equal length, or one u64 amount.
class QuestObjectiveEvent final : public QuestObjective {
public:
    /// One "event" child: its id is its position among the objective's definitions.
    struct Definition_t {
        uint64_t id = 0;
        double minValue = -std::numeric_limits<double>::infinity();
        double maxValue = std::numeric_limits<double>::infinity();
        std::string stringValue; // empty: any
    };

    uint32_t GetType() const override { return QUESTOBJECTIVE_EVENT; }
    /// The stored block size (24 without a span, or when the stored size cannot be right).
    uint64_t GetProgressSize(const Network::CBuffer_t* progress) const override;
    /// (min(total, 0xFFFF), count).
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t& progress) const override;
    /// Counts the event for each definition of `name` whose value range holds `value` and whose
    /// string value is empty or `text`, while fewer than count are counted: `amount` (when not
    /// 0) adds up to what is missing, otherwise a key not recorded yet adds one. The block grows
    /// in place when it must. True when any definition counted.
    bool EventTriggered(const ResizeableBuffer& progress, const std::string& name, std::string_view key, double value,
                        const std::string& text, uint64_t amount) const override;
    uint16_t GetNeededAmount() const override { return count; }
    bool RequiresGeneration() const override { return false; }

    /// Files a definition under `name` with the next id.
    void AddDefinition(const std::string& name, Definition_t definition);

    std::multimap<std::string, Definition_t> definitions;
    uint16_t count = 0;

private:
    uint64_t definitionCount_ = 0;
};

/// An empty step: complete once active; its flags carry the phase change that follows.
class QuestObjectivePhasingTransition final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_PHASING_TRANSITION; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    /// (0, 0).
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t&,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override {
        return {0, 0};
    }
    void InitializeProgress(Network::Buffer_t&) const override {}
    bool RequiresGeneration() const override { return false; }
};

/// A percentage of the progress of earlier objectives, each weighted by its factor.
class QuestObjectiveCombined final : public QuestObjective {
public:
    uint32_t GetType() const override { return QUESTOBJECTIVE_COMBINED; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    /// (min(⌈100 × sum of done ÷ needed × factor⌉, 100), 100) over the sources evaluated
    /// before it; a source that needs nothing (a phasing step) adds nothing.
    QuestObjectiveProgress_t GetProgress(const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t& progress,
                                         const std::vector<QuestObjectiveProgress_t>& earlier,
                                         QuestItemReservations_t& reserved) const override;
    void InitializeProgress(Network::Buffer_t&) const override {}
    bool RequiresGeneration() const override { return false; }

    /// Objective index -> factor; every index is below this objective's own.
    std::map<uint16_t, double> sources;
};
