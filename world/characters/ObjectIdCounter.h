#pragma once
// The world's object id counter. Ordinary NPCs take its new value as their id and world vehicles
// 0x4000000000000000 plus it, so that no two of a world's objects share an id, across runs too:
// the server information file stores it, and start-up sets it back before any NPC or vehicle is
// made. One process-wide atomic; any thread.
#include <cstdint>

namespace ObjectIdCounter {

/// Adds 1 and returns the new value.
uint64_t Next();
/// The current value, as the server information file stores it.
uint64_t Get();
/// Sets the counter: start-up with the stored value.
void Set(uint64_t value);
/// Raises the counter to `value` unless it is there or beyond already, so that an id read back
/// from a file is not handed out again.
void RaiseTo(uint64_t value);

} // namespace ObjectIdCounter
