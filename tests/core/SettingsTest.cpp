/*
 * Checks how the settings come together from built-in defaults, config.xml and two passes over the
 * command line. The first pass fills FirstPassOptions and hands on the arguments it keeps; the XML
 * reader and the second pass write into a ServerConfig that already holds values, so an unusable
 * setting can leave the earlier value in place. Each pass must know the value-taking options of
 * the other, or it would read their values as options. Tests of config.xml write their text to a
 * TempFile, which is deleted at the end of its scope.
 */
#include "core/Settings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Starts from fresh options on each call. Without a kept pointer the kept arguments go into the
// local k and are dropped.
FirstPassOptions FirstPass(std::vector<std::string> args, std::vector<std::string>* kept = nullptr) {
    FirstPassOptions o;
    std::vector<std::string> k;
    FirstCommandLinePass(args, o, kept ? *kept : k);
    return o;
}

// Takes the config by value and returns the changed copy, so several calls can start from the same
// c without affecting each other. Without a config it starts from the defaults.
ServerConfig SecondPass(std::vector<std::string> args, ServerConfig c = {}) {
    SecondCommandLinePass(args, c);
    return c;
}

// The name comes from a hash of the text, so two objects with the same text share one path. They
// must not live at the same time, since the first to go would delete the other's file.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& text)
        : path(std::filesystem::temp_directory_path() /
               ("tessaroth-config-" + std::to_string(std::hash<std::string>{}(text)) + ".xml")) {
        std::ofstream(path) << text;
    }
    ~TempFile() { std::filesystem::remove(path); }
};

} // namespace

TEST(Settings, FirstPassWorldFolderAndValueTakingOptions) {
    EXPECT_EQ(FirstPass({}).worldFolder, "saves/default/");
    EXPECT_EQ(FirstPass({"-s", "myworld"}).worldFolder, "myworld/");
    EXPECT_EQ(FirstPass({"-s", "myworld/"}).worldFolder, "myworld/");
    // An option's value is the next argument, whatever it looks like.
    FirstPassOptions o = FirstPass({"-s", "--perfreduced"});
    EXPECT_EQ(o.worldFolder, "--perfreduced/");
    EXPECT_FALSE(o.perfReduced);
    // A value-taking option at the end has no effect.
    EXPECT_FALSE(FirstPass({"--seed"}).seed.has_value());
    EXPECT_EQ(FirstPass({"--seed", "42"}).seed, 42u);
    // Text without digits still counts as a given seed, with the value 0, unlike the option
    // without a value above.
    EXPECT_EQ(FirstPass({"--seed", "abc"}).seed, 0u);
    EXPECT_EQ(FirstPass({"--seed", "18446744073709551615"}).seed, UINT64_MAX);
    // The second pass's options skip their values in the first pass.
    EXPECT_FALSE(FirstPass({"--port", "--perfreduced"}).perfReduced);
}

TEST(Settings, FirstPassFlagsAdminsSmtpAndKeptArguments) {
    std::vector<std::string> kept;
    // "--smtp_password" takes the "--admin" after it as its value, so "--use_server_pool" stays a
    // flag and does not become an admin's name.
    FirstPassOptions o = FirstPass({"--admin", "Bob", "--wait_for_port", "--admin", "Bob", "--admin",
                                    "alice", "--restart", "--smtp_use_ssl", "--allow_shutdown_on_event",
                                    "--no_notification", "--smtp_password", "--admin", "--use_server_pool"},
                                   &kept);
    EXPECT_EQ(o.admins, (std::set<std::string>{"Bob", "alice"}));
    EXPECT_TRUE(o.waitForPort);
    EXPECT_TRUE(o.allowShutdownOnEvent && o.noNotification && o.useServerPool);
    EXPECT_EQ(o.smtpPassword, "--admin");
    EXPECT_EQ(o.EffectiveSmtpPort(), 465);
    // Only "--wait_for_port" and "--smtp_password" with its value are taken out. The rest keeps
    // its order and its duplicates, although the set of admins holds Bob once.
    EXPECT_EQ(kept, (std::vector<std::string>{"--admin", "Bob", "--admin", "Bob", "--admin", "alice",
                                              "--restart", "--smtp_use_ssl", "--allow_shutdown_on_event",
                                              "--no_notification", "--use_server_pool"}));
    // A given port wins. Without one, SSL alone means 465, and TLS or neither means 587, also when
    // both flags are set.
    EXPECT_EQ(FirstPass({}).EffectiveSmtpPort(), 587);
    EXPECT_EQ(FirstPass({"--smtp_use_ssl", "--smtp_use_tls"}).EffectiveSmtpPort(), 587);
    EXPECT_EQ(FirstPass({"--smtp_port", "2525", "--smtp_use_ssl"}).EffectiveSmtpPort(), 2525);
}

TEST(Settings, DecimalValuesAsTheUnsignedConversionReadsThem) {
    struct Case { const char* text; uint32_t want; };
    // Leading blanks and a sign are accepted and reading stops at the first other character, so "
    // 7x" gives 7 and text without digits gives 0. A minus wraps around, -1 to 2^32 - 1, while a
    // number that is too large stops at that same maximum.
    for (const Case& c : std::initializer_list<Case>{
             {"12", 12}, {"  7x", 7}, {"+3", 3}, {"x7", 0}, {"", 0}, {"-1", 0xFFFFFFFFu},
             {"4294967295", 0xFFFFFFFFu}, {"99999999999", 0xFFFFFFFFu}})
        EXPECT_EQ(ParseUnsigned32(c.text), c.want) << c.text;
}

TEST(Settings, SecondPassOverridesAndRanges) {
    // The port keeps its low 16 bits: 70000 - 65536 = 4464. Game mode 3 is out of range and
    // becomes 0, while online mode 2 lies within its range of 0 to 3.
    ServerConfig c = SecondPass({"--port", "70000", "--gamemode", "3", "--onlinemode", "2", "--maxplayers",
                                 "7", "-n", "My Server", "--force_ipv4", "--allow_shuttle"});
    EXPECT_EQ(c.port, 4464);
    EXPECT_EQ(c.gameMode, 0u);
    EXPECT_EQ(c.onlineMode, 2u);
    EXPECT_EQ(c.maxPlayers, 7u);
    EXPECT_EQ(c.serverName, "My Server");
    EXPECT_TRUE(c.forceIPv4 && c.allowShuttleOnAllPlanets);
    EXPECT_FALSE(c.portForwarding || c.generateWorldAhead);

    // Both options set the same field, so the later one on the command line wins.
    EXPECT_TRUE(SecondPass({"--disable_auto_update", "--enable_auto_update"}).autoUpdate);
    EXPECT_FALSE(SecondPass({"--enable_auto_update", "--disable_auto_update"}).autoUpdate);
    // The first pass's options skip their values here.
    EXPECT_EQ(SecondPass({"-s", "--force_ipv4"}).forceIPv4, false);
}

TEST(Settings, ConfigXmlKeysConversionsAndWelcomeMessages) {
    // "yes", "1" and "True" all count as true, and 0x10 is read as hexadecimal 16. "DE" and "de"
    // are one language, of which the first text stays. An unknown element does not stop the
    // elements after it from being read.
    TempFile file(R"(<Server>
  <Port>70000</Port><Gamemode>3</Gamemode><OnlineMode>1</OnlineMode><MaxPlayers>0x10</MaxPlayers>
  <ServerName>Alpha</ServerName><ForceIPv4>yes</ForceIPv4><AutoUpdate>false</AutoUpdate>
  <PortForwarding>1</PortForwarding><GenerateWorldAhead>True</GenerateWorldAhead><Unknown>9</Unknown>
  <WelcomeMessage Language="DE">Hallo</WelcomeMessage>
  <WelcomeMessage Language="de">ignored</WelcomeMessage>
  <WelcomeMessage Language="en">Hello</WelcomeMessage>
</Server>)");
    ServerConfig c;
    WelcomeMessages w;
    ReadConfigXml(file.path.string(), c, w);
    EXPECT_EQ(c.port, 4464);
    EXPECT_EQ(c.gameMode, 0u);
    EXPECT_EQ(c.onlineMode, 1u);
    EXPECT_EQ(c.maxPlayers, 16u);
    EXPECT_EQ(c.serverName, "Alpha");
    EXPECT_TRUE(c.forceIPv4 && c.portForwarding && c.generateWorldAhead);
    EXPECT_FALSE(c.autoUpdate);
    EXPECT_EQ(w.ForLanguage("de"), "Hallo");
    EXPECT_EQ(w.ForLanguage("EN"), "Hello");
    EXPECT_EQ(w.Default(), "Hallo") << "the first language text fills an empty default";
    EXPECT_EQ(w.ForLanguage("fr"), "Hallo");

    // "--onlinemode" with 2 after an "OnlineMode" of 1 gives 2.
    EXPECT_EQ(SecondPass({"--onlinemode", "2"}, c).onlineMode, 2u);
}

// A negative or unreadable player count keeps the value it had, with a warning for the start-up
// log; 0 is taken as it is (start-up warns that nobody is admitted).
TEST(Settings, MaxPlayersTakesOnlyACount) {
    // The command line takes decimal digits only, config.xml also hexadecimal.
    struct Case { const char* text; uint32_t want, wantOnCommandLine; };
    // 100 is the default and marks a refused value here, so no row may use it as a valid count. A
    // minus is refused even before 0, trailing letters are refused too, and 4294967296 is 2^32,
    // one past the largest count.
    for (const Case& c : std::initializer_list<Case>{
             {"12", 12, 12}, {" +7 ", 7, 7}, {"0x10", 16, 100}, {"0", 0, 0}, {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF},
             {"-5", 100, 100}, {"-0", 100, 100}, {"many", 100, 100}, {"12abc", 100, 100}, {"", 100, 100},
             {"4294967296", 100, 100}}) {
        TempFile file(std::string("<Server><MaxPlayers>") + c.text + "</MaxPlayers></Server>");
        ServerConfig config;
        WelcomeMessages w;
        ReadConfigXml(file.path.string(), config, w);
        EXPECT_EQ(config.maxPlayers, c.want) << c.text;
        EXPECT_EQ(config.warnings.size(), c.want == 100 ? 1u : 0u) << c.text;
        // Starts from a fresh config, so the warnings of the XML reading above are not counted
        // again.
        const ServerConfig passed = SecondPass({"--maxplayers", c.text});
        EXPECT_EQ(passed.maxPlayers, c.wantOnCommandLine) << c.text;
        EXPECT_EQ(passed.warnings.size(), c.wantOnCommandLine == 100 ? 1u : 0u) << c.text;
    }
    ServerConfig config;
    // 8 differs from the default of 100, which shows that a refused value keeps the earlier
    // setting and does not reset it.
    config.maxPlayers = 8;
    SecondCommandLinePass(std::vector<std::string>{"--maxplayers", "-1"}, config);
    EXPECT_EQ(config.maxPlayers, 8u) << "the value before stays";
    EXPECT_EQ(config.warnings, std::vector<std::string>{"--maxplayers \"-1\" is no number of players from 0 up; 8 is used instead."});
}

TEST(Settings, ScriptLimitsTakeOnlyASensibleValue) {
    // The pointer to member lets each row name the field it checks, so one loop covers four
    // settings.
    struct Case { const char* key; const char* text; uint32_t want; uint32_t ServerConfig::*field; };
    // The rows sit on both sides of the limits: a run limit of 10 is taken and 9 is not, a worker
    // share of 100 is taken and 101 is not. A refused value leaves the default, which is 64, 2000,
    // 10 or 50 depending on the key.
    for (const Case& c : std::initializer_list<Case>{
             {"PluginMemoryLimitMiB", "16", 16, &ServerConfig::pluginMemoryLimitMiB},
             {"PluginMemoryLimitMiB", "65536", 65536, &ServerConfig::pluginMemoryLimitMiB},
             {"PluginMemoryLimitMiB", "0", 64, &ServerConfig::pluginMemoryLimitMiB},
             {"PluginMemoryLimitMiB", "70000", 64, &ServerConfig::pluginMemoryLimitMiB},
             {"PluginMemoryLimitMiB", "x", 64, &ServerConfig::pluginMemoryLimitMiB},
             {"PluginRunLimitMs", "10", 10, &ServerConfig::pluginRunLimitMs},
             {"PluginRunLimitMs", "9", 2000, &ServerConfig::pluginRunLimitMs},
             {"PluginRunLimitMs", "600001", 2000, &ServerConfig::pluginRunLimitMs},
             {"ScriptMessagesPerSecond", "1", 1, &ServerConfig::scriptMessagesPerSecond},
             {"ScriptMessagesPerSecond", "0", 10, &ServerConfig::scriptMessagesPerSecond},
             {"ScriptMessageWorkerShare", "100", 100, &ServerConfig::scriptMessageWorkerShare},
             {"ScriptMessageWorkerShare", "101", 50, &ServerConfig::scriptMessageWorkerShare},
             {"ScriptMessageWorkerShare", "0", 50, &ServerConfig::scriptMessageWorkerShare}}) {
        TempFile file(std::string("<Server><") + c.key + ">" + c.text + "</" + c.key + "></Server>");
        ServerConfig config;
        WelcomeMessages w;
        ReadConfigXml(file.path.string(), config, w);
        // c.field binds tighter than .*, so this reads config.*(c.field).
        EXPECT_EQ(config.*c.field, c.want) << c.key << " " << c.text;
    }
}

TEST(Settings, AdmissionLimitsTakeOnlySensibleValues) {
    struct Case { const char* key; const char* text; uint32_t want; };
    // A login timeout from 1 to 1501 is taken, and 1502 falls back to 60. For the connections 0
    // and text are refused, which leaves 64.
    for (const Case& c : std::initializer_list<Case>{{"LoginTimeoutSeconds", "1", 1},
                                                     {"LoginTimeoutSeconds", "1501", 1501},
                                                     {"LoginTimeoutSeconds", "0", 60},
                                                     {"LoginTimeoutSeconds", "1502", 60},
                                                     {"MaxPreLoginConnectionsPerAddress", "1", 1},
                                                     {"MaxPreLoginConnectionsPerAddress", "500", 500},
                                                     {"MaxPreLoginConnectionsPerAddress", "0", 64},
                                                     {"MaxPreLoginConnectionsPerAddress", "x", 64}}) {
        TempFile file(std::string("<Server><") + c.key + ">" + c.text + "</" + c.key + "></Server>");
        ServerConfig config;
        WelcomeMessages w;
        ReadConfigXml(file.path.string(), config, w);
        // The key is compared as a string_view because == on two character pointers would compare
        // addresses. Any other key reads the connection limit, so a row for a third setting needs
        // its own branch.
        const uint32_t got = std::string_view(c.key) == "LoginTimeoutSeconds" ? config.loginTimeoutSeconds
                                                                              : config.maxPreLoginConnectionsPerAddress;
        EXPECT_EQ(got, c.want) << c.key << " " << c.text;
    }
}

TEST(Settings, WelcomeMessageWithoutLanguageReplacesTheDefault) {
    // The root element may have any name. The text without a language becomes the default although
    // the French one comes before it.
    TempFile file(R"(<AnyRoot><WelcomeMessage Language="fr">Salut</WelcomeMessage>
                     <WelcomeMessage>Plain</WelcomeMessage></AnyRoot>)");
    ServerConfig c;
    WelcomeMessages w;
    // Fills the table beforehand, so that its emptying by the file can be seen.
    w.Add("de", WelcomeMessages::BuiltInGerman());
    ReadConfigXml(file.path.string(), c, w);
    EXPECT_EQ(w.Default(), "Plain");
    EXPECT_FALSE(w.Has("de")) << "the first WelcomeMessage empties the built-in table";
    EXPECT_EQ(w.ForLanguage("FR"), "Salut");
}

// The sample world's settings, as ./run.sh gives them to a new world, replace the built-in
// welcome texts with ours, which tell a player how to meet friends, in English and in German.
TEST(Settings, TheSampleWorldWelcomesWithHowToMeetFriends) {
    ServerConfig c;
    WelcomeMessages w;
    w.Add("de", WelcomeMessages::BuiltInGerman());
    // The path is built from the source folder given at compile time, so the test reads the real
    // sample file from whatever folder it is started in.
    ReadConfigXml(std::string(TESSAROTH_SOURCE_DIR) + "/tools/sampleworld/config.xml", c, w);
    EXPECT_NE(w.Default(), WelcomeMessages::BuiltInDefault());
    EXPECT_NE(w.Default().find("friend"), std::string::npos) << w.Default();
    EXPECT_NE(w.ForLanguage("de"), WelcomeMessages::BuiltInGerman());
    EXPECT_NE(w.ForLanguage("de").find("Freunde"), std::string::npos) << w.ForLanguage("de");
    // The sample has no French text, so a French player gets the default.
    EXPECT_EQ(w.ForLanguage("fr"), w.Default());
}

TEST(Settings, WelcomeLanguagesCompareByTheirLowerCaseBeyondAscii) {
    WelcomeMessages w;
    // In UTF-8 the two letters differ only in their second byte, 0x89 against 0xA9, which
    // lower-casing of ASCII letters alone would leave different. A hexadecimal escape takes in all
    // hexadecimal digits that follow it, so a letter from A to F right after one would need a
    // split string.
    w.Add("\xC3\x89WE", "first");  // "ÉWE"
    w.Add("\xC3\xA9we", "second"); // "éwe": the same language
    EXPECT_EQ(w.ForLanguage("\xC3\xA9WE"), "first");
    EXPECT_TRUE(w.Has("\xC3\x89we"));
}

TEST(Settings, MissingOrMalformedConfigKeepsDefaults) {
    // The text breaks off after a complete port value, so a reader that applied elements while
    // still parsing would leave port 1 instead of the default.
    TempFile broken("<Server><Port>1</Port");
    for (const std::string& path : {broken.path.string(), std::string("/nonexistent/config.xml")}) {
        ServerConfig c;
        WelcomeMessages w;
        ReadConfigXml(path, c, w);
        EXPECT_EQ(c.port, 12345) << path;
        EXPECT_EQ(c.serverName, "Server");
        EXPECT_TRUE(c.autoUpdate);
        EXPECT_EQ(w.Default(), WelcomeMessages::BuiltInDefault());
    }
}

// What the settings cannot take is said, and the value in its place is named.
TEST(Settings, UnusableSettingsAndArgumentsAreSaid) {
    TempFile file(R"(<Server><Prot>1</Prot><OnlineMode>yes</OnlineMode><Gamemode>0x2</Gamemode>
<ChatLineBytes>0</ChatLineBytes><ForceIPv4>maybe</ForceIPv4><AutoUpdate>no</AutoUpdate><Port>70000</Port></Server>)");
    ServerConfig c;
    WelcomeMessages w;
    ReadConfigXml(file.path.string(), c, w);
    const std::string at = file.path.string() + ": ";
    // The warnings follow the order of the elements. Gamemode "0x2" and AutoUpdate "no" are usable
    // and give none, and the port is not listed because its text goes to unusablePort instead.
    EXPECT_EQ(c.warnings, (std::vector<std::string>{
                              at + "the element <Prot> is no setting and is ignored.",
                              at + "OnlineMode \"yes\" is no mode from 0 to 3; 0 is used instead.",
                              at + "ChatLineBytes \"0\" is no number from 1 to 65536; 1024 is used instead.",
                              at + "ForceIPv4 \"maybe\" is neither true nor false; false is used instead."}));
    EXPECT_EQ(c.gameMode, 2u);
    EXPECT_EQ(c.chatLineBytes, 1024u);
    EXPECT_FALSE(c.forceIPv4 || c.autoUpdate);
    EXPECT_EQ(c.unusablePort, "70000") << "start-up refuses it as written";
    // Each call gets its own copy of c, whose unusablePort is "70000". A bad port on the command
    // line replaces that text and a good one clears it.
    EXPECT_EQ(SecondPass({"--port", "abc"}, c).unusablePort, "abc");
    EXPECT_EQ(SecondPass({"--port", "12346"}, c).unusablePort, "") << "a usable port overrides it";
    EXPECT_EQ(SecondPass({"--port", "0x3039"}).unusablePort, "0x3039") << "the command line takes decimal only";
    EXPECT_EQ(SecondPass({"--port", ""}).unusablePort, "\"\"") << "an empty port reads as port 0: refused, shown quoted";
    // 0x3039 is 3 * 4096 + 3 * 16 + 9 = 12345, and the blanks around it are skipped. That is also
    // the default port, so the empty unusablePort is what shows that the text was accepted.
    TempFile hex("<Server><Port> 0x3039 </Port></Server>");
    ServerConfig h;
    ReadConfigXml(hex.path.string(), h, w);
    EXPECT_EQ(h.port, 12345);
    EXPECT_EQ(h.unusablePort, "");

    TempFile broken("<Server><Port>1</Port");
    ServerConfig b;
    ReadConfigXml(broken.path.string(), b, w);
    ASSERT_EQ(b.warnings.size(), 1u);
    // Only the start is compared, since the reason in the brackets comes from the reader.
    EXPECT_EQ(b.warnings[0].rfind(broken.path.string() + " cannot be read (", 0), 0u) << b.warnings[0];
    ServerConfig missing;
    ReadConfigXml("/nonexistent/config.xml", missing, w);
    EXPECT_TRUE(missing.warnings.empty()) << "a missing config.xml is the usual case";

    struct Case { std::vector<std::string> args; std::vector<std::string> want; };
    // The first pass judges the options of both passes, so "--force_ipv4" gives no warning. In the
    // first row "-s" takes "--help" as its value, which leaves "--restart" as the only unknown
    // argument. In the last row "--port" takes "-n", so just the final "-s" is without a value.
    for (const Case& k : std::initializer_list<Case>{
             {{"-s", "--help", "--perfreduced", "--force_ipv4", "--restart"},
              {"The argument \"--restart\" is no option of this server and is ignored."}},
             {{"--help", "--port"},
              {"The argument \"--help\" is no option of this server and is ignored.",
               "The option \"--port\" is given without a value and is ignored."}},
             {{"--port", "-n"}, {}},
             {{"--port", "-n", "-s"}, {"The option \"-s\" is given without a value and is ignored."}}}) {
        EXPECT_EQ(FirstPass(k.args).warnings, k.want) << k.args.size();
    }
}
