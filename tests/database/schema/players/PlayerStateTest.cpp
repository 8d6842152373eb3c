#include <gtest/gtest.h>

#include "database/schema/players/PlayerState.h"
