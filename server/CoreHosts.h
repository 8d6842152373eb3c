#pragma once
// The server's implementations of the core's hosts: each gathers or forwards to the subsystems
// above the core that the concern needs. server/Wiring.cpp installs them.
#include <string>

#include "core/JobManager.h"
#include "core/SectorInfo.h"
#include "core/ServerInfo.h"
#include "core/ServerStop.h"

/// A thread context with its own copy of the terrain objects and its own script plugin set.
class GameThreadMemory final : public QueueThreadMemoryHost {
public:
    void FillQueueThreadMemory(QueueThreadMemory_t& memory, const TerrainObjectGenerator* source) override;
};

/// The saving steps of generated quests, online players, terrains, spaceships and instances.
class WorldSaveParts final : public WorldSaveHost {
public:
    void SaveWorldParts() override;
};

/// The id counters, universe time and seed as their subsystems hold them now.
class ServerInfoCounters final : public ServerInfoHost {
public:
    ServerInfo_t CollectServerInfo() override;
};

/// Countdown texts as system chat messages to every online player.
class ChatShutdownAnnouncer final : public ShutdownAnnouncerHost {
public:
    void AnnounceShutdown(const std::string& text) override;
};
