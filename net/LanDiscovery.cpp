#include "net/LanDiscovery.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Log.h"
#include "core/NetworkBuffer.h"
#include "core/ServerState.h"
#include "core/Time.h"
#include "net/NetworkHeader.h"
#include "net/PacketTypes.h"
#include "platform/Thread.h"

namespace Network {

namespace {

constexpr uint8_t kQueryKindPlain = 7;
constexpr uint8_t kQueryKindWithKey = 8;
constexpr size_t kPlayerKeySize = 64;
constexpr size_t kServerPoolIdSize = 16;
constexpr size_t kAnswerFixedSize = 29; // the answer's payload besides the server name
constexpr size_t kReceiveBufferSize = 65536;
// The thread sleeps until a datagram or Stop (which wakes it); the server's stop flag has nobody
// to wake the thread, so it looks at the flag this often.
constexpr int kStopCheckMs = 1000;
// Answers to one source address per second: an answer is up to 48 times its query, so a
// forged source must not turn the server into an amplifier.
constexpr uint32_t kAnswersPerSecondPerAddress = 4;
constexpr size_t kTrackedAddresses = 4096;
// A datagram the system cannot take for a whole second is given up: one lost answer is better
// than a discovery thread stuck behind a full send buffer.
constexpr int kMaxSendAttempts = 1000;

constexpr uint16_t kFlagMayAdminister = 1u << 0;
constexpr uint16_t kFlagOtherServerPool = 1u << 3;
constexpr int kGamemodeShift = 12;
constexpr uint16_t kFlagPlayerInWorld = 1u << 15;
constexpr uint64_t kRankMask = 0x0E;

constexpr const char* kIPv4Group = "225.0.0.37";
constexpr const char* kIPv6Group = "ff02::1243";

// Header and payload as one block: the compact header without packet id, reply id or
// signature; while link connections exist it carries an empty player id like other headers.
std::vector<uint8_t> FrameMessage(int32_t type, std::span<const uint8_t> payload) {
    NetworkHeader_t header(type, -1, -1, NetworkHeader_t::kNoPlayerId, nullptr, Network::linkConnectionCount.load());
    header.SetPayloadLengthOnce(payload.size());
    const size_t headerSize = header.Serialize(true, payload.data());
    std::vector<uint8_t> message(header.wire.begin(), header.wire.begin() + headerSize);
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

} // namespace

bool AnswerDiscoveryDatagram(std::span<const uint8_t> datagram, bool viaRelay, const DiscoveryInfoSource& source,
                             const DiscoveryReply& reply) {
    if (datagram.size() < 2)
        return false;
    const uint8_t kind = datagram[0];
    const size_t nameLength = datagram[1];
    const size_t wanted = kind == kQueryKindPlain      ? 2 + nameLength
                          : kind == kQueryKindWithKey ? 2 + nameLength + kPlayerKeySize + kServerPoolIdSize
                                                       : 0;
    if (wanted == 0 || datagram.size() != wanted)
        return false;

    CBuffer_t in(datagram.data(), datagram.size());
    std::string accountName;
    in = ReadString(in.Skip(2), accountName, int64_t(nameLength));

    uint16_t flags = uint16_t((source.GetGamemode() & 3) << kGamemodeShift);
    if (kind == kQueryKindWithKey) {
        std::array<uint64_t, 8> playerKey{};
        for (uint64_t& part : playerKey)
            in = ReadU64(in, part);
        std::array<uint8_t, kServerPoolIdSize> poolId{};
        in = ReadBytes(in, poolId.data(), poolId.size());
        if (source.IsPlayerKeyInWorld(playerKey))
            flags |= kFlagPlayerInWorld;
        if (poolId != source.GetServerPoolId())
            flags |= kFlagOtherServerPool;
    }

    uint64_t characterCount = 0, accountFlags = 0;
    source.GetPlayerInfo(accountName, characterCount, accountFlags);
    const uint64_t rank = accountFlags & kRankMask;
    if (!viaRelay && IsGameMasterRank(int64_t(rank)))
        flags |= kFlagMayAdminister;

    const std::string serverName = source.GetServerName();
    const uint32_t version = source.GetVersionCode();
    std::vector<uint8_t> payload(serverName.size() + kAnswerFixedSize);
    Buffer_t out(payload);
    out = WriteBytes(out, serverName.data(), serverName.size());
    out = WriteU16(out, 0);
    out = WriteU16(out, flags);
    out = WriteU32(out, version);
    out = WriteU32(out, version);
    out = WriteU32(out, uint32_t(source.GetMaxPlayers()));
    out = WriteU32(out, uint32_t(source.GetPlayerCount()));
    out = WriteU8(out, uint8_t(characterCount));
    out = WriteU64(out, ~uint64_t(0));

    reply(FrameMessage(kServerInfoPacketType, payload));
    return true;
}

MUTEX& UdpSendLock() {
    static MUTEX lock;
    return lock;
}

LanDiscovery::~LanDiscovery() { Stop(); }

platform::OpenResult_t LanDiscovery::Open(const platform::OpenOptions_t& options, bool loopbackGroupsOnly) {
    Stop();
    socket_.Close();
    joinedGroups_ = 0;
    platform::OpenResult_t result = platform::OpenUdpSocket(options, socket_);
    if (!result)
        return result;

    auto join = [this, loopbackGroupsOnly](const char* groupText, platform::EAddressFamily adapterFamily) {
        const platform::SocketAddress_t group = *platform::SocketAddress_t::FromNumeric(groupText, 0);
        for (uint32_t index : platform::GetAdapterInterfaceIndexes(adapterFamily, loopbackGroupsOnly)) {
            // Adapters without multicast are common (tunnels, containers) and are skipped
            // quietly: discovery still works for queries sent straight to the port.
            if (platform::JoinMulticastGroup(socket_, group, index) == platform::ESocketError::None)
                ++joinedGroups_;
        }
    };
    if (!options.forceIPv4)
        join(kIPv6Group, platform::EAddressFamily::IPv6);
    join(kIPv4Group, platform::EAddressFamily::IPv4);
    return result;
}

bool LanDiscovery::Start() {
    if (!socket_.IsValid() || thread_.joinable())
        return false;
    poller_.Remove(socket_.NativeHandle()); // watched already when started before
    if (!poller_.IsValid() || !poller_.Add(socket_.NativeHandle(), platform::POLLER_READ, 0))
        return false;
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void LanDiscovery::Stop() {
    stop_ = true;
    poller_.Wake();
    if (thread_.joinable())
        thread_.join();
}

uint16_t LanDiscovery::GetPort() const {
    platform::SocketAddress_t address;
    if (!socket_.IsValid() || platform::GetLocalAddress(socket_, address) != platform::ESocketError::None)
        return 0;
    return address.Port();
}

namespace {

// Counts answers per source address in one-second windows.
class AnswerRateLimit {
public:
    // True when `from` may have another answer now; counts it.
    bool Allow(const platform::SocketAddress_t& from) {
        const int64_t second = TIME::Now().GetSeconds();
        if (second != second_) {
            // A new window: every count starts again. The map is rebuilt each second, so
            // forged sources cannot grow it beyond one second's worth.
            second_ = second;
            counts_.clear();
        }
        std::string key = from.ToString();
        key.resize(key.rfind(':')); // the port does not make another source
        if (counts_.size() >= kTrackedAddresses && !counts_.count(key))
            return false;
        return ++counts_[key] <= kAnswersPerSecondPerAddress;
    }

private:
    int64_t second_ = -1;
    std::unordered_map<std::string, uint32_t> counts_;
};

} // namespace

void LanDiscovery::Run() {
    platform::SetCurrentThreadPriority(platform::EThreadPriority::TimeCritical);
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    AnswerRateLimit limit;
    std::array<platform::PollerReady_t, 1> ready;
    while (!stop_.load() && !ServerState::IsStopping()) {
        if (poller_.Wait(ready, kStopCheckMs) <= 0)
            continue;
        // Level-triggered: take everything that waits, then sleep again.
        for (;;) {
            size_t received = 0;
            platform::SocketAddress_t from;
            const platform::ESocketError e = platform::ReceiveFrom(socket_, buffer, received, from);
            if (e == platform::ESocketError::WouldBlock)
                break;
            if (e != platform::ESocketError::None) {
                Log(LOGFILE_ERROR, LOG_ERROR, "LAN discovery stopped: " + platform::LastSocketErrorText());
                running_ = false;
                return;
            }
            AnswerDiscoveryDatagram({buffer.data(), received}, false, source_, [&](std::span<const uint8_t> message) {
                if (limit.Allow(from))
                    SendReply(message, from);
            });
        }
    }
    running_ = false;
}

void LanDiscovery::SendReply(std::span<const uint8_t> message, const platform::SocketAddress_t& to) {
    for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
        size_t sent = 0;
        platform::ESocketError e;
        {
            LOCK lock(UdpSendLock());
            e = platform::SendTo(socket_, message, to, sent);
        }
        if (e != platform::ESocketError::WouldBlock)
            return;
        platform::SleepMicroseconds(1000);
    }
}

} // namespace Network
