#include "tools/LoadDriver.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "tools/TestClient.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kLogin = 0, kMovementReport = 9, kErrorCode = 13, kEnterWorld = 16, kCharacterList = 17,
                  kCreateCharacter = 18, kChat = 21, kEvent = 25, kPartyChange = 29, kSpawned = 30,
                  kChunk = 8, kMovement = 80;
constexpr uint32_t kLoginAccepted = 2, kWorldEntered = 23;
constexpr uint64_t kSpecies = 100;
/// How far a probing report claims to be: far beyond any step, so the server corrects it.
constexpr double kFarOff = 100.0;
constexpr float kRunSpeedCap = 3.5f;
/// Each player probes once in this many reports: two far claims in a row, the second answered.
constexpr uint32_t kProbeEvery = 10;

/// Big-endian payload bytes.
struct Bytes {
    std::vector<uint8_t> out;
    Bytes& U(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            out.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& Text(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Zero(const std::string& s) { return Text(s).U(0, 1); }
};

std::optional<uint32_t> ErrorCodeOf(const ReceivedPacket_t& p) {
    if (p.type != kErrorCode || p.payload.size() != 4)
        return std::nullopt;
    return uint32_t(p.payload[0]) << 24 | uint32_t(p.payload[1]) << 16 | uint32_t(p.payload[2]) << 8 | p.payload[3];
}

uint64_t U64At(const std::vector<uint8_t>& p, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = v << 8 | p[at + i];
    return v;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

enum class EStage { Waiting, LoggingIn, Creating, Entering, Chunk, Spawning, Moving, Failed };

struct Player {
    uint32_t n = 0;
    std::string name;
    TestClient client;
    EStage stage = EStage::Waiting;
    Clock::time_point arrival;
    Clock::time_point stepSent; // when the answer awaited now was asked for
    bool entryCode = false;     // world entry answered with its code, the placing follows
    std::optional<uint32_t> lastCode; // the last error-code answer, for a failure's description
    Clock::time_point chunkSent;
    std::array<double, 3> at{};
    uint32_t sequence = 0;
    uint64_t ticks = 0;
    Clock::time_point nextReport;
    std::optional<Clock::time_point> probeSent;
    bool answered = false;
};

/// What one driving thread gathers; merged at the end.
struct ThreadResults {
    std::vector<double> login, entry, chunk, move;
    std::vector<std::string> failures;
    uint64_t reports = 0, lost = 0, chat = 0, party = 0;
    uint32_t entered = 0, moving = 0;
};

LatencySummary_t Summarise(std::vector<double> values) {
    LatencySummary_t s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = values.back();
    return s;
}

class Driver {
public:
    Driver(const LoadOptions_t& options, Clock::time_point end) : options_(options), end_(end.time_since_epoch().count()) {}

    /// When the players stop: fixed, or set once every player has entered or failed.
    Clock::time_point End() const { return Clock::time_point(Clock::duration(end_.load())); }

    void RunThread(std::vector<std::unique_ptr<Player>>& players, ThreadResults& r) {
        const auto reportEvery = std::chrono::nanoseconds(1000000000 / std::max<uint32_t>(1, options_.reportsPerSecond));
        const auto wait = std::chrono::milliseconds(options_.answerWaitMs);
        while (Clock::now() < End()) {
            Clock::time_point nextDue = End();
            for (auto& owned : players) {
                Player& p = *owned;
                const Clock::time_point now = Clock::now();
                if (p.stage == EStage::Waiting) {
                    if (now >= p.arrival)
                        Arrive(p, r);
                    else
                        nextDue = std::min(nextDue, p.arrival);
                    continue;
                }
                if (p.stage == EStage::Failed)
                    continue;
                Pump(p, r);
                if (p.stage != EStage::Moving && p.stage != EStage::Failed && Clock::now() - p.stepSent > wait)
                    Fail(p, r, "no answer while " + StageName(p.stage) +
                                   (p.lastCode ? " (last code " + std::to_string(*p.lastCode) + ")" : ""));
                if (p.stage == EStage::Moving) {
                    if (p.probeSent && Clock::now() - *p.probeSent > wait) {
                        ++r.lost;
                        p.probeSent.reset();
                    }
                    if (options_.reportsPerSecond != 0 && Clock::now() >= p.nextReport) {
                        Report(p, r);
                        p.nextReport += reportEvery;
                        if (p.nextReport < Clock::now())
                            p.nextReport = Clock::now() + reportEvery; // fell behind: no burst
                    }
                    if (options_.reportsPerSecond != 0)
                        nextDue = std::min(nextDue, p.nextReport);
                }
            }
            // Answers are read at least every millisecond so their latency is not rounded up.
            const Clock::time_point wake = std::min(nextDue, Clock::now() + std::chrono::milliseconds(1));
            if (wake > Clock::now())
                std::this_thread::sleep_until(wake);
        }
        for (auto& owned : players) {
            Player& p = *owned;
            if (p.stage == EStage::Moving) {
                ++r.entered;
                r.moving += p.answered;
            } else if (p.stage != EStage::Failed) {
                Fail(p, r, "still " + StageName(p.stage) + " at the end");
            }
            p.client.Close();
        }
    }

private:
    static std::string StageName(EStage s) {
        switch (s) {
        case EStage::Waiting: return "waiting to arrive";
        case EStage::LoggingIn: return "logging in";
        case EStage::Creating: return "creating a character";
        case EStage::Entering: return "entering the world";
        case EStage::Chunk: return "loading its chunk";
        case EStage::Spawning: return "spawning";
        case EStage::Moving: return "moving";
        case EStage::Failed: return "failed";
        }
        return "?";
    }

    void Fail(Player& p, ThreadResults& r, const std::string& why) {
        if (p.stage != EStage::Moving)
            Settled();
        p.stage = EStage::Failed;
        r.failures.push_back(p.name + ": " + why);
        p.client.Close();
    }

    void Arrive(Player& p, ThreadResults& r) {
        p.stepSent = Clock::now();
        if (!p.client.Connect("127.0.0.1", options_.port, options_.answerWaitMs, PlayerAddress(p.n))) {
            Fail(p, r, "no connection from " + PlayerAddress(p.n));
            return;
        }
        std::vector<uint8_t> login(64, 0x5E);
        const Bytes rest = Bytes().Zero(p.name).Zero("salt");
        login.insert(login.end(), rest.out.begin(), rest.out.end());
        Send(p, r, kLogin, login, EStage::LoggingIn, false);
    }

    void Send(Player& p, ThreadResults& r, int32_t type, const std::vector<uint8_t>& payload, EStage next,
              bool restartClock = true) {
        if (!p.client.SendPacket(type, payload)) {
            Fail(p, r, "the connection failed while " + StageName(next));
            return;
        }
        if (restartClock)
            p.stepSent = Clock::now();
        p.stage = next;
    }

    void Pump(Player& p, ThreadResults& r) {
        ReceivedPacket_t packet;
        for (;;) {
            const EReceive got = p.client.Receive(packet, 0);
            if (got == EReceive::Timeout)
                return;
            if (got == EReceive::Closed) {
                Fail(p, r, "the server closed the connection while " + StageName(p.stage));
                return;
            }
            Handle(p, r, packet);
            if (p.stage == EStage::Failed)
                return;
        }
    }

    void Handle(Player& p, ThreadResults& r, const ReceivedPacket_t& packet) {
        const Clock::time_point now = Clock::now();
        const std::optional<uint32_t> code = ErrorCodeOf(packet);
        if (code)
            p.lastCode = code;
        switch (p.stage) {
        case EStage::LoggingIn:
            if (code == kLoginAccepted) {
                r.login.push_back(Ms(now - p.stepSent));
                Send(p, r, kCreateCharacter,
                     Bytes().Zero(p.name).U(kSpecies, 8).U(0, 8).U(0, 8).Zero("Ark").out, EStage::Creating);
            } else if (code) {
                Fail(p, r, "login answered with code " + std::to_string(*code));
            }
            break;
        case EStage::Creating:
            if (packet.type == kCharacterList && packet.payload.size() >= 8) {
                const uint64_t id = U64At(packet.payload, 0);
                Send(p, r, kEnterWorld, Bytes().U(id, 8).Zero("en").out, EStage::Entering);
            } else if (code) {
                Fail(p, r, "character creation answered with code " + std::to_string(*code));
            }
            break;
        case EStage::Entering:
            if (code == kWorldEntered) {
                p.entryCode = true;
            } else if (packet.type == kMovement && p.entryCode && packet.payload.size() >= 56) {
                const std::optional<PlayerMovement_t> placed = DecodePlayerMovement(packet.payload);
                if (!placed) {
                    Fail(p, r, "an unreadable placing");
                    break;
                }
                p.at = placed->position;
                p.sequence = placed->sequence;
                const double x = std::bit_cast<double>(U64At(packet.payload, 32));
                const double z = std::bit_cast<double>(U64At(packet.payload, 48));
                Bytes request;
                request.U(uint64_t(int64_t(std::floor(x / 64))), 8).U(uint64_t(int64_t(std::floor(z / 64))), 8);
                request.out.insert(request.out.end(), packet.payload.begin(), packet.payload.begin() + 32);
                p.chunkSent = now;
                Send(p, r, kChunk, request.out, EStage::Chunk, false);
            }
            break;
        case EStage::Chunk:
            if (packet.type == kChunk) {
                r.chunk.push_back(Ms(now - p.chunkSent));
                Send(p, r, kEvent, Bytes().U(2, 4).out, EStage::Spawning, false);
            } else if (packet.type == kMovement) {
                Track(p, packet);
            }
            break;
        case EStage::Spawning:
            if (packet.type == kSpawned) {
                r.entry.push_back(Ms(now - p.stepSent));
                p.stage = EStage::Moving;
                Settled();
                p.nextReport = now;
                if (options_.reportsPerSecond == 0)
                    break; // silent
                // A chat line, and an invitation to the player that arrived just before.
                auto chat = [](const std::string& text) {
                    return Bytes().U(0, 8).U(0, 4).U(0, 1).Text(text).out;
                };
                Send(p, r, kChat, chat("/w " + p.name + " on my way"), EStage::Moving);
                if (p.n > 0)
                    Send(p, r, kChat, chat("/invite " + options_.namePrefix + std::to_string(p.n - 1)), EStage::Moving);
            } else if (packet.type == kMovement) {
                Track(p, packet);
            }
            break;
        case EStage::Moving:
            if (packet.type == kMovement) {
                Track(p, packet);
                if (p.probeSent) {
                    r.move.push_back(Ms(now - *p.probeSent));
                    p.probeSent.reset();
                    p.answered = true;
                }
            } else if (packet.type == kChat) {
                ++r.chat;
            } else if (packet.type == kPartyChange) {
                ++r.party;
            }
            break;
        default:
            break;
        }
    }

    /// A placing or correction: where the server has the player, and the sequence its next
    /// reports carry.
    static void Track(Player& p, const ReceivedPacket_t& packet) {
        if (const std::optional<PlayerMovement_t> m = DecodePlayerMovement(packet.payload)) {
            p.at = m->position;
            p.sequence = m->sequence;
        }
    }

    void Report(Player& p, ThreadResults& r) {
        if (p.probeSent)
            return; // a report now would carry a sequence the correction is about to replace
        // A player's first report is never the second claim of a row: a lone far claim passes
        // uncorrected, and its probe would wait for an answer that never comes.
        const bool first = p.ticks == 0;
        const uint32_t step = uint32_t((p.ticks++ + p.n) % kProbeEvery);
        const bool far = step == 0 || (step == 1 && !first);
        PositionReport_t report{.sequence = p.sequence, .speedCap = kRunSpeedCap};
        report.position = far ? std::array<double, 3>{p.at[0] + kFarOff, p.at[1], p.at[2]} : p.at;
        if (!p.client.SendPacket(kMovementReport, EncodePositionReport(report))) {
            Fail(p, r, "the connection failed while moving");
            return;
        }
        ++r.reports;
        // The first far claim of a row passes; the second is corrected, and that answer is timed.
        if (step == 1 && far)
            p.probeSent = Clock::now();
    }

    /// One more player entered or failed on its way; with the last, the moving time begins.
    void Settled() {
        if (settled_.fetch_add(1) + 1 != options_.players)
            return;
        settledCpu_ = ReadServerUsage(options_.serverPid).cpuSeconds;
        settledAt_.store(Clock::now().time_since_epoch().count());
        if (!options_.movingAfterEntry)
            return;
        end_.store((Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options_.movingSeconds)))
                       .time_since_epoch()
                       .count());
    }

public:
    /// When every player had entered or failed, and the server's processor seconds then.
    std::optional<std::pair<Clock::time_point, double>> SettledAt() const {
        const Clock::rep at = settledAt_.load();
        if (at == 0)
            return std::nullopt;
        return std::pair{Clock::time_point(Clock::duration(at)), settledCpu_};
    }

private:
    const LoadOptions_t& options_;
    std::atomic<Clock::rep> end_;
    std::atomic<Clock::rep> settledAt_{0};
    double settledCpu_ = 0; // written before settledAt_ is stored
    std::atomic<uint32_t> settled_{0};
};

std::string Number(double v) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(v == std::floor(v) && std::abs(v) < 1e15 ? 0 : 3);
    s << v;
    return s.str();
}

} // namespace

std::string PlayerAddress(uint32_t n) {
    return "127." + std::to_string(2 + n / (254 * 254)) + "." + std::to_string(1 + n / 254 % 254) + "." +
           std::to_string(1 + n % 254);
}

ServerUsage_t ReadServerUsage(int64_t pid) {
    ServerUsage_t usage;
    if (pid <= 0)
        return usage;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    uint64_t nanoseconds = 0;
    // Each thread's schedstat starts with its time on a processor in nanoseconds.
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
        uint64_t onCpu = 0;
        std::ifstream(task.path() / "schedstat") >> onCpu;
        nanoseconds += onCpu;
    }
    usage.cpuSeconds = double(nanoseconds) * 1e-9;
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        auto value = [&](const char* key) -> std::optional<uint64_t> {
            const std::string k = key;
            if (line.compare(0, k.size(), k) != 0)
                return std::nullopt;
            return std::stoull(line.substr(k.size()));
        };
        if (auto v = value("Threads:"))
            usage.threads = uint32_t(*v);
        else if (auto v = value("VmRSS:"))
            usage.rssBytes = *v * 1024;
        else if (auto v = value("VmHWM:"))
            usage.peakRssBytes = *v * 1024;
    }
    return usage;
}

uint64_t CountChunkFiles(const std::string& folder) {
    uint64_t count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".chunk")
            ++count;
    return count;
}

LoadReport_t RunLoad(const LoadOptions_t& options) {
    const uint32_t threadCount = std::max<uint32_t>(1, std::min(options.threads, std::max<uint32_t>(1, options.players)));
    const Clock::time_point start = Clock::now();
    const Clock::time_point lastArrival = start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(options.arrivalSeconds));
    const Clock::time_point end = lastArrival + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(options.movingSeconds));
    std::vector<std::vector<std::unique_ptr<Player>>> shares(threadCount);
    for (uint32_t n = 0; n < options.players; ++n) {
        auto p = std::make_unique<Player>();
        p->n = n;
        p->name = options.namePrefix + std::to_string(n);
        p->arrival = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                 options.players > 1 ? options.arrivalSeconds * n / (options.players - 1) : 0));
        shares[n % threadCount].push_back(std::move(p));
    }
    std::vector<ThreadResults> results(threadCount);
    Driver driver(options, options.movingAfterEntry ? Clock::time_point::max() : end);
    const double cpuAtStart = ReadServerUsage(options.serverPid).cpuSeconds;
    double cpuAtLastArrival = cpuAtStart;
    {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < threadCount; ++t)
            threads.emplace_back([&, t] { driver.RunThread(shares[t], results[t]); });
        std::this_thread::sleep_until(lastArrival);
        cpuAtLastArrival = ReadServerUsage(options.serverPid).cpuSeconds;
        for (std::thread& thread : threads)
            thread.join();
    }
    const Clock::time_point finished = Clock::now();
    // The players' connections close with `shares`, at the end of this function.
    const ServerUsage_t usageBeforeStop = ReadServerUsage(options.serverPid);
    const double stopSeconds = options.whileConnected ? options.whileConnected() : 0;

    LoadReport_t report;
    report.players = options.players;
    ThreadResults all;
    for (ThreadResults& r : results) {
        for (auto [to, from] : {std::pair{&all.login, &r.login}, {&all.entry, &r.entry}, {&all.chunk, &r.chunk},
                                {&all.move, &r.move}})
            to->insert(to->end(), from->begin(), from->end());
        for (std::string& f : r.failures)
            if (all.failures.size() < 20)
                all.failures.push_back(std::move(f));
        all.reports += r.reports, all.lost += r.lost, all.chat += r.chat, all.party += r.party;
        all.entered += r.entered, all.moving += r.moving;
    }
    report.entered = all.entered;
    report.moving = all.moving;
    report.failures = std::move(all.failures);
    report.failed = options.players - all.entered;
    report.login = Summarise(all.login);
    report.worldEntry = Summarise(all.entry);
    report.chunk = Summarise(all.chunk);
    report.moveAnswer = Summarise(all.move);
    report.reportsSent = all.reports;
    report.moveAnswersLost = all.lost;
    report.chatHeard = all.chat;
    report.partyChanges = all.party;
    report.wallSeconds = std::chrono::duration<double>(finished - start).count();
    report.server = usageBeforeStop;
    report.stopSeconds = stopSeconds;
    const double joining = std::chrono::duration<double>(lastArrival - start).count();
    const double moving = std::chrono::duration<double>(finished - lastArrival).count();
    if (joining > 0)
        report.serverCoresJoining = (cpuAtLastArrival - cpuAtStart) / joining;
    if (moving > 0)
        report.serverCoresMoving = (report.server.cpuSeconds - cpuAtLastArrival) / moving;
    if (const auto settled = driver.SettledAt(); settled && finished > settled->first) {
        report.settledSeconds = std::chrono::duration<double>(finished - settled->first).count();
        report.serverCoresSettled = (report.server.cpuSeconds - settled->second) / report.settledSeconds;
    }
    if (!options.worldFolder.empty())
        report.chunkFiles = CountChunkFiles(options.worldFolder);
    return report;
}

std::string FormatLoadText(const LoadReport_t& r) {
    std::ostringstream s;
    auto latency = [&](const char* what, const LatencySummary_t& l) {
        s << what << ": p50 " << Number(l.p50) << " ms, p99 " << Number(l.p99) << " ms, max " << Number(l.max)
          << " ms (" << l.count << ")\n";
    };
    s << "players " << r.players << ", entered " << r.entered << ", moving with answers " << r.moving << "\n";
    latency("login", r.login);
    latency("world entry", r.worldEntry);
    latency("chunk answer", r.chunk);
    latency("move answer", r.moveAnswer);
    s << "reports sent " << r.reportsSent << ", move answers lost " << r.moveAnswersLost << ", chat lines heard "
      << r.chatHeard << ", party changes " << r.partyChanges << "\n";
    s << "server: " << Number(r.serverCoresJoining) << " cores while arriving, " << Number(r.serverCoresMoving)
      << " cores while moving, " << Number(r.serverCoresSettled) << " cores over the last "
      << Number(r.settledSeconds) << " s (all entered), " << r.server.threads << " threads, RSS " << Number(double(r.server.rssBytes) / 1048576)
      << " MiB (peak " << Number(double(r.server.peakRssBytes) / 1048576) << " MiB), " << r.chunkFiles
      << " chunk files\n";
    if (r.stopSeconds > 0)
        s << "the server stopped in " << Number(r.stopSeconds) << " s with the players connected\n";
    for (const std::string& f : r.failures)
        s << "failed: " << f << "\n";
    return s.str();
}

std::string FormatLoadJson(const LoadReport_t& r) {
    std::ostringstream s;
    auto latency = [&](const char* key, const LatencySummary_t& l) {
        s << ",\"" << key << "\":{\"count\":" << l.count << ",\"p50_ms\":" << Number(l.p50) << ",\"p99_ms\":"
          << Number(l.p99) << ",\"max_ms\":" << Number(l.max) << "}";
    };
    s << "{\"players\":" << r.players << ",\"entered\":" << r.entered << ",\"moving\":" << r.moving;
    latency("login", r.login);
    latency("world_entry", r.worldEntry);
    latency("chunk", r.chunk);
    latency("move_answer", r.moveAnswer);
    s << ",\"reports_sent\":" << r.reportsSent << ",\"move_answers_lost\":" << r.moveAnswersLost
      << ",\"chat_heard\":" << r.chatHeard << ",\"party_changes\":" << r.partyChanges
      << ",\"wall_s\":" << Number(r.wallSeconds) << ",\"server_cores_joining\":" << Number(r.serverCoresJoining)
      << ",\"server_cores_moving\":" << Number(r.serverCoresMoving)
      << ",\"server_cores_settled\":" << Number(r.serverCoresSettled) << ",\"settled_s\":" << Number(r.settledSeconds)
      << ",\"server_threads\":" << r.server.threads
      << ",\"server_rss_bytes\":" << r.server.rssBytes << ",\"server_peak_rss_bytes\":" << r.server.peakRssBytes
      << ",\"chunk_files\":" << r.chunkFiles << ",\"stop_s\":" << Number(r.stopSeconds)
      << ",\"failed\":" << r.failed << "}";
    return s.str();
}

} // namespace tools
