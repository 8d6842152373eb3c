#pragma once
// Stand-in (subsystem 20): until the typed instance-data records of stacks are built: a reader of
// the record sequence that walks every kind and reports the upgrade and quest records the item
// rules look at, and the writer of a free upgrade record.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace InstanceData {

/// An upgrade record: the slot name and the id of the installed upgrade (0 when free).
struct UpgradeRecord_t {
    std::string slotName;
    uint64_t installedItemId = 0;
};

/// A quest record: quest id and source id (all ones: the player's own generated quest).
struct QuestRecord_t {
    uint64_t questId = ~uint64_t{0};
    uint64_t sourceId = ~uint64_t{0};
};

/// Walks the records of `bytes` in order, calling the matching visitor (either may be empty);
/// stops at a type byte above 7 or at the end. Fields that do not fit keep their initial value.
void VisitRecords(const std::vector<uint8_t>& bytes, const std::function<void(const UpgradeRecord_t&)>& onUpgrade,
                  const std::function<void(const QuestRecord_t&)>& onQuest);

/// Appends a free upgrade record for `slotName` to `bytes`.
void AppendFreeUpgradeRecord(std::vector<uint8_t>& bytes, const std::string& slotName);

} // namespace InstanceData
