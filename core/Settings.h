#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/NameKey.h"
#include "core/ProcessStart.h"

/// Options of the first command-line pass: those that `config.xml` cannot set.
struct FirstPassOptions {
    std::string worldFolder = "saves/default/"; ///< always ends with "/"
    std::optional<uint64_t> seed;                 ///< "--seed"; none: the seed comes from the clock
    std::string smtpServer, smtpUser, smtpPassword, smtpMail;
    std::string testSmtpMail;                     ///< recipient; empty: no test mail
    std::optional<uint16_t> smtpPort;             ///< none: 587, or 465 with SSL
    std::set<std::string> admins;
    bool perfReduced = false;
    bool smtpUseSsl = false;                      ///< the later of "--smtp_use_tls"/"--smtp_use_ssl" wins
    bool noNotification = false;
    bool allowShutdownOnEvent = false;
    bool disableSignatureCheck = false;
    bool usePublicTestBranch = false;
    bool waitForPort = false;
    bool useServerPool = false;
    bool logDebug = false;                        ///< "--log_debug": DEBUG lines are written
    /// Arguments the server does not know or that lack their value, one line each, for the
    /// operator (the start-up log opens only after the pass).
    std::vector<std::string> warnings;

    /// The SMTP port in effect: the given one, else 465 with SSL, else 587.
    uint16_t EffectiveSmtpPort() const { return smtpPort ? *smtpPort : (smtpUseSsl ? 465 : 587); }
};

/// The keys of `config.xml`, overridden by the second command-line pass.
struct ServerConfig {
    bool portForwarding = false;
    bool forceIPv4 = false;
    uint32_t onlineMode = 0;   ///< 0 to 3
    uint32_t gameMode = 0;     ///< 0 to 2
    uint32_t maxPlayers = 100;
    /// What the settings held that was not taken, one line each, for the start-up log (which
    /// opens only after they are read).
    std::vector<std::string> warnings;
    /// Connections not counted against maxPlayers, each capped: those on the wait list, and
    /// those on Port + 1 that have not logged in. 0: a quarter of the process's descriptor limit.
    uint32_t maxWaitingConnections = 0;
    uint32_t maxSecondPortPendingLogins = 0;
    /// A main-port connection that has not logged in this many seconds after it took its player
    /// place is closed, which gives the place back (1 to 1501; 60 when missing or outside).
    uint32_t loginTimeoutSeconds = 60;
    /// Main-port connections from one address that may hold a player place before their login;
    /// more from that address wait on the wait list (1 and up; 64 when missing or 0).
    uint32_t maxPreLoginConnectionsPerAddress = 64;
    /// The memory each script plugin's interpreter may hold, in MiB (1 to 65536).
    uint32_t pluginMemoryLimitMiB = 64;
    /// How long one script run may go on before it is stopped, in ms (10 to 600000).
    uint32_t pluginRunLimitMs = 2000;
    /// Script calls one player's script messages may start per second (1 to 10000).
    uint32_t scriptMessagesPerSecond = 10;
    /// The share of a job queue's running workers that script-message calls may hold at once,
    /// in percent (1 to 100; at least one call).
    uint32_t scriptMessageWorkerShare = 50;
    /// The chat flood budget: lines one player may write per interval (1 to 10000), the
    /// interval in seconds (1 to 3600), and what a line that reaches every online player (the
    /// universe channel, the player list) costs in lines (1 to 10000).
    uint32_t chatLinesPerInterval = 10;
    uint32_t chatIntervalSeconds = 10;
    uint32_t chatCostlyLineCost = 5;
    /// The longest chat line a client may send, in bytes (1 to 65536); a longer one is dropped.
    uint32_t chatLineBytes = 1024;
    /// Accounts that password logins from one address (an IPv6 /64) may create per hour, all at
    /// once at most; 0: password logins create none.
    uint32_t newAccountsPerAddressPerHour = 10;
    /// Chunks around a player's own chunk that its client may ask for on the terrain it stands
    /// on; a player holds at most (2 d + 1)^2 chunks of any terrain (1 to 64).
    uint32_t chunkViewDistance = 24;
    /// Chunk requests of one player that workers answer at once; the rest wait in order (1 to 64).
    uint32_t chunkRequestsInWork = 2;
    /// Positions one block edit request may name (1 to 4096); a request of more is refused.
    uint32_t editPositionsPerRequest = 64;
    /// How far from the player's cell, in cells, an edited position or model may lie (1 to 1024).
    uint32_t editReachCells = 24;
    /// The largest model data a player may write (bytes, 0 to 1048576), and the largest text
    /// record in it (9 to 65536).
    uint32_t modelTextBytes = 4096;
    uint32_t modelTextRecordBytes = 1024;
    uint16_t port = 12345;
    /// The port as the operator last wrote it ("Port" or "--port") when it is no number from 1
    /// to 65534; empty otherwise. Start-up refuses it rather than listen somewhere else.
    std::string unusablePort;
    std::string serverName = "Server";
    bool allowShuttleOnAllPlanets = false;
    bool generateWorldAhead = false;
    bool autoUpdate = true;
    // The maker's hosts. Empty means "not configured": no update is found and nothing is
    // contacted.
    std::string downloadBaseUrl;
    /// The content-delivery host's base, the other mirror the mirror list may choose.
    std::string downloadMirrorUrl;
    /// PEM public key that an update's manifest must be signed with.
    std::string updateSigningKey;
    /// The updater program, started for updates and restarts.
    std::string updaterPath = kUpdaterFileName;
    /// "name", or "name:port" for a login server on other ports than 12345 and 12346 (port
    /// and port + 1).
    std::string loginServerHost;
    std::string relayListUrl;
    /// How often the online session sends its update to the login server, in seconds (1 to 100).
    uint32_t onlineUpdateSeconds = 100;
};

/// The welcome message table: a default text and texts by language. Languages compare by their
/// lower-case form; the first text given for a language wins.
class WelcomeMessages {
public:
    /// The built-in English default text.
    static std::string BuiltInDefault();
    /// The built-in German text, added for "de" at start-up when "de" has none.
    static std::string BuiltInGerman();

    WelcomeMessages() : defaultText_(BuiltInDefault()) {}
    void Clear();
    /// Adds `text` under `language` unless that language has a text already.
    void Add(std::string_view language, std::string text);
    void SetDefault(std::string text) { defaultText_ = std::move(text); }
    const std::string& Default() const { return defaultText_; }
    /// The text for `language` (any letter case), or the default text.
    const std::string& ForLanguage(std::string_view language) const;
    bool Has(std::string_view language) const;

private:
    struct ByLowerForm {
        bool operator()(const NameKey_t& a, const NameKey_t& b) const { return a.lower < b.lower; }
    };
    std::string defaultText_;
    /// Text by language, the language kept as given beside the lower-case form it is found by.
    std::map<NameKey_t, std::string, ByLowerForm> byLanguage_;
};

/// True for the options that take the next argument as their value (both passes).
bool OptionTakesValue(std::string_view argument);

/// Reads a decimal number as the C library's unsigned conversion does, without its locale:
/// leading blanks and a sign are accepted, text that is no number gives 0, and a value too large
/// for 32 bits gives 0xFFFFFFFF.
uint32_t ParseUnsigned32(std::string_view text);
/// The same for 64 bits.
uint64_t ParseUnsigned64(std::string_view text);

/// The first pass over `args` (the program path already removed). Every argument but
/// "--wait_for_port" and "--smtp_password" with its value is appended to `kept`.
void FirstCommandLinePass(std::span<const std::string> args, FirstPassOptions& options,
                          std::vector<std::string>& kept);

/// Reads `path` into `config` and `welcome`. A missing or malformed file changes nothing and is
/// no failure.
void ReadConfigXml(const std::string& path, ServerConfig& config, WelcomeMessages& welcome);

/// The second pass over `args`, overriding what `config.xml` set.
void SecondCommandLinePass(std::span<const std::string> args, ServerConfig& config);

/// The process-wide settings, stored once by start-up before any other thread runs and read
/// without locks afterwards; only the automatic update flag changes later (atomically).
class ServerSettings {
public:
    static void Store(FirstPassOptions options, ServerConfig config);
    static const FirstPassOptions& Options();
    static const ServerConfig& Config();
    static const std::string& WorldFolder() { return Options().worldFolder; }
    static const std::string& ServerName() { return Config().serverName; }
    static uint16_t Port() { return Config().port; }
    static uint32_t GameMode() { return Config().gameMode; }
    static uint64_t MaxPlayers() { return Config().maxPlayers; }
    /// The caps on uncounted connections in effect (the defaults resolved).
    static uint64_t MaxWaitingConnections();
    static uint64_t MaxSecondPortPendingLogins();
    static const std::set<std::string>& Administrators() { return Options().admins; }
    /// The automatic update flag; cleared by every stop request but one for an update.
    static std::atomic<bool>& AutomaticUpdate();
    /// The hunger rule selector; nothing sets another value than 1.
    static int32_t HungerMode() { return 1; }

    /// The welcome message table (filled before Store; read-only afterwards).
    static WelcomeMessages& Welcome();
    /// The arguments handed to the updater program on an update or restart.
    static std::vector<std::string>& KeptArguments();
};
