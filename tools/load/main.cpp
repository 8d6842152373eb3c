// tessaroth-load: starts the real server in a fresh working folder (or drives one that runs) and
// lets simulated players from loopback addresses arrive, enter the world and move; prints what
// they measured and what the server used, as text and as one JSON line (the last line).
//
//   tessaroth-load --players 100 --arrival 20 --seconds 30
//   tessaroth-load --port 4242 --pid 1234 --world saves/default --players 10
#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedSemaphore.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"
#include "tools/FreeGamePort.h"
#include "tools/LoadDriver.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStartedName[] = "/TessarothServerStartup";
constexpr char kStartErrorName[] = "/TessarothServerStartupError";

struct Arguments {
    tools::LoadOptions_t load;
    std::string server;     // the server binary
    std::string data;       // the game data folder copied into the working folder
    std::string noiseCache; // noise caches copied into the data's cache folder
    std::string work;       // the working folder; a new one under the temporary folder if empty
    std::string settings;   // more elements of the world's config.xml
    uint32_t driverCpus = 0; // processors kept for this program, away from the server's; 0: shared
    bool keepWork = false;
    bool stopConnected = false; // stop the server while the players are connected
};

const char kUsage[] =
    "usage: tessaroth-load [options]\n"
    "  --players N        simulated players (10)\n"
    "  --threads N        driving threads (8)\n"
    "  --arrival S        seconds over which the players arrive (10)\n"
    "  --seconds S        seconds they move after the last arrived (20)\n"
    "  --rate N           position reports per second of each player (10); 0: silent players\n"
    "  --after-entry 1    the moving time starts once every player has entered (0)\n"
    "  --prefix TEXT      account and character names: prefix and number (Load)\n"
    "  --server PATH      the tessaroth-server binary to start (beside this program)\n"
    "  --data DIR         the game data to copy into its working folder (the sources' data)\n"
    "  --noise-cache DIR  noise caches to copy into the data (else the server builds them)\n"
    "  --setting XML      another element of the world's config.xml (repeatable)\n"
    "  --work DIR         the working folder to use and keep (a temporary one otherwise)\n"
    "  --driver-cpus N    the last N of the processors this program may use drive, the others\n"
    "                     serve (0: both share them all)\n"
    "  --stop-connected 1 stop the started server while the players are connected, and time it\n"
    "  --port P --pid N --world DIR   drive a server that runs already instead\n";

std::optional<Arguments> Parse(int argc, char** argv) {
    Arguments a;
    a.load.threads = 8;
    int afterEntry = 0;
    int stopConnected = 0;
    a.server = (fs::path(argv[0]).parent_path() / "tessaroth-server").string();
#ifdef TESSAROTH_SOURCE_DIR
    a.data = std::string(TESSAROTH_SOURCE_DIR) + "/data";
#endif
    auto number = [](const std::string& text, auto& out) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--help") {
            std::cout << kUsage;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            std::cerr << "missing value of " << key << "\n" << kUsage;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (key == "--players") ok = number(value, a.load.players);
        else if (key == "--threads") ok = number(value, a.load.threads);
        else if (key == "--arrival") ok = number(value, a.load.arrivalSeconds);
        else if (key == "--seconds") ok = number(value, a.load.movingSeconds);
        else if (key == "--rate") ok = number(value, a.load.reportsPerSecond);
        else if (key == "--after-entry") ok = number(value, afterEntry);
        else if (key == "--prefix") a.load.namePrefix = value;
        else if (key == "--server") a.server = value;
        else if (key == "--data") a.data = value;
        else if (key == "--noise-cache") a.noiseCache = value;
        else if (key == "--setting") a.settings += value;
        else if (key == "--work") a.work = value, a.keepWork = true;
        else if (key == "--port") ok = number(value, a.load.port);
        else if (key == "--pid") ok = number(value, a.load.serverPid);
        else if (key == "--world") a.load.worldFolder = value;
        else if (key == "--driver-cpus") ok = number(value, a.driverCpus);
        else if (key == "--stop-connected") ok = number(value, stopConnected);
        else ok = false;
        if (!ok) {
            std::cerr << "bad option " << key << " " << value << "\n" << kUsage;
            return std::nullopt;
        }
    }
    // Bounded: each player is one loopback address and one connection.
    if (a.load.players == 0 || a.load.players > 20000 || a.load.threads == 0 || a.load.threads > 256 ||
        a.load.reportsPerSecond > 1000 || !(a.load.arrivalSeconds >= 0) ||
        !(a.load.movingSeconds >= 0) || a.load.arrivalSeconds + a.load.movingSeconds > 24 * 3600 ||
        a.driverCpus >= uint32_t(std::popcount(platform::ProcessAffinity()))) {
        std::cerr << "out of bounds\n" << kUsage;
        return std::nullopt;
    }
    a.load.movingAfterEntry = afterEntry != 0;
    a.stopConnected = stopConnected != 0;
    return a;
}

/// The server this program started: stopped (and killed when it does not stop) at the end.
class StartedServer {
public:
    ~StartedServer() { Stop(); }

    bool Start(const Arguments& a, const fs::path& work, tools::LoadOptions_t& load) {
        std::error_code error;
        fs::create_directories(work, error);
        if (!fs::exists(work / "data")) {
            fs::copy(a.data, work / "data", fs::copy_options::recursive, error);
            if (error) {
                std::cerr << "cannot copy the game data from " << a.data << ": " << error.message() << "\n";
                return false;
            }
            if (!a.noiseCache.empty()) {
                fs::remove_all(work / "data" / "cache", error);
                fs::copy(a.noiseCache, work / "data" / "cache", fs::copy_options::recursive, error);
            }
        }
        const fs::path world = work / "saves" / "default";
        fs::create_directories(world, error);
        std::ofstream(world / "config.xml") << "<Server><MaxPlayers>" << load.players + 16
                                            << "</MaxPlayers><NewAccountsPerAddressPerHour>1000"
                                               "</NewAccountsPerAddressPerHour>"
                                            << a.settings << "</Server>";
        load.worldFolder = world.string();
        load.port = FindFreeGamePort();
        if (load.port == 0) {
            std::cerr << "no free port\n";
            return false;
        }
        const std::vector<std::string> args{a.server, "--port", std::to_string(load.port), "--disable_auto_update",
                                            "--no_notification"};
        platform::SpawnOptions_t options;
        options.stdoutPath = (work / "stdout.txt").string();
        const fs::path old = fs::current_path();
        fs::current_path(work);
        // The server's background workers yield to any other process, as they should to the
        // clients of a real server, which run elsewhere: here the simulated ones get processors
        // of their own. The server inherits its processors at the start.
        // Only the processors this program was given are shared out (under `taskset`, say):
        // the last `driverCpus` of them drive, the others serve.
        const uint64_t all = platform::ProcessAffinity();
        uint64_t serving = all;
        for (uint32_t kept = 0; kept < a.driverCpus && serving != 0; ++kept)
            serving &= ~(uint64_t(1) << (63 - std::countl_zero(serving)));
        if (a.driverCpus != 0)
            platform::SetProcessAffinity(serving);
        const int spawned = platform::SpawnProcess(fs::absolute(old / a.server).string(), args, pid_, options);
        if (a.driverCpus != 0)
            platform::SetProcessAffinity(all & ~serving);
        fs::current_path(old);
        if (spawned != 0) {
            std::cerr << "cannot start " << a.server << "\n";
            return false;
        }
        load.serverPid = pid_;
        // The server posts its start-up report on semaphores named after its process id.
        const std::string pid = std::to_string(pid_);
        platform::NamedSemaphore::Unlink(kStartedName + pid);
        platform::NamedSemaphore::Unlink(kStartErrorName + pid);
        if (!started_.Create(kStartedName + pid) || !startError_.Create(kStartErrorName + pid))
            return false;
        std::cerr << "starting the server in " << work.string() << " on port " << load.port << "\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < end) {
            if (started_.TryWait()) {
                if (!startError_.TryWait())
                    return true;
                std::cerr << "the server reported a start-up error (see " << (work / "startup-log.txt").string() << ")\n";
                return false;
            }
            int exitCode = 0;
            if (platform::TryWaitForProcess(pid_, exitCode)) {
                exited_ = true;
                std::cerr << "the server ended during start-up (" << exitCode << ")\n";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::cerr << "the server did not report its start-up\n";
        return false;
    }

    /// Seconds from the stop request until the server ended (0 when it had ended already).
    double Stop() {
        double seconds = 0;
        if (pid_ > 0 && !exited_) {
            const auto asked = std::chrono::steady_clock::now();
            platform::RequestProcessStop(pid_);
            const bool ended = WaitForExit(std::chrono::seconds(120));
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            if (!ended) {
                platform::KillProcess(pid_);
                WaitForExit(std::chrono::seconds(30));
            }
        }
        if (pid_ > 0) {
            platform::NamedSemaphore::Unlink(kStartedName + std::to_string(pid_));
            platform::NamedSemaphore::Unlink(kStartErrorName + std::to_string(pid_));
            pid_ = -1;
        }
        return seconds;
    }

private:
    bool WaitForExit(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int exitCode = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (platform::TryWaitForProcess(pid_, exitCode))
                return exited_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    int64_t pid_ = -1;
    bool exited_ = false;
    platform::NamedSemaphore started_, startError_;
};

} // namespace

int main(int argc, char** argv) {
    std::optional<Arguments> parsed = Parse(argc, argv);
    if (!parsed)
        return 2;
    Arguments& a = *parsed;
    StartedServer server;
    fs::path work;
    if (a.load.port == 0) {
        work = a.work.empty() ? fs::temp_directory_path() / ("tessaroth-load-" + std::to_string(platform::GetCurrentProcessId()))
                              : fs::path(a.work);
        if (!server.Start(a, work, a.load))
            return 1;
        if (a.stopConnected)
            a.load.whileConnected = [&server] { return server.Stop(); };
    }
    tools::LoadReport_t report = tools::RunLoad(a.load);
    if (!work.empty()) {
        // The server saves its chunks as it stops: they are counted after.
        server.Stop();
        report.chunkFiles = std::max(report.chunkFiles, tools::CountChunkFiles(a.load.worldFolder));
        if (!a.keepWork) {
            std::error_code error;
            fs::remove_all(work, error);
        }
    }
    std::cout << tools::FormatLoadText(report) << tools::FormatLoadJson(report) << std::endl;
    return report.entered == report.players ? 0 : 1;
}
