#pragma once
// The fixture of the black-box tests that play on the real server: a fresh working folder, a
// free port, the server started on them and stopped cleanly at the end, and the first steps of a
// player (log in, make a character, enter the world, ask for the chunk it stands in, write a chat
// line).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ClientMovement.h"
#include "tests/support/ClientRequests.h"
#include "tests/support/ServerProcess.h"
#include "tools/TestClient.h"

// The vocabulary every black-box test of a player speaks.
namespace fs = std::filesystem;
using tools::EReceive;
using tools::ReceivedPacket_t;
using tools::TestClient;
using ClientRequests::ChunkRequestAt;
using ClientRequests::CreateCharacter;
using ClientRequests::EnterWorld;
using ClientRequests::ErrorCodeOf;
using ClientRequests::PasswordLogin;
using ClientRequests::U64At;

/// Generous for one answer of the server: the machine may be loaded and the server runs under
/// the sanitizers.
inline constexpr int kServerWaitMs = 60000;
/// How long a server that generated a planet's ground may take to stop: it finishes its
/// generation jobs and saves every chunk it loaded, which under the sanitizers on a loaded
/// machine takes minutes.
inline constexpr std::chrono::seconds kPlanetStopLimit{300};
/// The species of the sample data that new characters take.
inline constexpr uint64_t kSampleSpecies = 100;

class RunningServerTest : public ::testing::Test {
protected:
    /// The working folder is named after `folderPrefix` and the running test.
    explicit RunningServerTest(const std::string& folderPrefix) : dir(MakeServerFolder(folderPrefix)) {}

    void TearDown() override {
        Stop();
        fs::remove_all(dir);
    }
    /// Starts the server on `port`, with `extra` arguments after the usual ones, and waits until
    /// it reports a successful start. The port was free when it was drawn, but another test's
    /// server may draw it too before this one binds it, most of all before a restart, minutes
    /// later: a start refused for a busy port is tried again on a new free port (`port` then
    /// names it), in the same working folder.
    void Start(const std::vector<std::string>& extra = {}) {
        const fs::path log = dir / "startup-log.txt";
        for (int attempt = 1;; ++attempt) {
            ASSERT_NE(port, 0) << "no free port";
            // The log is appended to by every start in this folder: this start's part is read.
            const std::string before = ReadText(log);
            server = std::make_unique<ServerProcess>(dir);
            std::vector<std::string> arguments{"--port", std::to_string(port), "--disable_auto_update",
                                               "--no_notification"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            server->Start(std::move(arguments));
            bool failed = true;
            ASSERT_TRUE(server->WaitForStartup(failed));
            if (!failed)
                return;
            // A refused server ends by itself, giving up the world folder's lock; its log
            // reaches the file by then.
            const int status = server->Wait();
            const std::string text = ReadText(log);
            const std::string own = text.substr(std::min(before.size(), text.size()));
            ASSERT_EQ(status, 1) << own;
            if (attempt == kStartAttempts || own.find(kPortBusy) == std::string::npos)
                FAIL() << own;
            server.reset();
            port = FindFreeGamePort();
        }
    }
    /// What the server logs when its port or the one after it is taken.
    static constexpr const char* kPortBusy = "Could not bind socket on port";
    /// Starts on a busy port, at most: a port drawn anew is taken again only by rare chance.
    static constexpr int kStartAttempts = 3;
    /// Asks a running server to stop; it must end cleanly, without leaks, within `limit`.
    void Stop(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (!server)
            return;
        EXPECT_TRUE(platform::RequestProcessStop(server->Pid()));
        EXPECT_EQ(server->Wait(limit), 0) << "the server stops cleanly, without leaks";
        server.reset();
    }

    /// Logs `account` in (made by its first login): answer code 2.
    static void LogIn(TestClient& client, const std::string& account) {
        ASSERT_TRUE(client.SendPacket(0, PasswordLogin(account)));
        ReceivedPacket_t answer;
        ASSERT_EQ(client.ReceiveType(13, answer, kServerWaitMs), EReceive::Packet);
        ASSERT_EQ(ErrorCodeOf(answer), 2u);
    }
    /// Logs `account` in and makes its character `name` of the sample species; the character's
    /// id, 0 when none came.
    static uint64_t LogInAndCreate(TestClient& client, const std::string& account, const std::string& name) {
        LogIn(client, account);
        ReceivedPacket_t answer;
        EXPECT_TRUE(client.SendPacket(18, CreateCharacter(name, kSampleSpecies)));
        EXPECT_EQ(client.ReceiveType(17, answer, kServerWaitMs), EReceive::Packet);
        return answer.payload.size() >= 8 ? U64At(answer.payload, 0) : 0;
    }
    /// Enters the world with `characterId` up to code 23 and the player's first movement (type
    /// 80, its placing on its terrain), which `movement` gets.
    static void EnterUntilPlaced(TestClient& client, uint64_t characterId, ReceivedPacket_t& movement) {
        ASSERT_TRUE(ClientMovement::EnterUntilPlaced(client, characterId, movement, kServerWaitMs))
            << "no world entry (code 23) and placing (type 80)";
    }
    /// Puts the sample plugins, as they ship, where the server under test loads its plugins from.
    void CopySamplePlugins() const {
        fs::create_directories(dir / "plugins");
        fs::copy(fs::path(TESSAROTH_SOURCE_DIR) / "plugins" / "server", dir / "plugins" / "server",
                 fs::copy_options::recursive);
    }
    /// Every log the server wrote in its working folder, each under its path: shown with a failure.
    std::string Logs() const {
        std::string text;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string().find("log") != std::string::npos &&
                entry.path().extension() == ".txt")
                text += entry.path().string() + ":\n" + ReadText(entry.path()) + "\n";
        return text;
    }
    /// Type 21: the chat line `text` as a client writes it (no target, kind 0, category 0).
    static std::vector<uint8_t> ChatLine(const std::string& text) {
        return Wire().U64(0).U32(0).U8(0).Raw(std::vector<uint8_t>(text.begin(), text.end())).bytes;
    }

    fs::path dir;
    uint16_t port = FindFreeGamePort();
    std::unique_ptr<ServerProcess> server;
};
