// tessaroth-client: talks the game protocol to a server for manual checks, and plays a short
// session as a player would.
//
//   tessaroth-client --port 12345 [--host 127.0.0.1] [--timeout MS (30000)] STEP... [--receive N]
//   tessaroth-client --port 12345 --discover [ACCOUNTNAME]
//
// The steps run in order after the TLS handshake. A step the server answers waits for its
// answer before the next one is sent, and says what came; one that failed ends the client with
// exit status 1. Steps:
//   --login ACCOUNT        log in (the first login makes the account); waits for code 2
//   --create NAME          make a character of the sample species; waits for its id
//   --enter [ID]           enter the world with the character just made (or ID); waits until
//                          placed, loads the chunk it stands in and spawns there
//   --move DX,DY,DZ        one step from where the player stands (a position report)
//   --chat TEXT            one chat line; waits until the player hears it
//   --ability ID           uses the ability ID on oneself
//   --item-move BAG:SLOT,BAG:SLOT[,COUNT]
//                          moves a stack (all of it without COUNT); waits for the inventory update
//   --quest ID             asks for a quest's description (0 is the world's sample quest); waits for it
//   --send TYPE[:HEX]      any message, with its payload in hex (--legacy: the legacy header form)
//   --await TYPE           waits for a message of TYPE
// At the end up to N further messages are read and printed, one line each: type, packet id,
// reply id, player id and the payload in hex.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/TestClient.h"

namespace {

enum class EStep { Login, Create, Enter, Move, Chat, Ability, ItemMove, Quest, Send, Await };

struct Step {
    EStep kind = EStep::Send;
    std::string text;                // the account, character name or chat line
    uint64_t number = 0;             // the character, ability, quest or message type
    bool hasNumber = false;
    std::array<double, 3> step{};    // a move's displacement
    std::array<uint16_t, 5> slots{}; // an item move: bag, slot, bag, slot, count (0xFFFF: all)
    std::vector<uint8_t> payload;
    bool legacy = false;
};

// Big-endian fields of a payload, in wire order.
struct Payload {
    std::vector<uint8_t> bytes;
    Payload& U(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Payload& Text(std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // The text and its terminating zero byte.
    Payload& Zero(std::string_view text) { return Text(text).U(0, 1); }
};

uint64_t U64At(const std::vector<uint8_t>& payload, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && at + i < payload.size(); ++i)
        v = v << 8 | payload[at + i];
    return v;
}

std::optional<uint32_t> ErrorCodeOf(const tools::ReceivedPacket_t& packet) {
    if (packet.type != 13 || packet.payload.size() != 4)
        return std::nullopt;
    const std::vector<uint8_t>& p = packet.payload;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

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
    std::fprintf(stderr, "usage: tessaroth-client --port PORT [--host ADDRESS] [--timeout MS] [--login ACCOUNT] "
                         "[--create NAME] [--enter [ID]] [--move DX,DY,DZ] [--chat TEXT] [--ability ID] "
                         "[--item-move BAG:SLOT,BAG:SLOT[,COUNT]] [--quest ID] [--legacy] [--send TYPE[:HEX]] "
                         "[--await TYPE]... [--receive N]\n"
                         "       tessaroth-client --port PORT --discover [ACCOUNTNAME]\n");
    return 2;
}

// Numbers separated by `separators` (any of them), exactly `count` of them.
template <class T> bool ParseList(std::string_view text, std::string_view separators, T* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const size_t end = i + 1 == count ? text.size() : text.find_first_of(separators);
        if (end == std::string_view::npos || !ParseNumber(text.substr(0, end), out[i]))
            return false;
        text = i + 1 == count ? std::string_view{} : text.substr(end + 1);
    }
    return true;
}

// The sample data's species that new characters take.
constexpr uint64_t kSampleSpecies = 100;
constexpr uint32_t kLoggedIn = 2, kInWorld = 23, kInventoryShown = 1600;
constexpr uint32_t kSpawnEvent = 2;
constexpr float kRunSpeedCap = 3.5f;

// One player's session: what the steps learnt from the server's answers.
class Session {
public:
    Session(tools::TestClient& client, int timeoutMs) : client_(client), timeoutMs_(timeoutMs) {}

    bool Run(const Step& step) {
        switch (step.kind) {
        case EStep::Login: return Login(step.text);
        case EStep::Create: return Create(step.text);
        case EStep::Enter: return Enter(step.hasNumber ? step.number : characterId_);
        case EStep::Move: return Move(step.step);
        case EStep::Chat: return Chat(step.text);
        case EStep::Ability:
            return Send(36, Payload().U(step.number, 8).U(characterId_, 8).U(0, 1).bytes) &&
                   Say("ability " + std::to_string(step.number) + ": used");
        case EStep::ItemMove: return ItemMove(step.slots);
        case EStep::Quest: return Quest(step.number);
        case EStep::Send: return client_.SendPacket(int32_t(step.number), step.payload, step.legacy) || Fail("sending");
        case EStep::Await: {
            tools::ReceivedPacket_t packet;
            return Await(int32_t(step.number), packet, "a message of type " + std::to_string(step.number)) &&
                   Say("await: type " + std::to_string(step.number) + " came");
        }
        }
        return false;
    }

    // What went wrong, and what came instead of the answer (when anything did).
    bool Fail(const std::string& what) {
        std::fprintf(stderr, "%s failed%s\n", what.c_str(), came_.empty() ? "" : (": " + came_).c_str());
        return false;
    }

private:
    static bool Say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return true;
    }
    bool Send(int32_t type, const std::vector<uint8_t>& payload) {
        return client_.SendPacket(type, payload) || Fail("sending type " + std::to_string(type));
    }
    // Reads until a message of `type` (and, for type 13, of `code`) comes; others are passed over.
    bool Await(int32_t type, tools::ReceivedPacket_t& packet, const std::string& what,
               std::optional<uint32_t> code = std::nullopt) {
        came_.clear();
        while (true) {
            const tools::EReceive got = client_.Receive(packet, timeoutMs_);
            if (got != tools::EReceive::Packet) {
                came_ = (got == tools::EReceive::Closed ? "closed by the server" : "nothing more came") +
                        (lastType_ >= 0 ? " after a message of type " + std::to_string(lastType_) : std::string()) +
                        (lastCode_ ? " (code " + std::to_string(*lastCode_) + ")" : std::string());
                std::fprintf(stderr, "waiting for %s: %s\n", what.c_str(), came_.c_str());
                return false;
            }
            lastType_ = packet.type;
            lastCode_ = ErrorCodeOf(packet);
            if (packet.type == type && (!code || lastCode_ == code))
                return true;
        }
    }

    bool Login(const std::string& account) {
        // The client's password hash is fixed: the first login makes the account with it.
        Payload login;
        login.bytes.assign(64, 0x5E);
        tools::ReceivedPacket_t answer;
        if (!Send(0, login.Zero(account).Zero("salt").bytes) || !Await(13, answer, "the login's answer"))
            return Fail("login");
        if (ErrorCodeOf(answer) != kLoggedIn) {
            came_ = "code " + std::to_string(ErrorCodeOf(answer).value_or(0));
            return Fail("login");
        }
        return Say("login " + account + ": logged in");
    }
    bool Create(const std::string& name) {
        tools::ReceivedPacket_t answer;
        const auto request = Payload().Zero(name).U(kSampleSpecies, 8).U(0, 8).U(0, 8).Zero("Ark").bytes;
        if (!Send(18, request) || !Await(17, answer, "the new character") || answer.payload.size() < 8)
            return Fail("create");
        characterId_ = U64At(answer.payload, 0);
        return Say("create " + name + ": character " + std::to_string(characterId_));
    }
    bool Enter(uint64_t characterId) {
        tools::ReceivedPacket_t movement, packet;
        if (!Send(16, Payload().U(characterId, 8).Zero("en").bytes) ||
            !Await(13, packet, "the world entry (code 23)", kInWorld) ||
            !Await(80, movement, "the placing (type 80)"))
            return Fail("enter");
        const std::optional<tools::PlayerMovement_t> placed = tools::DecodePlayerMovement(movement.payload);
        if (!placed)
            return Fail("enter");
        characterId_ = characterId;
        at_ = placed->position;
        sequence_ = placed->sequence;
        // The chunk the player stands in, named by its first unit on the terrain the placing names.
        Payload chunk;
        chunk.U(uint64_t(64 * int64_t(std::floor(at_[0] / 64))), 8).U(uint64_t(64 * int64_t(std::floor(at_[2] / 64))), 8);
        chunk.bytes.insert(chunk.bytes.end(), movement.payload.begin(), movement.payload.begin() + 32);
        if (!Send(8, chunk.bytes) || !Await(8, packet, "the chunk (type 8)") ||
            !Send(25, Payload().U(kSpawnEvent, 4).bytes) || !Await(30, packet, "the spawn (type 30)"))
            return Fail("enter");
        return Say("enter: character " + std::to_string(characterId) + " spawned in the world");
    }
    bool Move(const std::array<double, 3>& step) {
        tools::PositionReport_t report;
        for (size_t i = 0; i < 3; ++i) {
            report.position[i] = at_[i] + step[i];
            report.movement[i] = float(step[i]);
        }
        report.sequence = sequence_;
        report.speedCap = kRunSpeedCap;
        if (!Send(9, tools::EncodePositionReport(report)))
            return Fail("move");
        at_ = report.position;
        char line[128];
        std::snprintf(line, sizeof(line), "move: stepped %.2f %.2f %.2f", step[0], step[1], step[2]);
        return Say(line);
    }
    // The line goes to the players around the speaker, the speaker among them; lines that come
    // before it (the welcome, say) are passed over.
    bool Chat(const std::string& text) {
        constexpr size_t kHeardTextAt = 13; // after the speaker, the line's kind and category
        if (!Send(21, Payload().U(0, 8).U(0, 4).U(0, 1).Text(text).bytes))
            return Fail("chat");
        tools::ReceivedPacket_t heard;
        std::string line;
        do {
            if (!Await(21, heard, "the chat line (type 21)"))
                return Fail("chat");
            const size_t at = std::min(kHeardTextAt, heard.payload.size());
            line.assign(heard.payload.begin() + long(at), heard.payload.end());
        } while (line.find(text) == std::string::npos);
        return Say("chat: heard \"" + line + "\"");
    }
    bool ItemMove(const std::array<uint16_t, 5>& s) {
        // Source slot and bag, target slot and bag, count, item id 0, no third bag.
        const auto request = Payload().U(s[1], 2).U(s[0], 1).U(s[3], 2).U(s[2], 1).U(s[4], 2).U(0, 8).U(0, 1).U(0, 2).bytes;
        tools::ReceivedPacket_t packet;
        if (!Send(32, request) || !Await(13, packet, "the inventory update (code 1600)", kInventoryShown))
            return Fail("item-move");
        return Say("item-move: bag " + std::to_string(s[0]) + " slot " + std::to_string(s[1]) + " to bag " +
                   std::to_string(s[2]) + " slot " + std::to_string(s[3]) + ", inventory shown");
    }
    bool Quest(uint64_t quest) {
        constexpr uint64_t kOwnSource = ~uint64_t(0);
        tools::ReceivedPacket_t answer;
        if (!Send(49, Payload().U(quest, 8).U(kOwnSource, 8).bytes) || !Await(49, answer, "the quest's description"))
            return Fail("quest");
        return Say("quest " + std::to_string(quest) + ": described");
    }

    tools::TestClient& client_;
    int timeoutMs_;
    uint64_t characterId_ = 0;
    std::array<double, 3> at_{};
    uint32_t sequence_ = 0;
    std::string came_;
    int32_t lastType_ = -1;
    std::optional<uint32_t> lastCode_; // of the last message, when it was an error code
};

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool legacy = false;
    bool discover = false;
    std::string accountName;
    int receive = 0;
    // What an answer may take on a loaded machine.
    int timeoutMs = 30000;
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        Step step;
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
        } else if ((arg == "--login" || arg == "--create" || arg == "--chat") && hasValue) {
            step.kind = arg == "--login" ? EStep::Login : arg == "--create" ? EStep::Create : EStep::Chat;
            step.text = argv[++i];
            steps.push_back(std::move(step));
        } else if (arg == "--enter") {
            step.kind = EStep::Enter;
            if (hasValue && argv[i + 1][0] != '-') {
                if (!ParseNumber(argv[++i], step.number))
                    return Usage();
                step.hasNumber = true;
            }
            steps.push_back(std::move(step));
        } else if ((arg == "--ability" || arg == "--quest" || arg == "--await") && hasValue) {
            step.kind = arg == "--ability" ? EStep::Ability : arg == "--quest" ? EStep::Quest : EStep::Await;
            if (!ParseNumber(argv[++i], step.number))
                return Usage();
            steps.push_back(std::move(step));
        } else if (arg == "--move" && hasValue) {
            step.kind = EStep::Move;
            const std::string_view list = argv[++i];
            for (size_t k = 0, from = 0; k < 3; ++k) {
                const size_t comma = k == 2 ? list.size() : list.find(',', from);
                if (comma == std::string_view::npos)
                    return Usage();
                const std::string part(list.substr(from, comma - from));
                char* end = nullptr;
                step.step[k] = std::strtod(part.c_str(), &end);
                if (part.empty() || *end != 0)
                    return Usage();
                from = comma + 1;
            }
            steps.push_back(std::move(step));
        } else if (arg == "--item-move" && hasValue) {
            step.kind = EStep::ItemMove;
            const std::string_view list = argv[++i];
            step.slots[4] = 0xFFFF;
            const size_t fields = std::count(list.begin(), list.end(), ',') == 2 ? 5 : 4;
            if (!ParseList(list, ":,", step.slots.data(), fields))
                return Usage();
            steps.push_back(std::move(step));
        } else if (arg == "--send" && hasValue) {
            const std::string_view spec = argv[++i];
            const size_t colon = spec.find(':');
            int32_t type = 0;
            if (!ParseNumber(spec.substr(0, colon), type) ||
                (colon != std::string_view::npos && !ParseHex(spec.substr(colon + 1), step.payload)))
                return Usage();
            step.kind = EStep::Send;
            step.number = uint64_t(type);
            steps.push_back(std::move(step));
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
    for (Step& step : steps)
        step.legacy = legacy;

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
    Session session(client, timeoutMs);
    for (const Step& step : steps)
        if (!session.Run(step))
            return 1;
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
