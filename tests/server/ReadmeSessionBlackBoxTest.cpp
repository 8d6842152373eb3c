// The README's player session, exactly as the README writes it: its client command line runs
// against a fresh server, and the client prints what the README says it prints. The README is
// the one place that holds both, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "tests/support/RunningServerTest.h"

namespace readme_session_black_box {
namespace {

constexpr const char* kCommandStart = "build/tessaroth-client --port 12345 ";
constexpr const char* kReadmePort = "12345";

// The README's fenced blocks, each as its lines.
std::vector<std::vector<std::string>> FencedBlocks(const std::string& text) {
    std::vector<std::vector<std::string>> blocks;
    std::istringstream lines(text);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```", 0) == 0) {
            inside = !inside;
            if (inside) blocks.emplace_back();
        } else if (inside) {
            blocks.back().push_back(line);
        }
    }
    return blocks;
}

// A command line's words as a shell splits them: on spaces, with double quotes around a word
// that holds spaces.
std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

class ReadmeSessionBlackBox : public RunningServerTest {
protected:
    ReadmeSessionBlackBox() : RunningServerTest("tessaroth-readme-") {}
};

TEST_F(ReadmeSessionBlackBox, TheClientSessionOfTheReadmePlaysAsItSays) {
    std::ifstream readme(fs::path(TESSAROTH_SOURCE_DIR) / "README.md");
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    const std::vector<std::vector<std::string>> blocks = FencedBlocks(text);
    size_t at = 0;
    while (at < blocks.size() && !(blocks[at].size() == 1 && blocks[at][0].rfind(kCommandStart, 0) == 0)) ++at;
    ASSERT_LT(at + 1, blocks.size()) << "README.md holds the session's command line, then its output, as fenced blocks";
    const std::vector<std::string>& printed = blocks[at + 1];

    std::vector<std::string> words = ShellWords(blocks[at][0]);
    ASSERT_GE(words.size(), 3u);
    ASSERT_EQ(words[2], kReadmePort);
    words[0] = TESSAROTH_CLIENT_BINARY;
    words[2] = std::to_string(port);

    ASSERT_NO_FATAL_FAILURE(Start());
    platform::SpawnOptions_t options;
    options.stdoutPath = (dir / "client-out.txt").string();
    options.stderrPath = (dir / "client-err.txt").string();
    int64_t pid = -1;
    ASSERT_EQ(platform::SpawnProcess(TESSAROTH_CLIENT_BINARY, words, pid, options), 0);
    // Each of the client's waits is bounded by its own time-out; this only catches a client that hangs.
    int exitCode = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!platform::TryWaitForProcess(pid, exitCode)) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the client did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string out = ReadText(dir / "client-out.txt");
    EXPECT_EQ(exitCode, 0) << ReadText(dir / "client-err.txt") << "\noutput:\n" << out;
    std::string expected;
    for (const std::string& line : printed) expected += line + "\n";
    EXPECT_EQ(out, expected) << ReadText(dir / "client-err.txt");
    EXPECT_TRUE(fs::exists(dir / "saves" / "default")) << Logs();
}

} // namespace

}  // namespace readme_session_black_box
