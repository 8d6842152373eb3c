#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

/// A release a.b.c.d.e, packed so that versions compare as unsigned numbers: e the low 11 bits,
/// d the next 7, c the next 6, b the next 6, a the top 2. Components wider than their slot are
/// not masked and spill into the next slot. A plain value without a lock.
struct VersionNumber_t {
    uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    constexpr uint32_t ToUInt32() const { return (((((a << 6) | b) << 6 | c) << 7 | d) << 11) | e; }
};

/// This server's version, 0.0.6.2.19.
inline constexpr uint32_t kServerVersionCode = VersionNumber_t{0, 0, 6, 2, 19}.ToUInt32();
/// Worlds below this version still carry chunk NPC files of the old layout.
inline constexpr uint32_t kNpcFileLayoutVersion = VersionNumber_t{0, 0, 6, 2, 11}.ToUInt32();

/// The world-wide values kept in "server.info" (format 8, 128 bytes, big-endian).
struct ServerInfo_t {
    uint64_t npcIdCounter = 0;
    uint64_t universeTimeMs = 0;
    uint64_t worldSeed = 0;
    uint64_t generatedQuestCounter = 0;
    uint32_t versionCode = kServerVersionCode; ///< of the server that wrote it; 0 for formats 0 to 3
    uint64_t droppedItemIdCounter = 0;
    uint64_t instanceIdCounter = 0;
    std::array<uint8_t, 64> registrationKey{};
    uint64_t transferIdCounter = 0;
};

inline constexpr size_t kServerInfoSize = 128;

enum class EServerInfoRead {
    Read,        ///< the file was read
    NewWorld,    ///< there is no file: a new world
    Damaged,     ///< shorter than its format number, or not exactly as long as its format's fields
    Unreadable,  ///< it exists but cannot be opened or read whole (a folder of that name, say)
    NewerFormat, ///< written by a newer server; none of its fields can be read
};

/// The 128-byte format-8 record of `info`.
std::array<uint8_t, kServerInfoSize> EncodeServerInfo(const ServerInfo_t& info);

/// Decodes the bytes of a "server.info" of any format 0 to 8 into `info`, whose fields the
/// format lacks stay as they are (formats 0 to 3 set the version code to 0).
EServerInfoRead DecodeServerInfo(std::span<const uint8_t> bytes, ServerInfo_t& info);

/// Reads "server.info" of `worldFolder` into `info`. Only a missing file is a new world, whose
/// seed is `seed` or, without one, taken from the clock (`SeedFromClock`); Unreadable sets
/// `systemError`. A file is Read only when its length is exactly its format's. A leftover
/// "server.info.backup" (a save interrupted by an older server) is removed only when the file
/// reads; otherwise, when the backup reads, it replaces the file (a damaged or unknown file is
/// kept as "server.info.damaged") with a WARNING in the start-up log; when neither reads both
/// stay as they are. A missing file with a backup that does not read gives the backup's result.
EServerInfoRead ReadServerInfo(const std::string& worldFolder, std::optional<uint64_t> seed,
                               ServerInfo_t& info, uint32_t& systemError);

/// Writes "server.info" of `worldFolder` through a flushed temporary file and a rename, then
/// "universeseed.info" when it is missing. Returns false when either could not be written;
/// `failure` then names the file and the system error.
bool WriteServerInfo(const std::string& worldFolder, const ServerInfo_t& info, std::string& failure);

/// The first output of a 64-bit Mersenne Twister seeded with the current calendar time in
/// seconds: the seed of a new world started without "--seed".
uint64_t SeedFromClock();

/// A server's identity in a server pool: "private/serverpool.dat", id then key.
struct ServerPoolIdentity {
    std::array<uint8_t, 16> id{};
    std::array<uint8_t, 64> key{};
};

enum class EServerPool { Ok, ReadFailed, CreateFailed, RandomFailed };

/// Reads "private/serverpool.dat" of `worldFolder`, or creates it with a new id and key from
/// the system's cryptographic random source. A failing random source is an error; no weaker
/// source is used.
EServerPool ReadOrCreateServerPool(const std::string& worldFolder, ServerPoolIdentity& identity);

/// The server pool identity of this process (zero until start-up reads it).
const ServerPoolIdentity& GetServerPoolIdentity();
void SetServerPoolIdentity(const ServerPoolIdentity& identity);

/// The world loaded flag: set once by start-up when the world state is complete; before it,
/// `SaveServerInfo` and `SaveWorld` write nothing.
void SetWorldLoaded(bool loaded);
bool IsWorldLoaded();

/// The online registration key, under the registration-key lock.
std::array<uint8_t, 64> GetRegistrationKey();
void SetRegistrationKey(const std::array<uint8_t, 64>& key);

/// The host that gathers the current counters, universe time and seed for "server.info" (the
/// subsystems that own them sit above this library). Start-up installs it (server/Wiring.cpp).
class ServerInfoHost {
public:
    virtual ~ServerInfoHost() = default;
    /// The current values; their registration key and version code are replaced by the stored
    /// key and this server's version. Called under the registration-key lock.
    virtual ServerInfo_t CollectServerInfo() = 0;
};

/// Writes "server.info" (and a missing "universeseed.info") of the stored world folder from the
/// current values; does nothing (true) before the world is loaded. False when a file could not
/// be written, which is logged at ERROR once per cause (again only after a save succeeded in
/// between). Serialised by the registration-key lock; callable from any thread.
bool SaveServerInfo();

/// Logs a failed write of a world file (or group of files, named by `file`) at ERROR in the error
/// log unless it is the failure last logged for it: a disk that stays full logs once, not at
/// every save. An empty `failure` records a success, after which a failure is logged again.
/// Callable from any thread.
void ReportWorldFileWrite(const std::string& file, const std::string& failure);
