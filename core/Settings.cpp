#include "core/Settings.h"

#include "platform/SystemInfo.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <pugixml.hpp>

namespace {

// The maker's forum; the welcome texts point players to its patch notes.
constexpr const char* kForumAddress = "https://tessaroth.example/forum";

template <typename T>
T ParseUnsignedLikeStrtoul(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == i) return 0;
    T value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, value, 10);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<T>::max();
    return negative ? T(T(0) - value) : value;
}

enum class EPass { First, Second };

// Walks the arguments as both passes do: a value-taking option consumes the next argument,
// whatever it looks like; `act` gets (option, value) for options and (flag, nullptr) otherwise.
template <typename Act>
void WalkArguments(std::span<const std::string> args, Act act) {
    const std::string* pending = nullptr;
    for (const std::string& arg : args) {
        if (pending != nullptr) {
            act(*pending, &arg);
            pending = nullptr;
        } else if (OptionTakesValue(arg)) {
            pending = &arg;
        } else {
            act(arg, nullptr);
        }
    }
}

} // namespace

std::string WelcomeMessages::BuiltInDefault() {
    return std::string("Welcome to Tessaroth. Find the latest patch notes in the forums at ") +
           kForumAddress + ".";
}

std::string WelcomeMessages::BuiltInGerman() {
    return std::string("Willkommen in Tessaroth. Ihr k\xC3\xB6nnt die neuesten Patchnotizen im Forum auf ") +
           kForumAddress + " finden.";
}

void WelcomeMessages::Clear() {
    defaultText_.clear();
    byLanguage_.clear();
}

// Languages are keyed unit by unit in UTF-16, so "DE" and "de", and also non-ASCII names
// that differ only in letter case, are one language.
void WelcomeMessages::Add(std::string_view language, std::string text) {
    byLanguage_.try_emplace(NameKey_t(std::string(language)), std::move(text));
}

const std::string& WelcomeMessages::ForLanguage(std::string_view language) const {
    auto it = byLanguage_.find(NameKey_t(std::string(language)));
    return it == byLanguage_.end() ? defaultText_ : it->second;
}

bool WelcomeMessages::Has(std::string_view language) const {
    return byLanguage_.contains(NameKey_t(std::string(language)));
}

bool OptionTakesValue(std::string_view a) {
    static constexpr std::string_view kOptions[] = {
        "-s",          "--seed",       "--smtp_server",    "--smtp_user", "--smtp_password",
        "--smtp_mail", "--smtp_port",  "--test_smtp_mail", "--admin",     "--port",
        "--gamemode",  "--onlinemode", "--maxplayers",     "-n"};
    for (std::string_view o : kOptions)
        if (a == o) return true;
    return false;
}

namespace {
bool IsBlank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// A number as an operator writes one: only digits (blanks around them and a plus sign allowed),
// with `hexadecimal` also "0x" and hexadecimal digits, within 32 bits; nothing otherwise.
std::optional<uint32_t> StrictUnsigned(std::string_view text, bool hexadecimal) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    if (first < last && text[first] == '+') ++first;
    int base = 10;
    if (hexadecimal && last - first > 2 && text[first] == '0' && (text[first + 1] == 'x' || text[first + 1] == 'X'))
        first += 2, base = 16;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + last, value, base);
    if (first == last || ec != std::errc() || end != text.data() + last) return std::nullopt;
    return value;
}

// "<where>: <key> "<text>" <why>; <kept> is used instead."
void Warn(ServerConfig& c, std::string_view where, std::string_view key, std::string_view text,
          std::string_view why, const std::string& kept) {
    std::string line;
    if (!where.empty()) line.append(where).append(": ");
    line.append(key).append(" \"").append(text).append("\" ").append(why).append("; ").append(kept).append(
        " is used instead.");
    c.warnings.push_back(std::move(line));
}

// The number of players a setting names; otherwise the setting keeps its value and a warning
// says why.
void SetMaxPlayers(std::string_view where, std::string_view key, std::string_view text, bool hexadecimal,
                   ServerConfig& c) {
    const std::optional<uint32_t> value = StrictUnsigned(text, hexadecimal);
    if (!value) {
        Warn(c, where, key, text, "is no number of players from 0 up", std::to_string(c.maxPlayers));
        return;
    }
    c.maxPlayers = *value;
}

// A mode number: 0 to `highest`; anything else gives 0, which the operator is told.
uint32_t ModeOrZero(ServerConfig& c, std::string_view where, std::string_view key, std::string_view text,
                    bool hexadecimal, uint32_t highest) {
    const std::optional<uint32_t> value = StrictUnsigned(text, hexadecimal);
    if (value && *value <= highest) return *value;
    Warn(c, where, key, text, "is no mode from 0 to " + std::to_string(highest), "0");
    return 0;
}

// A number setting of config.xml that keeps its value unless the text is a number from `low`
// to `high`.
void SetRanged(ServerConfig& c, std::string_view where, std::string_view key, std::string_view text, uint32_t low,
               uint32_t high, uint32_t& field) {
    const std::optional<uint32_t> value = StrictUnsigned(text, true);
    if (value && *value >= low && *value <= high) {
        field = *value;
        return;
    }
    Warn(c, where, key, text, "is no number from " + std::to_string(low) + " to " + std::to_string(high),
         std::to_string(field));
}

// The server listens on the port and the one after it.
void SetPortText(ServerConfig& c, std::string_view text, bool hexadecimal) {
    const std::optional<uint32_t> value = StrictUnsigned(text, hexadecimal);
    if (value && *value >= 1 && *value <= 0xFFFE) {
        c.unusablePort.clear();
        return;
    }
    // An empty or blank value is refused too (it reads as port 0), and quoted so the message shows it.
    const bool blank = std::all_of(text.begin(), text.end(), IsBlank);
    c.unusablePort = blank ? "\"" + std::string(text) + "\"" : std::string(text);
}

// A boolean reads as the XML library reads one (true when the text begins with "1", "t", "T",
// "y" or "Y"); a text that is neither that nor a usual "false" is said.
bool ReadBool(ServerConfig& c, std::string_view where, std::string_view key, std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const char first = i < text.size() ? text[i] : '\0';
    if (first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y') return true;
    if (first != '\0' && first != '0' && first != 'f' && first != 'F' && first != 'n' && first != 'N')
        Warn(c, where, key, text, "is neither true nor false", "false");
    return false;
}
// Only digits, with blanks around them and a plus sign allowed (what the strtoul reading takes whole).
bool IsDecimalNumber(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    if (first < last && text[first] == '+') ++first;
    if (first == last) return false;
    for (size_t i = first; i < last; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
} // namespace

uint32_t ParseUnsigned32(std::string_view text) { return ParseUnsignedLikeStrtoul<uint32_t>(text); }
uint64_t ParseUnsigned64(std::string_view text) { return ParseUnsignedLikeStrtoul<uint64_t>(text); }

void FirstCommandLinePass(std::span<const std::string> args, FirstPassOptions& o,
                          std::vector<std::string>& kept) {
    // The SMTP password is not handed on: a process's arguments are visible to every user of
    // the machine.
    WalkArguments(args, [&](const std::string& name, const std::string* value) {
        if (value == nullptr) {
            if (name != "--wait_for_port") kept.push_back(name);
        } else if (name != "--smtp_password") {
            kept.push_back(name);
            kept.push_back(*value);
        }
    });

    WalkArguments(args, [&](const std::string& name, const std::string* value) {
        if (value != nullptr) {
            const std::string& v = *value;
            if (name == "-s") o.worldFolder = v.empty() || v.back() != '/' ? v + "/" : v;
            else if (name == "--seed") {
                o.seed = ParseUnsigned64(v);
                if (!IsDecimalNumber(v))
                    o.warnings.push_back("--seed \"" + v + "\" is no number; " + std::to_string(*o.seed) +
                                         " is used instead.");
            }
            else if (name == "--smtp_server") o.smtpServer = v;
            else if (name == "--smtp_user") o.smtpUser = v;
            else if (name == "--smtp_password") o.smtpPassword = v;
            else if (name == "--smtp_mail") o.smtpMail = v;
            else if (name == "--test_smtp_mail") o.testSmtpMail = v;
            else if (name == "--smtp_port") {
                // A port the mail server cannot have would be cut to its low 16 bits and mail
                // would go nowhere the operator named.
                const uint32_t port = ParseUnsigned32(v);
                if (IsDecimalNumber(v) && port >= 1 && port <= 65535)
                    o.smtpPort = uint16_t(port);
                else
                    o.warnings.push_back("--smtp_port \"" + v +
                                         "\" is no port from 1 to 65535; 587, or 465 with --smtp_use_ssl, is used instead.");
            }
            else if (name == "--admin") o.admins.insert(v);
            return;
        }
        if (name == "--perfreduced") o.perfReduced = true;
        else if (name == "--smtp_use_tls") o.smtpUseSsl = false;
        else if (name == "--smtp_use_ssl") o.smtpUseSsl = true;
        else if (name == "--no_notification") o.noNotification = true;
        else if (name == "--allow_shutdown_on_event") o.allowShutdownOnEvent = true;
        else if (name == "--disable_signature_check") o.disableSignatureCheck = true;
        else if (name == "--use_public_test_branch") o.usePublicTestBranch = true;
        else if (name == "--wait_for_port") o.waitForPort = true;
        else if (name == "--use_server_pool") o.useServerPool = true;
        else if (name == "--log_debug") o.logDebug = true;
    });

    static constexpr std::string_view kFlags[] = {
        "--perfreduced", "--smtp_use_tls", "--smtp_use_ssl", "--no_notification", "--allow_shutdown_on_event",
        "--disable_signature_check", "--use_public_test_branch", "--wait_for_port", "--use_server_pool",
        "--log_debug", "--force_ipv4", "--port_forwarding", "--disable_auto_update", "--enable_auto_update",
        "--allow_shuttle", "--generate_world_ahead"};
    WalkArguments(args, [&](const std::string& name, const std::string* value) {
        if (value != nullptr) return;
        if (std::find(std::begin(kFlags), std::end(kFlags), name) == std::end(kFlags))
            o.warnings.push_back("The argument \"" + name + "\" is no option of this server and is ignored.");
    });
    // A value-taking option as the last argument has no value.
    const std::string* pending = nullptr;
    for (const std::string& arg : args) pending = pending == nullptr && OptionTakesValue(arg) ? &arg : nullptr;
    if (pending != nullptr)
        o.warnings.push_back("The option \"" + *pending + "\" is given without a value and is ignored.");
}

void ReadConfigXml(const std::string& path, ServerConfig& c, WelcomeMessages& welcome) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (parsed.status == pugi::status_file_not_found) return;
    if (!parsed) {
        c.warnings.push_back(path + " cannot be read (" + parsed.description() + ", at byte " +
                             std::to_string(parsed.offset) + "); every setting keeps its default.");
        return;
    }
    const std::string_view where = path;
    bool welcomeSeen = false;
    for (pugi::xml_node n : doc.document_element().children()) {
        if (n.type() != pugi::node_element) continue;
        std::string_view name = n.name();
        pugi::xml_text t = n.text();
        if (name == "PortForwarding") c.portForwarding = ReadBool(c, where, name, t.get());
        else if (name == "ForceIPv4") c.forceIPv4 = ReadBool(c, where, name, t.get());
        else if (name == "OnlineMode") c.onlineMode = ModeOrZero(c, where, name, t.get(), true, 3);
        else if (name == "Gamemode") c.gameMode = ModeOrZero(c, where, name, t.get(), true, 2);
        else if (name == "MaxPlayers") SetMaxPlayers(where, name, t.get(), true, c);
        else if (name == "MaxWaitingConnections") SetRanged(c, where, name, t.get(), 0, 0xFFFFFFFF, c.maxWaitingConnections);
        else if (name == "MaxSecondPortPendingLogins") SetRanged(c, where, name, t.get(), 0, 0xFFFFFFFF, c.maxSecondPortPendingLogins);
        else if (name == "LoginTimeoutSeconds") {
            SetRanged(c, where, name, t.get(), 1, 1501, c.loginTimeoutSeconds);
        }
        else if (name == "MaxPreLoginConnectionsPerAddress") {
            SetRanged(c, where, name, t.get(), 1, 0xFFFFFFFF, c.maxPreLoginConnectionsPerAddress);
        }
        else if (name == "PluginMemoryLimitMiB") {
            SetRanged(c, where, name, t.get(), 1, 65536, c.pluginMemoryLimitMiB);
        }
        else if (name == "PluginRunLimitMs") {
            SetRanged(c, where, name, t.get(), 10, 600000, c.pluginRunLimitMs);
        }
        else if (name == "ScriptMessagesPerSecond") {
            SetRanged(c, where, name, t.get(), 1, 10000, c.scriptMessagesPerSecond);
        }
        else if (name == "ScriptMessageWorkerShare") {
            SetRanged(c, where, name, t.get(), 1, 100, c.scriptMessageWorkerShare);
        }
        else if (name == "ChatLinesPerInterval") {
            SetRanged(c, where, name, t.get(), 1, 10000, c.chatLinesPerInterval);
        }
        else if (name == "ChatIntervalSeconds") {
            SetRanged(c, where, name, t.get(), 1, 3600, c.chatIntervalSeconds);
        }
        else if (name == "ChatCostlyLineCost") {
            SetRanged(c, where, name, t.get(), 1, 10000, c.chatCostlyLineCost);
        }
        else if (name == "ChatLineBytes") {
            SetRanged(c, where, name, t.get(), 1, 65536, c.chatLineBytes);
        }
        else if (name == "NewAccountsPerAddressPerHour") SetRanged(c, where, name, t.get(), 0, 0xFFFFFFFF, c.newAccountsPerAddressPerHour);
        else if (name == "ChunkViewDistance") {
            SetRanged(c, where, name, t.get(), 1, 64, c.chunkViewDistance);
        }
        else if (name == "ChunkRequestsInWork") {
            SetRanged(c, where, name, t.get(), 1, 64, c.chunkRequestsInWork);
        }
        else if (name == "EditPositionsPerRequest") {
            SetRanged(c, where, name, t.get(), 1, 4096, c.editPositionsPerRequest);
        }
        else if (name == "EditReachCells") {
            SetRanged(c, where, name, t.get(), 1, 1024, c.editReachCells);
        }
        else if (name == "ModelTextBytes") {
            SetRanged(c, where, name, t.get(), 0, 1048576, c.modelTextBytes);
        }
        else if (name == "ModelTextRecordBytes") {
            SetRanged(c, where, name, t.get(), 9, 65536, c.modelTextRecordBytes);
        }
        else if (name == "Port") {
            c.port = uint16_t(t.as_uint());
            SetPortText(c, t.get(), true);
        }
        else if (name == "ServerName") c.serverName = t.get();
        else if (name == "AllowShuttleOnAllPlanets") c.allowShuttleOnAllPlanets = ReadBool(c, where, name, t.get());
        else if (name == "GenerateWorldAhead") c.generateWorldAhead = ReadBool(c, where, name, t.get());
        else if (name == "AutoUpdate") c.autoUpdate = ReadBool(c, where, name, t.get());
        else if (name == "DownloadBaseUrl") c.downloadBaseUrl = t.get();
        else if (name == "DownloadMirrorUrl") c.downloadMirrorUrl = t.get();
        else if (name == "UpdateSigningKey") c.updateSigningKey = t.get();
        else if (name == "UpdaterPath") c.updaterPath = t.get();
        else if (name == "LoginServerHost") c.loginServerHost = t.get();
        else if (name == "OnlineUpdateSeconds") {
            SetRanged(c, where, name, t.get(), 1, 100, c.onlineUpdateSeconds);
        }
        else if (name == "RelayListUrl") c.relayListUrl = t.get();
        else if (name == "WelcomeMessage") {
            if (!welcomeSeen) welcome.Clear();
            welcomeSeen = true;
            std::string language;
            for (pugi::xml_attribute a : n.attributes())
                if (std::string_view(a.name()) == "Language") language = a.value();
            if (language.empty()) {
                welcome.SetDefault(t.get());
            } else {
                welcome.Add(language, t.get());
                if (welcome.Default().empty()) welcome.SetDefault(t.get());
            }
        } else {
            c.warnings.push_back(path + ": the element <" + std::string(name) + "> is no setting and is ignored.");
        }
    }
}

void SecondCommandLinePass(std::span<const std::string> args, ServerConfig& c) {
    WalkArguments(args, [&](const std::string& name, const std::string* value) {
        if (value != nullptr) {
            const std::string& v = *value;
            if (name == "--port") {
                c.port = uint16_t(ParseUnsigned32(v));
                SetPortText(c, v, false);
            }
            else if (name == "--gamemode") c.gameMode = ModeOrZero(c, "", name, v, false, 2);
            else if (name == "--onlinemode") c.onlineMode = ModeOrZero(c, "", name, v, false, 3);
            else if (name == "--maxplayers") SetMaxPlayers("", name, v, false, c);
            else if (name == "-n") c.serverName = v;
            return;
        }
        if (name == "--force_ipv4") c.forceIPv4 = true;
        else if (name == "--port_forwarding") c.portForwarding = true;
        else if (name == "--disable_auto_update") c.autoUpdate = false;
        else if (name == "--enable_auto_update") c.autoUpdate = true;
        else if (name == "--allow_shuttle") c.allowShuttleOnAllPlanets = true;
        else if (name == "--generate_world_ahead") c.generateWorldAhead = true;
    });
}

namespace {
struct SettingsStore {
    FirstPassOptions options;
    ServerConfig config;
    std::atomic<bool> automaticUpdate{true};
    WelcomeMessages welcome;
    std::vector<std::string> keptArguments;
};
SettingsStore& Store() {
    static SettingsStore store;
    return store;
}
} // namespace

void ServerSettings::Store(FirstPassOptions options, ServerConfig config) {
    SettingsStore& s = ::Store();
    s.automaticUpdate = config.autoUpdate;
    s.options = std::move(options);
    s.config = std::move(config);
}

const FirstPassOptions& ServerSettings::Options() { return ::Store().options; }
const ServerConfig& ServerSettings::Config() { return ::Store().config; }

namespace {
// Uncounted connections each take a descriptor; by default each kind may use a quarter of them.
uint64_t CapOrDefault(uint32_t configured) {
    return configured != 0 ? configured : std::max<uint64_t>(16, platform::OpenFileLimit() / 4);
}
} // namespace

uint64_t ServerSettings::MaxWaitingConnections() { return CapOrDefault(Config().maxWaitingConnections); }
uint64_t ServerSettings::MaxSecondPortPendingLogins() { return CapOrDefault(Config().maxSecondPortPendingLogins); }
std::atomic<bool>& ServerSettings::AutomaticUpdate() { return ::Store().automaticUpdate; }
WelcomeMessages& ServerSettings::Welcome() { return ::Store().welcome; }
std::vector<std::string>& ServerSettings::KeptArguments() { return ::Store().keptArguments; }
