#pragma once
// The file a terrain instance keeps across restarts, "encounters.dat" in its folder (with its
// ".backup" while a save runs): the stored fields of its encounters, then the finished states of
// its scenario actions stage by stage with the scenario clock. All numbers big-endian.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "terrain/instances/TerrainInstance.h"

namespace InstanceStateFile {

inline constexpr const char* kFileName = "encounters.dat";
inline constexpr const char* kBackupSuffix = ".backup";
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kEncounterRecordSize = 32;

/// What the writer asks of the run's scenario objective: its number of stages, none when the
/// objective does not resolve (its stages are then not written), and whether an action's state
/// is finished (only finished states are kept).
struct ScenarioView_t {
    std::optional<uint64_t> stageCount;
    std::function<bool(uint64_t stage, uint64_t key, std::span<const uint8_t> state)> isFinished;
};

/// The bytes of `instance`'s file. Under the run's lock.
std::vector<uint8_t> Encode(const TerrainInstance& instance, const ScenarioView_t& scenario);

/// Reads `bytes` into `instance`, whose encounters are already made: whole encounter records
/// set their stored fields in order, then the stage blocks whose headers are complete. Reading
/// stops at the end of the bytes: no count or length is trusted beyond the bytes left, and a
/// state cut short keeps the bytes that are there. A flag that is clear in the file never
/// clears one that is set.
void Decode(std::span<const uint8_t> bytes, TerrainInstance& instance);

/// Writes the file of `instance` in `folder` (ending in "/"): the file moves to its backup, the
/// new one is written, and the backup goes; when any write fails the new file is deleted and
/// the backup moved back, so that the previous save stands. False on failure. Under the run's
/// lock.
bool Write(const std::string& folder, const TerrainInstance& instance, const ScenarioView_t& scenario);

/// Reads the file of `folder` into `instance`; a backup left by an interrupted save replaces the
/// file first. A missing file leaves the instance fresh.
void Read(const std::string& folder, TerrainInstance& instance);

} // namespace InstanceStateFile
