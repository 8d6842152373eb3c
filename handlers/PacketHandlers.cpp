/*
 * Fills the handler slots of the received packet classes by calling the register function of each
 * group of requests once. One packet class can get its slots from two of these functions, so
 * leaving out a call may disable part of a request rather than the whole of it.
 */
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

// Every received type with a request class gets its handler here; a type without one is read and
// dropped (tests/handlers/PacketHandlerTableTest.cpp lists each type's handler).
void RegisterPacketHandlers() {
    RegisterLoginHandlers();
    // Also sets the relay check that runs before the elements of a party change;
    // RegisterPartyRequestHandlers sets what each element does. The two fill different slots, so
    // their relative order does not matter.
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
