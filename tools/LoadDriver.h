#pragma once
// The load driver: simulated players on a running server over loopback, each from its own
// loopback address (127.x.y.z), walking a player's way in (a new account, a character, world
// entry, the chunk it stands in, the spawn) and then reporting its position at a steady rate,
// with a chat line and a party invitation. What the players measured and what the server's
// process used, as text and as one JSON line.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

struct LoadOptions_t {
    uint16_t port = 0;            // the server's game port on 127.0.0.1
    int64_t serverPid = -1;       // its process, for its processor time, threads and memory
    std::string worldFolder;      // its world's folder, whose chunk files are counted
    uint32_t players = 10;
    uint32_t threads = 4;         // the players are shared out over these driving threads
    double arrivalSeconds = 10;   // the players arrive evenly over this time
    double movingSeconds = 20;    // how long they move after the last one arrived
    /// The moving time starts once every player has entered or failed, however long that takes
    /// (each step still fails after `answerWaitMs`), not at the last arrival.
    bool movingAfterEntry = false;
    /// 0: silent players, who send nothing once they have spawned (no reports, no chat).
    uint32_t reportsPerSecond = 10;
    std::string namePrefix = "Load"; // account and character names: prefix and player number
    int answerWaitMs = 60000;     // a step whose answer does not come in this time fails the player
    /// Called once the moving time is over, while every player that entered is still connected
    /// (a stop of the server under load, say); its result becomes the report's `stopSeconds`.
    std::function<double()> whileConnected;
};

/// Latencies of one kind, in milliseconds.
struct LatencySummary_t {
    size_t count = 0;
    double p50 = 0, p99 = 0, max = 0;
};

/// What the server's process used, read from the system's process table.
struct ServerUsage_t {
    double cpuSeconds = 0;
    uint32_t threads = 0;
    uint64_t rssBytes = 0;
    uint64_t peakRssBytes = 0;
};

struct LoadReport_t {
    uint32_t players = 0;
    uint32_t entered = 0;            // players that spawned in the world
    uint32_t moving = 0;             // entered players that had a movement answered
    uint32_t failed = 0;             // players that did not enter or stopped on the way
    std::vector<std::string> failures; // why, one line per player (the first 20)
    LatencySummary_t login;          // connection, TLS and the login answer
    LatencySummary_t worldEntry;     // the world entry request until the spawn is answered
    LatencySummary_t chunk;          // the chunk request until its answer
    LatencySummary_t moveAnswer;     // a corrected position report until its correction
    uint64_t reportsSent = 0;
    uint64_t moveAnswersLost = 0;    // probes not answered within the wait
    uint64_t chatHeard = 0;
    uint64_t partyChanges = 0;
    double wallSeconds = 0;
    double serverCoresJoining = 0;   // processor time per second while players arrived
    double serverCoresMoving = 0;    // the same once all had arrived
    double serverCoresSettled = 0;   // the same once every player had entered or failed (0: never)
    double settledSeconds = 0;       // how long that was
    ServerUsage_t server;            // at the end
    uint64_t chunkFiles = 0;         // chunk files in the world folder at the end
    double stopSeconds = 0;          // what `whileConnected` returned (0 without it)
};

/// Drives the players; returns when they have moved for the whole time. Never throws for a
/// player's failure: it is counted and described in the report.
LoadReport_t RunLoad(const LoadOptions_t& options);

/// The loopback address player `n` connects from: 127.x.y.z, never 127.0.0.1 or a 0 or 255.
std::string PlayerAddress(uint32_t n);

/// What the process `pid` has used so far (zeros when it cannot be read).
ServerUsage_t ReadServerUsage(int64_t pid);

/// The chunk files ("*.chunk") under `folder` and its subfolders.
uint64_t CountChunkFiles(const std::string& folder);

/// The report as lines of text for a person.
std::string FormatLoadText(const LoadReport_t& report);
/// The report as one JSON line.
std::string FormatLoadJson(const LoadReport_t& report);

} // namespace tools
