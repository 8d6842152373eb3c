#include "handlers/PacketHandlers.h"

#include "handlers/AbilityRequests.h"
#include "handlers/BlockEdits.h"
#include "handlers/ChatRequests.h"
#include "handlers/ChunkRequests.h"
#include "handlers/FlightRequests.h"
#include "handlers/ItemRequests.h"
#include "handlers/LoginHandlers.h"
#include "handlers/ModelInteraction.h"
#include "handlers/ObjectRequests.h"
#include "handlers/PartyRequests.h"
#include "handlers/QuestRequests.h"
#include "handlers/OtherServerPackets.h"
#include "handlers/RelayedRequests.h"
#include "handlers/ScriptRequests.h"
#include "handlers/SessionEvents.h"
#include "handlers/SocialRequests.h"
#include "handlers/SocialServerPresence.h"
#include "handlers/Teleports.h"

// Stand-in (subsystem 8): only the handlers built so far are installed (the logins, character
// creation and world entry, the session events and movement reports, the chat lines, the ability
// use, the item moves, the chunk, edit, object, script, party, marker, friend, quest, flight
// and other-server requests, the social-server presence, and the relays); every other received packet is read and dropped until its handler is built
// (tests/handlers/PacketHandlerTableTest.cpp lists what each type waits for).
void RegisterPacketHandlers() {
    RegisterLoginHandlers();
    RegisterRelayedRequestHandlers();
    RegisterItemRequestHandlers();
    RegisterAbilityRequestHandlers();
    RegisterObjectRequestHandlers();
    RegisterScriptRequestHandlers();
    RegisterOtherServerPacketHandlers();
    RegisterChunkRequestHandler();
    RegisterBlockEditHandlers();
    RegisterSessionEventHandlers();
    RegisterChatRequestHandlers();
    RegisterPartyRequestHandlers();
    RegisterSocialRequestHandlers();
    RegisterSocialServerPresenceHandler();
    RegisterQuestRequestHandlers();
    RegisterModelInteractionHandlers();
    RegisterTeleportHandlers();
    RegisterFlightRequestHandlers();
}
