#pragma once
// The real server binary, started for a benchmark in a temporary working folder on a free
// loopback port, with a copy of the sample game data (and the noise caches built with the
// tests, when the program was given them: a server building its own takes a minute). Stopped
// cleanly, and killed only when it does not stop, when the object goes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedSemaphore.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "tools/FreeGamePort.h"
#include "tests/support/TempFolder.h"

namespace bench {

/// Room for many players, each making its account from its own loopback address.
inline constexpr char kManyNewPlayersConfig[] =
    "<MaxPlayers>1000</MaxPlayers><NewAccountsPerAddressPerHour>1000</NewAccountsPerAddressPerHour>";

/// Writes the default world's config.xml under the working folder `work` with `settings` (the
/// elements inside its "Server"); returns the world's folder.
inline std::filesystem::path WriteWorldConfig(const std::filesystem::path& work, const std::string& settings) {
    const std::filesystem::path world = work / "saves" / "default";
    std::filesystem::create_directories(world);
    std::ofstream(world / "config.xml") << "<Server>" << settings << "</Server>";
    return world;
}

class BenchServerProcess {
public:
    /// Copies the game data into a new working folder, lets `prepare` add to it (a world, its
    /// config.xml), starts the server (with `arguments` after the standard ones) and waits up to
    /// five minutes for its start-up report. Ok() tells whether it runs; Error() says why not.
    BenchServerProcess(const std::string& prefix, const std::function<void(const std::filesystem::path&)>& prepare,
                       const std::vector<std::string>& arguments = {})
        : folder_(prefix) {
        namespace fs = std::filesystem;
        const fs::path work = folder_.Dir();
        fs::copy(fs::path(TESSAROTH_SOURCE_DIR) / "data", work / "data", fs::copy_options::recursive);
        fs::remove_all(work / "data" / "cache");
#ifdef TESSAROTH_NOISE_CACHE_DIR
        fs::copy(TESSAROTH_NOISE_CACHE_DIR, work / "data" / "cache", fs::copy_options::recursive);
#endif
        prepare(work);
        port_ = FindFreeGamePort();
        if (port_ == 0) {
            error_ = "no free port";
            return;
        }
        std::vector<std::string> args{TESSAROTH_SERVER_BINARY, "--port", std::to_string(port_),
                                      "--disable_auto_update", "--no_notification"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        platform::SpawnOptions_t options;
        options.stdoutPath = (work / "stdout.txt").string();
        const fs::path old = fs::current_path();
        fs::current_path(work);
        const int spawned = platform::SpawnProcess(TESSAROTH_SERVER_BINARY, args, pid_, options);
        fs::current_path(old);
        if (spawned != 0) {
            error_ = "the server did not start";
            return;
        }
        // The server posts its start-up report on semaphores named after its process id.
        const std::string pid = std::to_string(pid_);
        platform::NamedSemaphore::Unlink(kStarted + pid);
        platform::NamedSemaphore::Unlink(kStartError + pid);
        if (!started_.Create(kStarted + pid) || !startError_.Create(kStartError + pid)) {
            error_ = "no start-up semaphore";
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < end) {
            if (started_.TryWait()) {
                if (startError_.TryWait())
                    error_ = "the server reported a start-up error (see startup-log.txt)";
                else
                    ok_ = true;
                return;
            }
            int exitCode = 0;
            if (platform::TryWaitForProcess(pid_, exitCode)) {
                exited_ = true;
                error_ = "the server ended during start-up";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "the server did not report its start-up";
    }
    ~BenchServerProcess() {
        if (pid_ > 0 && !exited_) {
            platform::RequestProcessStop(pid_);
            if (!WaitForExit(std::chrono::seconds(60))) {
                platform::KillProcess(pid_);
                WaitForExit(std::chrono::seconds(30));
            }
        }
        if (pid_ > 0) {
            platform::NamedSemaphore::Unlink(kStarted + std::to_string(pid_));
            platform::NamedSemaphore::Unlink(kStartError + std::to_string(pid_));
        }
    }
    BenchServerProcess(const BenchServerProcess&) = delete;
    BenchServerProcess& operator=(const BenchServerProcess&) = delete;

    /// Processor time the server's threads have used so far, in seconds (0 when unknown).
    double CpuSeconds() const {
        // Each thread's schedstat starts with its time on a processor in nanoseconds.
        uint64_t nanoseconds = 0;
        std::error_code error;
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            uint64_t onCpu = 0;
            std::ifstream(task.path() / "schedstat") >> onCpu;
            nanoseconds += onCpu;
        }
        return double(nanoseconds) * 1e-9;
    }

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    uint16_t Port() const { return port_; }
    int64_t Pid() const { return pid_; }
    /// The working folder (the data copy, "saves" with the world the server writes).
    const std::filesystem::path& WorkFolder() const { return folder_.Dir(); }
    /// Asks the server to stop and waits up to a minute for it; true when it ended.
    bool Stop() {
        if (pid_ <= 0 || exited_)
            return exited_;
        platform::RequestProcessStop(pid_);
        return WaitForExit(std::chrono::seconds(60));
    }

private:
    static constexpr char kStarted[] = "/TessarothServerStartup";
    static constexpr char kStartError[] = "/TessarothServerStartupError";

    bool WaitForExit(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int exitCode = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (platform::TryWaitForProcess(pid_, exitCode)) {
                exited_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempFolder folder_;
    uint16_t port_ = 0;
    int64_t pid_ = -1;
    bool ok_ = false;
    bool exited_ = false;
    std::string error_;
    platform::NamedSemaphore started_;
    platform::NamedSemaphore startError_;
};

}  // namespace bench
