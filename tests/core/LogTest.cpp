#include "core/Log.h"
#include "core/LogFallback.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every log is closed on both ends of a test, so no test sees another's logs.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { CloseLogFiles(); }
    void TearDown() override { CloseLogFiles(); }
    std::string PathOf(const char* name) const { return temp_.Path(name); }

    TempFolder temp_{"logtest-"};
    const fs::path& folder_ = temp_.Dir();
};

// "[YYYY-MM-DD HH:MM:SS] [" at the start of the line.
bool HasStamp(std::string_view line) {
    const std::string_view shape = "[dddd-dd-dd dd:dd:dd] [";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return false;
    return true;
}

} // namespace

TEST(LogFormat, LevelWordsLineBreaksAndStamp) {
    struct Case { ELogLevel level; std::string_view text; std::string_view tail; };
    for (const Case& c : std::initializer_list<Case>{
             {LOG_ERROR, "disk full", "[ERROR]: disk full\r\n"},
             {LOG_WARNING, "w", "[WARNING]: w\r\n"},
             {LOG_INFO, "", "[INFO]: \r\n"},
             {LOG_DEBUG, "a\nb", "[DEBUG]: a\\nb\r\n"},
             {ELogLevel(7), "odd level", "[]: odd level\r\n"},
             {ELogLevel(-1), "negative", "[]: negative\r\n"},
         }) {
        const std::string line = FormatLogLine(1700000000, c.level, c.text);
        ASSERT_GE(line.size(), c.tail.size());
        EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail) << c.level;
        EXPECT_TRUE(HasStamp(line)) << line;
    }
}

// Whatever a text holds (a client's name, a message from outside), it stays on its one line:
// control characters are written as escapes, other text as it is.
TEST(LogFormat, ControlCharactersCannotForgeALine) {
    struct Case { std::string_view text; std::string_view tail; };
    for (const Case& c : std::initializer_list<Case>{
             {"Ann\r\n[2026-01-01 00:00:00] [INFO]: Administrator \"Root\" logged in.",
              "]: Ann\\r\\n[2026-01-01 00:00:00] [INFO]: Administrator \"Root\" logged in.\r\n"},
             {std::string_view("nul\0bell\x07" "esc\x1B" "del\x7F", 17), "]: nul\\x00bell\\x07esc\\x1Bdel\\x7F\r\n"},
             {"tab\tkept", "]: tab\tkept\r\n"},
             {"nel\xC2\x85" "c1\xC2\x9F" "nbsp\xC2\xA0", "]: nel\\u0085c1\\u009Fnbsp\xC2\xA0\r\n"},
             {"ls\xE2\x80\xA8" "ps\xE2\x80\xA9" "dash\xE2\x80\x94", "]: ls\\u2028ps\\u2029dash\xE2\x80\x94\r\n"},
             {"cut\xC2", "]: cut\xC2\r\n"},
             {"back\\slash", "]: back\\slash\r\n"},
         }) {
        const std::string line = FormatLogLine(1700000000, LOG_INFO, c.text);
        ASSERT_GE(line.size(), c.tail.size());
        EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail) << c.text;
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << c.text;
    }
}

TEST(LogFormat, StampFollowsTheClockInLocalTime) {
    // One second later gives a different stamp, the same second the same one.
    const std::string a = FormatLogLine(1700000000, LOG_INFO, "x");
    EXPECT_EQ(a, FormatLogLine(1700000000, LOG_INFO, "x"));
    EXPECT_NE(a, FormatLogLine(1700000001, LOG_INFO, "x"));
}

TEST_F(LogTest, LinesBeforeCreationAndAfterCloseAreDropped) {
    const std::string path = PathOf("error-log.txt");
    Log(LOGFILE_ERROR, LOG_INFO, "too early");
    EXPECT_FALSE(GetLogFile(LOGFILE_ERROR));
    CreateLogFile(LOGFILE_ERROR, path);
    EXPECT_TRUE(fs::exists(path)) << "the file is created at once";
    Log(LOGFILE_ERROR, LOG_INFO, "kept");
    Log(ELogFile(42), LOG_INFO, "unknown log");
    CloseLogFiles();
    Log(LOGFILE_ERROR, LOG_INFO, "too late");
    CloseLogFiles();

    const std::string text = ReadAll(path);
    EXPECT_EQ(text.find("too early"), std::string::npos);
    EXPECT_EQ(text.find("too late"), std::string::npos);
    EXPECT_NE(text.find("[INFO]: kept\r\n"), std::string::npos);
}

TEST_F(LogTest, TwoRunsAppendInOrderAndKeepOldText) {
    const std::string path = PathOf("initialization-log.txt");
    std::ofstream(path, std::ios::binary) << "older run\r\n";
    SetDebugLogging(true);
    for (const char* run : {"first run", "second run"}) {
        CreateLogFile(LOGFILE_INITIALIZATION, path);
        Log(LOGFILE_INITIALIZATION, LOG_ERROR, run);
        Log(LOGFILE_INITIALIZATION, LOG_DEBUG, "line\nbreak");
        CloseLogFiles();
    }
    SetDebugLogging(false);
    const std::string text = ReadAll(path);
    const size_t older = text.find("older run"), first = text.find("first run"), second = text.find("second run");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(older, 0u);
    EXPECT_LT(first, second);
    const std::string broken = "[DEBUG]: line\\nbreak\r\n";
    EXPECT_GT(text.find(broken), first);
    EXPECT_LT(text.find(broken), second);
    EXPECT_GT(text.rfind(broken), second);
}

TEST_F(LogTest, CreatingTwiceKeepsTheFirstEntry) {
    SharedPointer<LogFile_t> first = CreateLogFile(LOGFILE_STARTUP, PathOf("a.txt"));
    SharedPointer<LogFile_t> second = CreateLogFile(LOGFILE_STARTUP, PathOf("b.txt"));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second->path, PathOf("a.txt"));
    EXPECT_FALSE(fs::exists(PathOf("b.txt")));
}

TEST_F(LogTest, OpenLogFilesCreatesTheThreeLogs) {
    const fs::path previous = fs::current_path();
    fs::current_path(folder_);
    OpenLogFiles((folder_ / "world").string() + "/");
    fs::current_path(previous);
    // The world folder does not exist: its logs keep their entries and stay in memory.
    for (ELogFile number : {LOGFILE_STARTUP, LOGFILE_INITIALIZATION, LOGFILE_ERROR})
        EXPECT_TRUE(GetLogFile(number)) << number;
    EXPECT_EQ(GetLogFile(LOGFILE_ERROR)->path, (folder_ / "world" / "error-log.txt").string());
    EXPECT_TRUE(fs::exists(folder_ / "startup-log.txt"));

    Log(LOGFILE_ERROR, LOG_ERROR, "waits for its folder");
    FlushLogFiles();
    fs::create_directories(folder_ / "world");
    CloseLogFiles();
    EXPECT_NE(ReadAll(folder_ / "world" / "error-log.txt").find("waits for its folder"), std::string::npos);
}

TEST_F(LogTest, PendingLinesReachTheFileWithinSecondsWithoutShutdown) {
    const std::string path = PathOf("startup-log.txt");
    CreateLogFile(LOGFILE_STARTUP, path);
    Log(LOGFILE_STARTUP, LOG_WARNING, "survives a crash");
    EXPECT_EQ(ReadAll(path), "") << "logging itself does not touch the disk";
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = ReadAll(path).find("survives a crash") != std::string::npos;
    }
    EXPECT_TRUE(written);
    CloseLogFiles();
    EXPECT_EQ(ReadAll(path).find("survives a crash"), ReadAll(path).rfind("survives a crash")) << "written once";
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
    const std::string path = PathOf("error-log.txt");
    CreateLogFile(LOGFILE_ERROR, path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                Log(LOGFILE_ERROR, LOG_INFO, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    CloseLogFiles();
    std::istringstream lines(ReadAll(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const size_t body = line.find("] [INFO]: thread ");
        EXPECT_TRUE(HasStamp(line) && body == 20 && line.back() == '\r' &&
                    line.find(" line ") == body + 18 && line.find('[', body + 3) == std::string::npos)
            << line;
        ++count;
    }
    EXPECT_EQ(count, 2000);
}

// Two processes sharing a working folder write one "startup-log.txt": two logs of the same path,
// flushed from two threads, stand in for them. Every line of both must be in the file.
TEST_F(LogTest, TwoWritersOfOneFileKeepEveryLine) {
    const std::string path = PathOf("startup-log.txt");
    LogFile_t logs[2];
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        logs[w].path = path;
        writers.emplace_back([&log = logs[w], w] {
            for (int i = 0; i < 2000; ++i) {
                {
                    LOCK guard(log.lock);
                    log.buffer = "writer " + std::to_string(w) + " line " + std::to_string(i) + "\n";
                }
                FlushLogFile(log);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    std::istringstream lines(ReadAll(path));
    std::string line;
    int count[2] = {};
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.rfind("writer ", 0), 0u) << line;
        ++count[line[7] - '0'];
    }
    EXPECT_EQ(count[0], 2000);
    EXPECT_EQ(count[1], 2000);
}

// A log whose file cannot be written (here a folder stands in its place) shows its lines on
// standard error, once each, after a line naming the file, and says so afterwards.
TEST_F(LogTest, LinesOfALogThatCannotBeWrittenGoToStandardError) {
    const std::string path = PathOf("error-log.txt");
    fs::create_directory(path);
    CreateLogFile(LOGFILE_ERROR, path);
    Log(LOGFILE_ERROR, LOG_ERROR, "the chunk file could not be written");
    ::testing::internal::CaptureStderr();
    FlushLogFiles();
    CloseLogFiles();
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find(path + " cannot be written"), std::string::npos) << shown;
    const size_t line = shown.find("[ERROR]: the chunk file could not be written");
    EXPECT_NE(line, std::string::npos) << shown;
    EXPECT_EQ(line, shown.rfind("[ERROR]: the chunk file could not be written")) << shown;
    EXPECT_TRUE(LogLinesWentToStandardError());
}

TEST_F(LogTest, DebugLinesOnlyWhileSwitchedOn) {
    const std::string path = PathOf("error-log.txt");
    CreateLogFile(LOGFILE_ERROR, path);
    Log(LOGFILE_ERROR, LOG_DEBUG, "hidden");
    Log(LOGFILE_ERROR, LOG_DEBUG, "hidden ", 2);
    SetDebugLogging(true);
    Log(LOGFILE_ERROR, LOG_DEBUG, "shown ", 1);
    SetDebugLogging(false);
    Log(LOGFILE_ERROR, LOG_INFO, "info is always written");
    CloseLogFiles();
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG]: shown 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO]: info is always written"), std::string::npos) << text;
}

TEST(LogText, JoinsTextsNumbersAndEnumerations) {
    enum class EKind : uint8_t { Third = 3 };
    const std::string name = "alpha";
    EXPECT_EQ(LogText("chunk ", int64_t(-5), ',', uint64_t(18446744073709551615ull), " of \"", name, "\" ",
                      std::string_view("view"), ' ', 0.25, ' ', true, ' ', uint8_t(200), ' ', EKind::Third),
              "chunk -5,18446744073709551615 of \"alpha\" view 0.25 true 200 3");
    EXPECT_EQ(LogText(), "");
}

// One failing operation called over and over: what is logged for each call.
TEST(LogOncePerCause, LogsACauseOnceUntilClearedOrReplaced) {
    struct Step { const char* cause; int64_t now; bool clearFirst; bool due; };
    for (int64_t repeat : {int64_t(0), int64_t(60)}) {
        LogOncePerCause once(repeat);
        for (const Step& s : std::initializer_list<Step>{
                 {"disk full", 0, false, true},
                 {"disk full", 1, false, false},
                 {"disk full", 59, false, false},
                 {"no such folder", 59, false, true}, // another cause is news
                 {"disk full", 59, false, true},      // and so is the first one coming back
                 {"disk full", 60, true, true},       // after a success in between
                 {"disk full", 119, false, false},
                 {"disk full", 120, false, repeat == 60}, // a persisting cause, after the interval
             }) {
            if (s.clearFirst)
                once.Clear();
            EXPECT_EQ(once.Due(s.cause, s.now), s.due) << "repeat " << repeat << ", " << s.cause << " at " << s.now;
        }
    }
}

TEST_F(LogTest, OncePerCauseWritesTheDueLinesOnly) {
    const std::string path = PathOf("error-log.txt");
    CreateLogFile(LOGFILE_ERROR, path);
    LogOncePerCause once;
    EXPECT_TRUE(once.Log(LOGFILE_ERROR, LOG_ERROR, "cause", "first failure"));
    EXPECT_FALSE(once.Log(LOGFILE_ERROR, LOG_ERROR, "cause", "second failure"));
    CloseLogFiles();
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("first failure"), std::string::npos);
    EXPECT_EQ(text.find("second failure"), std::string::npos);
}
