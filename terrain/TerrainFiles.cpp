// Writing and reading the terrain's files under the backup rule.
#include "terrain/TerrainFiles.h"

#include <algorithm>

#include "core/File.h"

namespace {

constexpr uint32_t kWritePiece = 1u << 20;

platform::FileOpenOptions CreateOptions() {
    platform::FileOpenOptions options;
    options.read = false;
    options.write = true;
    options.creation = platform::FileCreation::CreateAlways;
    options.lock = platform::FileLock::Exclusive;
    return options;
}

void WriteEmpty(const std::string& path) {
    File_t file;
    file.Open(path, CreateOptions());
}

} // namespace

namespace TerrainFiles {

bool WriteWithBackup(const std::string& path, std::span<const uint8_t> bytes) {
    const std::string backup = path + ".backup";
    // Replacing the backup keeps an older one from ever coming back over this save.
    // Without a previous file an empty backup stands for "no chunk yet", so that a save cut
    // short is never read in place of it.
    if (!MoveFile(path, backup, EExistingTarget::Replace))
        WriteEmpty(backup);
    bool ok;
    {
        File_t file;
        ok = file.Open(path, CreateOptions()) == 0;
        for (size_t done = 0; ok && done < bytes.size();) {
            const uint32_t piece = uint32_t(std::min<size_t>(kWritePiece, bytes.size() - done));
            ok = file.WriteExactly(bytes.data() + done, piece) == 0;
            done += piece;
        }
    }
    if (ok)
        DeleteFile(backup);
    else
        MoveFile(backup, path, EExistingTarget::Replace);
    return ok;
}

bool ReadWithBackup(const std::string& path, std::vector<uint8_t>& bytes, uint32_t piece) {
    MoveFile(path + ".backup", path, EExistingTarget::Replace);
    File_t file;
    platform::FileOpenOptions options;
    options.lock = platform::FileLock::Exclusive;
    if (file.Open(path, options) != 0)
        return false;
    bytes.assign(file.GetSize(), 0);
    for (size_t done = 0; done < bytes.size();) {
        uint32_t got = 0;
        const uint32_t want = uint32_t(std::min<size_t>(piece, bytes.size() - done));
        if (file.Read(bytes.data() + done, want, got) != 0 || got == 0)
            break;
        done += got;
    }
    return true;
}

} // namespace TerrainFiles
