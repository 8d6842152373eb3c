#include "platform/NameLookup.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::optional<SocketAddress_t> ResolveIPv4(std::string_view name, uint16_t port) {
    const std::string host(name);
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::nullopt;
    SocketAddress_t address = SocketAddress_t::Any(EAddressFamily::IPv4, port);
    auto* in = static_cast<sockaddr_in*>(address.Raw());
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return std::nullopt;
    in->sin_addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return address;
}

uint16_t ServiceTcpPort(const char* service, uint16_t fallback) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(service, "tcp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return fallback;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

bool LocalHostName(std::string& name) {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return false;
    name = buffer;
    return true;
}

} // namespace platform
