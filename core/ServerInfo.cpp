#include "core/ServerInfo.h"

#include "core/Settings.h"
#include "platform/AtomicFile.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <openssl/rand.h>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

void PutBE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

uint64_t GetBE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Bytes after the format number that formats 1 to 8 hold.
constexpr size_t kFieldBytes[9] = {0, 16, 24, 32, 36, 44, 52, 116, 124};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

std::mutex& RegistrationKeyLock() {
    static std::mutex m;
    return m;
}

struct ServerInfoState {
    std::atomic<bool> worldLoaded{false};
    std::array<uint8_t, 64> registrationKey{}; // under RegistrationKeyLock
    std::function<ServerInfo_t()> source;        // set once at start-up
    ServerPoolIdentity pool;
};
ServerInfoState& State() {
    static ServerInfoState s;
    return s;
}

} // namespace

std::array<uint8_t, kServerInfoSize> EncodeServerInfo(const ServerInfo_t& info) {
    std::array<uint8_t, kServerInfoSize> b{};
    PutBE(&b[0], 8, 4);
    PutBE(&b[4], info.npcIdCounter, 8);
    PutBE(&b[12], info.universeTimeMs, 8);
    PutBE(&b[20], info.worldSeed, 8);
    PutBE(&b[28], info.generatedQuestCounter, 8);
    PutBE(&b[36], info.versionCode, 4);
    PutBE(&b[40], info.droppedItemIdCounter, 8);
    PutBE(&b[48], info.instanceIdCounter, 8);
    std::copy(info.registrationKey.begin(), info.registrationKey.end(), &b[56]);
    PutBE(&b[120], info.transferIdCounter, 8);
    return b;
}

EServerInfoRead DecodeServerInfo(std::span<const uint8_t> bytes, ServerInfo_t& info) {
    if (bytes.size() < 4) return EServerInfoRead::Damaged;
    const uint32_t format = uint32_t(GetBE(bytes.data(), 4));
    if (format > 8) return EServerInfoRead::NewerFormat;
    const size_t need = kFieldBytes[format];
    if (bytes.size() - 4 < need) return EServerInfoRead::Damaged;
    const uint8_t* p = bytes.data() + 4;
    if (format <= 3) info.versionCode = 0;
    if (format >= 1) {
        info.npcIdCounter = GetBE(p, 8);
        info.universeTimeMs = GetBE(p + 8, 8);
    }
    if (format >= 2) info.worldSeed = GetBE(p + 16, 8);
    if (format >= 3) info.generatedQuestCounter = GetBE(p + 24, 8);
    if (format >= 4) info.versionCode = uint32_t(GetBE(p + 32, 4));
    if (format >= 5) info.droppedItemIdCounter = GetBE(p + 36, 8);
    if (format >= 6) info.instanceIdCounter = GetBE(p + 44, 8);
    if (format >= 7) std::copy(p + 52, p + 116, info.registrationKey.begin());
    if (format >= 8) info.transferIdCounter = GetBE(p + 116, 8);
    return EServerInfoRead::Read;
}

uint64_t SeedFromClock() {
    std::mt19937_64 mt(uint64_t(std::time(nullptr)));
    return mt();
}

EServerInfoRead ReadServerInfo(const std::string& worldFolder, std::optional<uint64_t> seed,
                               ServerInfo_t& info) {
    const std::string path = worldFolder + "server.info";
    std::error_code ec;
    // A save interrupted between moving the file aside and rewriting it leaves the last good
    // copy in the backup.
    if (fs::exists(path + ".backup", ec)) fs::rename(path + ".backup", path, ec);

    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        info = ServerInfo_t{};
        info.worldSeed = seed ? *seed : SeedFromClock();
        return EServerInfoRead::NewWorld;
    }
    info = ServerInfo_t{};
    return DecodeServerInfo(bytes, info);
}

bool WriteServerInfo(const std::string& worldFolder, const ServerInfo_t& info) {
    const auto record = EncodeServerInfo(info);
    if (!platform::WriteFileAtomically(worldFolder + "server.info", record)) return false;
    const std::string seedPath = worldFolder + "universeseed.info";
    std::error_code ec;
    if (!fs::exists(seedPath, ec)) {
        uint8_t seed[8];
        PutBE(seed, info.worldSeed, 8);
        platform::WriteFileAtomically(seedPath, seed);
    }
    return true;
}

EServerPool ReadOrCreateServerPool(const std::string& worldFolder, ServerPoolIdentity& identity) {
    const std::string path = worldFolder + "private/serverpool.dat";
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::vector<uint8_t> bytes;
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
    return platform::WriteFileAtomically(path, bytes) ? EServerPool::Ok : EServerPool::CreateFailed;
}

const ServerPoolIdentity& GetServerPoolIdentity() { return State().pool; }
void SetServerPoolIdentity(const ServerPoolIdentity& identity) { State().pool = identity; }

void SetWorldLoaded(bool loaded) { State().worldLoaded = loaded; }
bool IsWorldLoaded() { return State().worldLoaded; }

std::array<uint8_t, 64> GetRegistrationKey() {
    std::lock_guard lock(RegistrationKeyLock());
    return State().registrationKey;
}

void SetRegistrationKey(const std::array<uint8_t, 64>& key) {
    std::lock_guard lock(RegistrationKeyLock());
    State().registrationKey = key;
}

void SetServerInfoSource(std::function<ServerInfo_t()> source) { State().source = std::move(source); }

void SaveServerInfo() {
    if (!IsWorldLoaded()) return;
    std::lock_guard lock(RegistrationKeyLock());
    ServerInfo_t info = State().source ? State().source() : ServerInfo_t{};
    info.versionCode = kServerVersionCode;
    info.registrationKey = State().registrationKey;
    WriteServerInfo(ServerSettings::WorldFolder(), info);
}
