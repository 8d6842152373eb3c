#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

constexpr int kWaitMs = 10000; // generous: the machine may be loaded

uint16_t PortOf(const Socket_t& s) {
    SocketAddress_t a;
    EXPECT_EQ(GetLocalAddress(s, a), ESocketError::None);
    return a.Port();
}

bool WaitReadable(const Socket_t& s, int timeoutMs = kWaitMs) {
    PollEntry_t e(s, POLL_READ);
    return Poll({&e, 1}, timeoutMs) == 1 && (e.readyEvents & POLL_READ);
}

// Accepts one connection, waiting for it with poll (the listener is non-blocking).
Socket_t AcceptOne(const Socket_t& listener, SocketAddress_t* peer = nullptr) {
    Socket_t s;
    EXPECT_TRUE(WaitReadable(listener));
    EXPECT_EQ(Accept(listener, s, peer), ESocketError::None);
    return s;
}

OpenOptions_t Loopback4(uint16_t port = 0) {
    OpenOptions_t o;
    o.port = port;
    o.forceIPv4 = true;
    o.loopbackOnly = true;
    return o;
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

} // namespace

TEST(SocketAddress, NumericTextRoundTrip) {
    struct Case { const char* text; uint16_t port; const char* shown; EAddressFamily family; };
    for (const Case& c : std::initializer_list<Case>{
             {"127.0.0.1", 5000, "127.0.0.1:5000", EAddressFamily::IPv4},
             {"::1", 65535, "[::1]:65535", EAddressFamily::IPv6},
             {"ff02::1243", 0, "[ff02::1243]:0", EAddressFamily::IPv6},
             {"225.0.0.37", 1, "225.0.0.37:1", EAddressFamily::IPv4}}) {
        auto a = SocketAddress_t::FromNumeric(c.text, c.port);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->ToString(), c.shown);
        EXPECT_EQ(a->Family(), c.family);
        EXPECT_EQ(a->Port(), c.port);
    }
    for (const char* bad : {"", "localhost", "1.2.3", "::g", "127.0.0.1:80", "0123456789012345678901234567890123456789012345678"})
        EXPECT_FALSE(SocketAddress_t::FromNumeric(bad, 1)) << bad;
    EXPECT_EQ(*SocketAddress_t::FromNumeric("127.0.0.1", 7), SocketAddress_t::Loopback(EAddressFamily::IPv4, 7));
    EXPECT_FALSE(*SocketAddress_t::FromNumeric("127.0.0.1", 7) == SocketAddress_t::Loopback(EAddressFamily::IPv4, 8));
}

// Which addresses a client may make the server connect to: only the public internet. The edges
// of each range are in the table, and IPv6 forms that carry an IPv4 address are judged by it.
TEST(SocketAddress, PublicInternetOnly) {
    struct Case { const char* text; bool isPublic; };
    for (const Case& c : std::initializer_list<Case>{
             {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
             {"9.255.255.255", true},    {"10.0.0.0", false},        {"10.255.255.255", false},
             {"11.0.0.0", true},         {"100.63.255.255", true},   {"100.64.0.0", false},
             {"100.127.255.255", false}, {"100.128.0.0", true},      {"126.255.255.255", true},
             {"127.0.0.1", false},       {"127.255.255.254", false}, {"128.0.0.0", true},
             {"169.254.1.1", false},     {"172.15.255.255", true},   {"172.16.0.0", false},
             {"172.31.255.255", false},  {"172.32.0.0", true},       {"192.0.0.1", false},
             {"192.0.2.1", false},       {"192.88.99.1", false},     {"192.167.255.255", true},
             {"192.168.0.1", false},     {"192.169.0.0", true},      {"198.18.0.1", false},
             {"198.19.255.255", false},  {"198.20.0.0", true},       {"198.51.100.1", false},
             {"203.0.113.1", false},     {"223.255.255.255", true},  {"224.0.0.1", false},
             {"240.0.0.1", false},       {"255.255.255.255", false}, {"8.8.8.8", true},
             {"::", false},              {"::1", false},             {"::2", false},
             {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:8.8.8.8", true},
             {"64:ff9b::a00:1", false},  {"64:ff9b::808:808", true}, {"2002:c0a8:101::1", false},
             {"2002:808:808::1", true},  {"fc00::1", false},         {"fdff::1", false},
             {"fe80::1", false},         {"febf::1", false},         {"fec0::1", false},
             {"ff02::1", false},         {"2001:db8::1", false},     {"100::1", false},
             {"2001:4860:4860::8888", true}, {"2a00:1450::1", true}}) {
        auto a = SocketAddress_t::FromNumeric(c.text, 80);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->IsPublic(), c.isPublic) << c.text;
    }
    EXPECT_FALSE(SocketAddress_t().IsPublic());
}

TEST(Socket, TcpRoundTripAndOrderlyClose) {
    Socket_t listener;
    ASSERT_TRUE(OpenTcpListener(Loopback4(), listener));
    const uint16_t port = PortOf(listener);
    ASSERT_NE(port, 0);

    // Nothing pending yet: a non-blocking accept says so instead of waiting.
    Socket_t none;
    EXPECT_EQ(Accept(listener, none), ESocketError::WouldBlock);
    EXPECT_FALSE(none.IsValid());

    Socket_t client;
    ASSERT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, port), kWaitMs, client), ESocketError::None);
    SocketAddress_t peer;
    Socket_t server = AcceptOne(listener, &peer);
    ASSERT_TRUE(server.IsValid());
    EXPECT_EQ(peer.ToString().rfind("127.0.0.1:", 0), 0u) << peer.ToString();

    // The accepted socket is non-blocking.
    std::array<uint8_t, 64> buffer{};
    size_t n = 99;
    EXPECT_EQ(Receive(server, buffer, n), ESocketError::WouldBlock);
    EXPECT_EQ(n, 0u);

    const auto hello = Bytes("hello");
    ASSERT_EQ(Send(client, hello, n), ESocketError::None);
    EXPECT_EQ(n, hello.size());
    ASSERT_TRUE(WaitReadable(server));
    ASSERT_EQ(Receive(server, buffer, n), ESocketError::None);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), "hello");

    client.Close();
    EXPECT_FALSE(client.IsValid());
    ASSERT_TRUE(WaitReadable(server));
    EXPECT_EQ(Receive(server, buffer, n), ESocketError::Closed);
}

TEST(Socket, ConnectToClosedPortIsRefused) {
    Socket_t listener;
    ASSERT_TRUE(OpenTcpListener(Loopback4(), listener));
    const uint16_t port = PortOf(listener);
    listener.Close();
    Socket_t client;
    EXPECT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, port), kWaitMs, client), ESocketError::Refused);
    EXPECT_FALSE(client.IsValid());
}

// An IPv6 listener takes IPv4 clients as mapped addresses and IPv6 clients alike.
TEST(Socket, DualStackListenerAcceptsBothFamilies) {
    OpenOptions_t o;
    o.forceIPv4 = false;
    o.loopbackOnly = false; // a mapped IPv4 peer needs the wildcard address; peers are loopback only
    Socket_t listener;
    OpenResult_t r = OpenTcpListener(o, listener);
    if (!r && r.error == ESocketError::NotSupported)
        GTEST_SKIP() << "no IPv6 on this machine";
    ASSERT_TRUE(r);
    EXPECT_EQ(GetSocketFamily(listener), EAddressFamily::IPv6);
    const uint16_t port = PortOf(listener);

    Socket_t v4;
    ASSERT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, port), kWaitMs, v4), ESocketError::None);
    SocketAddress_t peer;
    Socket_t a = AcceptOne(listener, &peer);
    EXPECT_TRUE(peer.IsV4Mapped()) << peer.ToString();

    Socket_t v6;
    ASSERT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv6, port), kWaitMs, v6), ESocketError::None);
    Socket_t b = AcceptOne(listener, &peer);
    EXPECT_EQ(peer.ToString().rfind("[::1]:", 0), 0u) << peer.ToString();
    EXPECT_FALSE(peer.IsV4Mapped());
}

TEST(Socket, BusyPortFailsAtBindAndRetriesWhenAsked) {
    Socket_t first;
    ASSERT_TRUE(OpenTcpListener(Loopback4(), first));
    const uint16_t port = PortOf(first);

    Socket_t second;
    OpenResult_t r = OpenTcpListener(Loopback4(port), second);
    EXPECT_EQ(r.failedStep, EOpenStep::Bind);
    EXPECT_EQ(r.error, ESocketError::AddressInUse);
    EXPECT_FALSE(second.IsValid());

    // With retries, the bind succeeds once the holder lets go of the port.
    OpenOptions_t patient = Loopback4(port);
    patient.bindAttempts = 100;
    patient.bindRetryDelayMs = 100;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        first.Close();
    });
    r = OpenTcpListener(patient, second);
    releaser.join();
    EXPECT_TRUE(r) << SocketErrorName(r.error);
    EXPECT_EQ(PortOf(second), port);
}

// A listener can be opened again at once on a port whose last connection is still in
// TIME_WAIT: what a quick restart of the server needs.
TEST(Socket, ListenerReopensOverTimeWait) {
    uint16_t port;
    {
        Socket_t listener;
        ASSERT_TRUE(OpenTcpListener(Loopback4(), listener));
        port = PortOf(listener);
        Socket_t client;
        ASSERT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, port), kWaitMs, client), ESocketError::None);
        Socket_t server = AcceptOne(listener);
        server.Close(); // the server side closes first and keeps TIME_WAIT
        std::array<uint8_t, 8> b{};
        size_t n;
        ASSERT_TRUE(WaitReadable(client));
        EXPECT_EQ(Receive(client, b, n), ESocketError::Closed);
    }
    Socket_t again;
    OpenResult_t r = OpenTcpListener(Loopback4(port), again);
    EXPECT_TRUE(r) << SocketErrorName(r.error);
}

// Writing to a connection the peer has reset must give an error, never end the process by
// SIGPIPE, both through Send and through a plain write() as TLS libraries do.
TEST(Socket, WritingToResetPeerReportsInsteadOfSignalling) {
    Socket_t listener;
    ASSERT_TRUE(OpenTcpListener(Loopback4(), listener));
    Socket_t client;
    ASSERT_EQ(Connect(SocketAddress_t::Loopback(EAddressFamily::IPv4, PortOf(listener)), kWaitMs, client), ESocketError::None);
    Socket_t server = AcceptOne(listener);
    ASSERT_EQ(SetAbortOnClose(server), ESocketError::None);
    server.Close(); // sends a reset

    ASSERT_TRUE(WaitReadable(client));
    const std::vector<uint8_t> data(1024, 0x55);
    ESocketError e = ESocketError::None;
    size_t n;
    for (int i = 0; i < 100 && e == ESocketError::None; ++i)
        e = Send(client, data, n);
    EXPECT_EQ(e, ESocketError::Reset);
    EXPECT_LT(::write(client.NativeHandle(), data.data(), data.size()), 0);
}

TEST(Socket, PollReportsReadinessAndTimesOut) {
    Socket_t a, b;
    ASSERT_TRUE(OpenUdpSocket(Loopback4(), a));
    ASSERT_TRUE(OpenUdpSocket(Loopback4(), b));
    std::array<PollEntry_t, 2> entries{PollEntry_t(a, POLL_READ), PollEntry_t(b, POLL_READ)};
    EXPECT_EQ(Poll(entries, 20), 0);

    size_t n;
    const auto ping = Bytes("ping");
    ASSERT_EQ(SendTo(a, ping, SocketAddress_t::Loopback(EAddressFamily::IPv4, PortOf(b)), n), ESocketError::None);
    entries = {PollEntry_t(a, POLL_READ), PollEntry_t(b, POLL_READ)};
    ASSERT_EQ(Poll(entries, kWaitMs), 1);
    EXPECT_EQ(entries[0].readyEvents, 0);
    EXPECT_TRUE(entries[1].readyEvents & POLL_READ);

    // A closed handle is reported as invalid, not waited on.
    PollEntry_t stale;
    stale.handle = 1 << 20;
    stale.events = POLL_READ;
    EXPECT_EQ(Poll({&stale, 1}, 0), 1);
    EXPECT_TRUE(stale.readyEvents & POLL_INVALID);
}

TEST(Socket, UdpDatagramsCarryTheSender) {
    Socket_t a, b;
    ASSERT_TRUE(OpenUdpSocket(Loopback4(), a));
    ASSERT_TRUE(OpenUdpSocket(Loopback4(), b));
    std::array<uint8_t, 4> small{};
    size_t n;
    SocketAddress_t from;
    EXPECT_EQ(ReceiveFrom(b, small, n, from), ESocketError::WouldBlock);

    const auto query = Bytes("query!");
    ASSERT_EQ(SendTo(a, query, SocketAddress_t::Loopback(EAddressFamily::IPv4, PortOf(b)), n), ESocketError::None);
    ASSERT_TRUE(WaitReadable(b));
    // A datagram longer than the buffer is cut, never spills into the next receive.
    ASSERT_EQ(ReceiveFrom(b, small, n, from), ESocketError::None);
    EXPECT_EQ(n, small.size());
    EXPECT_EQ(from, SocketAddress_t::Loopback(EAddressFamily::IPv4, PortOf(a)));
    EXPECT_EQ(ReceiveFrom(b, small, n, from), ESocketError::WouldBlock);

    // The reply goes back to the address the datagram came from.
    ASSERT_EQ(SendTo(b, Bytes("ok"), from, n), ESocketError::None);
    ASSERT_TRUE(WaitReadable(a));
    ASSERT_EQ(ReceiveFrom(a, small, n, from), ESocketError::None);
    EXPECT_EQ(std::string(small.begin(), small.begin() + n), "ok");
}

// A dual-stack datagram socket answers IPv4 senders through their mapped address.
TEST(Socket, DualStackUdpAnswersIPv4Sender) {
    OpenOptions_t o;
    o.loopbackOnly = false;
    Socket_t server;
    OpenResult_t r = OpenUdpSocket(o, server);
    if (!r && r.error == ESocketError::NotSupported)
        GTEST_SKIP() << "no IPv6 on this machine";
    ASSERT_TRUE(r);
    Socket_t client;
    ASSERT_TRUE(OpenUdpSocket(Loopback4(), client));

    size_t n;
    ASSERT_EQ(SendTo(client, Bytes("x"), SocketAddress_t::Loopback(EAddressFamily::IPv4, PortOf(server)), n), ESocketError::None);
    ASSERT_TRUE(WaitReadable(server));
    std::array<uint8_t, 16> b{};
    SocketAddress_t from;
    ASSERT_EQ(ReceiveFrom(server, b, n, from), ESocketError::None);
    EXPECT_TRUE(from.IsV4Mapped());
    ASSERT_EQ(SendTo(server, Bytes("yz"), from, n), ESocketError::None);
    ASSERT_TRUE(WaitReadable(client));
    ASSERT_EQ(ReceiveFrom(client, b, n, from), ESocketError::None);
    EXPECT_EQ(n, 2u);
}

TEST(Socket, AdaptersAndMulticastMembership) {
    for (EAddressFamily family : {EAddressFamily::IPv4, EAddressFamily::IPv6}) {
        const std::vector<uint32_t> indexes = GetAdapterInterfaceIndexes(family);
        ASSERT_FALSE(indexes.empty());
        for (size_t i = 0; i < indexes.size(); ++i)
            for (size_t j = i + 1; j < indexes.size(); ++j)
                EXPECT_NE(indexes[i], indexes[j]);
        // The loopback adapters are among all adapters.
        for (uint32_t loopback : GetAdapterInterfaceIndexes(family, true))
            EXPECT_NE(std::find(indexes.begin(), indexes.end(), loopback), indexes.end());
    }
    for (const SocketAddress_t& a : GetAdapterAddresses()) {
        EXPECT_EQ(a.Family(), EAddressFamily::IPv4);
        EXPECT_EQ(a.Port(), 0);
    }

    OpenOptions_t o;
    o.loopbackOnly = true;
    Socket_t v6;
    if (!OpenUdpSocket(o, v6))
        GTEST_SKIP() << "no IPv6 on this machine";
    Socket_t v4;
    ASSERT_TRUE(OpenUdpSocket(Loopback4(), v4));
    const SocketAddress_t group4 = *SocketAddress_t::FromNumeric("225.0.0.37", 0);
    const SocketAddress_t group6 = *SocketAddress_t::FromNumeric("ff02::1243", 0);
    // Joined on the loopback adapter only: a membership on a real adapter announces itself on
    // that network.
    const uint32_t lo = GetAdapterInterfaceIndexes(EAddressFamily::IPv4, true).front();
    // An IPv6 group cannot be joined on an IPv4 socket; the error says so instead of failing
    // silently.
    EXPECT_NE(JoinMulticastGroup(v4, group6, lo), ESocketError::None);
    EXPECT_EQ(JoinMulticastGroup(v4, SocketAddress_t{}, lo), ESocketError::InvalidArgument);
    // Where the system takes the IPv4 group on the IPv4 socket it must also take it on the
    // dual-stack one.
    if (JoinMulticastGroup(v4, group4, lo) == ESocketError::None)
        EXPECT_EQ(JoinMulticastGroup(v6, group4, lo), ESocketError::None) << LastSocketErrorText();
    else
        std::printf("IPv4 multicast unavailable here: %s\n", LastSocketErrorText().c_str());
}
