/*
 * Reads and writes the world's server.info record and the server pool identity, and holds the
 * state of the running server that goes with them. ReadServerInfo accepts formats 0 to 8, can fall
 * back to a backup and picks a seed for a new world, while writing uses format 8 alone.
 * SaveServerInfo takes the counters from the installed ServerInfoHost, adds the version code and
 * the registration key, and writes the result while holding the key's lock. Until
 * SetWorldLoaded(true) it does nothing, so a state that was not loaded does not replace the file.
 */
#include "core/ServerInfo.h"

#include "core/Host.h"
#include "core/BoundedReader.h"
#include "core/NetworkBuffer.h"
#include "core/Settings.h"
#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <map>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <openssl/rand.h>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes after the format number that formats 1 to 8 hold.
constexpr size_t kFieldBytes[9] = {0, 16, 24, 32, 36, 44, 52, 116, 124};

struct ServerInfoState {
    std::atomic<bool> worldLoaded{false};
    MUTEX keyLock;
    std::array<uint8_t, 64> registrationKey GUARDED_BY(keyLock){};
    // Has no lock, and GetServerPoolIdentity hands out a reference to it, so it must be set before
    // other threads read it.
    ServerPoolIdentity pool;
};
ServerInfoState& LiveServerInfo() {
    static ServerInfoState s;
    return s;
}

} // namespace

std::array<uint8_t, kServerInfoSize> EncodeServerInfo(const ServerInfo_t& info) {
    using namespace Network;
    std::array<uint8_t, kServerInfoSize> b{};
    Buffer_t out(b.data(), b.size());
    // The order of these writes is the file format: 4 bytes of format number and 124 of fields,
    // 128 in all. DecodeServerInfo reads the same order, so a new field goes at the end, with a
    // new format number and its own entry in kFieldBytes.
    out = WriteU32(out, 8);
    out = WriteU64(out, info.npcIdCounter);
    out = WriteU64(out, info.universeTimeMs);
    out = WriteU64(out, info.worldSeed);
    out = WriteU64(out, info.generatedQuestCounter);
    out = WriteU32(out, info.versionCode);
    out = WriteU64(out, info.droppedItemIdCounter);
    out = WriteU64(out, info.instanceIdCounter);
    out = WriteBytes(out, info.registrationKey.data(), info.registrationKey.size());
    WriteU64(out, info.transferIdCounter);
    return b;
}

EServerInfoRead DecodeServerInfo(std::span<const uint8_t> bytes, ServerInfo_t& info) {
    Network::BoundedReader in(bytes);
    uint32_t format = 0;
    if (!in.Value(format, "the format")) return EServerInfoRead::Damaged;
    // Must come before the length check, because kFieldBytes ends at index 8 and a higher format
    // would read past it.
    if (format > 8) return EServerInfoRead::NewerFormat;
    // Every format has one exact length: anything else (128 zero bytes read as format 0, a
    // format-2 number in front of a full record) is not a file this server wrote.
    if (in.Remaining() != kFieldBytes[format]) return EServerInfoRead::Damaged;
    // The formats grew by appending fields: each holds a prefix of format 8's fields.
    if (format <= 3) info.versionCode = 0;
    // Fields the file's format lacks keep the value that info came with. A format 2 file, for
    // example, fills the NPC id counter, the universe time and the world seed from its 24 bytes
    // and leaves the later counters alone.
    if (format >= 1) {
        in.Value(info.npcIdCounter, "the NPC id counter");
        in.Value(info.universeTimeMs, "the universe time");
    }
    if (format >= 2) in.Value(info.worldSeed, "the world seed");
    if (format >= 3) in.Value(info.generatedQuestCounter, "the generated quest counter");
    if (format >= 4) in.Value(info.versionCode, "the version code");
    if (format >= 5) in.Value(info.droppedItemIdCounter, "the dropped item id counter");
    if (format >= 6) in.Value(info.instanceIdCounter, "the instance id counter");
    if (format >= 7) in.Bytes(info.registrationKey.data(), info.registrationKey.size(), "the registration key");
    if (format >= 8) in.Value(info.transferIdCounter, "the transfer id counter");
    // The exact length above leaves every field whole; a reader that failed all the same is damage.
    return in.Ok() ? EServerInfoRead::Read : EServerInfoRead::Damaged;
}

// The clock counts whole seconds, so two worlds made within the same second get the same seed.
// Taking the generator's first output spreads neighbouring seconds over all 64 bits.
uint64_t SeedFromClock() {
    std::mt19937_64 mt(uint64_t(std::time(nullptr)));
    return mt();
}

namespace {

EServerInfoRead ReadServerInfoFile(const std::string& path, ServerInfo_t& info, uint32_t& systemError) {
    std::vector<uint8_t> bytes;
    systemError = ReadWholeFileWithError(path, bytes);
    // Reset before decoding, so that fields an older format lacks hold their defaults and nothing
    // of an earlier read remains.
    info = ServerInfo_t{};
    return systemError == platform::SystemError::Success ? DecodeServerInfo(bytes, info) : EServerInfoRead::Unreadable;
}

} // namespace

// A damaged, newer or unreadable server.info without a usable backup is reported as what it is;
// only a missing one can lead to NewWorld and a fresh seed.
EServerInfoRead ReadServerInfo(const std::string& worldFolder, std::optional<uint64_t> seed,
                               ServerInfo_t& info, uint32_t& systemError) {
    using platform::SystemError::FileNotFound;
    const std::string path = worldFolder + "server.info";
    const std::string backup = path + ".backup";
    const std::string damaged = path + ".damaged";
    EServerInfoRead result = ReadServerInfoFile(path, info, systemError);

    std::error_code ec;
    if (fs::exists(backup, ec)) {
        // An older server's save interrupted between moving the file aside and rewriting it
        // leaves the last good copy in the backup. Only a file that reads exactly as its format
        // is newer than it; a damaged or unknown file never costs the backup.
        if (result == EServerInfoRead::Read) {
            fs::remove(backup, ec);
        } else {
            ServerInfo_t fromBackup;
            uint32_t backupError = 0;
            EServerInfoRead backupResult = ReadServerInfoFile(backup, fromBackup, backupError);
            // Worked out now because the second read of path below overwrites systemError, and the
            // log message still needs to know which case it was.
            const bool fileMissing = result == EServerInfoRead::Unreadable && systemError == FileNotFound;
            if (backupResult == EServerInfoRead::Read) {
                // The bad file is kept aside for whoever wants to see what broke it.
                if (!fileMissing && fs::is_regular_file(fs::symlink_status(path, ec))) fs::rename(path, damaged, ec);
                if (fs::rename(backup, path, ec); !ec) {
                    // Read again from its new place, so that info and systemError describe the
                    // file now at path.
                    result = ReadServerInfoFile(path, info, systemError);
                    if (result == EServerInfoRead::Read)
                        Log(LOGFILE_STARTUP, LOG_WARNING,
                            fileMissing ? "The world's server.info is missing; started from server.info.backup."
                                        : "The world's server.info is damaged or unknown (kept as server.info.damaged);"
                                          " started from server.info.backup.");
                }
            } else if (fileMissing) {
                // An interrupted save, not a new world: what the backup holds decides.
                info = fromBackup;
                systemError = backupError;
                return backupResult;
            }
        }
    }
    if (result == EServerInfoRead::Unreadable && systemError == FileNotFound) {
        info = ServerInfo_t{};
        // A given seed is used even when it is 0; only an absent one asks the clock.
        info.worldSeed = seed ? *seed : SeedFromClock();
        return EServerInfoRead::NewWorld;
    }
    return result;
}

bool WriteServerInfo(const std::string& worldFolder, const ServerInfo_t& info, std::string& failure) {
    const auto record = EncodeServerInfo(info);
    const std::string path = worldFolder + "server.info";
    if (uint32_t error = WriteFileAtomicallyWithError(path, record); error != platform::SystemError::Success) {
        failure = DescribeFileError("Could not write " + path, error);
        return false;
    }
    const std::string seedPath = worldFolder + "universeseed.info";
    std::error_code ec;
    // Written only when absent, so the file keeps the seed of the first save and later saves touch
    // server.info alone.
    if (!fs::exists(seedPath, ec)) {
        std::array<uint8_t, 8> seed;
        Network::WriteU64(Network::Buffer_t(seed.data(), seed.size()), info.worldSeed);
        if (uint32_t error = WriteFileAtomicallyWithError(seedPath, seed); error != platform::SystemError::Success) {
            failure = DescribeFileError("Could not write " + seedPath, error);
            return false;
        }
    }
    return true;
}

EServerPool ReadOrCreateServerPool(const std::string& worldFolder, ServerPoolIdentity& identity) {
    const std::string path = worldFolder + "private/serverpool.dat";
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::vector<uint8_t> bytes;
        // The record is 16 bytes of id and 64 of key; bytes after the first 80 are ignored. A file
        // that is there but short or unreadable is an error, not a reason to make a new identity,
        // which would replace the one this server is known by.
        if (!ReadWholeFile(path, bytes) || bytes.size() < 80) return EServerPool::ReadFailed;
        std::copy(bytes.begin(), bytes.begin() + 16, identity.id.begin());
        std::copy(bytes.begin() + 16, bytes.begin() + 80, identity.key.begin());
        return EServerPool::Ok;
    }
    // The key authenticates this server to others: it must never come from a guessable source.
    if (RAND_bytes(identity.id.data(), int(identity.id.size())) != 1 ||
        RAND_bytes(identity.key.data(), int(identity.key.size())) != 1)
        return EServerPool::RandomFailed;
    std::array<uint8_t, 80> bytes;
    std::copy(identity.id.begin(), identity.id.end(), bytes.begin());
    std::copy(identity.key.begin(), identity.key.end(), bytes.begin() + 16);
    // On CreateFailed identity already holds the new values although they are not on disk, so the
    // caller may use it only with Ok.
    return WriteFileAtomically(path, bytes) ? EServerPool::Ok : EServerPool::CreateFailed;
}

const ServerPoolIdentity& GetServerPoolIdentity() { return LiveServerInfo().pool; }
void SetServerPoolIdentity(const ServerPoolIdentity& identity) { LiveServerInfo().pool = identity; }

void SetWorldLoaded(bool loaded) { LiveServerInfo().worldLoaded = loaded; }
bool IsWorldLoaded() { return LiveServerInfo().worldLoaded; }

std::array<uint8_t, 64> GetRegistrationKey() {
    ServerInfoState& live = LiveServerInfo();
    LOCK lock(live.keyLock);
    // The copy is made while the lock is held, so a caller cannot see 64 bytes mixed from two
    // keys.
    return live.registrationKey;
}

void SetRegistrationKey(const std::array<uint8_t, 64>& key) {
    ServerInfoState& live = LiveServerInfo();
    LOCK lock(live.keyLock);
    live.registrationKey = key;
}

bool SaveServerInfo() {
    if (!IsWorldLoaded()) return true;
    std::string failure;
    bool written = false;
    {
        ServerInfoState& live = LiveServerInfo();
        // Held through collecting and writing: two saves cannot cross and leave the older record
        // on disk, and SetRegistrationKey waits until the file with the previous key is finished.
        LOCK lock(live.keyLock);
        ServerInfo_t info = Host<ServerInfoHost>::Get().CollectServerInfo();
        // These two are set after collecting, so they override whatever the host put there.
        info.versionCode = kServerVersionCode;
        info.registrationKey = live.registrationKey;
        written = WriteServerInfo(ServerSettings::WorldFolder(), info, failure);
    }
    // Reported after the lock is released, since logging needs neither the key nor the record.
    ReportWorldFileWrite("server.info", written ? std::string() : failure);
    return written;
}

// Logs a failure when it differs from the last one for the same file. Calls with "disk full",
// "disk full", "" and "disk full" log twice: the second is a repeat, and the success in between
// resets the entry.
void ReportWorldFileWrite(const std::string& file, const std::string& failure) {
    static std::mutex lock;
    static std::map<std::string, std::string> lastLogged; // file to its last failure; under lock
    {
        std::lock_guard guard(lock);
        // A file not seen before starts with an empty text, so a first success compares equal and
        // returns at once.
        std::string& last = lastLogged[file];
        if (failure == last) return;
        last = failure;
    }
    if (!failure.empty()) Log(LOGFILE_ERROR, LOG_ERROR, failure + ".");
}
