#pragma once
// Starts the real server binary for black-box tests and waits for it, with generous limits:
// the machine may be loaded and everything runs under the sanitizers.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedSemaphore.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "tools/FreeGamePort.h"

// One server process in its own working folder holding a copy of the game data. Every wait is
// generous: the machine may be loaded and everything runs under the sanitizers.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& workFolder) : dir_(workFolder) {}
    ~ServerProcess() {
        if (pid_ > 0 && !exited_) {
            platform::KillProcess(pid_);
            Wait(std::chrono::seconds(30));
        }
        for (const char* prefix : {"/TessarothServerStartup", "/TessarothServerStartupError"})
            platform::NamedSemaphore::Unlink(prefix + std::to_string(pid_));
    }

    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), TESSAROTH_SERVER_BINARY);
        platform::SpawnOptions_t options;
        options.stdoutPath = (dir_ / "stdout.txt").string();
        if (captureStderr_)
            options.stderrPath = (dir_ / "stderr.txt").string();
        const std::filesystem::path old = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        ASSERT_EQ(platform::SpawnProcess(TESSAROTH_SERVER_BINARY, args, pid_, options), 0);
        std::filesystem::current_path(old);
        // Process ids come round again: a semaphore left by an earlier process with this id
        // (one that was killed) would look like this start's report. The new process posts
        // its own only after loading its data, long after this. The server removes the names
        // when it exits, so a starter opens them first and keeps its handles.
        const std::string pid = std::to_string(pid_);
        platform::NamedSemaphore::Unlink("/TessarothServerStartup" + pid);
        platform::NamedSemaphore::Unlink("/TessarothServerStartupError" + pid);
        ASSERT_TRUE(started_.Create("/TessarothServerStartup" + pid));
        ASSERT_TRUE(startError_.Create("/TessarothServerStartupError" + pid));
    }

    /// Waits for the start-up semaphore; true when it came, with `failed` telling whether the
    /// error semaphore came too.
    bool WaitForStartup(bool& failed, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (started_.TryWait()) {
                failed = startError_.TryWait();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    /// Waits for the process to end; its exit status, or -1 when it did not end in time.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (platform::TryWaitForProcess(pid_, exitCode_)) {
                exited_ = true;
                return exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    int64_t Pid() const { return pid_; }

    /// The next Start sends the server's standard error to "stderr.txt" in its folder, for a
    /// test of what an operator reads there. StandardError also passes it on to the test's own
    /// standard error, so that a sanitizer's report stays in sight.
    void CaptureStandardError() { captureStderr_ = true; }
    std::string StandardError() const;

private:
    std::filesystem::path dir_;
    int64_t pid_ = -1;
    platform::NamedSemaphore started_;
    platform::NamedSemaphore startError_;
    int exitCode_ = -1;
    bool exited_ = false;
    bool captureStderr_ = false;
};

/// The whole content of a file; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string ServerProcess::StandardError() const {
    const std::string text = ReadText(dir_ / "stderr.txt");
    std::fprintf(stderr, "%s", text.c_str());
    return text;
}

/// A fresh working folder for a server under test, named after the running test, holding a
/// copy of the sample game data with the noise caches built for the tests (when the program
/// defines TESSAROTH_NOISE_CACHE_DIR; otherwise without caches).
inline std::filesystem::path MakeServerFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                          std::to_string(platform::GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(TESSAROTH_SOURCE_DIR) / "data", dir / "data", fs::copy_options::recursive);
    fs::remove_all(dir / "data" / "cache");
#ifdef TESSAROTH_NOISE_CACHE_DIR
    // The noise caches built once with the tests: a server building its own takes a minute.
    fs::copy(TESSAROTH_NOISE_CACHE_DIR, dir / "data" / "cache", fs::copy_options::recursive);
#endif
    return dir;
}
