#pragma once
// A client's flight of the shuttle it rides, as a real client drives it: out of the ship's
// interior on its terrain, then through space in the frame of the planet the ship is parked at,
// straight down until the planet takes the shuttle onto its ground. Every step is a report the server answers (a far claim on a terrain, whose correction
// says where the server let it go; in space a report whose correction gives the server's flight),
// so each answer says where the server holds the shuttle and the sequence the next report takes.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/TestClient.h"
#include "tools/VehicleClient.h"

namespace tools {

/// What a flight counted: the reports sent and the answers that came back.
struct FlightTally_t {
    int reports = 0;
    int answers = 0;
    /// Milliseconds from the flight's first report to the server's first placing on the ground
    /// (type 80, the landing), and to the second (the shuttle set down); -1 until they came.
    int64_t landingMs = -1, setDownMs = -1;
};

/// Drives the ridden vehicle (lifted, on a ship's terrain) from `at` (sequence `sequence`) along
/// `heading` (x, z on the terrain) until the server takes it off the terrain into space and says
/// where it holds it (type 82). Each step is answered with the vehicle's place on the terrain
/// (type 80); every other packet goes to `other`. Nothing when `waitMs` passed first (`why` says
/// what came instead).
std::optional<UniversePlacing_t> DriveOutIntoSpace(TestClient& client, std::array<double, 3> at, uint32_t sequence,
                                                   const std::array<double, 2>& heading, int waitMs,
                                                   const std::function<void(const ReceivedPacket_t&)>& other,
                                                   std::string& why, FlightTally_t* tally = nullptr);

/// The size of the planet a shuttle flies down to: its radius and atmosphere height (world units).
struct PlanetSize_t {
    double radius = 0;
    double atmosphere = 0;
};

/// Flies the ridden vehicle from `from` (the server's last placing of it near the planet of
/// `planet`'s size) down at travel speed until the server lands it, straight down or, given a
/// direction `over` in the planet's frame, first up, across to over it and down there: the server's two
/// placings on the planet's terrain (type 80: the landing point the client loads the chunks of,
/// flags 8, then where the shuttle set down). Returns the second (as it came into `setDown`, when
/// given); every other packet goes to `other`. Nothing when `waitMs` passed first (`why` says
/// what came instead, and where the flight was).
std::optional<PlayerMovement_t> FlyDownOnto(TestClient& client, const UniversePlacing_t& from, const PlanetSize_t& planet,
                                            int waitMs, const std::function<void(const ReceivedPacket_t&)>& other,
                                            std::string& why, FlightTally_t* tally = nullptr,
                                            ReceivedPacket_t* setDown = nullptr,
                                            const std::optional<std::array<double, 3>>& over = std::nullopt);

} // namespace tools
