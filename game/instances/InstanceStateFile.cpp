// The state file of a terrain instance: encoding, decoding, and the backup rule around them.
#include "game/instances/InstanceStateFile.h"

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/AtomicFile.h"
#include "core/File.h"

namespace InstanceStateFile {

namespace {
// Bits of the first eight bytes of an encounter record. They combine, so an encounter that is both
// started and completed stores 3; saved files hold these values, so changing them would misread
// old saves.
constexpr uint64_t kCompleted = 1;
constexpr uint64_t kStarted = 2;
} // namespace

// The number of encounters is not written: Decode relies on the instance having the same
// encounters in the same order.
std::vector<uint8_t> Encode(const TerrainInstance& instance, const ScenarioView_t& scenario) {
    std::vector<uint8_t> bytes;
    Network::ByteWriter out(bytes);
    out.Put(kVersion);
    for (const TerrainInstance::EncounterData_t& encounter : instance.encounters) {
        out.Put(uint64_t((encounter.completed ? kCompleted : 0) | (encounter.started ? kStarted : 0)))
            .Put(encounter.lastPullTime)
            .Put(encounter.engageTime)
            .Put(encounter.engageCount);
    }
    // The count comes from the run's own stages, not the scenario's. A stage past the scenario's
    // end is still written, with zero states, so that later stages keep their index.
    const uint64_t stageCount = scenario.stageCount ? instance.stages.size() : 0;
    out.Put(stageCount).Put(instance.scenarioTime);
    for (uint64_t stage = 0; stage < stageCount; ++stage) {
        // Finished states are gathered first because their count precedes them in the file. The
        // pointers stay good only while the run's lock keeps the stage maps unchanged.
        std::vector<const std::pair<const uint64_t, std::vector<uint8_t>>*> kept;
        if (stage < *scenario.stageCount)
            for (const auto& state : instance.stages[stage])
                if (scenario.isFinished && scenario.isFinished(stage, state.first, state.second))
                    kept.push_back(&state);
        out.Put(uint64_t(kept.size()));
        for (const auto* state : kept)
            out.Put(state->first).Put(uint64_t(state->second.size())).Bytes(state->second);
    }
    return bytes;
}

// Stages are appended, so the instance must arrive with none; otherwise stage 0 of the file would
// land behind the existing ones.
void Decode(std::span<const uint8_t> bytes, TerrainInstance& instance) {
    Network::BoundedReader in(bytes);
    uint32_t version = 0;
    if (!in.Value(version, "the version"))
        return;
    for (TerrainInstance::EncounterData_t& encounter : instance.encounters) {
        // Checked before any field is read, so a record applies whole or not at all. With 40 bytes
        // left and two encounters, the first takes 32, the other 8 are skipped, and the scenario
        // part is then not read.
        if (!in.Has(kEncounterRecordSize)) {
            in.Skip(in.Remaining(), "a cut encounter record"); // a cut record ends the file
            break;
        }
        uint64_t flags = 0;
        in(flags)(encounter.lastPullTime)(encounter.engageTime)(encounter.engageCount);
        encounter.completed = encounter.completed || (flags & kCompleted) != 0;
        encounter.started = encounter.started || (flags & kStarted) != 0;
    }
    // Sixteen bytes hold the stage count and the scenario clock.
    if (version < 1 || !in.Has(16))
        return;
    uint64_t stageCount = 0;
    in(stageCount)(instance.scenarioTime);
    // Each stage needs at least its 8-byte count, so the loop ends with the bytes.
    for (uint64_t stage = 0; stage < stageCount && in.Has(8); ++stage) {
        TerrainInstance::StageStates_t& states = instance.stages.emplace_back();
        uint64_t count = 0;
        in(count);
        for (uint64_t n = 0; n < count; ++n) {
            // This check also bounds a huge count. The break leaves only the inner loop, but with
            // no bytes left the outer condition fails too.
            if (!in.Has(16)) {
                in.Skip(in.Remaining(), "a cut state header"); // a cut header ends the file
                break;
            }
            uint64_t key = 0, length = 0;
            in(key)(length);
            std::span<const uint8_t> state;
            // A length of 100 with 30 bytes left keeps 30.
            const uint64_t present = std::min<uint64_t>(length, in.Remaining());
            in.Bytes(present, state, "a state");
            // When a key repeats within a stage, its first state stays.
            states.try_emplace(key, state.begin(), state.end());
        }
    }
}

bool Write(const std::string& folder, const TerrainInstance& instance, const ScenarioView_t& scenario) {
    const std::string path = folder + kFileName, backup = path + kBackupSuffix;
    // The result is ignored because a first save has no file to move.
    MoveFile(path, backup, EExistingTarget::Replace);
    const std::vector<uint8_t> bytes = Encode(instance, scenario);
    bool written = false;
    {
        File_t file;
        platform::FileOpenOptions options;
        options.write = true;
        options.creation = platform::FileCreation::CreateAlways;
        options.lock = platform::FileLock::Exclusive;
        // The sync comes before the backup is deleted, so that a crash cannot leave neither save
        // on disk.
        if (file.Open(path, options) == 0)
            written = file.WriteExactly(bytes.data(), uint32_t(bytes.size())) == 0 && file.GetHandle().Sync() == 0;
    }
    if (written) {
        DeleteFile(backup);
        return true;
    }
    DeleteFile(path);
    MoveFile(backup, path, EExistingTarget::Replace);
    return false;
}

void Read(const std::string& folder, TerrainInstance& instance) {
    const std::string path = folder + kFileName;
    // A backup still present means the save stopped before its last step, so the file beside it
    // may be partial. Even a fully written new file gives way to the backup here.
    MoveFile(path + kBackupSuffix, path, EExistingTarget::Replace);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return;
    Decode(bytes, instance);
}

} // namespace InstanceStateFile
