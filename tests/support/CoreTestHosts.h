#pragma once
// Test hosts for the core's slots in programs that run game threads without the layers above the
// core (the server installs its own, server/CoreHosts.h). A test that looks at what a host is
// asked installs a fake of its own over these with ScopedHost.
#include "core/Host.h"
#include "core/JobManager.h"

/// Thread contexts with empty slots: no terrain objects, and the script plugin set made on
/// first use.
class EmptyThreadMemory final : public QueueThreadMemoryHost {
public:
    void FillQueueThreadMemory(QueueThreadMemory_t&, const TerrainObjectGenerator*) override {}
};

/// Installs EmptyThreadMemory while it lives.
struct CoreTestHosts {
    EmptyThreadMemory threadMemory;
    ScopedHost<QueueThreadMemoryHost> threadMemoryHost{threadMemory};
};
