#include "net/Network.h"

// Least implementation until the network is built: start-up succeeds, but nothing listens,
// nothing is accepted and no thread is started.
bool NetworkInit(bool, uint32_t, bool) { return true; }
bool StartNetworkIOThreads() { return true; }
bool AcceptConnections() { return false; }
void StopNetworkThreads() {}
bool OnlineSessionThreadsRunning() { return false; }
