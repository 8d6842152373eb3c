#pragma once
// The packets that tell clients what a planet chunk's content generated (its caves and its
// terrain objects), built for the chunk's first receiver and kept with the content so that every
// later receiver is sent the same packet objects without serialising again.
//
// Changed only by the chunk answer, which holds the chunk's block stripe exclusively while it
// sends (see GeneratedObjects.h); nothing else reads it.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "core/SharedPointer.h"

class NetworkPacket;

struct GeneratedChunkPackets_t {
    static constexpr size_t kSlices = 32;

    // Out of line: only GeneratedObjects.cpp sees the packet classes these handles delete.
    GeneratedChunkPackets_t();
    ~GeneratedChunkPackets_t();
    GeneratedChunkPackets_t(const GeneratedChunkPackets_t&) = delete;
    GeneratedChunkPackets_t& operator=(const GeneratedChunkPackets_t&) = delete;

    /// Per slice, one cave packet per cave kind, ascending; empty until the slice was first sent.
    std::array<std::vector<SharedPointer<NetworkPacket>>, kSlices> caves;
    /// Per phase variant and slice, the object packet; empty until first sent, and always empty
    /// for a slice without objects.
    std::map<uint64_t, std::array<SharedPointer<NetworkPacket>, kSlices>> objects;
};
