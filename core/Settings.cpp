#include "core/Settings.h"

#include "core/TextEncoding.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <pugixml.hpp>

namespace {

// The maker's forum; the welcome texts point players to its patch notes.
constexpr const char* kForumAddress = "https://tessaroth.example/forum";

// Languages are keyed unit by unit in UTF-16, so "DE" and "de", and also non-ASCII names
// that differ only in letter case, are one language.
std::string LowerLanguage(std::string_view s) {
    std::u16string wide = Utf8ToUtf16(s);
    for (char16_t& unit : wide) unit = ToLowerUtf16(unit);
    return Utf16ToUtf8(wide);
}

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
    byLowerLanguage_.clear();
}

void WelcomeMessages::Add(std::string_view language, std::string text) {
    byLowerLanguage_.try_emplace(LowerLanguage(language), Entry{std::string(language), std::move(text)});
}

const std::string& WelcomeMessages::ForLanguage(std::string_view language) const {
    auto it = byLowerLanguage_.find(LowerLanguage(language));
    return it == byLowerLanguage_.end() ? defaultText_ : it->second.text;
}

bool WelcomeMessages::Has(std::string_view language) const {
    return byLowerLanguage_.count(LowerLanguage(language)) != 0;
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
// The number of players a setting names: only digits (blanks around them and a plus sign
// allowed), in config.xml also hexadecimal after "0x", within 32 bits; otherwise the setting
// keeps its value and a warning says why.
void SetMaxPlayers(std::string_view source, std::string_view text, bool hexadecimal, ServerConfig& c) {
    size_t first = 0, last = text.size();
    while (first < last && (text[first] == ' ' || (text[first] >= '\t' && text[first] <= '\r'))) ++first;
    while (last > first && (text[last - 1] == ' ' || (text[last - 1] >= '\t' && text[last - 1] <= '\r'))) --last;
    if (first < last && text[first] == '+') ++first;
    int base = 10;
    if (hexadecimal && last - first > 2 && text[first] == '0' && (text[first + 1] == 'x' || text[first + 1] == 'X'))
        first += 2, base = 16;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + last, value, base);
    if (first == last || ec != std::errc() || end != text.data() + last) {
        c.warnings.push_back(std::string(source) + " \"" + std::string(text) +
                             "\" is no number of players from 0 up and is ignored.");
        return;
    }
    c.maxPlayers = value;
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
            else if (name == "--seed") o.seed = ParseUnsigned64(v);
            else if (name == "--smtp_server") o.smtpServer = v;
            else if (name == "--smtp_user") o.smtpUser = v;
            else if (name == "--smtp_password") o.smtpPassword = v;
            else if (name == "--smtp_mail") o.smtpMail = v;
            else if (name == "--test_smtp_mail") o.testSmtpMail = v;
            else if (name == "--smtp_port") o.smtpPort = uint16_t(ParseUnsigned32(v));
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
}

void ReadConfigXml(const std::string& path, ServerConfig& c, WelcomeMessages& welcome) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) return;
    bool welcomeSeen = false;
    for (pugi::xml_node n : doc.document_element().children()) {
        if (n.type() != pugi::node_element) continue;
        std::string_view name = n.name();
        pugi::xml_text t = n.text();
        if (name == "PortForwarding") c.portForwarding = t.as_bool();
        else if (name == "ForceIPv4") c.forceIPv4 = t.as_bool();
        else if (name == "OnlineMode") c.onlineMode = t.as_uint() <= 3 ? t.as_uint() : 0;
        else if (name == "Gamemode") c.gameMode = t.as_uint() <= 2 ? t.as_uint() : 0;
        else if (name == "MaxPlayers") SetMaxPlayers("MaxPlayers", t.get(), true, c);
        else if (name == "MaxWaitingConnections") c.maxWaitingConnections = t.as_uint();
        else if (name == "MaxSecondPortPendingLogins") c.maxSecondPortPendingLogins = t.as_uint();
        else if (name == "LoginTimeoutSeconds") {
            if (t.as_uint() >= 1 && t.as_uint() <= 1501) c.loginTimeoutSeconds = t.as_uint();
        }
        else if (name == "MaxPreLoginConnectionsPerAddress") {
            if (t.as_uint() >= 1) c.maxPreLoginConnectionsPerAddress = t.as_uint();
        }
        else if (name == "PluginMemoryLimitMiB") {
            if (t.as_uint() >= 1 && t.as_uint() <= 65536) c.pluginMemoryLimitMiB = t.as_uint();
        }
        else if (name == "PluginRunLimitMs") {
            if (t.as_uint() >= 10 && t.as_uint() <= 600000) c.pluginRunLimitMs = t.as_uint();
        }
        else if (name == "ScriptMessagesPerSecond") {
            if (t.as_uint() >= 1 && t.as_uint() <= 10000) c.scriptMessagesPerSecond = t.as_uint();
        }
        else if (name == "ScriptMessageWorkerShare") {
            if (t.as_uint() >= 1 && t.as_uint() <= 100) c.scriptMessageWorkerShare = t.as_uint();
        }
        else if (name == "ChatLinesPerInterval") {
            if (t.as_uint() >= 1 && t.as_uint() <= 10000) c.chatLinesPerInterval = t.as_uint();
        }
        else if (name == "ChatIntervalSeconds") {
            if (t.as_uint() >= 1 && t.as_uint() <= 3600) c.chatIntervalSeconds = t.as_uint();
        }
        else if (name == "ChatCostlyLineCost") {
            if (t.as_uint() >= 1 && t.as_uint() <= 10000) c.chatCostlyLineCost = t.as_uint();
        }
        else if (name == "ChatLineBytes") {
            if (t.as_uint() >= 1 && t.as_uint() <= 65536) c.chatLineBytes = t.as_uint();
        }
        else if (name == "NewAccountsPerAddressPerHour") c.newAccountsPerAddressPerHour = t.as_uint(10);
        else if (name == "ChunkViewDistance") {
            if (t.as_uint() >= 1 && t.as_uint() <= 64) c.chunkViewDistance = t.as_uint();
        }
        else if (name == "ChunkRequestsInWork") {
            if (t.as_uint() >= 1 && t.as_uint() <= 64) c.chunkRequestsInWork = t.as_uint();
        }
        else if (name == "EditPositionsPerRequest") {
            if (t.as_uint() >= 1 && t.as_uint() <= 4096) c.editPositionsPerRequest = t.as_uint();
        }
        else if (name == "EditReachCells") {
            if (t.as_uint() >= 1 && t.as_uint() <= 1024) c.editReachCells = t.as_uint();
        }
        else if (name == "ModelTextBytes") {
            if (t.as_uint() <= 1048576) c.modelTextBytes = t.as_uint();
        }
        else if (name == "ModelTextRecordBytes") {
            if (t.as_uint() >= 9 && t.as_uint() <= 65536) c.modelTextRecordBytes = t.as_uint();
        }
        else if (name == "Port") c.port = uint16_t(t.as_uint());
        else if (name == "ServerName") c.serverName = t.get();
        else if (name == "AllowShuttleOnAllPlanets") c.allowShuttleOnAllPlanets = t.as_bool();
        else if (name == "GenerateWorldAhead") c.generateWorldAhead = t.as_bool();
        else if (name == "AutoUpdate") c.autoUpdate = t.as_bool();
        else if (name == "DownloadBaseUrl") c.downloadBaseUrl = t.get();
        else if (name == "DownloadMirrorUrl") c.downloadMirrorUrl = t.get();
        else if (name == "UpdateSigningKey") c.updateSigningKey = t.get();
        else if (name == "UpdaterPath") c.updaterPath = t.get();
        else if (name == "LoginServerHost") c.loginServerHost = t.get();
        else if (name == "OnlineUpdateSeconds") {
            if (t.as_uint() >= 1 && t.as_uint() <= 100) c.onlineUpdateSeconds = t.as_uint();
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
        }
    }
}

void SecondCommandLinePass(std::span<const std::string> args, ServerConfig& c) {
    WalkArguments(args, [&](const std::string& name, const std::string* value) {
        if (value != nullptr) {
            const std::string& v = *value;
            if (name == "--port") c.port = uint16_t(ParseUnsigned32(v));
            else if (name == "--gamemode") c.gameMode = ParseUnsigned32(v) <= 2 ? ParseUnsigned32(v) : 0;
            else if (name == "--onlinemode") c.onlineMode = ParseUnsigned32(v) <= 3 ? ParseUnsigned32(v) : 0;
            else if (name == "--maxplayers") SetMaxPlayers("--maxplayers", v, false, c);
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
