#pragma once
#include <cstdint>

/// Installs the player object as the network layer's peer (NetworkPeerFactory) and the player
/// side of the entity services (EntityServices). Called by start-up before the network starts,
/// and by programs that serve connections without it.
void RegisterPlayerPeers();

/// Takes over the transfer id counter read from "server.info" and loads the items every new
/// character starts with ("data/player_start_items.xml"). Called once by start-up.
void LoadPlayerStartItems(uint64_t transferIdCounter);

/// Sets the transfer id counter (atomic exchange), so that saving writes back the stored value.
void SetTransferIdCounter(uint64_t value);

/// The transfer id counter's current value (advanced once per player handed to another server).
uint64_t GetTransferIdCounter();

/// Saves every online player from a copy of the online-player map; part of saving the world.
void SaveOnlinePlayers();
