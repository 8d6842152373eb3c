#pragma once
// The sweeps of process-wide generation caches that the world tick of every terrain runs first,
// registered from above (the terrain objects' landscape shapes) by the composition root; and
// the terrain's own pool of chunk generation workspaces, swept with the big chunks' caches.
#include <chrono>
#include <cstddef>

/// Adds a sweep; call at start-up, before any terrain ticks. A sweep must never wait for a lock.
void AddWorldTickSweep(void (*sweep)());
/// Runs every registered sweep, in the order they were added.
void RunWorldTickSweeps();

/// Frees the pooled chunk generation workspaces (two section buffers each, 16 MiB and more)
/// that no generation took again in the 5 s before `now`. Never waits for the pool's lock.
void ReleaseIdleGenerationWorkspaces(std::chrono::steady_clock::time_point now);
/// How many workspaces the pool holds now.
size_t PooledGenerationWorkspaces();

class Terrain;
/// The housekeeping of `terrain`'s world tick: frees its big chunks' generated data unused for
/// 5 s and the pool's idle workspaces (idle as of `now`), then gives what those and the chunk
/// unloads before them freed back to the system, at most once per `MemoryRelease`'s interval
/// for the whole process.
void ReleaseIdleMemory(Terrain& terrain, std::chrono::steady_clock::time_point now);
