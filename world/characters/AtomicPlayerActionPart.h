#pragma once
#include <cstdint>

/// One change of a player's stored state, sent to the server that stores the player when the
/// player plays here but is kept on another server (a batch applies all or nothing there).
/// Least implementation until the atomic player actions are built: the base that the part
/// kinds derive from, so that the character rules can collect parts without knowing them.
class AtomicPlayerActionPart {
public:
    AtomicPlayerActionPart() = default;
    AtomicPlayerActionPart(const AtomicPlayerActionPart&) = delete;
    AtomicPlayerActionPart& operator=(const AtomicPlayerActionPart&) = delete;
    virtual ~AtomicPlayerActionPart() = default;

    /// The part's type code (0 to 12; 11 records a buff's state).
    virtual uint8_t GetType() const = 0;
};
