#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/NetworkBuffer.h"
#include "core/SharedPointer.h"

class Player_t;
struct ReceivedAtomicPlayerActions_t;

/// One change of a player's stored state, sent to the server that stores the player when the
/// player plays here but is kept on another server, where the parts of one batch are applied
/// all or nothing. The thirteen kinds live with the players (world/players/AtomicPlayerActions.h);
/// the character rules only collect them. A part belongs to one batch and one thread at a time.
class AtomicPlayerActionPart {
public:
    /// Restores or completes a change on the player it was applied to.
    using PlayerAction = std::function<void(const SharedPointer<Player_t>& player)>;

    AtomicPlayerActionPart() = default;
    AtomicPlayerActionPart(const AtomicPlayerActionPart&) = delete;
    AtomicPlayerActionPart& operator=(const AtomicPlayerActionPart&) = delete;
    virtual ~AtomicPlayerActionPart() = default;

    /// Payload bytes, without the type byte.
    virtual uint64_t GetSize() const = 0;
    /// Writes the payload; returns the span behind it.
    virtual Network::Buffer_t Serialize(Network::Buffer_t b) const = 0;
    /// Reads the payload; a field that does not fit keeps its value and sets `truncated`.
    /// Returns the span behind what was read.
    virtual Network::CBuffer_t Deserialize(Network::CBuffer_t b) = 0;
    /// Checks what the part can check before anything of its batch changes (definitions exist,
    /// counts and amounts within their limits); false rejects the batch. Expects the player's lock.
    virtual bool Check(const SharedPointer<Player_t>& player) const = 0;
    /// Applies the change to the player and stores `undo` (or `deferred`); false when the part
    /// failed (then it changed nothing). Expects the player's lock.
    virtual bool Do(const SharedPointer<Player_t>& player) = 0;
    /// The part's type code (0 to 12; 11 records a buff's state).
    virtual uint8_t GetType() const = 0;
    /// True for a part whose change cannot be taken back (it runs after the others of its batch).
    virtual bool IsFinal() const { return false; }

    ReceivedAtomicPlayerActions_t* batch = nullptr; // the received batch; null when sending
    PlayerAction undo;     // set by Do when the change can be reverted
    PlayerAction deferred; // set by Do for work that runs once the whole batch succeeded
    bool truncated = false; // set by Deserialize when the payload ended inside the part
};

/// Changes of a player's stored state collected for a player kept on another server; owned by
/// the caller, who sends them before delivering the packet that reports them.
using AtomicPlayerActionParts = std::vector<std::unique_ptr<AtomicPlayerActionPart>>;
