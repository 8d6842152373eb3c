#pragma once
// What the encounters of terrain instances tell the quests: an encounter was defeated, or its
// loot is being made for a player. Installed by the quests' installer
// (game/quests/QuestInstall.h); safe for concurrent calls.
#include <memory>
#include <string>
#include <vector>

class AtomicPlayerActionPart;
class Player_t;
struct InventoryItem_t;
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;

/// The quest runtime's side of an encounter. Every call expects the player's lock held by the
/// caller; the caller sends the atomic parts it gets back (to a player stored elsewhere).
class QuestEncounterHost {
public:
    virtual ~QuestEncounterHost() = default;
    /// The encounter `name` (the instance's and the encounter's names joined by ":") was
    /// defeated with the player taking part: the first objective of the player's accepted
    /// quests that takes it records it, so one defeat completes at most one objective. True when
    /// one did; its progress is stored, sent and appended to `parts`.
    virtual bool EncounterDefeated(Player_t& player, const std::string& name, AtomicPlayerActionParts& parts) = 0;
    /// Offers the loot of the named encounter `encounterKey` to the objectives of the player's
    /// accepted quests; the first that accepts fills `stack` with its quest item (left empty
    /// otherwise). Atomic actions are appended to `parts`.
    virtual void EncounterLootReceived(Player_t& player, const std::string& encounterKey, InventoryItem_t& stack,
                                       AtomicPlayerActionParts& parts) = 0;
};
