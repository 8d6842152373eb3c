// tessaroth-client: talks the game protocol to a server for manual checks.
//
//   tessaroth-client --port 12345 [--host 127.0.0.1] [--legacy] [--send TYPE[:HEXPAYLOAD]]...
//                    [--receive N] [--timeout MS]
//   tessaroth-client --port 12345 --discover [ACCOUNTNAME]
//
// Messages are sent in order after the TLS handshake; then up to N messages are read and
// printed, one line each: type, packet id, reply id, player id and the payload in hex.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/TestClient.h"

namespace {

struct Outgoing {
    int32_t type = 0;
    std::vector<uint8_t> payload;
};

bool ParseNumber(std::string_view text, auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseHex(std::string_view text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (error != std::errc() || end != text.data() + i + 2)
            return false;
        out.push_back(byte);
    }
    return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

int Usage() {
    std::fprintf(stderr, "usage: tessaroth-client --port PORT [--host ADDRESS] [--legacy] [--send TYPE[:HEX]]... "
                         "[--receive N] [--timeout MS]\n"
                         "       tessaroth-client --port PORT --discover [ACCOUNTNAME]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool legacy = false;
    bool discover = false;
    std::string accountName;
    int receive = 0;
    int timeoutMs = 5000;
    std::vector<Outgoing> outgoing;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--host" && hasValue) {
            host = argv[++i];
        } else if (arg == "--port" && hasValue) {
            if (!ParseNumber(argv[++i], port))
                return Usage();
        } else if (arg == "--legacy") {
            legacy = true;
        } else if (arg == "--receive" && hasValue) {
            if (!ParseNumber(argv[++i], receive))
                return Usage();
        } else if (arg == "--timeout" && hasValue) {
            if (!ParseNumber(argv[++i], timeoutMs))
                return Usage();
        } else if (arg == "--send" && hasValue) {
            const std::string_view spec = argv[++i];
            const size_t colon = spec.find(':');
            Outgoing message;
            if (!ParseNumber(spec.substr(0, colon), message.type) ||
                (colon != std::string_view::npos && !ParseHex(spec.substr(colon + 1), message.payload)))
                return Usage();
            outgoing.push_back(std::move(message));
        } else if (arg == "--discover") {
            discover = true;
            if (hasValue && argv[i + 1][0] != '-')
                accountName = argv[++i];
        } else {
            return Usage();
        }
    }
    if (port == 0 || accountName.size() > 255)
        return Usage();

    if (discover) {
        std::vector<uint8_t> query{7, uint8_t(accountName.size())};
        query.insert(query.end(), accountName.begin(), accountName.end());
        const auto answer = tools::QueryDiscovery(port, query, timeoutMs);
        if (!answer) {
            std::fprintf(stderr, "no answer\n");
            return 1;
        }
        std::printf("%s\n", Hex(*answer).c_str());
        return 0;
    }

    tools::TestClient client;
    if (!client.Connect(host, port, timeoutMs)) {
        std::fprintf(stderr, "could not connect to %s port %u\n", host.c_str(), unsigned(port));
        return 1;
    }
    for (const Outgoing& message : outgoing) {
        if (!client.SendPacket(message.type, message.payload, legacy)) {
            std::fprintf(stderr, "the connection failed while sending\n");
            return 1;
        }
    }
    for (int i = 0; i < receive; ++i) {
        tools::ReceivedPacket_t packet;
        const tools::EReceive r = client.Receive(packet, timeoutMs);
        if (r != tools::EReceive::Packet) {
            std::fprintf(stderr, "%s\n", r == tools::EReceive::Closed ? "closed by the server" : "nothing more came");
            return 1;
        }
        std::printf("type=%d packetId=%d replyId=%d playerId=%s payload=%s\n", packet.type, packet.packetId,
                    packet.replyId, packet.playerId ? std::to_string(*packet.playerId).c_str() : "none",
                    Hex(packet.payload).c_str());
    }
    return 0;
}
