#include "tools/ShuttlePilot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;
using Vec = std::array<double, 3>;

double Length(const Vec& v) { return std::hypot(v[0], v[1], v[2]); }
Vec Scaled(const Vec& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vec Unit(const Vec& v) {
    const double l = Length(v);
    return l > 0 ? Scaled(v, 1 / l) : Vec{0, 0, 0};
}
Vec Minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
std::string Text(const Vec& v) {
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ")";
}

// How long an answer may take before the report is sent again: the first of a run of far
// claims on a terrain is let pass unanswered.
constexpr int kAnswerMs = 500;
// A claim far from where the vehicle is, so that the server answers every report with where it
// let the vehicle go.
constexpr double kFarClaim = 1000.0;
// Each report moves the vehicle one step of 1/64 s, at most 64 steps a real second; a report
// beyond them is only corrected. Spaced a little closer than that, the flight loses no way and
// leaves the cores to the server.
constexpr auto kReportSpacing = std::chrono::milliseconds(15);
// Where the flight down aims, in atmosphere heights over the surface: below where a shuttle
// lands (0.5).
constexpr double kAimedHeight = 0.25;
// The lowest the straight way across to over another place may come, in atmosphere heights: well
// above where a shuttle lands (0.5), since at travel speed the shuttle cuts the corners between
// the points of the way by hundreds of thousands of units; and how near over that place (world
// units, at a speed no more than the shuttle's in space and a little) the shuttle turns down; it
// starts slowing down with this much more room than it needs.
constexpr double kCrossingHeight = 3.0;
constexpr double kOverPlace = 1000.0;
constexpr double kSlowEnough = 100.0;
constexpr double kBrakingRoom = 1.5;
// The turn between two points of the way across (radians), and how near a point (a share of the
// flight's height) counts as passed on the way to the next.
constexpr double kLegTurn = 0.8;
constexpr double kPassedWithin = 0.05;

// The time after one report: its answer is waited for up to kAnswerMs (then the report goes
// again), and an answered report is followed by the next only once kReportSpacing has passed,
// the packets of the meantime read as they come.
struct ReportWindow_t {
    Clock::time_point sent = Clock::now();

    bool Open(bool answered) const {
        const auto now = Clock::now();
        return now < sent + std::chrono::milliseconds(kAnswerMs) && (!answered || now < sent + kReportSpacing);
    }
    int WaitMs(bool answered) const {
        if (!answered)
            return kAnswerMs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sent + kReportSpacing - Clock::now());
        return int(std::max<int64_t>(1, left.count()));
    }
};

} // namespace

std::optional<UniversePlacing_t> DriveOutIntoSpace(TestClient& client, std::array<double, 3> at, uint32_t sequence,
                                                   const std::array<double, 2>& heading, int waitMs,
                                                   const std::function<void(const ReceivedPacket_t&)>& other,
                                                   std::string& why, FlightTally_t* tally) {
    const double across = std::hypot(heading[0], heading[1]);
    const std::array<float, 3> step{float(heading[0] / across * kFarClaim), 0.0f, float(heading[1] / across * kFarClaim)};
    const std::array<float, 3> facing{0.0f, float(std::atan2(heading[0], heading[1])), 0.0f};
    const auto giveUp = Clock::now() + std::chrono::milliseconds(waitMs);
    int placings = 0;
    ReceivedPacket_t packet;
    while (Clock::now() < giveUp) {
        const PositionReport_t report{.position = {at[0] + kFarClaim, at[1], at[2]},
                                      .movement = step,
                                      .rotation = facing,
                                      .sequence = sequence,
                                      .speedCap = float(kFarClaim)};
        if (!client.SendPacket(9, EncodePositionReport(report)))
            return why = "no drive report sent", std::nullopt;
        if (tally)
            ++tally->reports;
        const ReportWindow_t window;
        bool answered = false;
        while (window.Open(answered)) {
            const EReceive got = client.Receive(packet, window.WaitMs(answered));
            if (got == EReceive::Closed)
                return why = "the server closed the connection", std::nullopt;
            if (got != EReceive::Packet)
                continue;
            if (packet.type == 82)
                if (const std::optional<UniversePlacing_t> placing = DecodeUniversePlacing(packet.payload)) {
                    if (tally)
                        ++tally->answers;
                    return placing;
                }
            if (packet.type == 80)
                if (const std::optional<PlayerMovement_t> m = DecodePlayerMovement(packet.payload)) {
                    at = m->position;
                    sequence = m->sequence;
                    answered = true;
                    ++placings;
                    if (tally)
                        ++tally->answers;
                    continue;
                }
            other(packet);
        }
    }
    return why = "still on the terrain after " + std::to_string(placings) + " placings there, last at " + Text(at),
           std::nullopt;
}

std::optional<PlayerMovement_t> FlyDownOnto(TestClient& client, const UniversePlacing_t& from, const PlanetSize_t& planet,
                                            int waitMs, const std::function<void(const ReceivedPacket_t&)>& other,
                                            std::string& why, FlightTally_t* tally, ReceivedPacket_t* setDown,
                                            const std::optional<std::array<double, 3>>& over) {
    // Aimed well under the height a shuttle lands at (half an atmosphere up), so that the travel
    // speed holds until the planet takes it.
    const double below = planet.radius + kAimedHeight * planet.atmosphere;
    UniversePlacing_t placing = from;
    const auto start = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    const auto giveUp = Clock::now() + std::chrono::milliseconds(waitMs);
    std::optional<PlayerMovement_t> arriving;
    ReceivedPacket_t packet;
    // Over another place: up high enough that the straight ways between points a short turn
    // apart over the great circle to over that place stay above where a shuttle lands, through
    // those points, slowing down before the last, and down.
    const Vec start0 = Unit(placing.position);
    const Vec target = over ? Unit(*over) : start0;
    const double turn = std::acos(std::clamp(
        start0[0] * target[0] + start0[1] * target[1] + start0[2] * target[2], -1.0, 1.0));
    const int legs = std::max(1, int(std::ceil(turn / kLegTurn)));
    const double high = std::max(Length(placing.position),
                                 (planet.radius + kCrossingHeight * planet.atmosphere) / std::cos(turn / legs / 2));
    std::vector<Vec> points; // over the great circle, at `high`; the first straight up
    if (over) {
        points.push_back(Scaled(start0, high));
        const double s0 = std::sin(turn);
        for (int i = 1; i <= legs; ++i) {
            const double f = double(i) / legs;
            // Spherical interpolation; a turn of nothing or half a circle goes straight.
            const Vec between =
                s0 > 1e-9 ? Unit({(std::sin((1 - f) * turn) * start0[0] + std::sin(f * turn) * target[0]) / s0,
                                  (std::sin((1 - f) * turn) * start0[1] + std::sin(f * turn) * target[1]) / s0,
                                  (std::sin((1 - f) * turn) * start0[2] + std::sin(f * turn) * target[2]) / s0})
                          : target;
            points.push_back(Scaled(between, high));
        }
    }
    size_t next = 0;
    // Near a planet the travel speed is a quarter of its radius a second; speeding up or slowing
    // down from it takes half of it a second.
    const double slowing = planet.radius * 0.25 * 0.5;
    while (Clock::now() < giveUp) {
        if (placing.locationIndex != from.locationIndex || placing.sector != from.sector)
            return why = "the flight left the planet's frame", std::nullopt;
        const Vec at = placing.position;
        const double speed = Length(placing.velocity);
        Vec requested = Scaled(target, below);
        uint8_t flags = kTravelFlag;
        if (next < points.size()) {
            requested = points[next];
            const double left = Length(Minus(requested, at));
            const bool last = next + 1 == points.size();
            if (last && left <= speed * speed / (2 * slowing) * kBrakingRoom + kOverPlace)
                flags = 0; // slowing down to the shuttle's speed in space
            if (last ? left <= kOverPlace && speed <= kSlowEnough : left <= high * kPassedWithin)
                ++next;
        }
        const UniversePositionReport_t report{.reported = {at[0] + kFarClaim, at[1], at[2]},
                                              .requested = requested,
                                              .rotation = FacingAlong(Minus(requested, at)),
                                              .sequence = placing.sequence,
                                              .flags = flags};
        if (!arriving) {
            if (!client.SendPacket(82, EncodeUniversePositionReport(report)))
                return why = "no flight report sent", std::nullopt;
            if (tally)
                ++tally->reports;
        }
        const ReportWindow_t window;
        bool answered = false;
        while (window.Open(answered)) {
            const EReceive got = client.Receive(packet, window.WaitMs(answered));
            if (got == EReceive::Closed)
                return why = "the server closed the connection", std::nullopt;
            if (got != EReceive::Packet)
                continue;
            if (packet.type == 82)
                if (const std::optional<UniversePlacing_t> next = DecodeUniversePlacing(packet.payload)) {
                    placing = *next;
                    answered = true;
                    if (tally)
                        ++tally->answers;
                    continue;
                }
            if (packet.type == 80)
                if (const std::optional<PlayerMovement_t> m = DecodePlayerMovement(packet.payload)) {
                    if (tally) {
                        ++tally->answers;
                        (arriving ? tally->setDownMs : tally->landingMs) = elapsed();
                    }
                    if (arriving) {
                        if (setDown)
                            *setDown = packet;
                        return m;
                    }
                    arriving = m;
                    answered = true;
                    continue;
                }
            other(packet);
        }
    }
    return why = std::string(arriving ? "landing, but never set down" : "never landed") + "; last at " +
                     Text(placing.position) + ", " + std::to_string(Length(placing.position) - planet.radius) +
                     " above the surface, speed " + std::to_string(Length(placing.velocity)),
           std::nullopt;
}

} // namespace tools
