// What an operator sees on the console when a start goes wrong or a setting cannot be taken:
// every case runs the real server binary in its own working folder.
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "platform/Socket.h"
#include "tests/support/ServerProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStarted = "Successfully started game server.";

// One server run with its standard output and error in files of the working folder.
class OperatorRun {
public:
    explicit OperatorRun(const fs::path& dir) : dir_(dir) {}
    ~OperatorRun() {
        if (pid_ > 0 && !exited_) {
            platform::KillProcess(pid_);
            Wait(std::chrono::seconds(30));
        }
    }

    bool Start(std::vector<std::string> args) {
        args.insert(args.begin(), TESSAROTH_SERVER_BINARY);
        platform::SpawnOptions_t options;
        options.stdoutPath = (dir_ / "stdout.txt").string();
        options.stderrPath = (dir_ / "stderr.txt").string();
        const fs::path old = fs::current_path();
        fs::current_path(dir_);
        const int rc = platform::SpawnProcess(TESSAROTH_SERVER_BINARY, args, pid_, options);
        fs::current_path(old);
        return rc == 0;
    }

    // Waits until the server says it runs or ends; true when it runs.
    bool WaitUntilRunning(std::chrono::seconds limit = std::chrono::seconds(180)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Out().find(kStarted) != std::string::npos) return true;
            if (platform::TryWaitForProcess(pid_, exitCode_)) {
                exited_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits until standard output holds `text`; false when the server ended or the limit passed first.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(180)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Out().find(text) != std::string::npos) return true;
            if (platform::TryWaitForProcess(pid_, exitCode_)) {
                exited_ = true;
                return Out().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, or -1 when the process did not end in time.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exited_ && std::chrono::steady_clock::now() < end) {
            if (platform::TryWaitForProcess(pid_, exitCode_)) exited_ = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exited_ ? exitCode_ : -1;
    }

    int64_t Pid() const { return pid_; }
    std::string Out() const { return ReadText(dir_ / "stdout.txt"); }
    std::string Err() const { return ReadText(dir_ / "stderr.txt"); }

private:
    fs::path dir_;
    int64_t pid_ = -1;
    int exitCode_ = -1;
    bool exited_ = false;
};

struct OperatorCase {
    const char* name;
    std::vector<std::string> args;          // after "--disable_auto_update"; "{port}" is the free port
    const char* config;                     // config.xml of the default world; null: none
    std::function<void(const fs::path&)> prepare; // on the working folder before the start
    bool starts;                            // runs and is stopped; otherwise fails
    std::vector<std::string> stderrLines;   // each on standard error, also in startup-log.txt
    std::vector<std::string> notSaid;       // on standard error neither
    bool holdPort = false;                  // another listener holds the port
    bool noWorld = false;                   // no world folder is made
};

// Starts the server on a free port, lets it come up and stops it: it must end cleanly.
void RunUntilStopped(OperatorRun& server) {
    const uint16_t port = FindFreeGamePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.Start({"--disable_auto_update", "--port", std::to_string(port)}));
    ASSERT_TRUE(server.WaitUntilRunning()) << server.Err();
    ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
    EXPECT_EQ(server.Wait(), 0) << server.Err();
}

} // namespace

TEST(OperatorStartBlackBox, BadSettingsOptionsAndFailedStartsAreSaidAndFailedStartsExitNonZero) {
    const std::string folder = "saves/default/config.xml";
    const std::string portRefused =
        " cannot be used: the server listens on the port and the one after it, so it must lie between 1 and 65534.";
    const std::vector<OperatorCase> cases = {
        {"config that does not parse", {"--port", "{port}"}, "<Server><Port>1</Port", nullptr, true,
         {"WARNING: " + folder + " cannot be read ("}, {}},
        {"settings that cannot be taken",
         {"--port", "{port}"},
         "<Server><Prot>1</Prot><OnlineMode>yes</OnlineMode><Gamemode>7</Gamemode>"
         "<MaxPlayers>lots</MaxPlayers><LoginTimeoutSeconds>0</LoginTimeoutSeconds><ForceIPv4>maybe</ForceIPv4></Server>",
         nullptr,
         true,
         {"WARNING: " + folder + ": the element <Prot> is no setting and is ignored.",
          "WARNING: " + folder + ": OnlineMode \"yes\" is no mode from 0 to 3; 0 is used instead.",
          "WARNING: " + folder + ": Gamemode \"7\" is no mode from 0 to 2; 0 is used instead.",
          "WARNING: " + folder + ": MaxPlayers \"lots\" is no number of players from 0 up; 100 is used instead.",
          "WARNING: " + folder + ": LoginTimeoutSeconds \"0\" is no number from 1 to 1501; 60 is used instead.",
          "WARNING: " + folder + ": ForceIPv4 \"maybe\" is neither true nor false; false is used instead."},
         {}},
        {"options the server does not know or without their value",
         {"--help", "--port", "{port}", "--onlinemode", "9", "--seed", "4x2", "--smtp_port", "70000", "--frobnicate",
          "--maxplayers"},
         nullptr,
         nullptr,
         true,
         {"WARNING: The argument \"--help\" is no option of this server and is ignored.",
          "WARNING: The argument \"--frobnicate\" is no option of this server and is ignored.",
          "WARNING: --onlinemode \"9\" is no mode from 0 to 3; 0 is used instead.",
          "WARNING: --seed \"4x2\" is no number; 4 is used instead.",
          "WARNING: --smtp_port \"70000\" is no port from 1 to 65535; 587, or 465 with --smtp_use_ssl, is used instead.",
          "WARNING: The option \"--maxplayers\" is given without a value and is ignored."},
         {"\"9\" is no option", "\"{port}\" is no option"}},
        {"port option without its value, the port of config.xml used", {"--port"}, "<Server><Port>{port}</Port></Server>",
         nullptr, true, {"WARNING: The option \"--port\" is given without a value and is ignored."},
         {"is no option"}},
        {"port of config.xml out of range", {}, "<Server><Port>70000</Port></Server>", nullptr, false,
         {"Port 70000" + portRefused}, {}},
        {"port of the command line out of range", {"--port", "70000"}, nullptr, nullptr, false,
         {"Port 70000" + portRefused}, {}},
        {"port that is no number", {"--port", "abc"}, nullptr, nullptr, false, {"Port abc" + portRefused},
         {"Port 0 "}},
        {"empty port of the command line", {"--port", ""}, nullptr, nullptr, false, {"Port \"\"" + portRefused}, {}},
        {"empty port of config.xml", {}, "<Server><Port></Port></Server>", nullptr, false, {"Port \"\"" + portRefused},
         {}},
        {"server name too long", {"--port", "{port}", "-n", std::string(65, 'n')}, nullptr, nullptr, false,
         {"Server name is too long: 65 characters, but only 64 characters allowed)."}, {kStarted}},
        {"busy port",
         {"--port", "{port}"},
         nullptr,
         nullptr,
         false,
         {"Could not bind socket on port {port}. The port may be already in use.", "Could not initialize network."},
         {},
         true},
        {"no game data in the working folder", {"--port", "{port}"}, nullptr,
         [](const fs::path& dir) { fs::remove_all(dir / "data"); }, false,
         {"The game data folder data/ is missing in the working folder "}, {kStarted}, false, true},
        {"world folder that cannot be written",
         {"--port", "{port}"},
         nullptr,
         [](const fs::path& dir) { fs::create_directories(dir / "saves" / "default" / "lock"); },
         false,
         {"The world folder saves/default/ cannot be written: its lock file"},
         {"A server is already running for the specified savegame."}},
        {"world folder that cannot be made", {"--port", "{port}", "-s", std::string(300, 'w')}, nullptr, nullptr, false,
         {"The world folder " + std::string(300, 'w') + "/ cannot be made (File name too long)."}, {"its lock file"}},
        {"world folder without its parent", {"--port", "{port}", "-s", "no/such/parent/world"}, nullptr, nullptr,
         false, {"Invalid world folder.", "The folder that should hold the world folder no/such/parent/world/ does not exist."},
         {}},
    };

    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = MakeServerFolder("tessaroth-operator-");
        const uint16_t port = FindFreeGamePort();
        ASSERT_NE(port, 0);
        const auto withPort = [port](std::string text) {
            for (size_t at; (at = text.find("{port}")) != std::string::npos;)
                text.replace(at, 6, std::to_string(port));
            return text;
        };
        if (c.config != nullptr) {
            fs::create_directories(dir / "saves" / "default");
            std::ofstream(dir / "saves" / "default" / "config.xml") << withPort(c.config);
        }
        if (c.prepare) c.prepare(dir);
        platform::Socket_t heldPort;
        if (c.holdPort) {
            platform::OpenOptions_t held;
            held.port = port;
            ASSERT_TRUE(platform::OpenTcpListener(held, heldPort));
        }
        std::vector<std::string> args{"--disable_auto_update"};
        for (const std::string& a : c.args) args.push_back(withPort(a));

        OperatorRun server(dir);
        ASSERT_TRUE(server.Start(args));
        if (c.starts) {
            ASSERT_TRUE(server.WaitUntilRunning()) << server.Err();
            ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
            EXPECT_EQ(server.Wait(), 0) << server.Err();
            EXPECT_NE(server.Out().find("World saved, server stopped.\n"), std::string::npos) << server.Out();
            EXPECT_NE(ReadText(dir / "startup-log.txt").find("[INFO]: World saved, server stopped.\r\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(server.Wait(), 1) << server.Err();
        }
        const std::string err = server.Err();
        const std::string log = ReadText(dir / "startup-log.txt");
        for (const std::string& line : c.stderrLines) {
            EXPECT_NE(err.find(withPort(line)), std::string::npos) << withPort(line) << "\nstderr:\n" << err;
            const bool warning = line.rfind("WARNING: ", 0) == 0;
            const std::string logged = warning ? "[WARNING]: " + line.substr(9) : "[ERROR]: " + line;
            EXPECT_NE(log.find(withPort(logged)), std::string::npos) << withPort(logged) << "\nlog:\n" << log;
        }
        for (const std::string& text : c.notSaid)
            EXPECT_EQ(err.find(withPort(text)), std::string::npos) << withPort(text) << "\nstderr:\n" << err;
        EXPECT_EQ(err.find("..."), std::string::npos) << "no key-generation progress:\n" << err;
        if (c.noWorld) {
            EXPECT_FALSE(fs::exists(dir / "saves" / "default")) << "no world is made without game data";
        }
        fs::remove_all(dir);
    }
}

// A first start builds the noise caches it lacks, one line before and one after each, so the
// operator knows what the wait is for; the caches it finds are loaded without a word.
TEST(OperatorStartBlackBox, FirstStartSaysEachNoiseCacheItBuildsWithItsTime) {
    const fs::path dir = MakeServerFolder("tessaroth-operator-");
    // The two small caches: the other two take minutes under the sanitizers.
    for (const char* name : {"distance_noise", "river_noise"}) fs::remove(dir / "data" / "cache" / name);
    OperatorRun server(dir);
    ASSERT_NO_FATAL_FAILURE(RunUntilStopped(server));
    const std::string out = server.Out();
    const std::string log = ReadText(dir / "startup-log.txt");
    for (const char* name : {"distance_noise", "river_noise"}) {
        const std::string building = std::string("Building the noise cache ") + name + ".";
        const std::string built = std::string("Noise cache ") + name + " built in ";
        EXPECT_LT(out.find(building), out.find(built)) << out;
        EXPECT_NE(out.find(built), std::string::npos) << out;
        EXPECT_NE(log.find("[INFO]: " + building), std::string::npos) << log;
        EXPECT_NE(log.find("[INFO]: " + built), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(dir / "data" / "cache" / name)) << name;
    }
    for (const char* name : {"cave_noise", "block_noise"})
        EXPECT_EQ(out.find(std::string("noise cache ") + name), std::string::npos) << out;
    fs::remove_all(dir);
}

// Ctrl+C or a service manager's stop during a first start ends the noise-cache build at once,
// not half a minute later; nothing of the unfinished table is kept, and the stop is no failure.
TEST(OperatorStartBlackBox, StopSignalDuringFirstStartEndsItAtOnce) {
    struct SignalCase {
        const char* name;
        bool (*send)(int64_t);
    };
    for (const SignalCase& c : {SignalCase{"SIGINT", platform::InterruptProcess},
                                SignalCase{"SIGTERM", platform::RequestProcessStop}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = MakeServerFolder("tessaroth-operator-");
        fs::remove_all(dir / "data" / "cache");
        const uint16_t port = FindFreeGamePort();
        ASSERT_NE(port, 0);
        OperatorRun server(dir);
        ASSERT_TRUE(server.Start({"--disable_auto_update", "--port", std::to_string(port)}));
        const std::string building = "Building the noise cache cave_noise.";
        ASSERT_TRUE(server.WaitForOutput(building)) << server.Out() << server.Err();
        ASSERT_TRUE(c.send(server.Pid()));
        // The whole build takes minutes here; a stop heeded only after it would miss this bound.
        EXPECT_EQ(server.Wait(std::chrono::seconds(15)), 0) << server.Out() << server.Err();
        const std::string stopped = "Server stopped during start-up, before the world was loaded.";
        EXPECT_NE(server.Out().find(stopped + "\n"), std::string::npos) << server.Out();
        EXPECT_EQ(server.Out().find(kStarted), std::string::npos) << server.Out();
        EXPECT_NE(ReadText(dir / "startup-log.txt").find("[INFO]: " + stopped), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "data" / "cache" / "cave_noise")) << "an unfinished table is not stored";
        fs::remove_all(dir);
    }
}

// A plugin folder added beside the shipped ones is loaded, but its functions run only when
// something names them: the start-up log says so, and says why a folder without scripts is not
// loaded at all.
TEST(OperatorStartBlackBox, APluginFolderThatIsNeverCalledIsToldWhy) {
    const fs::path dir = MakeServerFolder("tessaroth-operator-");
    fs::create_directories(dir / "plugins" / "server" / "mine");
    fs::create_directories(dir / "plugins" / "server" / "notes");
    std::ofstream(dir / "plugins" / "server" / "mine" / "main.lua") << "function OnInitialization() end\n";
    std::ofstream(dir / "plugins" / "server" / "notes" / "README.txt") << "no script here\n";
    OperatorRun server(dir);
    ASSERT_NO_FATAL_FAILURE(RunUntilStopped(server));
    const std::string log = ReadText(dir / "startup-log.txt");
    EXPECT_NE(log.find("[INFO]: The plugin mine (plugins/server/mine/) is loaded, but no file of data/ names a function "
                       "of it as \"mine::<function>\": only its OnInitialization runs"),
              std::string::npos)
        << log;
    const std::string notLoaded = "The plugin folder plugins/server/notes/ is not loaded: it holds no .lua file";
    EXPECT_NE(log.find("[WARNING]: " + notLoaded), std::string::npos) << log;
    EXPECT_NE(server.Err().find("WARNING: " + notLoaded), std::string::npos) << server.Err();
    fs::remove_all(dir);
}

// A plugin calling a game function wrongly hears which argument is wrong, once per plugin and call
// site however often the line runs: two plugin folders with the same script each get their lines.
TEST(OperatorStartBlackBox, AWrongScriptCallNamesTheArgumentOncePerPluginAndCallSite) {
    const fs::path dir = MakeServerFolder("tessaroth-operator-");
    for (const char* plugin : {"first", "second"}) {
        fs::create_directories(dir / "plugins" / "server" / plugin);
        std::ofstream(dir / "plugins" / "server" / plugin / "main.lua")
            << "function OnInitialization()\n"
               "  for i = 1, 3 do GetPosition('me') end\n"
               "  GetNumPlayers('Global', nil)\n"
               "  AddTime(1, 2, 3)\n"
               "end\n";
    }
    OperatorRun server(dir);
    ASSERT_NO_FATAL_FAILURE(RunUntilStopped(server));
    const std::string log = ReadText(dir / "saves" / "default" / "error-log.txt");
    const auto count = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    for (const char* plugin : {"first", "second"}) {
        SCOPED_TRACE(plugin);
        const std::string site = std::string(" at plugins/server/") + plugin + "/main.lua:";
        const std::string wrong = "its answer to a wrong call: ";
        for (const std::string& said : {
                 "GetPosition" + site + "2 got (text) and gave {0,0,0}, " + wrong +
                     "argument 1 is a text, where it reads a character handle. It takes exactly 1: character handle.",
                 "GetNumPlayers" + site + "3 got (text, nil) and gave 0, " + wrong +
                     "argument 2 is nil, where it reads a text. It takes at least 2",
                 "AddTime" + site + "4 got (number, number, number) and gave false, " + wrong +
                     "it does not take 3 arguments. It takes 1 or 2",
             })
            EXPECT_EQ(count("[WARNING]: Script function " + said), 1u) << said << "\n" << log;
        EXPECT_EQ(count(site), 3u) << "once per call site\n" << log;
    }
    fs::remove_all(dir);
}

// A modification of data/modify.xml filed under a plugin belongs to that plugin, found by its
// folder's name: only one filed under a name that no folder holds (the id of no plugin) patches
// the shared game data. Here each gives a model item of its own an empty model file name, which
// the item loader names in the world's initialisation log.
TEST(OperatorStartBlackBox, AModificationFiledUnderAPluginFolderIsThatPluginsAlone) {
    const fs::path dir = MakeServerFolder("tessaroth-operator-");
    for (const char* plugin : {"first", "second"}) {
        fs::create_directories(dir / "plugins" / "server" / plugin);
        std::ofstream(dir / "plugins" / "server" / plugin / "main.lua") << "function OnInitialization() end\n";
    }
    const fs::path items = dir / "data" / "items.xml";
    std::string text = ReadText(items);
    const size_t end = text.rfind("</Items>");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, R"(<item Name="Second's stool" ID="9901" Type="model"><modelType>Furniture</modelType></item>
<item Name="Nobody's stool" ID="9902" Type="model"><modelType>Furniture</modelType></item>
)");
    std::ofstream(items, std::ios::trunc) << text;
    // Each mod records its item under a name of its own: a name bound once stays bound.
    const auto filed = [](const char* plugin, const char* id) {
        return std::string(R"(<mod File="items.xml"><plugin>)") + plugin + R"(</plugin><node Name="i)" + id +
               R"("><matches><item ID=")" + id + R"("/></matches></node><addChild Node="i)" + id +
               R"("><fileName/></addChild></mod>)";
    };
    std::ofstream(dir / "data" / "modify.xml", std::ios::trunc)
        << "<Modifications>" << filed("Second", "9901") << filed("nosuch", "9902") << "</Modifications>";
    OperatorRun server(dir);
    ASSERT_NO_FATAL_FAILURE(RunUntilStopped(server));
    const std::string log = ReadText(dir / "saves" / "default" / "initialization-log.txt");
    const std::string noFile = ": Model file name \"\" does not name a file of the game data";
    EXPECT_NE(log.find("Item ID9902" + noFile), std::string::npos)
        << "filed under no plugin, the modification patches the items\n" << log;
    EXPECT_EQ(log.find("Item ID9901" + noFile), std::string::npos)
        << "filed under the plugin \"second\", it is that plugin's\n" << log;
    fs::remove_all(dir);
}
