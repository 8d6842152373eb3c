#pragma once
// What a player's connection was sent, for tests that check a player's packets without the
// inventory fixture's item definitions: InventoryTest::TakeSent and NothingSent
// (tests/world/players/support/TestPlayers.h).
#include "tests/world/players/support/TestPlayers.h"
