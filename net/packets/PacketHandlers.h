#pragma once
#include <cstdint>

// The game logic of received packets lives with the packet handlers, above the network layer.
// They install one function per received class here at start-up; a class without one is read
// and dropped. Installed once before the worker threads start; read-only afterwards.

/// Handler of a received single packet class.
template <class Packet> struct PacketHandler {
    static inline void (*handle)(Packet& packet) = nullptr;
};

/// Handlers of a received multi packet class: before the elements (false stops the packet),
/// per element (the element fields hold it), after the elements.
template <class Packet> struct MultiPacketHandler {
    static inline bool (*before)(Packet& packet) = nullptr;
    static inline void (*perElement)(Packet& packet) = nullptr;
    static inline void (*after)(Packet& packet) = nullptr;
};

/// Logs at DEBUG in the error log that a packet of `type` arrived and was dropped because its
/// class has no handler installed.
void LogUnhandledPacket(int32_t type);
