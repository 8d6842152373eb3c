#pragma once
// What the quest runtimes hand back to the world code that calls them under its locks.
#include <functional>
#include <memory>
#include <vector>

class AtomicPlayerActionPart;

/// The vocabulary both quest runtimes (a player's movement, an NPC interaction) share with
/// their callers; they derive from it.
struct QuestRuntimeActions {
    /// The atomic player actions a change of quest progress makes; the caller sends them.
    using ActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;
    /// What an objective asks to run once every lock is released, in order.
    using DeferredActions = std::vector<std::function<void()>>;
};
