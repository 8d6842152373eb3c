/*
 * Starts the real server program in a throwaway folder with chosen arguments and world files, then
 * judges it from outside by its exit status, logs, named semaphores and the bytes it leaves on
 * disk. The fixture supplies the folder, the port and the two usual courses, a start that must
 * fail and a start followed by a stop; tests that need the server while it runs drive
 * ServerProcess themselves. The order is the same throughout: prepare the files, start, wait for
 * the start-up signal, ask for the stop, wait for the exit, and only then read what the stop
 * writes. Tests that start several servers share one folder, so each later start meets what the
 * earlier one left.
 */
#include "core/AtomicFile.h"
#include "core/ServerInfo.h"
#include "platform/FileSystem.h"
#include "platform/NamedSemaphore.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "tests/support/ServerProcess.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The read's result is not passed on: a file that cannot be read shows up in the caller's
// comparison. A caller that expects an empty file has to check separately that it exists, as the
// table test does.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::vector<uint8_t> b;
    ReadWholeFile(p.string(), b);
    return b;
}

// Googletest builds a new fixture for each test, so no world or port choice is carried from one
// test to the next. `world` is built from `dir` and must stay declared after it. The folder is
// removed in TearDown, after the ServerProcess objects local to the test body are gone.
class ServerBlackBox : public ::testing::Test {
protected:
    fs::path dir = MakeServerFolder("tessaroth-server-");
    fs::path world = dir / "saves" / "default";
    uint16_t port = FindFreeGamePort();

    // Port 0 means that no free port was found; a fatal failure in SetUp keeps the test body from
    // running.
    void SetUp() override { ASSERT_NE(port, 0); }
    void TearDown() override { fs::remove_all(dir); }

    // The fixture's port comes first and the test's own arguments follow. A test that needs
    // another "--port" builds its list without this helper.
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args{"--port", std::to_string(port), "--disable_auto_update"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Starts a server that is expected to fail and checks what an operator sees.
    void ExpectFailedStart(const std::vector<std::string>& args, const std::string& message) {
        ServerProcess server(dir);
        server.Start(args);
        // Starts as the opposite of what is expected, so the check below passes only if the wait
        // really reports a failure. RunAndStop does the same with true.
        bool failed = false;
        ASSERT_TRUE(server.WaitForStartup(failed));
        EXPECT_TRUE(failed) << "a failed start signals both semaphores";
        EXPECT_EQ(server.Wait(), 1);
        // The log is read after the process has ended. The level in front and the line end behind
        // make the message match to its last character: a longer message with the same beginning
        // does not pass.
        EXPECT_NE(ReadText(dir / "startup-log.txt").find("[ERROR]: " + message + "\r\n"), std::string::npos)
            << ReadText(dir / "startup-log.txt");
    }

    // Starts a server that is expected to start, and stops it.
    void RunAndStop(const std::vector<std::string>& args) {
        ServerProcess server(dir);
        server.Start(args);
        bool failed = true;
        ASSERT_TRUE(server.WaitForStartup(failed));
        EXPECT_FALSE(failed);
        ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
        EXPECT_EQ(server.Wait(), 0);
    }

    // Tries to take the exclusive lock itself, through a handle that lives only for this call. Any
    // error in opening counts as "not free", so a missing world folder gives false too.
    bool WorldLockIsFree() const {
        platform::FileHandle lock;
        platform::FileOpenOptions options;
        options.lock = platform::FileLock::Exclusive;
        return lock.Open((world / "lock").string(), options) == 0;
    }
};

// "[YYYY-MM-DD HH:MM:SS] " followed by `rest`.
bool IsLogLine(std::string_view line, const std::string& rest) {
    // Each '0' stands for any digit and every other character for itself. Only the form is
    // checked, so a month of 99 would pass.
    const std::string shape = "[0000-00-00 00:00:00] ";
    // The length test comes first because compare throws when its start lies past the end. `rest`
    // is compared as a beginning only: what follows it in `line` does not matter, and a caller
    // that wants the whole line ends `rest` with "\r\n".
    if (line.size() < shape.size() || line.compare(shape.size(), rest.size(), rest) != 0) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return true;
}
// Whether a line of `log` is a timestamped `rest` (other lines, such as warnings, may come first).
bool HasLogLine(const std::string& log, const std::string& rest) {
    for (size_t start = 0; start < log.size();) {
        // The view runs from this line's start to the end of the log, not to the line's end, which
        // lets `rest` contain the line break.
        if (IsLogLine(std::string_view(log).substr(start), rest)) return true;
        const size_t end = log.find('\n', start);
        // No further line break means that this was the last line; without the stop, npos + 1
        // would wrap to 0 and the search would begin again.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// The value as eight bytes, highest first, the order in which the world's files hold their
// numbers: 42 gives seven zeros and then 42.
std::vector<uint8_t> U64(uint64_t v) {
    std::vector<uint8_t> b(8);
    // Fills from the last byte backwards, taking the lowest eight bits each time: 258 puts 2 in
    // b[7], then 1 in b[6], and zeros in the rest.
    for (int i = 7; i >= 0; --i, v >>= 8) b[size_t(i)] = uint8_t(v);
    return b;
}

} // namespace

TEST_F(ServerBlackBox, NewWorldStartsWritesItsFilesAndStopsOnSigterm) {
    // The sector folder has to exist before the first start, since the check of its info.dat below
    // is about a sector found in a world that has no planet-type list yet.
    fs::create_directories(world / "Sector_0_0_1");
    ServerProcess server(dir);
    server.Start(Args({"--seed", "42"}));
    bool failed = true;
    ASSERT_TRUE(server.WaitForStartup(failed));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(WorldLockIsFree()) << "the running server holds the world folder";
    platform::NamedSemaphore shutdown;
    EXPECT_TRUE(shutdown.Open("/TessarothServerShutdown" + std::to_string(port)));
    // Closed before the stop so that the Open after it looks the name up afresh and can tell that
    // the server removed it.
    shutdown.Close();

    ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_TRUE(WorldLockIsFree());
    EXPECT_FALSE(shutdown.Open("/TessarothServerShutdown" + std::to_string(port))) << "removed at shutdown";

    // server.info: format 8, zero counters, seed 42, this server's version, no key.
    const std::vector<uint8_t> info = ReadBytes(world / "server.info");
    ASSERT_EQ(info.size(), 128u);
    ServerInfo_t read;
    ASSERT_EQ(DecodeServerInfo(info, read), EServerInfoRead::Read);
    // The running time is the one value that differs from run to run. It is held to under ten
    // minutes here and then copied into `want`, so the byte comparison still covers everything
    // else.
    EXPECT_LT(read.universeTimeMs, 600000u);
    ServerInfo_t want;
    want.worldSeed = 42;
    want.universeTimeMs = read.universeTimeMs; // the time the world ran
    const auto wantBytes = EncodeServerInfo(want);
    EXPECT_EQ(info, std::vector<uint8_t>(wantBytes.begin(), wantBytes.end()));
    EXPECT_EQ(ReadBytes(world / "universeseed.info"), U64(42));

    // The world's planet types: one set {0 -> 6}, the current file, and the sector's set index.
    EXPECT_EQ(ReadBytes(world / "planettypes.dat"),
              (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6}));
    EXPECT_EQ(ReadText(world / "planettypes" / "0_6.xml"), ReadText(dir / "data" / "planettypes.xml"));
    EXPECT_EQ(ReadBytes(world / "Sector_0_0_1" / "info.dat"), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_TRUE(fs::is_directory(dir / "data" / "cache"));
    EXPECT_TRUE(fs::exists(world / "initialization-log.txt") && fs::exists(world / "error-log.txt"));
    EXPECT_NE(ReadText(dir / "stdout.txt").find("Successfully started game server.\n"), std::string::npos);
    EXPECT_EQ(ReadText(dir / "stdout.txt").find("SMTP"), std::string::npos) << "no test mail was asked for";
    const std::string log = ReadText(dir / "startup-log.txt");
    EXPECT_TRUE(HasLogLine(log, "[INFO]: Successfully started game server.\r\n")) << log;

    // A second start keeps the world: same seed without "--seed", same planet-type list.
    ServerProcess again(dir);
    // No "--seed" this time: the 42 checked below can only come from the stored server.info.
    again.Start(Args({"--no_notification"}));
    ASSERT_TRUE(again.WaitForStartup(failed));
    EXPECT_FALSE(failed);
    ASSERT_TRUE(platform::RequestProcessStop(again.Pid()));
    EXPECT_EQ(again.Wait(), 0);
    ASSERT_EQ(DecodeServerInfo(ReadBytes(world / "server.info"), read), EServerInfoRead::Read);
    EXPECT_EQ(read.worldSeed, 42u);
    // Still the 24 bytes of one set: an unchanged data file must not add a second one.
    EXPECT_EQ(ReadBytes(world / "planettypes.dat").size(), 24u);
    // The first run wrote this line to the same stdout.txt, so the check relies on the second
    // start beginning that file anew.
    EXPECT_EQ(ReadText(dir / "stdout.txt").find("Successfully"), std::string::npos) << "--no_notification";
}

TEST_F(ServerBlackBox, AFailedSmtpTestMailIsReportedAndTheStartGoesOn) {
    // Nothing listens on this port, so the connection for the test mail fails at once on the local
    // machine and no mail server is needed.
    const uint16_t mailPort = platform::FindFreeLocalPort();
    ASSERT_NE(mailPort, 0);
    RunAndStop(Args({"--test_smtp_mail", "operator@game.test", "--smtp_server", "127.0.0.1", "--smtp_port",
                     std::to_string(mailPort), "--smtp_mail", "server@game.test"}));
    EXPECT_NE(ReadText(dir / "stdout.txt").find("SMTP test failed.\n"), std::string::npos);
}

TEST_F(ServerBlackBox, StopsWhenEitherShutdownSemaphoreIsPosted) {
    // Both rounds use the same world and port, so the second also shows that a stop by semaphore
    // leaves both ready for the next start.
    for (const std::string name : {"/TessarothServerShutdown", "/TessarothServerShutdownAuto"}) {
        ServerProcess server(dir);
        server.Start(Args({"--allow_shutdown_on_event"}));
        bool failed = true;
        ASSERT_TRUE(server.WaitForStartup(failed)) << name;
        EXPECT_FALSE(failed);
        platform::NamedSemaphore event;
        ASSERT_TRUE(event.Open(name + std::to_string(port))) << name;
        ASSERT_TRUE(event.Post());
        EXPECT_EQ(server.Wait(), 0) << name;
        EXPECT_TRUE(WorldLockIsFree()) << name;
    }
}

TEST_F(ServerBlackBox, FailedStartsReportTheirReason) {
    ExpectFailedStart(Args({"-s", "no/such/parent/world"}), "Invalid world folder.");
    // 65 is the shortest length that is refused.
    ExpectFailedStart(Args({"-n", std::string(65, 'x')}), "Server name is too long: 65 characters, but only 64 characters allowed).");

    // A server name from config.xml counts too, and "-n" overrides it.
    fs::create_directories(world);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the server reads it. The other tests write their small files in the same way.
    std::ofstream(world / "config.xml") << "<Server><ServerName>" << std::string(70, 'y') << "</ServerName></Server>";
    ExpectFailedStart(Args({}), "Server name is too long: 70 characters, but only 64 characters allowed).");

    ServerProcess first(dir);
    // The name is needed: config.xml still holds the 70-character one, which would stop this
    // start. The second server gets a short name for the same reason, so that the held world is
    // what it reports.
    first.Start(Args({"-n", "First"}));
    bool failed = true;
    ASSERT_TRUE(first.WaitForStartup(failed));
    ASSERT_FALSE(failed);
    ExpectFailedStart(Args({"-n", "Second"}), "A server is already running for the specified savegame.");
    EXPECT_FALSE(WorldLockIsFree()) << "the first server is not disturbed";
    ASSERT_TRUE(platform::RequestProcessStop(first.Pid()));
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ServerBlackBox, AnUnreadableServerPoolFileStopsTheStartWithItsReason) {
    // A folder where the file should be makes reading fail whatever rights the test runs with,
    // which taking away read permission would not do for root.
    fs::create_directories(world / "private" / "serverpool.dat");
    ExpectFailedStart(Args({"--use_server_pool"}),
                      "Could not read the world's private/serverpool.dat; the server does not start so that its pool identity is kept.");
    EXPECT_TRUE(fs::is_directory(world / "private" / "serverpool.dat")) << "left as it was";
}

TEST_F(ServerBlackBox, SecondServerOnABusyPortLeavesTheFirstOnesSemaphores) {
    ServerProcess first(dir);
    first.Start(Args({}));
    bool failed = true;
    ASSERT_TRUE(first.WaitForStartup(failed));
    ASSERT_FALSE(failed);

    // Another world, the same port: it fails at the network start.
    ServerProcess second(dir);
    // A world of its own gets this server past the world lock that the first one holds, so that
    // the port is what stops it.
    second.Start(Args({"-s", "saves/other"}));
    ASSERT_TRUE(second.WaitForStartup(failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(second.Wait(), 1);
    // The start-up semaphores are named after the process and the shutdown one after the port. The
    // two servers therefore share only the shutdown name, and the failing one must not remove it
    // on its way out.
    platform::NamedSemaphore probe;
    for (const char* prefix : {"/TessarothServerStartup", "/TessarothServerStartupError"})
        EXPECT_FALSE(probe.Open(prefix + std::to_string(second.Pid()))) << prefix << ": removed at exit";

    // The first server still answers its shutdown semaphore.
    ASSERT_TRUE(probe.Open("/TessarothServerShutdown" + std::to_string(port)));
    // Opening the name shows only that it exists. The post, followed by the first server's exit,
    // shows that it is still the semaphore that server waits on.
    ASSERT_TRUE(probe.Post());
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_FALSE(probe.Open("/TessarothServerStartup" + std::to_string(first.Pid()))) << "removed at exit";
}

TEST_F(ServerBlackBox, PortsWithoutASecondListenerPortAreRefused) {
    // The two values next to the allowed range on either side: with 65535 the second listener
    // would need port 65536, which does not exist. Args is not used because it would add the
    // fixture's own port.
    for (const char* refused : {"0", "65535"})
        ExpectFailedStart({"--port", refused, "--disable_auto_update"},
                          std::string("Port ") + refused +
                              " cannot be used: the server listens on the port and the one after it, so it must lie "
                              "between 1 and 65534.");
}

TEST_F(ServerBlackBox, DamagedServerInfoStopsTheStartAndIsKept) {
    fs::create_directories(world);
    // Seven bytes instead of 128: the format number 8 and then three stray bytes. The seed passed
    // below must not make the server treat the world as a new one.
    const std::vector<uint8_t> damaged{0, 0, 0, 8, 1, 2, 3};
    ASSERT_TRUE(WriteFileAtomically((world / "server.info").string(), damaged));
    ExpectFailedStart(Args({"--seed", "1"}), "The world's server.info is damaged; the server does not start so that it is not overwritten.");
    EXPECT_EQ(ReadBytes(world / "server.info"), damaged);
}

TEST_F(ServerBlackBox, UnreadableServerInfoStopsTheStartAndIsKept) {
    fs::create_directories(world / "server.info");
    ExpectFailedStart(Args({}), "Could not read the world's server.info (Permission denied); the server does not start so "
                                "that it is not overwritten.");
    EXPECT_TRUE(fs::is_directory(world / "server.info"));
    // The start ends before it writes other files into the world.
    EXPECT_FALSE(fs::exists(world / "planettypes.dat"));
}

TEST_F(ServerBlackBox, FailedStartOfAnOlderWorldKeepsItsVersionForTheNextStart) {
    // The last version whose NPC files are deleted on upgrade, so the file made below tells
    // whether the upgrade has run.
    const uint32_t oldVersion = VersionNumber_t{0, 0, 6, 2, 10}.ToUInt32();
    const fs::path npcFile = world / "Sector_0_0_0" / "x_0_z_0.chunk.npcs";
    fs::create_directories(npcFile.parent_path());
    std::ofstream(npcFile) << "n";
    ServerInfo_t info;
    info.versionCode = oldVersion;
    info.worldSeed = 5;
    const auto bytes = EncodeServerInfo(info);
    ASSERT_TRUE(WriteFileAtomically((world / "server.info").string(), bytes));
    // A complete table header, eleven zero bytes, the length 8 and a signature of eight
    // characters, but not the signature this table has. The zeros are built by count because a
    // literal would end at the first one.
    std::ofstream(world / "marker.db", std::ios::binary) << std::string(11, '\0') << '\x08' << "uint64_t";

    ExpectFailedStart(Args({}), "Could not open saves/default/marker.db: Incompatible database format.");
    // Were the new version already stored here, the next start would take the world as current and
    // leave the old NPC file in place.
    EXPECT_EQ(ReadBytes(world / "server.info"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(fs::exists(npcFile));

    // Once the table is mended the upgrade runs after all, and only then is the version new.
    fs::remove(world / "marker.db");
    RunAndStop(Args({}));
    EXPECT_FALSE(fs::exists(npcFile));
    ServerInfo_t read;
    ASSERT_EQ(DecodeServerInfo(ReadBytes(world / "server.info"), read), EServerInfoRead::Read);
    EXPECT_EQ(read.versionCode, kServerVersionCode);
    EXPECT_EQ(read.worldSeed, 5u);
}

TEST_F(ServerBlackBox, FailedSavesAreLoggedOnceAndFailTheExitStatus) {
    // "server.info" is replaced through "server.info.tmp": a folder of that name fails every save.
    fs::create_directories(world / "server.info.tmp");
    ServerProcess server(dir);
    server.Start(Args({}));
    bool failed = true;
    ASSERT_TRUE(server.WaitForStartup(failed));
    EXPECT_FALSE(failed);
    ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
    // The start counted as successful, so the exit status is what tells the operator's scripts
    // that saving failed.
    EXPECT_EQ(server.Wait(), 1);
    const std::string log = ReadText(world / "error-log.txt");
    // Ends at the bracket because the system's reason follows it.
    const std::string line = "[ERROR]: Could not write saves/default/server.info (";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // The search goes on one character past the first hit, so it finds only a second report.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "the start's and the stop's save fail alike:\n" << log;
}

TEST_F(ServerBlackBox, ConfigValuesAreOverriddenByTheSecondPass) {
    fs::create_directories(world);
    const uint16_t configPort = platform::FindFreeLocalPort();
    // Each value would show if it won: the name is too long to start with, and the port would
    // appear in the shutdown semaphore's name.
    std::ofstream(world / "config.xml") << "<Server><Port>" << configPort << "</Port><ServerName>" << std::string(70, 'z')
                                        << "</ServerName><AutoUpdate>1</AutoUpdate></Server>";
    ServerProcess server(dir);
    server.Start(Args({"-n", "Short"})); // "--port" and "--disable_auto_update" override too
    bool failed = true;
    ASSERT_TRUE(server.WaitForStartup(failed));
    EXPECT_FALSE(failed);
    platform::NamedSemaphore event;
    EXPECT_TRUE(event.Open("/TessarothServerShutdown" + std::to_string(port)));
    // The two ports are looked for independently and may turn out the same; the name would then
    // rightly exist.
    if (configPort != port) {
        EXPECT_FALSE(event.Open("/TessarothServerShutdown" + std::to_string(configPort)));
    }
    ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(ServerBlackBox, WorldsOlderThanTheNpcLayoutLoseTheirNpcFiles) {
    struct Case { uint32_t version; bool kept; };
    // Two neighbouring versions on either side of the change: 6.2.10 loses its NPC files and
    // 6.2.11 keeps them.
    for (const Case& c : {Case{VersionNumber_t{0, 0, 6, 2, 10}.ToUInt32(), false}, Case{VersionNumber_t{0, 0, 6, 2, 11}.ToUInt32(), true}}) {
        fs::remove_all(world);
        fs::create_directories(world / "Sector_0_0_0" / "Planet_1");
        // Capitals in the ending and a folder one level deeper: together with the lower-case file
        // of the older-world test this shows that the clean-up ignores case and goes down into
        // subfolders.
        std::ofstream(world / "Sector_0_0_0" / "Planet_1" / "x_0_z_0.chunk.NPCS") << "n";
        std::ofstream(world / "Sector_0_0_0" / "keep.chunk") << "c";
        // A link out of the world folder is never followed.
        const fs::path outside = dir / "outside";
        // Lies beside the world, so it outlasts the wipe at the start of each round. Its file has
        // the ending that the clean-up looks for and would be deleted if the link were followed.
        fs::create_directories(outside);
        std::ofstream(outside / "other.npcs") << "o";
        fs::create_directory_symlink(outside, world / "Sector_0_0_0" / "link");
        ServerInfo_t info;
        info.versionCode = c.version;
        const auto bytes = EncodeServerInfo(info);
        ASSERT_TRUE(WriteFileAtomically((world / "server.info").string(), bytes));

        RunAndStop(Args({}));
        EXPECT_EQ(fs::exists(world / "Sector_0_0_0" / "Planet_1" / "x_0_z_0.chunk.NPCS"), c.kept) << c.version;
        EXPECT_TRUE(fs::exists(world / "Sector_0_0_0" / "keep.chunk"));
        EXPECT_TRUE(fs::exists(outside / "other.npcs")) << c.version;
    }
}

TEST_F(ServerBlackBox, NewWorldGetsEveryTableAndADamagedTableStopsTheStart) {
    RunAndStop(Args({}));

    // Every table's three files, empty but for the header that the quest clean-up writes.
    const std::string questSignature = "uint64_t uint64_t uint64_t std::vector<uint8_t> uint64_t std::vector<uint8_t>";
    for (const char* table : {"accounts", "players", "inventoryitems", "parties", "spaceships", "exploration", "quests",
                              "professions", "playerrecipes", "playerabilities", "weaponabilities", "weaponexperience",
                              "talentpoints", "marker", "favoriteplanets", "playercurrency", "vehicles",
                              "achievementsearned", "achievementprogress", "instances", "friends", "ignore"}) {
        const fs::path data = world / (std::string(table) + ".db");
        for (const char* suffix : {".index", ".indexdata"}) {
            const fs::path file = data.string() + suffix;
            EXPECT_TRUE(fs::exists(file) && fs::file_size(file) == 0) << file;
        }
        std::vector<uint8_t> want;
        // The header is eleven zero bytes, one byte with the signature's length and the signature
        // itself: 11 + 1 + 77 = 89 bytes. The length has to fit in that one byte.
        if (std::string(table) == "quests") {
            want.assign(11, 0);
            want.push_back(uint8_t(questSignature.size()));
            want.insert(want.end(), questSignature.begin(), questSignature.end());
        }
        EXPECT_TRUE(fs::exists(data)) << data;
        EXPECT_EQ(ReadBytes(data), want) << data;
    }
    // The store's undo journal stays between commits, its first record head marked empty
    // (all bits set): nothing in it is played back at the next start.
    const std::vector<uint8_t> journal = ReadBytes(world / "db.commit");
    // Fatal, because the next line reads sixteen bytes from the start.
    ASSERT_GE(journal.size(), 16u);
    EXPECT_TRUE(std::all_of(journal.begin(), journal.begin() + 16, [](uint8_t b) { return b == 0xFF; }));

    // A table of another layout is refused with the reason, and the start fails.
    std::ofstream(world / "marker.db", std::ios::binary) << std::string(11, '\0') << '\x08' << "uint64_t";
    ExpectFailedStart(Args({}), "Could not open saves/default/marker.db: Incompatible database format.");

    // A damaged table names itself: the message alone does not tell which of 22 files it is.
    fs::remove(world / "marker.db");
    for (const std::string table : {"quests.db", "instances.db"}) {
        const fs::path data = world / table;
        // The good bytes are put back at the end of each round, so the second round has one
        // damaged table only and its message must name that one.
        const std::vector<uint8_t> kept = ReadBytes(data);
        // The length byte announces 64 characters and only eight follow, so the header is cut
        // short. That gives "Invalid", where a whole header with another signature gives
        // "Incompatible".
        std::ofstream(data, std::ios::binary | std::ios::trunc) << std::string(11, '\0') << '\x40' << "uint64_t";
        ExpectFailedStart(Args({}), "Could not open saves/default/" + table + ": Invalid database file.");
        std::ofstream(data, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(kept.data()),
                                                                      std::streamsize(kept.size()));
    }
}

TEST_F(ServerBlackBox, ADamagedQuestStoreIsKeptAndTheQuestsStillLoad) {
    // One whole record of quest 100 under a record count whose top byte was damaged.
    auto append = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
        to.insert(to.end(), bytes.begin(), bytes.end());
    };
    // A record is a four-byte 4, an eight-byte length and that many bytes: seven words of eight
    // bytes make 56, and 4 + 8 + 56 = 68 in all.
    std::vector<uint8_t> record{0, 0, 0, 4};
    append(record, U64(56));
    for (uint64_t word : {0, 100, 0, 0, 0, 0, 0}) // id, quest, level, no entities, pre-quests, objects, links
        append(record, U64(word));
    // The true count is 1; setting the lowest bit of the top byte makes it 2^56 + 1 =
    // 72057594037927937, the number in the message below.
    std::vector<uint8_t> damaged = U64(1 | (uint64_t(1) << 56));
    append(damaged, record);
    fs::create_directories(world);
    ASSERT_TRUE(WriteFileAtomically((world / "quests.dat").string(), damaged));

    ServerProcess server(dir);
    // Has to come before Start, as the launch decides where the server's error output goes.
    server.CaptureStandardError();
    server.Start(Args({}));
    bool failed = true;
    ASSERT_TRUE(server.WaitForStartup(failed));
    EXPECT_FALSE(failed);
    ASSERT_TRUE(platform::RequestProcessStop(server.Pid()));
    EXPECT_EQ(server.Wait(), 0);

    EXPECT_EQ(ReadBytes(world / "quests.dat.corrupt"), damaged) << "the damaged file is kept as it was";
    const std::string said = server.StandardError();
    EXPECT_NE(said.find("saves/default/quests.dat is damaged (it counts 72057594037927937 records but holds 68 "
                        "bytes after the count): it is kept as saves/default/quests.dat.corrupt, the store goes on "
                        "with the 1 whole record(s) before the damage, and the quests of data/quests.xml are loaded."),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadText(dir / "startup-log.txt").find("Could not initialize quests."), std::string::npos);
    // The store counts its whole record again, and the world's unique quest (quest 1 of
    // data/quests.xml, generated at start-up) follows it as generated quest 1.
    const std::vector<uint8_t> stored = ReadBytes(world / "quests.dat");
    // The eight-byte count and two records: 8 + 2 * 68 = 144. Fatal, because the checks below
    // reach into both records.
    ASSERT_EQ(stored.size(), 8 + 2 * record.size()) << "two records of 68 bytes";
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 8), U64(2));
    EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 8, stored.begin() + 8 + long(record.size())), record);
    // Skips the count, the first record and the twelve bytes that head the second, 8 + 68 + 12 =
    // 88, and so lands on its id. The sixteen bytes from there are the id and the quest number,
    // both 1.
    const auto second = stored.begin() + 8 + long(record.size()) + 12;
    EXPECT_EQ(std::vector<uint8_t>(second, second + 16), [&] {
        std::vector<uint8_t> ids = U64(1);
        append(ids, U64(1));
        return ids;
    }());
}

// Without a readable species file the server still starts; the operator reads why no character
// can be created in the start-up log.
TEST_F(ServerBlackBox, AnUnreadableSpeciesFileIsLoggedAndTheStartGoesOn) {
    {
        // The inner block closes the stream before the server starts. A tag that is never closed
        // cannot be parsed as XML.
        std::ofstream broken(dir / "data" / "characters.xml", std::ios::trunc);
        broken << "<species";
    }
    RunAndStop(Args({}));
    const std::string log = ReadText(dir / "startup-log.txt");
    EXPECT_NE(log.find("[ERROR]: Could not initialize species.\r\n"), std::string::npos) << log;
}

// A name one data file gives and nothing defines is told to the operator at start-up with the
// file and line where it stands, and the start goes on: an item a quest asks for, and the
// handlers of a plugin the world does not have.
TEST_F(ServerBlackBox, ADanglingDataNameIsLoggedWithItsFileAndLine) {
    const fs::path quests = dir / "data" / "quests.xml";
    std::string text = ReadText(quests);
    const std::string wanted = "<item ID=\"906\"/>";
    const size_t at = text.find(wanted);
    // Guards the test's own premise: if the shipped quests no longer ask for item 906, it fails
    // here and not with a puzzling log.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, wanted.size(), "<item ID=\"99906\"/>");
    std::ofstream(quests, std::ios::trunc | std::ios::binary) << text;
    const size_t line = 1 + size_t(std::count(text.begin(), text.begin() + ptrdiff_t(at), '\n'));

    RunAndStop(Args({}));
    const std::string log = ReadText(dir / "startup-log.txt");
    EXPECT_NE(log.find("[WARNING]: data/quests.xml:" + std::to_string(line) +
                       ": <item> names item 99906, which data/items.xml does not define.\r\n"),
              std::string::npos)
        << log;
    // The fixture's folder has no plugins, so a handler that the shipped data names is left
    // undefined without any edit.
    EXPECT_NE(log.find("names the script handler \"showcase::OnQuestGreeting\", which no plugin defines."),
              std::string::npos)
        << "no plugin folder: " << log;
}
