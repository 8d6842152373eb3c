/*
 * Speaks the game protocol over a non-blocking TLS socket, and packs or unpacks a few payload
 * layouts. Connect must succeed before anything can be sent or read. Sending frames a payload
 * behind an encoded header and pushes it through SendRaw; reading goes through ReadExact, from
 * which Receive assembles whole messages. Handshake, write and read share one pattern: try the
 * OpenSSL call, and when it wants the socket, poll until a steady-clock deadline and try again.
 * The decoders work on payload bytes alone and touch no connection, and the discovery query uses a
 * UDP socket of its own.
 */
#include "tools/TestClient.h"

#include <chrono>
#include <thread>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/NetworkHeader.h"
#include "tools/WireFields.h"

namespace tools {

namespace {

// Messages larger than this are not read: the client is a test tool, not a sink.
constexpr uint64_t kMaxMessageBytes = 64ull << 20;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for the socket to become ready for `events` until the deadline; false on time-out.
bool WaitFor(const platform::Socket_t& socket, int16_t events, int64_t deadlineMs) {
    const int64_t left = deadlineMs - NowMs();
    if (left <= 0)
        return false;
    platform::PollEntry_t entry(socket, events);
    // One poll lasts at most 100 ms, and any result that is not negative gives true, even when
    // nothing became ready. True therefore means "try again", not "ready": callers repeat their
    // operation in a loop, and the check above ends that loop once the deadline has passed.
    return platform::Poll({&entry, 1}, int(std::min<int64_t>(left, 100))) >= 0;
}

// Wire sizes of type 80's fixed part and of a type-34 header and element.
constexpr size_t kMovementFixedBytes = 101;
constexpr size_t kPositionsHeaderBytes = 40;
// The sum of the fields DecodeCharacterPositions reads: 8 + 24 + 12 + 12 + 2 + 4 + 12 + 4 + 4 =
// 82. A field added there has to be added here too.
constexpr size_t kPositionElementBytes = 82;

} // namespace

// The layout has no field tags or lengths, so the order of these writes is the format: 24 bytes of
// position, 12 of movement, 12 of rotation, then 4, 1 and 4, 57 bytes in all.
std::vector<uint8_t> EncodePositionReport(const PositionReport_t& report) {
    WireWriter_t w;
    for (double v : report.position)
        w.F64(v);
    for (const std::array<float, 3>* vector : {&report.movement, &report.rotation})
        for (float v : *vector)
            w.F32(v);
    w.U(report.sequence, 4);
    w.U(report.flags, 1);
    w.F32(report.speedCap);
    // A member of a local is not moved implicitly on return; without the move the buffer would be
    // copied.
    return std::move(w.bytes);
}

std::optional<PlayerMovement_t> DecodePlayerMovement(std::span<const uint8_t> payload) {
    // This one check covers all the reads below, which take 24 + 8 + 24 + 12 + 4 + 4 + 4 + 1 + 12
    // + 8 = 101 bytes. A longer payload is accepted and its tail ignored.
    if (payload.size() < kMovementFixedBytes)
        return std::nullopt;
    WireReader_t r{payload};
    PlayerMovement_t m;
    for (int64_t& v : m.sector)
        v = int64_t(r.U(8));
    m.locationIndex = r.U(8);
    r.Fill(m.position, &WireReader_t::F64);
    r.Fill(m.rotation, &WireReader_t::F32);
    m.carriedSpeed = r.F32();
    m.verticalSpeed = r.F32();
    m.sequence = uint32_t(r.U(4));
    m.flags = uint8_t(r.U(1));
    r.Fill(m.velocity, &WireReader_t::F32);
    m.instanceId = r.U(8);
    return m;
}

std::vector<CharacterPosition_t> DecodeCharacterPositions(std::span<const uint8_t> payload) {
    std::vector<CharacterPosition_t> out;
    // A payload shorter than the header yields an empty list. With 214 bytes, elements start at 40
    // and 122; the next would start at 204 and end at 286, so the last 10 bytes are dropped.
    for (size_t at = kPositionsHeaderBytes; at + kPositionElementBytes <= payload.size(); at += kPositionElementBytes) {
        WireReader_t r{payload.subspan(at, kPositionElementBytes)};
        CharacterPosition_t& e = out.emplace_back();
        e.characterId = r.U(8);
        r.Fill(e.position, &WireReader_t::F64);
        r.Fill(e.rotation, &WireReader_t::F32);
        r.Fill(e.direction, &WireReader_t::F32);
        e.flags = uint16_t(r.U(2));
        e.counter = uint32_t(r.U(4));
        r.Fill(e.velocity, &WireReader_t::F32);
        e.verticalSpeed = r.F32();
        e.carriedSpeed = r.F32();
    }
    return out;
}

std::optional<ItemPacket_t> DecodeItemPacket(std::span<const uint8_t> payload) {
    // id, item data length and data, then flags, count, slot and bag.
    constexpr size_t kFixedBytes = 23;
    if (payload.size() < kFixedBytes)
        return std::nullopt;
    WireReader_t r{payload};
    ItemPacket_t item;
    item.id = r.U(8);
    const uint64_t length = r.U(8);
    // Subtracting from the size, already known to be at least 23, cannot wrap, whereas adding 23
    // to a huge length from the wire could.
    if (length > payload.size() - kFixedBytes)
        return std::nullopt;
    // Steps over the item data and the two flag bytes, which are not kept. For a 30-byte payload
    // with length 7, the offset goes from 16 to 25, leaving exactly the 5 bytes of count, slot and
    // bag.
    r.at += size_t(length) + 2;
    item.count = uint16_t(r.U(2));
    item.slot = uint16_t(r.U(2));
    item.bag = uint8_t(r.U(1));
    return item;
}

std::vector<uint8_t> EncodeHeader(int32_t type, uint64_t payloadLength, bool legacy, int32_t packetId, int32_t replyId,
                                  std::optional<uint64_t> playerId) {
    // A client carries no other server's players: no link connections.
    NetworkHeader_t header(type, packetId, replyId, playerId.value_or(NetworkHeader_t::kNoPlayerId), nullptr, 0);
    header.SetPayloadLengthOnce(payloadLength);
    const size_t size = header.Serialize(!legacy, nullptr);
    // The header's wire buffer can be larger than the form written, so just the serialized bytes
    // are copied.
    return std::vector<uint8_t>(header.wire.begin(), header.wire.begin() + ptrdiff_t(size));
}

TestClient::~TestClient() {
    Close();
    if (context_)
        SSL_CTX_free(context_);
}

bool TestClient::Connect(const std::string& host, uint16_t port, int timeoutMs, const std::string& fromHost) {
    // Drops any earlier connection first, so one client can connect repeatedly; the TLS context is
    // kept and reused.
    Close();
    const std::optional<platform::SocketAddress_t> address = platform::SocketAddress_t::FromNumeric(host, port);
    if (!address)
        return false;
    if (fromHost.empty()) {
        if (platform::Connect(*address, uint32_t(timeoutMs), socket_) != platform::ESocketError::None)
            return false;
    } else {
        const std::optional<platform::SocketAddress_t> local = platform::SocketAddress_t::FromNumeric(fromHost, 0);
        if (!local || platform::ConnectFrom(*local, *address, uint32_t(timeoutMs), socket_) != platform::ESocketError::None)
            return false;
    }
    // The handshake, reads and writes below rely on calls that return instead of blocking;
    // otherwise their deadlines could not be kept.
    platform::SetNonBlocking(socket_, true);
    platform::SetTcpNoDelay(socket_, true);
    if (!context_)
        context_ = SSL_CTX_new(TLS_client_method());
    if (!context_)
        return false;
    // Partial writes let SSL_write report progress after part of a buffer, which SendRaw adds up;
    // the other mode allows a retry from a different buffer address.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The server's certificate is self-signed and made anew at every start: nothing to check
    // it against, so it is accepted, at any security level (it is signed with MD5).
    SSL_CTX_set_security_level(context_, 0);
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    tls_ = SSL_new(context_);
    // SSL_set_fd does not take over the descriptor: socket_ still owns it and closes it.
    if (!tls_ || SSL_set_fd(tls_, socket_.NativeHandle()) != 1) {
        Close();
        return false;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const int r = SSL_connect(tls_);
        if (r == 1)
            return true;
        // SSL_get_error looks at the thread's error queue, so it must run before the queue is
        // cleared. Clearing keeps an old entry from distorting the verdict on a later call.
        const int error = SSL_get_error(tls_, r);
        ERR_clear_error();
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !WaitFor(socket_, error == SSL_ERROR_WANT_READ ? platform::POLL_READ : platform::POLL_WRITE, deadline)) {
            Close();
            return false;
        }
    }
}

bool TestClient::SendPacket(int32_t type, std::span<const uint8_t> payload, bool legacy, int32_t packetId,
                            int32_t replyId) {
    std::vector<uint8_t> message = EncodeHeader(type, payload.size(), legacy, packetId, replyId);
    message.insert(message.end(), payload.begin(), payload.end());
    return SendRaw(message);
}

bool TestClient::SendRaw(std::span<const uint8_t> bytes) {
    if (!tls_)
        return false;
    const int64_t deadline = NowMs() + 30000;
    size_t written = 0;
    while (written < bytes.size()) {
        // The cap of 1 MiB keeps the length within int. After a want-read or want-write, `written`
        // is unchanged, so the retry passes the same bytes, as OpenSSL requires.
        const int n = SSL_write(tls_, bytes.data() + written, int(std::min<size_t>(bytes.size() - written, 1 << 20)));
        if (n > 0) {
            written += size_t(n);
            continue;
        }
        const int error = SSL_get_error(tls_, n);
        ERR_clear_error();
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !WaitFor(socket_, error == SSL_ERROR_WANT_READ ? platform::POLL_READ : platform::POLL_WRITE, deadline))
            return false;
    }
    return true;
}

// With `n` 0 this returns Packet without touching the connection, which lets Receive read an empty
// payload or signature. On Timeout the number of bytes already taken is lost, so a caller reading
// more than one byte cannot resume.
EReceive TestClient::ReadExact(uint8_t* out, size_t n, int64_t deadlineMs) {
    size_t have = 0;
    while (have < n) {
        if (!tls_)
            return EReceive::Closed;
        // Reading comes before polling because OpenSSL may already hold decrypted bytes that a
        // poll of the socket would not show. It also means waiting data is returned even when the
        // deadline has passed.
        const int r = SSL_read(tls_, out + have, int(std::min<size_t>(n - have, 1 << 20)));
        if (r > 0) {
            have += size_t(r);
            continue;
        }
        const int error = SSL_get_error(tls_, r);
        ERR_clear_error();
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return EReceive::Closed;
        if (!WaitFor(socket_, error == SSL_ERROR_WANT_READ ? platform::POLL_READ : platform::POLL_WRITE, deadlineMs))
            return EReceive::Timeout;
    }
    return EReceive::Packet;
}

EReceive TestClient::Receive(ReceivedPacket_t& out, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    NetworkHeader_t header;
    // Waits for a single byte under the caller's timeout. If that times out nothing has been
    // consumed, so Timeout leaves the stream at a message boundary and Receive can be called
    // again.
    if (EReceive r = ReadExact(header.wire.data(), 1, deadline); r != EReceive::Packet)
        return r;
    const size_t headerSize = NetworkHeader_t::GetSizeFromFlagByte(header.wire[0]);
    // Once a message has begun, the rest follows: a long wait here means a broken stream.
    const int64_t restDeadline = std::max(deadline, NowMs() + 30000);
    // A time-out from here on leaves the stream inside a message, so it is reported as Closed
    // rather than as a Timeout that invites a retry.
    if (EReceive r = ReadExact(header.wire.data() + 1, headerSize - 1, restDeadline); r != EReceive::Packet)
        return r == EReceive::Timeout ? EReceive::Closed : r;
    header.Deserialize();
    const uint64_t length = header.GetPayloadLength();
    // Checked before the buffers are sized, so an announced length cannot cause a huge allocation.
    // The payload stays unread, hence Closed.
    if (length > kMaxMessageBytes)
        return EReceive::Closed;
    out = ReceivedPacket_t{};
    out.type = header.type;
    out.packetId = header.packetId;
    out.replyId = header.replyId;
    if (header.hasPlayerId)
        out.playerId = header.playerId;
    out.compact = (header.wire[0] & 0x80) != 0;
    out.header.assign(header.wire.begin(), header.wire.begin() + ptrdiff_t(headerSize));
    out.payload.resize(size_t(length));
    out.signature.resize(header.signatureLength);
    for (std::vector<uint8_t>* part : {&out.payload, &out.signature})
        if (EReceive r = ReadExact(part->data(), part->size(), restDeadline); r != EReceive::Packet)
            return r == EReceive::Timeout ? EReceive::Closed : r;
    return EReceive::Packet;
}

EReceive TestClient::ReceiveType(int32_t type, ReceivedPacket_t& out, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        // All the messages share one deadline. Once it has passed the timeout is 0, which still
        // takes a message that is ready. When the result is not Packet, `out` may hold an earlier
        // message of another type.
        const EReceive r = Receive(out, int(std::max<int64_t>(0, deadline - NowMs())));
        if (r != EReceive::Packet || out.type == type)
            return r;
    }
}

bool TestClient::WaitForClose(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    uint8_t sink[4096];
    for (;;) {
        // Bytes are discarded without regard to message boundaries, so after false the stream may
        // stand inside a message. Without a connection ReadExact gives Closed, and the answer is
        // true at once.
        const EReceive r = ReadExact(sink, 1, deadline);
        if (r == EReceive::Closed)
            return true;
        if (r == EReceive::Timeout)
            return false;
    }
}

// Can be called repeatedly. The TLS close needs the descriptor, so the socket is closed last;
// SSL_shutdown is called once, without waiting for the peer's reply.
void TestClient::Close() {
    if (tls_) {
        SSL_shutdown(tls_);
        SSL_free(tls_);
        tls_ = nullptr;
        ERR_clear_error();
    }
    socket_.Close();
}

std::string TestClient::PeerCertificatePem() const {
    if (!tls_)
        return {};
    // This call returns a reference of our own, released by X509_free below.
    X509* certificate = SSL_get1_peer_certificate(tls_);
    if (!certificate)
        return {};
    std::string pem;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        if (PEM_write_bio_X509(bio, certificate) == 1) {
            char* data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            // `data` points into the BIO's memory, so the text is copied before the BIO is freed.
            pem.assign(data, size_t(size));
        }
        BIO_free(bio);
    }
    X509_free(certificate);
    return pem;
}

std::optional<std::vector<uint8_t>> QueryDiscovery(uint16_t port, std::span<const uint8_t> query, int timeoutMs) {
    platform::Socket_t socket;
    platform::OpenOptions_t options;
    options.forceIPv4 = true;
    options.loopbackOnly = true;
    if (!platform::OpenUdpSocket(options, socket))
        return std::nullopt;
    size_t sent = 0;
    if (platform::SendTo(socket, query, platform::SocketAddress_t::Loopback(platform::EAddressFamily::IPv4, port),
                         sent) != platform::ESocketError::None)
        return std::nullopt;
    const int64_t deadline = NowMs() + timeoutMs;
    // Larger than any UDP datagram over IPv4, so an answer is not cut short. It shrinks to the
    // received size on success alone, keeping its full room for another try.
    std::vector<uint8_t> answer(65536);
    while (WaitFor(socket, platform::POLL_READ, deadline)) {
        size_t received = 0;
        platform::SocketAddress_t from;
        if (platform::ReceiveFrom(socket, answer, received, from) == platform::ESocketError::None) {
            answer.resize(received);
            return answer;
        }
    }
    return std::nullopt;
}

} // namespace tools
