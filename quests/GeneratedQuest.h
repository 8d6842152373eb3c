#pragma once
#include <cstdint>

#include "core/NetworkBuffer.h"

/// A quest placed into the world.
// Stand-in (subsystem 23): only the serialiser's entry point that the quest description packet
// uses; the quest definitions fill in the record and its parts.
class GeneratedQuest {
public:
    virtual ~GeneratedQuest() = default;

    /// The quest id of a generated quest that names no quest.
    static constexpr uint64_t kNoQuest = ~uint64_t{0};
    /// The generated quest's own id, and the quest it places (kNoQuest: none).
    uint64_t generatedId = 0;
    uint64_t questId = kNoQuest;

    /// Bytes Serialize writes for the parts selected by `mask`.
    virtual uint64_t GetSerializedSize(uint16_t mask) const;
    /// Writes the parts selected by `mask`, big-endian; returns the span behind them (the span
    /// unchanged when they do not fit).
    virtual Network::Buffer_t Serialize(Network::Buffer_t b, uint16_t mask) const;
};
