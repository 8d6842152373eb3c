#pragma once
// The pattern functions of a plugin's string library: find, match, gmatch and gsub with the
// interpreter's own pattern language and results, in a search that checks the script's run limit
// as it goes. The interpreter's search runs inside one library call where the instruction check
// never comes: a pattern that backtracks for ages there would hold its thread past any limit.

struct lua_State;

/// Puts the bounded find, match, gmatch and gsub into the "string" table of `state` (which must
/// have the string library open), in place of the interpreter's. Raises a script error when
/// memory runs out; call it protected.
void InstallBoundedPatterns(lua_State* state);
