#pragma once
// An NPC of a chunk as the terrain tests set one up: its id, place, motion, phases, presence
// and flight, and its lock (its own, or one it shares with other NPCs, as NPCs under one
// controller do).
#include <set>
#include <vector>

#include "core/Mutex.h"
#include "terrain/ChunkObjects.h"

struct FakeChunkNpc final : ChunkNpc {
    FakeChunkNpc(uint64_t id, VECTOR3<double> position, PhaseSet_t phases = {~uint64_t(0)}, bool present = true,
                 bool flies = false)
        : id(id), position(position), phases(std::move(phases)), present(present), flies(flies) {}
    SharedMutex& GetMutex() const override { return sharedMutex ? *sharedMutex : mutex; }
    bool WriteSideFileRecord(std::vector<uint8_t>&) const override { return true; }
    uint64_t GetNpcId() const override { return id; }
    bool IsInWorld() const override { return inWorld; }
    void DetachFromChunk() override {}
    void RemoveFromRegistry() override {}
    bool IsPresent() const override { return present; }
    PhaseSet_t GetPhaseIds() const override { return phases; }
    VECTOR3<double> GetPosition() const override { return position; }
    VECTOR3<double> GetVelocity() const override { return velocity; }
    bool CanFly() const override { return flies; }
    VECTOR3<double> GetScaledExtents(TIME) const override { return extents; }

    uint64_t id;
    bool inWorld = true;
    VECTOR3<double> position;
    PhaseSet_t phases;
    bool present, flies;
    VECTOR3<double> velocity{0.5, 0, 0};
    VECTOR3<double> extents{0.25, 0.9, 0.25};
    SharedMutex* sharedMutex = nullptr; // null: its own
    mutable SharedMutex mutex;
};
