#pragma once

// The client's requests about one quest (NetworkPacketQuestID: information, acceptance, a shared
// acceptance, abortion, the display state, sharing) and its hand-in (NetworkPacketCompleteQuest).
// While the player plays on another server they go there, on the rules of each type; here the
// quest runtime (QuestRequestHost, world/players/QuestRequestHost.h) does the work.

/// Installs the handlers of the quest requests and of the hand-in.
void RegisterQuestRequestHandlers();
