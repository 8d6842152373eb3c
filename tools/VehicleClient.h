#pragma once
// What a client sends and reads to ride a vehicle: boarding it (the interaction request), lifting
// a shuttle off and getting out (client events), the vehicle's info packet, and flying it through
// space with universe position reports, whose corrections the server answers with.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tools {

/// Type 37, interaction kind 0x86: board the vehicle `vehicleId` (the server seats a player who
/// stands within reach of it on the lowest free seat it may take).
std::vector<uint8_t> EncodeBoarding(uint64_t vehicleId);

/// Type 25, the client events about the vehicle the player rides: get out, and lift a shuttle off.
inline constexpr uint32_t kLeaveVehicleEvent = 400;
inline constexpr uint32_t kTakeOffEvent = 401;
std::vector<uint8_t> EncodeClientEvent(uint32_t code);

/// Character event kinds (type 43, the kind byte, then the vehicle id) of a shuttle: it took off,
/// it landed (also the answer to a take-off the server refused).
inline constexpr uint8_t kShuttleTookOff = 10;
inline constexpr uint8_t kShuttleLanded = 11;
/// The vehicle a vehicle event of `kind` (type 43) names; nothing for other packets.
std::optional<uint64_t> VehicleEventOf(std::span<const uint8_t> payload, uint8_t kind);

/// Type 79, a vehicle as the server shows it.
struct VehicleInfo_t {
    std::array<int64_t, 3> sector{};
    uint64_t locationIndex = 0;
    uint64_t vehicleId = 0, typeId = 0, ownerId = 0;
    uint16_t flags = 0; // bits 0-2 the state (0 near a space object, 1 on a terrain, 2 in free space), 8 lifted
    uint32_t heat = 0;
    uint64_t instanceId = 0;
    std::vector<std::pair<uint64_t, uint8_t>> riders; // character id, seat (bits 0-5) | 64 for a player

    uint16_t State() const { return flags & 7; }
    bool Lifted() const { return (flags & 8) != 0; }
    /// The seat `characterId` sits on, when it rides.
    std::optional<uint8_t> SeatOf(uint64_t characterId) const;
};
/// Nothing when the payload is shorter than its rider count says.
std::optional<VehicleInfo_t> DecodeVehicleInfo(std::span<const uint8_t> payload);

/// Type 82 sent by the client: where its own flight put the vehicle (`reported`) and where it
/// wants it to go (`requested`), both in the frame of its location (a planet's turning frame
/// near a planet), its facing (the angles whose matrix turns (0, 0, 1) into its forward), the
/// movement sequence it last received, its flags (1 slow, 2 no drift, 4 travel) and the universe
/// time it took the position at (0: the server's own time).
struct UniversePositionReport_t {
    std::array<double, 3> reported{};
    std::array<double, 3> requested{};
    std::array<double, 3> rotation{};
    uint32_t sequence = 0;
    uint8_t flags = 0;
    double clientTime = 0;
};
inline constexpr uint8_t kTravelFlag = 4;
std::vector<uint8_t> EncodeUniversePositionReport(const UniversePositionReport_t& report);

/// Type 82 sent by the server: where it holds the vehicle or ship (a correction of the client's
/// report, or the place a vehicle took off to): its location and position, facing, velocity,
/// the sequence the client's next reports carry and its flags (128 a ship).
struct UniversePlacing_t {
    std::array<int64_t, 3> sector{};
    uint64_t locationIndex = 0;
    std::array<double, 3> position{};
    std::array<float, 3> rotation{};
    uint32_t sequence = 0;
    uint8_t flags = 0;
    std::array<double, 3> velocity{};
};
/// Nothing when the payload is shorter than the packet.
std::optional<UniversePlacing_t> DecodeUniversePlacing(std::span<const uint8_t> payload);

/// The facing whose forward vector points along `direction` (level: no roll).
std::array<double, 3> FacingAlong(const std::array<double, 3>& direction);

} // namespace tools
