#pragma once
// A character's presence on the social server. In online mode the server tells the central
// server which characters play here: a presence record per character, made when the client asks
// for it after entering the world, announces the character (type 110) and, when the record ends
// (the player leaves, moves to another game server or is given a newer record), withdraws it
// (type 111). Both messages are tried every 30 s on the slow scheduler until the central server
// has answered. The player holds its record (`Player_t::social.serverLogin`); a process-wide
// registry by character id holds it weakly, so that a character's logout still pending is known.
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/SharedPointer.h"
#include "records/CharacterKey.h"

class NetworkConnection;
class Player_t;
class TickEvent;

/// The presence record of one character. Made by the announcement step, owned by the player;
/// its destruction files the logout of its character. Fields are fixed at construction but
/// `announced`, which any thread may read and the announcement step sets.
struct SocialServerLogin_t {
    SocialServerLogin_t(uint64_t accountId, uint64_t characterId, const Database::CharacterKey_t& characterKey);
    ~SocialServerLogin_t();
    SocialServerLogin_t(const SocialServerLogin_t&) = delete;
    SocialServerLogin_t& operator=(const SocialServerLogin_t&) = delete;

    const uint64_t accountId;
    const uint64_t characterId;
    const Database::CharacterKey_t characterKey;
    /// Shared with the registry entry; 1 stops the retries of this record's logout.
    const SharedPointer<std::atomic<uint8_t>> cancel;
    /// The central server answered the announcement of this record.
    std::atomic<bool> announced{false};
};

/// Where the presence steps run and whom they ask; tests replace both.
struct SocialPresenceSettings_t {
    /// Files a step's tick event; empty: the slow scheduler, due now.
    std::function<void(const SharedPointer<TickEvent>&)> schedule;
    /// The session to the central server, or empty; empty function: the online session
    /// (never forcing a new connection attempt).
    std::function<SharedPointer<NetworkConnection>()> centralSession;
    /// Each wait for the central server's answer.
    uint32_t replyTimeoutMs = 5000;
};
void SetSocialPresenceSettings(const SocialPresenceSettings_t& settings);

namespace SocialPresence {

/// Period of both steps' retries.
inline constexpr int32_t kRetryIntervalMs = 30000;
/// Runs of a logout before it gives up (the first at once, the last about 9.5 minutes later).
inline constexpr int32_t kLogoutRuns = 20;
/// The central server's answer that confirms a logout.
inline constexpr uint32_t kLogoutConfirmed = 30;

/// Files the announcement of `player`'s character (the client asked for it with a type 110
/// whose key and account id the caller checked against the player; what goes to the central
/// server is that request's payload, addressed to the account). Its first run makes the
/// character's record, or adopts the living one and ends; it announces at once and every 30 s
/// until the central server answered, and stops once the player is gone, out of the world,
/// handed over to another server, or the record it made has ended. While an announcement of
/// `characterId` (the player's) is filed and not ended, another is not filed. Takes the
/// registry's lock, not the player's.
void StartLogin(const SharedPointer<Player_t>& player, uint64_t characterId);

/// Whether the registry holds an entry for `characterId` (a living record or a pending logout).
bool IsRegistered(uint64_t characterId);
/// Forgets every registry entry (tests).
void ResetRegistry();

} // namespace SocialPresence
