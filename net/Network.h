#pragma once
#include <cstdint>

/// Starts the game protocol: the listeners on the port (and the port + 1), LAN discovery and,
/// with `portForwarding` or an online mode, the port mapping and the online session. With
/// `waitForPort` a busy port is retried. False when the server cannot serve; start-up then fails.
bool NetworkInit(bool portForwarding, uint32_t onlineMode, bool waitForPort);

/// Starts the network I/O threads that serve the accepted connections.
bool StartNetworkIOThreads();

/// Hands waiting and newly accepted connections to the I/O threads; called by the main loop
/// until it returns false.
bool AcceptConnections();

/// Joins the network I/O threads and the discovery thread; after the stop flag is set.
void StopNetworkThreads();

/// True while an online-mode session thread still runs.
bool OnlineSessionThreadsRunning();
