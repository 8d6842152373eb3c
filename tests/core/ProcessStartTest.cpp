#include "core/ProcessStart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>

namespace {

// The usual command-line parser of the updater's platform: space and tab separate arguments,
// double quotes group, 2n backslashes before a quote give n and the quote groups, 2n + 1
// give n and a literal quote, other backslashes are literal.
std::vector<std::string> ParseCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
        } else if (c == '"') {
            quoted = !quoted;
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    if (inArgument)
        args.push_back(current);
    return args;
}

} // namespace

TEST(ProcessStart, QuoteCommandLineArgument) {
    struct Case { std::string in, want; };
    for (const Case& c : std::initializer_list<Case>{
             {"--restart", "--restart"},
             {"saves/World-1", "saves/World-1"},
             {"my world", "\"my world\""},
             {"C:\\My Worlds", "\"C:\\My Worlds\""},       // a backslash before a letter is literal
             {"say\"hi\"", "say\\\"hi\\\""},               // escaped, not wrapped
             {"", "\"\""},                                 // an empty argument stays an argument
             {"dir\\", "dir\\"},                           // unwrapped: a trailing backslash is literal
             {"a dir\\", "\"a dir\\\\\""},                 // wrapped: it would escape the closing quote
             {"x\\\"y", "x\\\\\\\"y"},                     // backslash then quote: 2n + 1 and the quote
             {"tab\there", "\"tab\there\""},
             {"line\nfeed", "\"line\nfeed\""},
             {"\xC3\xA4\xC2\xA0z", "\xC3\xA4\xC2\xA0z"}})  // UTF-8 bytes are never white space
        EXPECT_EQ(QuoteCommandLineArgument(c.in), c.want) << c.in;
}

TEST(ProcessStart, ParserGetsEveryArgumentBack) {
    std::vector<std::string> args{"--restart", "", "a b", "C:\\Program Files\\", "\\\\server\\share",
                                  "q\"uote", "\\\"", "\"", "\\", "  ", "end\\\\", "tab\tin"};
    std::vector<std::string> parsed = ParseCommandLine(BuildUpdaterCommandLine(args));
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front(), kUpdaterFileName);
    parsed.erase(parsed.begin());
    EXPECT_EQ(parsed, args);
    EXPECT_EQ(BuildUpdaterCommandLine({}), "ServerUpdater.exe");
}

// Runs a test inside a fresh, empty working folder and puts everything back afterwards.
class ProcessStartInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        folder_ = fs::temp_directory_path() /
                  ("updater-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder_);
        fs::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

private:
    std::filesystem::path previous_, folder_;
};

TEST_F(ProcessStartInFolder, StartUpdaterPassesArgumentsUnchanged) {
    namespace fs = std::filesystem;
    EXPECT_FALSE(StartUpdater({"--restart"})) << "no updater in the working folder";

    // A stand-in updater that records its arguments, one per line, and renames the record
    // into place only when it is complete.
    {
        std::ofstream script(kUpdaterFileName);
        script << "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > args.tmp && mv args.tmp args.txt\n";
    }
    fs::permissions(kUpdaterFileName, fs::perms::owner_all);
    std::vector<std::string> args{"--restart", "two words", "$HOME", "*", "a;b|c", "'single'", "\"double\"", ""};
    ASSERT_TRUE(StartUpdater(args));

    for (int i = 0; i < 600 && !fs::exists("args.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in("args.txt");
    std::stringstream recorded;
    recorded << in.rdbuf();
    EXPECT_EQ(recorded.str(), "[--restart]\n[two words]\n[$HOME]\n[*]\n[a;b|c]\n['single']\n[\"double\"]\n[]\n");
}
