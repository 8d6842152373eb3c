/*
 * Turns vehicle requests into payload bytes and parses the server's vehicle packets back into
 * structs. Encoders append fields to a WireWriter_t in wire order; decoders check the payload
 * length first, then walk a WireReader_t through the same kind of sequence. No state is kept
 * between calls, so the order of the reads and writes is itself the packet layout.
 */
#include "tools/VehicleClient.h"

#include <cmath>

#include "core/UniversePosition.h"
#include "tools/WireFields.h"

namespace tools {

namespace {

// A position in space goes as its twelve words: per axis the coordinate × 2^136, most
// significant word first.
void WritePosition(WireWriter_t& w, const std::array<double, 3>& p) {
    for (uint64_t word : UniversePositionHighPrecision_t::FromVECTOR3({p[0], p[1], p[2]}).words)
        w.U(word, 8);
}
std::array<double, 3> ReadPosition(WireReader_t& r) {
    UniversePositionHighPrecision_t p;
    for (uint64_t& word : p.words)
        word = r.U(8);
    const VECTOR3<double> v = p.ToVECTOR3();
    return {v.x, v.y, v.z};
}

constexpr uint8_t kBoardVehicle = 0x86;
// Wire sizes: type 79 before its riders and one rider; type 82 as the server sends it.
constexpr size_t kVehicleInfoFixedBytes = 120;
constexpr size_t kRiderBytes = 9;
constexpr size_t kUniversePlacingBytes = 24 + 8 + 96 + 12 + 4 + 1 + 24;

} // namespace

std::vector<uint8_t> EncodeBoarding(uint64_t vehicleId) {
    WireWriter_t w;
    w.U(vehicleId, 8);
    w.U(kBoardVehicle, 1);
    w.U(0, 8);
    w.U(0, 8);
    w.U(0, 2);
    // A member is not moved implicitly on return; without std::move the buffer would be copied.
    return std::move(w.bytes);
}

std::vector<uint8_t> EncodeClientEvent(uint32_t code) {
    WireWriter_t w;
    w.U(code, 4);
    return std::move(w.bytes);
}

std::optional<uint64_t> VehicleEventOf(std::span<const uint8_t> payload, uint8_t kind) {
    // Nine bytes are the kind and an eight-byte id; the reader then starts at 1, past the kind.
    if (payload.size() < 9 || payload[0] != kind)
        return std::nullopt;
    WireReader_t r{payload, 1};
    return r.U(8);
}

std::optional<uint8_t> VehicleInfo_t::SeatOf(uint64_t characterId) const {
    for (const auto& [id, seat] : riders)
        if (id == characterId)
            return uint8_t(seat & 0x3F);
    return std::nullopt;
}

std::optional<VehicleInfo_t> DecodeVehicleInfo(std::span<const uint8_t> payload) {
    // WireReader_t does not check bounds, so this must come before the first read.
    if (payload.size() < kVehicleInfoFixedBytes)
        return std::nullopt;
    WireReader_t r{payload};
    VehicleInfo_t v;
    for (int64_t& c : v.sector)
        c = int64_t(r.U(8));
    v.locationIndex = r.U(8);
    v.vehicleId = r.U(8);
    v.typeId = r.U(8);
    // Skipped but still counted, or every later field would be read 48 bytes early.
    r.at += 48; // the vehicle's position in the universe: sector and offset
    v.ownerId = r.U(8);
    v.flags = uint16_t(r.U(2));
    v.heat = uint32_t(r.U(4));
    v.instanceId = r.U(8);
    const size_t count = size_t(r.U(2));
    // Two riders need 120 + 2 * 9 = 138 bytes; longer payloads pass and their tail is ignored.
    if (payload.size() < kVehicleInfoFixedBytes + count * kRiderBytes)
        return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t id = r.U(8);
        v.riders.emplace_back(id, uint8_t(r.U(1)));
    }
    return v;
}

std::vector<uint8_t> EncodeUniversePositionReport(const UniversePositionReport_t& report) {
    WireWriter_t w;
    WritePosition(w, report.reported);
    WritePosition(w, report.requested);
    // The angles go out as doubles here, while the server's placing carries them as floats.
    for (double v : report.rotation)
        w.F64(v);
    w.U(report.sequence, 4);
    w.U(report.flags, 1);
    w.F64(report.clientTime);
    return std::move(w.bytes);
}

std::optional<UniversePlacing_t> DecodeUniversePlacing(std::span<const uint8_t> payload) {
    if (payload.size() < kUniversePlacingBytes)
        return std::nullopt;
    WireReader_t r{payload};
    UniversePlacing_t p;
    for (int64_t& c : p.sector)
        c = int64_t(r.U(8));
    p.locationIndex = r.U(8);
    p.position = ReadPosition(r);
    for (float& v : p.rotation)
        v = r.F32();
    p.sequence = uint32_t(r.U(4));
    p.flags = uint8_t(r.U(1));
    for (double& v : p.velocity)
        v = r.F64();
    return p;
}

std::array<double, 3> FacingAlong(const std::array<double, 3>& direction) {
    // The facing's matrix turns (0, 0, 1) into (sin y cos x, -sin x, cos y cos x).
    const double length = std::hypot(direction[0], direction[1], direction[2]);
    // Written as a negation so that a NaN length is caught along with zero, before the division.
    if (!(length > 0))
        return {0, 0, 0};
    // Straight up, (0, 1, 0), gives x = -pi/2 and y = atan2(0, 0) = 0; along (1, 0, 0) y is pi/2.
    return {-std::asin(direction[1] / length), std::atan2(direction[0], direction[2]), 0};
}

} // namespace tools
