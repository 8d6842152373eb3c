#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {

// PollEntry_t is handed to poll() as it stands.
static_assert(sizeof(PollEntry_t) == sizeof(pollfd));
static_assert(offsetof(PollEntry_t, handle) == offsetof(pollfd, fd));
static_assert(offsetof(PollEntry_t, events) == offsetof(pollfd, events));
static_assert(offsetof(PollEntry_t, readyEvents) == offsetof(pollfd, revents));
static_assert(POLL_READ == POLLIN && POLL_PRIORITY == POLLPRI && POLL_WRITE == POLLOUT);
static_assert(POLL_ERROR == POLLERR && POLL_HANGUP == POLLHUP && POLL_INVALID == POLLNVAL);
static_assert(SocketAddress_t::Capacity() >= sizeof(sockaddr_storage));

struct SocketAccess {
    static Socket_t Adopt(int handle) {
        Socket_t s;
        s.handle_ = handle;
        return s;
    }
};

namespace {

thread_local int tLastError = 0;

ESocketError FromErrno(int e) {
    tLastError = e;
    switch (e) {
    case 0: return ESocketError::None;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return ESocketError::WouldBlock;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN: return ESocketError::Reset;
    case EADDRINUSE: return ESocketError::AddressInUse;
    case ECONNREFUSED: return ESocketError::Refused;
    case ETIMEDOUT: return ESocketError::TimedOut;
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ENOPROTOOPT:
    case EADDRNOTAVAIL: return ESocketError::NotSupported;
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EFAULT: return ESocketError::InvalidArgument;
    default: return ESocketError::Failed;
    }
}

ESocketError LastErrno() { return FromErrno(errno); }

int SystemFamily(EAddressFamily family) { return family == EAddressFamily::IPv4 ? AF_INET : AF_INET6; }

ESocketError SetIntOption(int fd, int level, int name, int value) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0)
        return LastErrno();
    return ESocketError::None;
}

ESocketError SetNonBlockingFd(int fd, bool nonBlocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return LastErrno();
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) != 0)
        return LastErrno();
    return ESocketError::None;
}

OpenResult_t Fail(EOpenStep step, ESocketError error) { return {step, error}; }

// Socket, dual-stack switch, non-blocking mode and bind, shared by TCP and UDP.
OpenResult_t CreateAndBind(const OpenOptions_t& options, int type, int protocol, bool reuseAddress, Socket_t& out) {
    IgnoreBrokenPipeSignal();
    const EAddressFamily family = options.forceIPv4 ? EAddressFamily::IPv4 : EAddressFamily::IPv6;
    int fd = socket(SystemFamily(family), type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return Fail(EOpenStep::Create, LastErrno());
    Socket_t socket = SocketAccess::Adopt(fd);

    if (family == EAddressFamily::IPv6) {
        if (ESocketError e = SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0); e != ESocketError::None)
            return Fail(EOpenStep::Option, e);
    }
    if (reuseAddress) {
        // A restarted server must not wait for the old connections' TIME_WAIT to end.
        if (ESocketError e = SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); e != ESocketError::None)
            return Fail(EOpenStep::Option, e);
    }
    if (ESocketError e = SetNonBlockingFd(fd, true); e != ESocketError::None)
        return Fail(EOpenStep::Option, e);

    const SocketAddress_t address = options.loopbackOnly ? SocketAddress_t::Loopback(family, options.port)
                                                         : SocketAddress_t::Any(family, options.port);
    const uint32_t attempts = options.bindAttempts == 0 ? 1 : options.bindAttempts;
    ESocketError bindError = ESocketError::None;
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.bindRetryDelayMs));
        if (bind(fd, static_cast<const sockaddr*>(address.Raw()), address.Length()) == 0) {
            bindError = ESocketError::None;
            break;
        }
        bindError = LastErrno();
    }
    if (bindError != ESocketError::None)
        return Fail(EOpenStep::Bind, bindError);
    out = std::move(socket);
    return {};
}

} // namespace

const char* SocketErrorName(ESocketError error) {
    switch (error) {
    case ESocketError::None: return "no error";
    case ESocketError::WouldBlock: return "would block";
    case ESocketError::Closed: return "closed by the peer";
    case ESocketError::Reset: return "connection reset";
    case ESocketError::AddressInUse: return "address in use";
    case ESocketError::Refused: return "connection refused";
    case ESocketError::TimedOut: return "timed out";
    case ESocketError::NotSupported: return "not supported";
    case ESocketError::InvalidArgument: return "invalid argument";
    case ESocketError::Failed: return "failed";
    }
    return "unknown";
}

std::string LastSocketErrorText() {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return strerror_r(tLastError, buffer, sizeof buffer);
}

// ---- SocketAddress_t ----------------------------------------------------------------------

SocketAddress_t SocketAddress_t::Any(EAddressFamily family, uint16_t port) {
    SocketAddress_t a;
    if (family == EAddressFamily::IPv4) {
        auto* in = static_cast<sockaddr_in*>(a.Raw());
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        in->sin_port = htons(port);
        a.length_ = sizeof(sockaddr_in);
    } else {
        auto* in6 = static_cast<sockaddr_in6*>(a.Raw());
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        a.length_ = sizeof(sockaddr_in6);
    }
    return a;
}

SocketAddress_t SocketAddress_t::Loopback(EAddressFamily family, uint16_t port) {
    SocketAddress_t a = Any(family, port);
    if (family == EAddressFamily::IPv4)
        static_cast<sockaddr_in*>(a.Raw())->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
        static_cast<sockaddr_in6*>(a.Raw())->sin6_addr = in6addr_loopback;
    return a;
}

std::optional<SocketAddress_t> SocketAddress_t::FromNumeric(std::string_view text, uint16_t port) {
    char buffer[INET6_ADDRSTRLEN + 1];
    if (text.size() >= sizeof buffer)
        return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    SocketAddress_t a = Any(EAddressFamily::IPv4, port);
    if (inet_pton(AF_INET, buffer, &static_cast<sockaddr_in*>(a.Raw())->sin_addr) == 1)
        return a;
    a = Any(EAddressFamily::IPv6, port);
    if (inet_pton(AF_INET6, buffer, &static_cast<sockaddr_in6*>(a.Raw())->sin6_addr) == 1)
        return a;
    return std::nullopt;
}

EAddressFamily SocketAddress_t::Family() const {
    return static_cast<const sockaddr*>(Raw())->sa_family == AF_INET6 ? EAddressFamily::IPv6 : EAddressFamily::IPv4;
}

uint16_t SocketAddress_t::Port() const {
    if (!IsValid())
        return 0;
    if (Family() == EAddressFamily::IPv4)
        return ntohs(static_cast<const sockaddr_in*>(Raw())->sin_port);
    return ntohs(static_cast<const sockaddr_in6*>(Raw())->sin6_port);
}

void SocketAddress_t::SetPort(uint16_t port) {
    if (!IsValid())
        return;
    if (Family() == EAddressFamily::IPv4)
        static_cast<sockaddr_in*>(Raw())->sin_port = htons(port);
    else
        static_cast<sockaddr_in6*>(Raw())->sin6_port = htons(port);
}

bool SocketAddress_t::IsV4Mapped() const {
    return IsValid() && Family() == EAddressFamily::IPv6 &&
           IN6_IS_ADDR_V4MAPPED(&static_cast<const sockaddr_in6*>(Raw())->sin6_addr);
}

namespace {

// Whether an IPv4 address (host order) lies in a range that is not the public internet.
bool IsNonPublicV4(uint32_t a) {
    struct Range {
        uint32_t base;
        int bits;
    };
    static constexpr Range kRanges[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
        {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const Range& r : kRanges)
        if ((a >> (32 - r.bits)) == (r.base >> (32 - r.bits)))
            return true;
    return false;
}

uint32_t V4At(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

} // namespace

bool SocketAddress_t::IsPublic() const {
    if (!IsValid())
        return false;
    if (Family() == EAddressFamily::IPv4)
        return !IsNonPublicV4(ntohl(static_cast<const sockaddr_in*>(Raw())->sin_addr.s_addr));
    const uint8_t* b = static_cast<const sockaddr_in6*>(Raw())->sin6_addr.s6_addr;
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr uint8_t kNat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::equal(b, b + 12, kMappedPrefix) || std::equal(b, b + 12, kNat64Prefix))
        return !IsNonPublicV4(V4At(b + 12));
    if (b[0] == 0x20 && b[1] == 0x02) // 6to4 carries its IPv4 address in bytes 2 to 5
        return !IsNonPublicV4(V4At(b + 2));
    const bool zeroHead = std::all_of(b, b + 15, [](uint8_t x) { return x == 0; });
    if (zeroHead && b[15] <= 1) // :: and ::1
        return false;
    if (std::all_of(b, b + 12, [](uint8_t x) { return x == 0; })) // IPv4-compatible (deprecated)
        return false;
    if ((b[0] & 0xFE) == 0xFC || b[0] == 0xFF) // unique local, multicast
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // link-local
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) // site-local (deprecated)
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) // documentation
        return false;
    if (b[0] == 0x01 && b[1] == 0x00 && std::all_of(b + 2, b + 8, [](uint8_t x) { return x == 0; })) // discard-only
        return false;
    return true;
}

std::string SocketAddress_t::ToString() const {
    if (!IsValid())
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const bool v4 = Family() == EAddressFamily::IPv4;
    if (v4)
        inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(Raw())->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(Raw())->sin6_addr, text, sizeof text);
    std::string shown;
    shown.reserve(sizeof text + 8);
    if (!v4)
        shown += '[';
    shown += text;
    if (!v4)
        shown += ']';
    shown += ':';
    shown += std::to_string(Port());
    return shown;
}

std::string SocketAddress_t::NetworkKey() const {
    if (!IsValid())
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == EAddressFamily::IPv4) {
        inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(Raw())->sin_addr, text, sizeof text);
        return text;
    }
    const in6_addr& full = static_cast<const sockaddr_in6*>(Raw())->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&full)) {
        inet_ntop(AF_INET, full.s6_addr + 12, text, sizeof text);
        return text;
    }
    in6_addr prefix{};
    std::memcpy(prefix.s6_addr, full.s6_addr, 8);
    inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

bool SocketAddress_t::operator==(const SocketAddress_t& other) const {
    if (length_ != other.length_ || !IsValid())
        return length_ == other.length_;
    if (Family() != other.Family() || Port() != other.Port())
        return false;
    if (Family() == EAddressFamily::IPv4)
        return static_cast<const sockaddr_in*>(Raw())->sin_addr.s_addr ==
               static_cast<const sockaddr_in*>(other.Raw())->sin_addr.s_addr;
    const auto* a = static_cast<const sockaddr_in6*>(Raw());
    const auto* b = static_cast<const sockaddr_in6*>(other.Raw());
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 && a->sin6_scope_id == b->sin6_scope_id;
}

// ---- Socket_t -----------------------------------------------------------------------------

Socket_t& Socket_t::operator=(Socket_t&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void Socket_t::Close() {
    if (handle_ >= 0) {
        // Linux releases the descriptor even when close reports an error; never retry.
        ::close(handle_);
        handle_ = -1;
    }
}

// ---- Options --------------------------------------------------------------------------------

ESocketError SetNonBlocking(const Socket_t& socket, bool nonBlocking) {
    return SetNonBlockingFd(socket.NativeHandle(), nonBlocking);
}

ESocketError SetTcpNoDelay(const Socket_t& socket, bool on) {
    return SetIntOption(socket.NativeHandle(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

ESocketError SetAbortOnClose(const Socket_t& socket) {
    linger l{1, 0};
    if (setsockopt(socket.NativeHandle(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        return LastErrno();
    return ESocketError::None;
}

ESocketError GetLocalAddress(const Socket_t& socket, SocketAddress_t& address) {
    socklen_t length = SocketAddress_t::Capacity();
    if (getsockname(socket.NativeHandle(), static_cast<sockaddr*>(address.Raw()), &length) != 0)
        return LastErrno();
    address.SetLength(length);
    return ESocketError::None;
}

ESocketError GetPeerAddress(const Socket_t& socket, SocketAddress_t& address) {
    socklen_t length = SocketAddress_t::Capacity();
    if (getpeername(socket.NativeHandle(), static_cast<sockaddr*>(address.Raw()), &length) != 0)
        return LastErrno();
    address.SetLength(length);
    return ESocketError::None;
}

std::optional<EAddressFamily> GetSocketFamily(const Socket_t& socket) {
    SocketAddress_t a;
    if (GetLocalAddress(socket, a) != ESocketError::None || !a.IsValid())
        return std::nullopt;
    return a.Family();
}

void IgnoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        // Leave a handler the program installed itself alone.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

// ---- Listeners and UDP sockets ---------------------------------------------------------------

OpenResult_t OpenTcpListener(const OpenOptions_t& options, Socket_t& out) {
    Socket_t socket;
    if (OpenResult_t r = CreateAndBind(options, SOCK_STREAM, IPPROTO_TCP, true, socket); !r)
        return r;
    if (listen(socket.NativeHandle(), SOMAXCONN) != 0)
        return Fail(EOpenStep::Listen, LastErrno());
    out = std::move(socket);
    return {};
}

OpenResult_t OpenUdpSocket(const OpenOptions_t& options, Socket_t& out) {
    // No SO_REUSEADDR here: on Linux it would let a second server share the datagram port.
    return CreateAndBind(options, SOCK_DGRAM, IPPROTO_UDP, false, out);
}

ESocketError JoinMulticastGroup(const Socket_t& socket, const SocketAddress_t& group, uint32_t interfaceIndex) {
    if (!group.IsValid())
        return ESocketError::InvalidArgument;
    if (group.Family() == EAddressFamily::IPv6) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = static_cast<const sockaddr_in6*>(group.Raw())->sin6_addr;
        request.ipv6mr_interface = interfaceIndex;
        if (setsockopt(socket.NativeHandle(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0)
            return LastErrno();
        return ESocketError::None;
    }
    // Linux accepts IPv4 memberships on a dual-stack IPv6 socket too.
    ip_mreqn request{};
    request.imr_multiaddr = static_cast<const sockaddr_in*>(group.Raw())->sin_addr;
    request.imr_address.s_addr = htonl(INADDR_ANY);
    request.imr_ifindex = int(interfaceIndex);
    if (setsockopt(socket.NativeHandle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return LastErrno();
    return ESocketError::None;
}

std::vector<uint32_t> GetAdapterInterfaceIndexes(EAddressFamily family, bool loopbackOnly) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        tLastError = errno;
        return {0};
    }
    std::vector<uint32_t> indexes;
    const int wanted = SystemFamily(family);
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != wanted)
            continue;
        if (loopbackOnly && !(a->ifa_flags & IFF_LOOPBACK))
            continue;
        const uint32_t index = if_nametoindex(a->ifa_name);
        if (index == 0)
            continue;
        bool seen = false;
        for (uint32_t i : indexes)
            seen = seen || i == index;
        if (!seen)
            indexes.push_back(index);
    }
    freeifaddrs(list);
    if (indexes.empty())
        indexes.push_back(0);
    return indexes;
}

std::vector<SocketAddress_t> GetAdapterAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        tLastError = errno;
        return {};
    }
    std::vector<SocketAddress_t> addresses;
    std::vector<std::string> adapters; // adapters already given an address
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        bool seen = false;
        for (const std::string& name : adapters)
            seen = seen || name == a->ifa_name;
        if (seen)
            continue;
        adapters.emplace_back(a->ifa_name);
        SocketAddress_t address = SocketAddress_t::Any(EAddressFamily::IPv4, 0);
        static_cast<sockaddr_in*>(address.Raw())->sin_addr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        addresses.push_back(address);
    }
    freeifaddrs(list);
    return addresses;
}

// ---- Connections -----------------------------------------------------------------------------

ESocketError Accept(const Socket_t& listener, Socket_t& out, SocketAddress_t* peer) {
    SocketAddress_t address;
    socklen_t length = SocketAddress_t::Capacity();
    int fd;
    do {
        length = SocketAddress_t::Capacity();
        fd = accept4(listener.NativeHandle(), static_cast<sockaddr*>(address.Raw()), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return LastErrno();
    out = SocketAccess::Adopt(fd);
    if (peer != nullptr) {
        address.SetLength(length);
        *peer = address;
    }
    return ESocketError::None;
}

ESocketError Connect(const SocketAddress_t& address, uint32_t timeoutMs, Socket_t& out) {
    return ConnectFrom(SocketAddress_t(), address, timeoutMs, out);
}

ESocketError ConnectFrom(const SocketAddress_t& local, const SocketAddress_t& address, uint32_t timeoutMs,
                         Socket_t& out) {
    if (!address.IsValid())
        return ESocketError::InvalidArgument;
    IgnoreBrokenPipeSignal();
    int fd = socket(SystemFamily(address.Family()), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return LastErrno();
    Socket_t socket = SocketAccess::Adopt(fd);
    if (local.IsValid() && bind(fd, static_cast<const sockaddr*>(local.Raw()), local.Length()) != 0)
        return LastErrno();
    if (connect(fd, static_cast<const sockaddr*>(address.Raw()), address.Length()) != 0) {
        if (errno != EINPROGRESS)
            return LastErrno();
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int n = poll(&p, 1, int(std::max<int64_t>(0, left.count())));
            if (n > 0)
                break;
            if (n == 0)
                return FromErrno(ETIMEDOUT);
            if (errno != EINTR)
                return LastErrno();
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return LastErrno();
        if (error != 0)
            return FromErrno(error);
    }
    if (ESocketError e = SetNonBlockingFd(fd, false); e != ESocketError::None)
        return e;
    out = std::move(socket);
    return ESocketError::None;
}

ESocketError Send(const Socket_t& socket, std::span<const uint8_t> bytes, size_t& sent) {
    sent = 0;
    ssize_t n;
    do
        n = send(socket.NativeHandle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return LastErrno();
    sent = size_t(n);
    return ESocketError::None;
}

ESocketError Receive(const Socket_t& socket, std::span<uint8_t> bytes, size_t& received) {
    received = 0;
    ssize_t n;
    do
        n = recv(socket.NativeHandle(), bytes.data(), bytes.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return LastErrno();
    if (n == 0 && !bytes.empty())
        return ESocketError::Closed;
    received = size_t(n);
    return ESocketError::None;
}

ESocketError SendTo(const Socket_t& socket, std::span<const uint8_t> bytes, const SocketAddress_t& to, size_t& sent) {
    sent = 0;
    if (!to.IsValid())
        return ESocketError::InvalidArgument;
    ssize_t n;
    do
        n = sendto(socket.NativeHandle(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                   static_cast<const sockaddr*>(to.Raw()), to.Length());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return LastErrno();
    sent = size_t(n);
    return ESocketError::None;
}

ESocketError ReceiveFrom(const Socket_t& socket, std::span<uint8_t> bytes, size_t& received, SocketAddress_t& from) {
    received = 0;
    socklen_t length;
    ssize_t n;
    do {
        length = SocketAddress_t::Capacity();
        n = recvfrom(socket.NativeHandle(), bytes.data(), bytes.size(), 0, static_cast<sockaddr*>(from.Raw()), &length);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return LastErrno();
    from.SetLength(length);
    received = size_t(n);
    return ESocketError::None;
}

// ---- Poll ------------------------------------------------------------------------------------

int Poll(std::span<PollEntry_t> entries, int timeoutMs) {
    const int n = poll(reinterpret_cast<pollfd*>(entries.data()), nfds_t(entries.size()), timeoutMs);
    if (n < 0) {
        if (errno == EINTR)
            return 0;
        tLastError = errno;
        return -1;
    }
    return n;
}


std::vector<SocketAddress_t> ResolveHost(const std::string& host, uint16_t port, ESocketKind kind) {
    std::vector<SocketAddress_t> result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == ESocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = kind == ESocketKind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
    addrinfo* list = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return result;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_addrlen == 0 || a->ai_addrlen > SocketAddress_t::Capacity())
            continue;
        SocketAddress_t address;
        std::memcpy(address.Raw(), a->ai_addr, a->ai_addrlen);
        address.SetLength(uint32_t(a->ai_addrlen));
        result.push_back(address);
    }
    freeaddrinfo(list);
    return result;
}

void ShutdownSocket(const Socket_t& socket) {
    if (socket.IsValid())
        shutdown(socket.NativeHandle(), SHUT_RDWR);
}

} // namespace platform
