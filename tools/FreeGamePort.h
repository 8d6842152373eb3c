#pragma once
#include <cstdint>
#include <fstream>
#include <random>

#include "platform/ProcessControl.h"
#include "platform/Socket.h"

/// A port for a server under test or a load run: free for TCP on it and on the port after it
/// (the second listener) and for UDP on it (discovery). 0 when none was found.
///
/// Drawn below the kernel's range of ephemeral ports: a port from that range, free when it is
/// checked, can be taken as the source port of any outgoing connection (another test's client)
/// before the server binds it.
inline uint16_t FindFreeGamePort() {
    int ephemeralLow = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> ephemeralLow;
    const int low = 10000, high = ephemeralLow - 2;
    if (high <= low)
        return 0;
    std::mt19937 draw{std::random_device{}()};
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint16_t port = uint16_t(pick(draw));
        platform::OpenOptions_t options;
        platform::Socket_t first, second, udp;
        options.port = port;
        if (!platform::OpenTcpListener(options, first) || !platform::OpenUdpSocket(options, udp))
            continue;
        options.port = uint16_t(port + 1);
        if (!platform::OpenTcpListener(options, second))
            continue;
        return port;
    }
    return 0;
}
