#pragma once
#include <cstdint>

class NetworkPeer;
template <class T> class SharedPointer;

/// Starts the game protocol: the TLS key, certificate and context, the listeners on the port
/// and the port + 1, and LAN discovery on the port. With `waitForPort` a busy game port is
/// retried every 10 s, 13 attempts in all. Logs the reason at level ERROR and returns false
/// when the server cannot serve; start-up then fails. Discovery answers take account info from
/// the installed DiscoveryAccounts host (net/connections/DiscoveryAccounts.h).
bool NetworkInit(bool portForwarding, uint32_t onlineMode, bool waitForPort);

/// Starts the 16 network I/O threads and the handshake threads of accepted connections.
bool StartNetworkIOThreads();

/// One accept step of the main loop: admits waiting connections while fewer than MaxPlayers
/// players are connected, services those that still wait, and accepts at most one new
/// connection on each listener. True when a connection was accepted; the caller repeats then.
bool AcceptConnections();

/// The main loop's pause between accept steps: returns when a connection waits on either
/// listener, or after `timeoutMs` (at once when one waits already). Sleeps the whole pause
/// without listeners, and after a pause cut short that the accept step took no connection from
/// (a connection that cannot be accepted must not spin the loop). Main loop only.
void WaitForConnections(int timeoutMs);

/// Puts a player on the wait list and tells it its position (send queue 2). When the list holds
/// MaxWaitingConnections already, the player's connection is closed instead (false). Takes the
/// wait-list lock.
bool AddToWaitList(const SharedPointer<NetworkPeer>& player);

/// Stops the I/O, handshake and discovery threads after the stop flag is set, closes every
/// connection and the listeners.
void StopNetworkThreads();

/// True while an online-mode session thread still runs.
bool OnlineSessionThreadsRunning();
