#include "net/packets/SocialPackets.h"

#include "core/NetworkBuffer.h"

std::vector<uint8_t> NetworkPacketMarkers::MakeListBody(const VECTOR3<int64_t>& sector, uint64_t value,
                                                        const std::vector<Marker_t>& markers) {
    Network::VectorBuffer_t out;
    for (int64_t c : {sector.x, sector.y, sector.z})
        out.AppendU64(uint64_t(c));
    out.AppendU64(value);
    for (const Marker_t& m : markers) {
        const std::string_view name = Network::WireText(m.name);
        out.AppendU8(m.kind);
        out.AppendU64(m.id);
        for (double c : {m.position.x, m.position.y, m.position.z})
            out.AppendDouble(c);
        out.AppendU64(name.size());
        if (m.kind != 0) {
            // Kinds other than 1 and 2 keep the room zeroed.
            const bool meaningful = m.kind == 1 || m.kind == 2;
            out.AppendU64(meaningful ? m.extra[0] : 0);
            out.AppendU64(meaningful ? m.extra[1] : 0);
        }
        out.AppendBytes(name.data(), name.size());
    }
    out.data.resize(out.length);
    return std::move(out.data);
}

std::vector<uint8_t> NetworkPacketMarkers::MakeRemovedBody(const std::array<uint64_t, 4>& values,
                                                           const std::vector<uint64_t>& removedIds) {
    Network::VectorBuffer_t out;
    for (uint64_t v : values)
        out.AppendU64(v);
    for (uint64_t id : removedIds)
        out.AppendU64(id);
    out.data.resize(out.length);
    return std::move(out.data);
}
