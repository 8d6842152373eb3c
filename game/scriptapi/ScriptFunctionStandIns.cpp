#include "game/scriptapi/ScriptFunctions.h"

// Every game script function is built in its domain's file (game/scriptapi/*Functions.cpp).
