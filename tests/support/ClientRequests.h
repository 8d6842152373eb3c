#pragma once
// A player's first requests as the test client sends them to the real server, and what it reads
// out of the answers: shared by the black-box tests and the benchmarks that drive the binary.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/WireBytes.h"
#include "tools/TestClient.h"

namespace ClientRequests {

/// Type 0: the password login of `account` (made by its first login), with a fixed hash.
inline std::vector<uint8_t> PasswordLogin(const std::string& account) {
    return Wire().Raw(std::vector<uint8_t>(64, 0x5E)).Zero(account).Zero("salt").bytes;
}

/// Type 18: a character `name` of species `speciesId`, no looks, ship name "Ark".
inline std::vector<uint8_t> CreateCharacter(const std::string& name, uint64_t speciesId) {
    return Wire().Zero(name).U64(speciesId).U64(0).U64(0).Zero("Ark").bytes;
}

/// Type 16: world entry with `characterId`, the client's language "en".
inline std::vector<uint8_t> EnterWorld(uint64_t characterId) { return Wire().U64(characterId).Zero("en").bytes; }

/// The code of an error-code answer (type 13), none for any other packet.
inline std::optional<uint32_t> ErrorCodeOf(const tools::ReceivedPacket_t& packet) {
    if (packet.type != 13 || packet.payload.size() != 4)
        return std::nullopt;
    const std::vector<uint8_t>& p = packet.payload;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

/// What came instead of an awaited packet, for a failure's message: the packet types in arrival
/// order, runs of one counted, an error-code answer with its code ("13(code 1600) 24x60").
class PacketsSeen {
public:
    void Add(const tools::ReceivedPacket_t& packet) {
        std::string what = std::to_string(packet.type);
        if (const std::optional<uint32_t> code = ErrorCodeOf(packet))
            what += "(code " + std::to_string(*code) + ")";
        if (!runs_.empty() && runs_.back().first == what)
            ++runs_.back().second;
        else
            runs_.emplace_back(what, 1);
    }
    std::string Text() const {
        std::string text;
        for (const auto& [what, times] : runs_)
            text += (text.empty() ? "" : " ") + what + (times > 1 ? "x" + std::to_string(times) : "");
        return text.empty() ? "nothing" : text;
    }

private:
    std::vector<std::pair<std::string, int>> runs_;
};

/// The big-endian u64 at `at` of a payload; throws past its end.
inline uint32_t U32At(const std::vector<uint8_t>& payload, size_t at) {
    return uint32_t(payload.at(at)) << 24 | uint32_t(payload.at(at + 1)) << 16 | uint32_t(payload.at(at + 2)) << 8 |
           payload.at(at + 3);
}
inline uint64_t U64At(const std::vector<uint8_t>& payload, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = v << 8 | payload.at(at + i);
    return v;
}

/// Type 8: the chunk `dx`, `dz` units (a multiple of 64) beside the one that the position of a
/// movement (type 80) lies in, on the terrain it names; a chunk is named by its first unit.
inline std::vector<uint8_t> ChunkRequestBeside(const std::vector<uint8_t>& movement, int64_t dx, int64_t dz) {
    const double x = std::bit_cast<double>(U64At(movement, 32));
    const double z = std::bit_cast<double>(U64At(movement, 48));
    return Wire()
        .I64(64 * int64_t(std::floor(x / 64)) + dx)
        .I64(64 * int64_t(std::floor(z / 64)) + dz)
        .Raw(std::vector<uint8_t>(movement.begin(), movement.begin() + 32))
        .bytes;
}

/// Type 8: the chunk that the position of a movement (type 80) lies in.
inline std::vector<uint8_t> ChunkRequestAt(const std::vector<uint8_t>& movement) {
    return ChunkRequestBeside(movement, 0, 0);
}

/// Type 8 for the eight chunks around the one a placing (type 80) names.
inline std::vector<std::vector<uint8_t>> ChunkRequestsAround(const std::vector<uint8_t>& movement) {
    std::vector<std::vector<uint8_t>> requests;
    for (int64_t dx = -64; dx <= 64; dx += 64)
        for (int64_t dz = -64; dz <= 64; dz += 64)
            if (dx != 0 || dz != 0)
                requests.push_back(ChunkRequestBeside(movement, dx, dz));
    return requests;
}

/// Type 44: craft `recipe` `times` times from any slot of the bags (no slot listed).
inline std::vector<uint8_t> StartCrafting(uint64_t recipe, uint32_t times) {
    return Wire().U64(recipe).U32(times).U8(0).bytes;
}

/// Waits up to `waitMs` for each item packet (type 20), at most 64 of them, until one of `itemId`
/// comes: its count, or 0 when none came.
inline uint16_t ReceiveItem(tools::TestClient& client, uint64_t itemId, int waitMs) {
    tools::ReceivedPacket_t item;
    for (int i = 0; i < 64; ++i) {
        if (client.ReceiveType(20, item, waitMs) != tools::EReceive::Packet)
            return 0;
        if (item.payload.size() >= 8 && U64At(item.payload, 0) == itemId)
            return uint16_t(item.payload[item.payload.size() - 5] << 8 | item.payload[item.payload.size() - 4]);
    }
    return 0;
}

} // namespace ClientRequests
