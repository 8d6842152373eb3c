#pragma once
// The sweeps of process-wide generation caches that the world tick of every terrain runs first,
// registered from above (the terrain objects' landscape shapes) by the composition root.

/// Adds a sweep; call at start-up, before any terrain ticks. A sweep must never wait for a lock.
void AddWorldTickSweep(void (*sweep)());
/// Runs every registered sweep, in the order they were added.
void RunWorldTickSweeps();
