/*
 * Builds the two body layouts of the markers packet; neither contains the operation, so the caller
 * must set the matching one.
 */
#include "net/packets/SocialPackets.h"

#include "core/ByteWriter.h"

// No marker count is written. After 32 leading bytes, a marker with a three-byte name takes 44
// bytes for kind 0 and 60 for others.
std::vector<uint8_t> NetworkPacketMarkers::MakeListBody(const VECTOR3<int64_t>& sector, uint64_t value,
                                                        const std::vector<Marker_t>& markers) {
    std::vector<uint8_t> bytes;
    Network::ByteWriter out(bytes);
    for (int64_t c : {sector.x, sector.y, sector.z})
        out.Put(uint64_t(c));
    out.Put<uint64_t>(value);
    for (const Marker_t& m : markers) {
        // Length and bytes both come from this view, so they agree even if it differs from m.name.
        const std::string_view name = Network::WireText(m.name);
        out.Put<uint8_t>(m.kind);
        out.Put<uint64_t>(m.id);
        for (double c : {m.position.x, m.position.y, m.position.z})
            out.Put<double>(c);
        // The length precedes the optional extra values, the name's bytes follow them.
        out.Put<uint64_t>(name.size());
        if (m.kind != 0) {
            // Kinds other than 1 and 2 keep the room zeroed.
            const bool meaningful = m.kind == 1 || m.kind == 2;
            out.Put<uint64_t>(meaningful ? m.extra[0] : 0);
            out.Put<uint64_t>(meaningful ? m.extra[1] : 0);
        }
        out.Bytes(name.data(), name.size());
    }
    return bytes;
}

// Two removed ids give 32 + 16 = 48 bytes, again without a count.
std::vector<uint8_t> NetworkPacketMarkers::MakeRemovedBody(const std::array<uint64_t, 4>& values,
                                                           const std::vector<uint64_t>& removedIds) {
    std::vector<uint8_t> bytes;
    Network::ByteWriter out(bytes);
    for (uint64_t v : values)
        out.Put<uint64_t>(v);
    for (uint64_t id : removedIds)
        out.Put<uint64_t>(id);
    return bytes;
}
