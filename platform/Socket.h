#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The operating system's sockets for the whole network layer: TCP listeners and connections,
// UDP with multicast groups, and poll. Sockets are owned by Socket_t; the descriptor number is
// only handed out through Socket_t::NativeHandle for libraries that need it (TLS).
// Nothing here logs: failures come back as an enumeration, and LastSocketErrorText() gives the
// system's reason for the most recent failure on the calling thread.
namespace platform {

enum class EAddressFamily : uint8_t { IPv4, IPv6 };

/// Result of one socket operation.
enum class ESocketError : uint8_t {
    None,
    WouldBlock,        // non-blocking socket: nothing to do now, try again later
    Closed,            // the peer closed the connection in order (a receive of 0 bytes)
    Reset,             // the connection was reset or broken by the peer
    AddressInUse,      // bind: the address is taken
    Refused,           // connect: nobody listens there
    TimedOut,          // connect: no answer within the time given
    NotSupported,      // the address family or option is not available on this machine
    InvalidArgument,   // the socket is closed or the address does not fit the socket
    Failed,            // any other system error (see LastSocketErrorText)
};

/// Short English text for an error value, for log lines.
const char* SocketErrorName(ESocketError error);
/// The system's text for the error behind the calling thread's most recent failed call here.
std::string LastSocketErrorText();

/// An IPv4 or IPv6 socket address with its port, held by value.
class SocketAddress_t {
public:
    SocketAddress_t() = default;

    /// The wildcard address of the family ("0.0.0.0" or "::") with `port`.
    static SocketAddress_t Any(EAddressFamily family, uint16_t port);
    /// The loopback address of the family (127.0.0.1 or ::1) with `port`.
    static SocketAddress_t Loopback(EAddressFamily family, uint16_t port);
    /// A numeric address such as "127.0.0.1" or "ff02::1243"; never a name lookup.
    /// Empty when the text is not a numeric address of either family.
    static std::optional<SocketAddress_t> FromNumeric(std::string_view text, uint16_t port);

    bool IsValid() const { return length_ != 0; }
    EAddressFamily Family() const;
    uint16_t Port() const;
    void SetPort(uint16_t port);
    /// True for an IPv6 address that carries an IPv4 address (::ffff:a.b.c.d).
    bool IsV4Mapped() const;
    /// True for an address of the public internet: false for the unspecified, loopback,
    /// private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), link-local
    /// (169.254/16, fe80::/10), multicast, broadcast and reserved ranges (0/8, 240/4, the
    /// documentation and benchmark ranges), judged on the IPv4 address an IPv6 one carries
    /// (mapped, or the NAT64 and 6to4 prefixes). False for an invalid address.
    bool IsPublic() const;
    /// "a.b.c.d:port" or "[v6]:port".
    std::string ToString() const;
    /// The network a peer speaks from, for limits per address: "a.b.c.d" for IPv4 (also when
    /// carried in IPv6), the first 64 bits as "x:x:x:x::/64" for IPv6 (one host usually holds a
    /// whole /64). Empty for an invalid address.
    std::string NetworkKey() const;

    bool operator==(const SocketAddress_t& other) const;

    // Raw access for the implementation (a sockaddr of Length() bytes).
    const void* Raw() const { return storage_.data(); }
    void* Raw() { return storage_.data(); }
    uint32_t Length() const { return length_; }
    void SetLength(uint32_t length) { length_ = length <= storage_.size() ? length : 0; }
    static constexpr size_t Capacity() { return 128; }

private:
    alignas(8) std::array<uint8_t, 128> storage_{};
    uint32_t length_ = 0;
};

/// Owner of one socket: closes it when destroyed. Move-only.
class Socket_t {
public:
    Socket_t() = default;
    ~Socket_t() { Close(); }
    Socket_t(Socket_t&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    Socket_t& operator=(Socket_t&& other) noexcept;
    Socket_t(const Socket_t&) = delete;
    Socket_t& operator=(const Socket_t&) = delete;

    bool IsValid() const { return handle_ >= 0; }
    /// The descriptor number, for libraries that take one (OpenSSL's SSL_set_fd). Ownership stays
    /// with this object: the caller must not close it. -1 when there is no socket.
    int NativeHandle() const { return handle_; }
    /// Closes the socket now; a second call does nothing.
    void Close();

private:
    friend struct SocketAccess; // the implementation, which makes descriptors
    int handle_ = -1;
};

// ---- Options --------------------------------------------------------------------------------

/// Switches blocking mode off (true) or on (false).
ESocketError SetNonBlocking(const Socket_t& socket, bool nonBlocking);
/// TCP_NODELAY: small writes go out at once.
ESocketError SetTcpNoDelay(const Socket_t& socket, bool on);
/// SO_LINGER on with 0 seconds: closing discards unsent data and resets the connection.
ESocketError SetAbortOnClose(const Socket_t& socket);
/// The address the socket is bound to (learn the port after binding port 0).
ESocketError GetLocalAddress(const Socket_t& socket, SocketAddress_t& address);
/// The address of the connected peer.
ESocketError GetPeerAddress(const Socket_t& socket, SocketAddress_t& address);
/// The family of the socket's own address.
std::optional<EAddressFamily> GetSocketFamily(const Socket_t& socket);

/// Makes writes to a connection the peer has closed return an error instead of raising
/// SIGPIPE, process-wide (TLS libraries write with plain write(), not with MSG_NOSIGNAL).
/// Every socket made here calls it; safe to call again.
void IgnoreBrokenPipeSignal();

// ---- Listeners and UDP sockets ---------------------------------------------------------------

/// The step at which opening a listener or UDP socket failed.
enum class EOpenStep : uint8_t { None, Create, Option, Bind, Listen };

struct OpenOptions_t {
    uint16_t port = 0;
    /// IPv4 only. Otherwise an IPv6 socket that also takes IPv4 peers as mapped addresses.
    bool forceIPv4 = false;
    /// Bind to the loopback address instead of every address (tests).
    bool loopbackOnly = false;
    /// Bind attempts in all, and the pause between two of them, for a port still held by a
    /// previous process.
    uint32_t bindAttempts = 1;
    uint32_t bindRetryDelayMs = 10000;
};

struct OpenResult_t {
    EOpenStep failedStep = EOpenStep::None;
    ESocketError error = ESocketError::None;
    explicit operator bool() const { return failedStep == EOpenStep::None; }
};

/// A non-blocking TCP listener with SO_REUSEADDR, listening with the largest backlog.
/// On failure `out` stays empty and the result names the step.
OpenResult_t OpenTcpListener(const OpenOptions_t& options, Socket_t& out);
/// A non-blocking UDP socket bound to the port; it also receives broadcasts to the port.
OpenResult_t OpenUdpSocket(const OpenOptions_t& options, Socket_t& out);

/// Joins the multicast group `group` (IPv4 or IPv6) on the adapter with `interfaceIndex`
/// (0: the system's choice). An IPv4 group can be joined on a dual-stack IPv6 socket.
ESocketError JoinMulticastGroup(const Socket_t& socket, const SocketAddress_t& group, uint32_t interfaceIndex);

/// The interface index of every adapter that has an address of the family, in the order the
/// system lists them, each once; with `loopbackOnly` only the loopback adapters. {0} (the
/// default interface) when the list cannot be read or holds no such adapter.
std::vector<uint32_t> GetAdapterInterfaceIndexes(EAddressFamily family, bool loopbackOnly = false);
/// The first unicast IPv4 address of every adapter that has one, with port 0.
/// Empty when the list cannot be read.
std::vector<SocketAddress_t> GetAdapterAddresses();

// ---- Connections -----------------------------------------------------------------------------

/// Takes one pending connection from a listener. The new socket is non-blocking.
/// WouldBlock when none is pending.
ESocketError Accept(const Socket_t& listener, Socket_t& out, SocketAddress_t* peer = nullptr);
/// Connects a new TCP socket to `address`, waiting at most `timeoutMs`. The socket is left in
/// blocking mode.
ESocketError Connect(const SocketAddress_t& address, uint32_t timeoutMs, Socket_t& out);
/// Connect from the local address `local` (its port 0: any), e.g. one of the 127.0.0.0/8
/// loopback addresses.
ESocketError ConnectFrom(const SocketAddress_t& local, const SocketAddress_t& address, uint32_t timeoutMs,
                         Socket_t& out);

/// Sends what the system takes now; `sent` is the count (0 on error). Never raises SIGPIPE:
/// a closed peer gives Reset.
ESocketError Send(const Socket_t& socket, std::span<const uint8_t> bytes, size_t& sent);
/// Receives up to bytes.size(); `received` is the count. A peer's orderly close gives Closed.
ESocketError Receive(const Socket_t& socket, std::span<uint8_t> bytes, size_t& received);

/// One datagram to `to`; `sent` is the count.
ESocketError SendTo(const Socket_t& socket, std::span<const uint8_t> bytes, const SocketAddress_t& to, size_t& sent);
/// One datagram into `bytes` (cut to its size when longer); `from` is the sender.
ESocketError ReceiveFrom(const Socket_t& socket, std::span<uint8_t> bytes, size_t& received, SocketAddress_t& from);

// ---- Poll ------------------------------------------------------------------------------------

enum EPollEvent : int16_t {
    POLL_READ = 0x001,     // data to read (or a connection to accept)
    POLL_PRIORITY = 0x002, // urgent data
    POLL_WRITE = 0x004,    // room to write
    POLL_ERROR = 0x008,    // reported only
    POLL_HANGUP = 0x010,   // reported only
    POLL_INVALID = 0x020,  // reported only: the handle is not an open socket
};

/// One socket to watch. Laid out as the system's own poll record, so a list of them is passed
/// to the system without copying.
struct PollEntry_t {
    int handle = -1;
    int16_t events = 0;
    int16_t readyEvents = 0;

    PollEntry_t() = default;
    PollEntry_t(const Socket_t& socket, int16_t wanted) : handle(socket.NativeHandle()), events(wanted) {}
};

/// Waits up to `timeoutMs` (negative: without limit) until one of the entries is ready.
/// Returns the number of ready entries (their readyEvents set), 0 on time-out or interruption,
/// -1 on failure.
int Poll(std::span<PollEntry_t> entries, int timeoutMs);


// ---- Name resolution -------------------------------------------------------------------------

enum class ESocketKind : uint8_t { Stream, Datagram };
/// The addresses of `host` (a name or a numeric address) with `port`, for TCP (Stream) or UDP
/// (Datagram), any family, in the order the resolver gives them. Empty when the name cannot be
/// resolved. Blocks while the system's resolver works.
std::vector<SocketAddress_t> ResolveHost(const std::string& host, uint16_t port, ESocketKind kind);
/// Shuts a connected socket down in both directions (blocked reads and writes on it return);
/// the socket stays open until closed. Does nothing for a closed socket.
void ShutdownSocket(const Socket_t& socket);

} // namespace platform
