#pragma once
#include <cstddef>
#include <cstdint>

/// Installs the handlers of the dialog, script and settings requests of clients: a choice in an
/// NPC's dialog (`NetworkPacketAIDialog`, type 111) runs the option's script handler; a script
/// message (`NetworkPacketLua`, type 77) goes to the "ReceiveNetworkPacket" function of the
/// plugin the packet names, when that plugin is loaded and the name (at most 1024 bytes) and
/// value (at most 1 MiB, one well-formed stored value nested at most 32 deep) are within the
/// limits a script creates packets by; any other is dropped with a WARNING; the client's settings (`NetworkPacketSettings`, type 121) are kept
/// with the character.
void RegisterScriptRequestHandlers();

/// How much of the server clients' script messages may take, so that a client that floods them,
/// or a plugin handler that runs until the run limit stops it, cannot hold the workers that
/// logins and ticks need. A message runs in its sender's ordered job queue; a player's messages
/// beyond its rate, or beyond the waiting bound while every call slot is busy, are dropped
/// unrun, with one WARNING line a minute per player in the error log.
struct ScriptMessageLimits_t {
    /// Messages of one player that may arrive per second (a burst of as many passes at once);
    /// those beyond are dropped unrun.
    uint32_t perSecond = 10;
    /// Messages of one player that may wait, in order, for a free call slot.
    uint32_t waitingPerPlayer = 8;
    /// The call slots: this share (percent) of the running limit of a job queue, at least one.
    uint32_t workerSharePercent = 50;
};
/// Replaces the limits; messages handled afterwards follow them. Any thread.
void SetScriptMessageLimits(const ScriptMessageLimits_t& limits);
ScriptMessageLimits_t GetScriptMessageLimits();
/// Script-message calls that hold a call slot now, and messages waiting for one.
uint32_t GetRunningScriptMessageCalls();
size_t GetWaitingScriptMessages();
