#pragma once
#include <cstdint>
#include <string>

#include "core/SharedPointer.h"

class NetworkConnection;

// The server's own session with the login server in online mode (setting OnlineMode 1 to 3):
// it registers the server (the port and address players should use, its version and its
// registration key), repeats that as an update at least every 100 s of use, learns its public
// address and whether players can reach it, and says goodbye at shutdown.

/// Time limits of the session; the defaults are the server's, tests shorten them.
struct OnlineSessionTimes_t {
    uint32_t replyTimeoutMs = 15000;   ///< each wait for the login server's answer
    int64_t maxSessionIdleTicks = 310000000;  ///< a session silent this long is made anew (31 s)
    int64_t updateIntervalTicks = 1000000000; ///< an update falls due after 100 s
    uint32_t threadRoundMs = 1000;     ///< one round of the online thread
};
void SetOnlineSessionTimes(const OnlineSessionTimes_t& times);
OnlineSessionTimes_t GetOnlineSessionTimes();

/// The session, opened, registered and updated as due; empty offline, without a key to sign
/// with, or when the login server cannot be reached. `force` makes the update due now. Calls are
/// serialised on the session lock, which blocks (it does not spin) while the login server is
/// asked; nothing else waits on it.
SharedPointer<NetworkConnection> GetP2PServerConnection(bool force);

/// Whether the login server last said that players can reach this server.
bool IsReachableFromOutside();
/// The address and port players should use, as the login server last confirmed them.
std::string GetPublicAddress(uint16_t& port);

/// Starts the online thread (detached) when OnlineMode is not 0: it keeps the session, and at
/// shutdown (the stop flag) says goodbye on it and ends.
void StartOnlineThread();
/// Asks the online thread to refresh the session in its next round: the update is sent when
/// due, and a session the login server dropped (or that fell silent) is made and registered
/// anew. The server's tick event calls it, so the session lives whatever players do; it never
/// waits for the login server itself.
void RequestOnlineSessionRefresh();
/// True while the online thread runs.
bool OnlineThreadRunning();
/// Drops the session and forgets what it learnt (tests).
void ResetOnlineSession();
