#pragma once
#include <cstdint>

#include "platform/ProcessControl.h"
#include "platform/Socket.h"

/// A port for a server under test or a load run: free for TCP on it and on the port after it
/// (the second listener) and for UDP on it (discovery). 0 when none was found.
inline uint16_t FindFreeGamePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t port = platform::FindFreeLocalPort();
        if (port == 0 || port == 0xFFFF)
            continue;
        platform::OpenOptions_t options;
        options.port = uint16_t(port + 1);
        platform::Socket_t second, udp;
        if (!platform::OpenTcpListener(options, second))
            continue;
        options.port = port;
        if (!platform::OpenUdpSocket(options, udp))
            continue;
        return port;
    }
    return 0;
}
