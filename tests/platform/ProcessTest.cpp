#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

int RunToEnd(const std::string& path, const std::vector<std::string>& argv,
             const platform::SpawnOptions_t& options = {}) {
    int64_t pid = 0;
    int rc = platform::SpawnProcess(path, argv, pid, options);
    EXPECT_EQ(rc, 0) << path;
    if (rc != 0)
        return -1;
    int exitCode = -1;
    EXPECT_EQ(platform::WaitForProcess(pid, exitCode), 0);
    return exitCode;
}

std::filesystem::path TempFile(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           (name + "-" + std::to_string(platform::GetCurrentProcessId()));
}

} // namespace

TEST(Process, ExitCodes) {
    EXPECT_EQ(RunToEnd("/bin/true", {"true"}), 0);
    EXPECT_EQ(RunToEnd("/bin/false", {"false"}), 1);

    int64_t pid = 0;
    EXPECT_EQ(platform::SpawnProcess("/nonexistent/program", {"program"}, pid), ENOENT);
    int exitCode = 0;
    EXPECT_EQ(platform::WaitForProcess(platform::GetCurrentProcessId(), exitCode), ECHILD);
}

TEST(Process, ArgumentsReachTheProgramUninterpreted) {
    std::filesystem::path out = TempFile("spawn-printf");
    std::vector<std::string> argv{"printf", "<%s>\\n", "two words", "\"quoted\"", "$HOME", "*",
                                  "a;b", "`id`", "back\\slash", ""};
    EXPECT_EQ(RunToEnd("/usr/bin/printf", argv, {.stdoutPath = out.string(), .stderrPath = {}}), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "<two words>\n<\"quoted\">\n<$HOME>\n<*>\n<a;b>\n<`id`>\n<back\\slash>\n<>\n");
    std::filesystem::remove(out);
}

TEST(Process, OutputAndErrorGoToTheirOwnFiles) {
    const std::filesystem::path out = TempFile("spawn-out"), err = TempFile("spawn-err");
    platform::SpawnOptions_t options;
    options.stdoutPath = out.string();
    options.stderrPath = err.string();
    EXPECT_EQ(RunToEnd("/bin/sh", {"sh", "-c", "echo out; echo err >&2"}, options), 0);
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(read(out), "out\n");
    EXPECT_EQ(read(err), "err\n");
    std::filesystem::remove(out);
    std::filesystem::remove(err);
}

TEST(Process, OpenFilesAreNotInherited) {
    std::filesystem::path path = TempFile("spawn-fd");
    // A stdio stream opened without "e" is inheritable: exactly what must not leak into the child.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::string fdPath = "/proc/self/fd/" + std::to_string(fileno(file));
    EXPECT_EQ(RunToEnd("/usr/bin/test", {"test", "-e", "/proc/self/fd/1"}), 0) << "standard output stays";
    EXPECT_EQ(RunToEnd("/usr/bin/test", {"test", "-e", fdPath}), 1);
    std::fclose(file);
    std::filesystem::remove(path);
}
