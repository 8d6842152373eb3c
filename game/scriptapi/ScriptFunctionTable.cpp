/*
 * Holds one constant table that ties each script function's name to its C function and to the
 * texts for its arguments, results and failure value. A lookup by function pointer leads from a C
 * function back to its row, and the row supplies most of the log line for a call that gave its
 * failure result. The reference page is built from the same rows and shows two lines made by the
 * same builder, so log and page use the same words. Nothing here changes at run time, so the
 * functions need no lock and no order of calls.
 */
#include "game/scriptapi/ScriptFunctionTable.h"

#include "game/scriptapi/ScriptFunctions.h"

#include <iterator>
#include <string>

namespace {

// Registered in this order. Each row also says what the function takes, gives back and gives
// on a wrong call: the reference page (FUNCTIONS.md) is made from these rows.
constexpr Lua::GameFunction_t kFunctions[] = {
    {"AddBuffStack", Lua::AddBuffStack, "(target, buff [, quest id]) with at least 2 arguments; or (target, causer, buff [, quest id]) with at least 3 arguments",
     "boolean: true when the target carries the buff instance after the call", "false"},
    {"AddBuffDamage", Lua::AddBuffDamage, "(target, buff, amount) with exactly 3 arguments; or (target, causer, buff, amount) with exactly 4 arguments; amount is a number or a numeric text",
     "boolean: true when the arguments were valid and the characters locked", "false"},
    {"ApplyAbilityDamage", Lua::ApplyAbilityDamage, "3 to 5: ability handle, causer character handle, target character handle [, damage entry index (number or numeric text, from 0) [, option text \"Key:value;...\" with AllowStartCombat, CheckAI, LevelOffset, IgnoreStats, Immediately, AllowDeadCauser, AllowDeadTarget]]",
     "boolean: true whenever the arguments are valid (the hit applied at once, deferred or refused by the combat rules)", "false"},
    {"SpawnFollower", Lua::SpawnFollower, "2 or 3: master character handle (a player or an NPC), option text [, character handle]",
     "one boolean", "false"},
    {"SetPosition", Lua::SetPosition, "3 or 4: vehicle handle, terrain handle, position vector [, rotation vector]; or spaceship handle, universe position handle, velocity vector [, any table]",
     "boolean", "false"},
    {"RemoveBuff", Lua::RemoveBuff, "(target, buff) with exactly 2 arguments; or (target, causer, buff) with exactly 3 arguments",
     "boolean: true when the buff was found and removed", "false"},
    {"GetPlayerVehicle", Lua::GetPlayerVehicle, "exactly 2: character handle (a player), vehicle type name (text or number)",
     "a character handle of the vehicle", "nil"},
    {"GetPlayerSpaceship", Lua::GetPlayerSpaceship, "1 or 2: character handle (a player); optionally a selector: a number, a numeric text or the text \"nearest\"",
     "a spaceship handle", "nil"},
    {"GetPosition", Lua::GetPosition, "exactly 1: character handle",
     "vector: the position", "{0,0,0}"},
    {"GetSizeInBlocks", Lua::GetSizeInBlocks, "exactly 1: species or character handle",
     "table {x, y, z} of block counts", "{0,0,0}"},
    {"GetTerrain", Lua::GetTerrain, "exactly 1: character or spaceship handle",
     "terrain handle, or nil", "nil"},
    {"GetPhases", Lua::GetPhases, "exactly 1: character handle",
     "phase handle, or nil", "nil"},
    {"GetSpawnpoint", Lua::GetSpawnpoint, "4 to 8: terrain handle, kind word, centre vector, size table [, phase handle [, start distance [, height above ground]]]; or 2 to 3: encounter handle, group name [, index]",
     "position vector, rotation vector; or nothing", ""},
    {"GetTalentValue", Lua::GetTalentValue, "exactly 3: talent handle, rank (number or numeric text), name (text or number)",
     "number: the value, 0 when there is none", "0"},
    {"GetBuffStacks", Lua::GetBuffStacks, "(target, buff) with exactly 2 arguments; or (target, causer, buff) with exactly 3 arguments",
     "number: the stack count, 0 when there is no such buff", "0"},
    {"GetNumPlayers", Lua::GetNumPlayers, "at least 2: scope (text or number), filter (text or number); with \"Buff\" a third: buff handle",
     "one number: the count", "0"},
    {"AddTime", Lua::AddTime, "1 or 2: seconds (number or numeric text), optionally a duration in milliseconds (number or numeric text; default 0)",
     "boolean true", "false"},
    {"GetPlayers", Lua::GetPlayers, "none looked at",
     "none", ""},
    {"ForPlayersDo", Lua::ForPlayersDo, "at least 2: scope, filter; with \"Buff\" a buff handle; then the callback reference (text or number); then any further arguments, passed on",
     "none", ""},
    {"DoInInterval", Lua::DoInInterval, "exactly 3: interval in milliseconds (number or numeric text), count (number or numeric text), function reference (text or number)",
     "boolean true", "false"},
    {"GetInteractedModel", Lua::GetInteractedModel, "exactly 1: character handle",
     "item handle or nil, block position handle or nil", "nil nil"},
    {"EndModelInteraction", Lua::EndModelInteraction, "exactly 1: character handle",
     "nothing", ""},
    {"GetUniversePosition", Lua::GetUniversePosition, "exactly 1: spaceship handle or player handle",
     "universe position handle, or nil", "nil"},
    {"Length", Lua::Length, "exactly 1: universe position handle, path handle or vector",
     "number, or nothing", ""},
    {"GetSpaceshipSpawnpoint", Lua::GetSpaceshipSpawnpoint, "exactly 2: spaceship handle, universe position handle",
     "universe position handle or nil, rotation vector", "nil {0,0,0}"},
    {"MoveToEffect", Lua::MoveToEffect, "exactly 2: NPC handle, terrain effect type handle",
     "false", "false"},
    {"CancelMoveToEffect", Lua::CancelMoveToEffect, "exactly 2: NPC handle, terrain effect type handle",
     "false", "false"},
    {"GetEncounterNPC", Lua::GetEncounterNPC, "encounter, [species,] position number (2 or 3)",
     "handle of a new character wrapper for the NPC at that position of the encounter's roster", "nil"},
    {"GetEncounterNPCs", Lua::GetEncounterNPCs, "encounter [, species] (1 or 2)",
     "handle of a new \"vector\" variable of \"object\" variables, one per roster NPC", "nil"},
    {"GetEncounterActiveNPC", Lua::GetEncounterActiveNPC, "encounter, [species,] position number (2 or 3)",
     "the same over the NPCs fighting in the current engagement", "nil"},
    {"GetEncounterActiveNPCs", Lua::GetEncounterActiveNPCs, "encounter [, species] (1 or 2)",
     "the same over the NPCs fighting in the current engagement", "nil"},
    {"IsCompleted", Lua::IsCompleted, "encounter (exactly 1)",
     "boolean: the encounter's completed flag", "nil"},
    {"GetShortestPath", Lua::GetShortestPath, "exactly 2: character handle, goal vector",
     "path handle, or nil", "nil"},
    {"SetMovement", Lua::SetMovement, "at least 2: player handle, path handle or position vector [, duration in seconds, default 1]",
     "boolean", "false"},
    {"GetViewVector", Lua::GetViewVector, "exactly 1: character handle",
     "vector: the view direction", "{0,0,0}"},
    {"GetViewVectorHorizontal", Lua::GetViewVectorHorizontal, "exactly 1: character handle",
     "vector: the horizontal view direction", "{0,0,0}"},
    {"IsDead", Lua::IsDead, "character (1)",
     "boolean: whether the character is dead", "nil"},
    {"IsInCombat", Lua::IsInCombat, "character (1)",
     "boolean: whether the character is in combat", "nil"},
    {"GetCurrentTarget", Lua::GetCurrentTarget, "character (1)",
     "a character handle of the character's combat target; one nil when it has no target", "nil"},
    {"GetScenarioActionProgress", Lua::GetScenarioActionProgress, "scenario, stage number, action id (exactly 3)",
     "two numbers: the action's progress (done, needed)", ""},
    {"AddEffect", Lua::AddEffect, "scenario form, exactly 3 arguments: scenario handle, effect type handle, spawn point name (text or number)",
     "boolean true", "false"},
    {"GetCastProgress", Lua::GetCastProgress, "at least 2: character handle, ability handle",
     "three values: progress (number), remaining time in milliseconds (number), channelled (boolean); nothing when the character does not cast the ability", ""},
    {"SetRotation", Lua::SetRotation, "2 or 3: character handle, rotation table [, hold time in milliseconds]",
     "nothing", ""},
    {"GetCombatObject", Lua::GetCombatObject, "exactly 3 arguments: character handle, name (text or number), index (number or numeric text)",
     "a combat object handle (kind 24)", "nil"},
    {"GetCombatEffect", Lua::GetCombatEffect, "exactly 3 arguments: character handle, effect type handle, index (number or numeric text)",
     "an effect handle (kind 5)", "nil"},
    {"Remove", Lua::Remove, "1 or 2: combat object handle or effect handle; optionally a delay in milliseconds (number or numeric text)",
     "none", ""},
    {"GetItem", Lua::GetItem, "exactly 2: character handle (a player), slot table of exactly two values",
     "an item handle of the stack in that slot", "nil"},
    {"GetItemType", Lua::GetItemType, "exactly 1: item handle",
     "the type name (text)", ""},
    {"GetItemLevel", Lua::GetItemLevel, "exactly 1: item handle",
     "number: the item level of the stack", ""},
    {"GetItemCount", Lua::GetItemCount, "exactly 1: item handle",
     "the stack's count", ""},
    {"GetMinLevel", Lua::GetMinLevel, "exactly 1: item handle",
     "number: the level a character needs to use the stack", ""},
    {"GetQuality", Lua::GetQuality, "exactly 1: item handle",
     "the quality name (text)", ""},
    {"GetLoot", Lua::GetLoot, "exactly 3: loot table name (text or number), level (number or numeric text), amount factor (number or numeric text)",
     "an item handle of the rolled stack", "nil"},
    {"RemoveItem", Lua::RemoveItem, "at least 2: inventory changes handle, slot table (bag, slot); optionally a count (number or numeric text; default -1, the whole stack)",
     "an item handle of the stack taken", "nil"},
    {"StoreItem", Lua::StoreItem, "2 or 3: inventory changes handle, item handle; optionally announce, a boolean (default false)",
     "boolean: the whole stack was placed", "false"},
    {"StartInventoryChanges", Lua::StartInventoryChanges, "1 or 2: character handle (a player); optionally keep, a boolean (default true)",
     "an inventory changes handle", "nil"},
    {"CommitInventoryChanges", Lua::CommitInventoryChanges, "exactly 1: inventory changes handle",
     "false", "false"},
    {"UndoInventoryChanges", Lua::UndoInventoryChanges, "exactly 1: inventory changes handle",
     "false", "false"},
    {"GetProfessionSkill", Lua::GetProfessionSkill, "exactly 2: character handle (a player), profession id (text or number)",
     "two numbers: level, maximum skill of that level", ""},
    {"SpawnNPC", Lua::SpawnNPC, "4 to 6: species handle, position (vector or deferred position handle), rotation, place [, option text [, character handle]]",
     "one boolean", "false"},
    {"GetEncounter", Lua::GetEncounter, "NPC character (exactly 1)",
     "handle of a new encounter wrapper", "nil"},
    {"AddThreat", Lua::AddThreat, "exactly 3: NPC handle, character handle, amount (number or numeric text)",
     "boolean: true when the threat was changed", "false"},
    {"GetHealth", Lua::GetHealth, "character (1)",
     "number: current health divided by maximum health", ""},
    {"GetLevel", Lua::GetLevel, "character, or character and observer character (1 or more)",
     "number: the level", ""},
    {"AddMovement", Lua::AddMovement, "at least 2: character handle, vector",
     "boolean", "false"},
    {"SomethingAbove", Lua::SomethingAbove, "at least 1: character handle [, mode word [, size [, \"All\"]]]",
     "boolean, or nil", "nil"},
    {"IsPlanet", Lua::IsPlanet, "exactly 1: terrain handle",
     "boolean: the terrain kind is 0", "nil"},
    {"IsSpaceship", Lua::IsSpaceship, "exactly 1: terrain handle",
     "boolean: the terrain kind is 1", "nil"},
    {"StartTeleport", Lua::StartTeleport, "at least 4: player handle, space object id handle, position vector, exact-position boolean [, same-terrain boolean]",
     "boolean, text", "false ''"},
    {"GetOrbittedObject", Lua::GetOrbittedObject, "exactly 1: spaceship handle",
     "space object handle (kind 17)", "nil"},
    {"GetPlanetTerrainPosition", Lua::GetPlanetTerrainPosition, "exactly 2: space object handle, universe position handle",
     "a table of three numbers {x, y, z}", "nil"},
    {"GetSpaceship", Lua::GetSpaceship, "exactly 1: terrain handle",
     "spaceship handle", "nil"},
    {"GetSpaceObjectID", Lua::GetSpaceObjectID, "exactly 1: spaceship handle, terrain handle or space object handle",
     "space object id handle (kind 18)", "nil"},
    {"SendError", Lua::SendError, "recipient (player or encounter), text, optional style word",
     "boolean: true when sent", "false"},
    {"SendSystemMessage", Lua::SendSystemMessage, "recipient (player or encounter), text, optional style word",
     "boolean: true when sent", "false"},
    {"AllowShuttle", Lua::AllowShuttle, "exactly 1: terrain handle",
     "boolean: whether the terrain allows shuttles", "nil"},
    {"GetCooldown", Lua::GetCooldown, "at least 2: character handle, ability handle",
     "number: the remaining cooldown of the ability in milliseconds", "0"},
    {"SetCooldown", Lua::SetCooldown, "at least 3: character handle, ability handle, milliseconds (number or numeric text)",
     "boolean true", "false"},
    {"GetAbilityCooldown", Lua::GetAbilityCooldown, "at least 2: ability handle, character handle (note the order)",
     "number: the character's cooldown duration for the ability in milliseconds", "0"},
    {"GetTime", Lua::GetTime, "exactly 1: encounter handle",
     "two numbers: elapsed milliseconds, 50", ""},
    {"GetCombat", Lua::GetCombat, "exactly 1 argument: a character handle or a spaceship handle",
     "a combat handle (kind 25)", "nil"},
    {"GetAttribute", Lua::GetAttribute, "species, name as text or number (2)",
     "text: the species attribute's value; one nil when the species has no such attribute", "nil"},
    {"CreatePacket", Lua::CreatePacket, "name (text), variable (a variable handle holding a stored variable); exactly 2",
     "handle of a new packet; one nil on bad input", "nil"},
    {"AttachPacket", Lua::AttachPacket, "packet, character; exactly 2",
     "boolean false in every case", "false"},
    {"IsEligibleForLoot", Lua::IsEligibleForLoot, "exactly 2: character handle, character handle of a player",
     "boolean", ""},
    {"Despawn", Lua::Despawn, "npc (a character handle holding an NPC); optional delay in milliseconds (a number or a text that converts to one)",
     "one boolean, always false", "false"},
    {"IsInInstance", Lua::IsInInstance, "character (exactly 1)",
     "boolean: whether the character is in a terrain instance", ""},
    {"GetContainedOre", Lua::GetContainedOre, "exactly 1: item handle",
     "an item handle of one unit of the ore", ""},
    {"SendChatMessage", Lua::SendChatMessage, "text, style word, speaker (character handle or the text \"System\"), optional recipient (player or encounter)",
     "boolean: true when sent to a recipient; false otherwise, also after a send to nearby players", "false"},
    {"GetCharacterType", Lua::GetCharacterType, "character (1)",
     "text: \"Npc\", \"Player\", \"Vehicle\" or \"Unknown\"", ""},
    {"Flee", Lua::Flee, "npc (a character handle holding an NPC), duration in milliseconds (a number or a text that converts to one); exactly two arguments",
     "one boolean: true when the flee time was set", "false"},
    {"GetRelatedQuest", Lua::GetRelatedQuest, "quest, quest id as number or text (exactly 2)",
     "handle of a new quest wrapper", "nil"},
};
// Adding or dropping a row means changing the constant in the header in the same step, or the
// build stops here. Only the number is compared: a row that pairs a name with another row's
// function, or a name listed twice, still compiles. A function declared in the header but given no
// row is not noticed either, unless the constant was raised for it.
static_assert(std::size(kFunctions) == kGameScriptFunctionCount);

} // namespace

// The array converts to a span that points straight at the rows, with no copy made, so its
// elements are the very objects whose addresses the lookup below returns. Subtracting the span's
// data pointer from such an address gives the row's place in registration order: 8 for
// GetPosition. The table is a compile-time constant, so it is ready even when another file's
// static initialiser asks for it.
std::span<const Lua::GameFunction_t> GameScriptFunctions() { return kFunctions; }

// Compares by function address and not by name, so a caller that holds only the C function pointer
// can get at the name and texts of its row. The answer points into the table itself: it must not
// be deleted, and two lookups of the same function give equal pointers. Lua::RemoveBuff, for
// instance, passes five rows and returns the sixth, whose failure text is "false".
const Lua::GameFunction_t* FindGameScriptFunction(int (*function)(lua_State*)) {
    // The row has to be bound by reference: its address is what is returned, and a copy made for
    // each round would be gone after the return. The first match ends the walk, so if two rows
    // shared one C function, the texts of the later one would never be found this way.
    for (const Lua::GameFunction_t& row : kFunctions)
        if (row.function == function)
            return &row;
    // Reached for a function that has no row, and for a null argument as well, since each row
    // names a real function. Callers have to test the result before they read its fields or pass
    // the row by reference to the log line builder.
    return nullptr;
}

namespace {

// A failure result as the reference and the log write it.
std::string FailureWords(const char* failure) {
    // Only the first character is tested: an empty text becomes the word "nothing", while one such
    // as "nil nil" is passed on as it stands. Without the replacement the log line would read "and
    // gave , " and the table cell would be blank. The pointer is read without a null test, so a
    // row has to give a text, if only an empty one.
    return *failure == 0 ? std::string("nothing") : std::string(failure);
}

// A table cell: a "|" in the text would end it.
std::string Cell(const char* text) {
    std::string out;
    // A bar gets a backslash in front and other characters are copied as they are, so "a|b" turns
    // into "a\|b". Both branches build a std::string because a bar yields two characters and the
    // rest yield one. Line breaks are copied too, so the texts in the rows have to stay on one
    // line, or the table row would end early.
    for (const char* c = text; *c != 0; ++c)
        out += *c == '|' ? std::string("\\|") : std::string(1, *c);
    return out;
}

} // namespace

// Only builds the text: it writes no log and keeps no record of earlier calls, so its caller has
// to keep the once-per-site promise made in the last sentence. The failure value is the row's
// text, not what the function really pushed, so a function and its row have to be changed together
// for the line to stay true. Bars are left unescaped, since the line is not meant for a table
// cell.
std::string WrongScriptCallText(const Lua::GameFunction_t& function, const std::string& site,
                                const std::string& argumentKinds, const std::string& reason) {
    // The punctuation between the pieces is fixed, so the reason should come without a full stop:
    // a comma goes before it and ". It takes " after it. The argument kinds come without brackets,
    // and an empty text gives "()". For GetPosition at main.lua:20 with the kind "handle", the
    // line starts "Script function GetPosition at main.lua:20 got (handle) and gave {0,0,0}, ".
    // The std::string around the name makes the whole chain a string concatenation.
    return "Script function " + std::string(function.name) + " at " + site + " got (" + argumentKinds +
           ") and gave " + FailureWords(function.failure) + ", " + reason + ". It takes " + function.arguments +
           ". (Said once per plugin and call site.)";
}

std::string ScriptFunctionReference() {
    // The page depends only on the table and the literals here, so two calls give the same bytes,
    // which is what lets a stored copy be compared with it. Any edit to this wording or to a row
    // changes the page, and the stored copy has to be written again. The two sample lines pick
    // their rows by index: 15 is GetNumPlayers and 8 is GetPosition. A row inserted above them
    // would shift another function into the sample, while the argument kinds and reasons, typed in
    // by hand, would stay and no longer fit.
    std::string page =
        "# Script functions\n"
        "\n"
        "The game functions every server plugin can call, besides the generic ones (variables, packets,\n"
        "logging). This page is made from the function table in `game/scriptapi/ScriptFunctionTable.cpp`:\n"
        "`cmake --build build-test --target script_reference` writes it again, and the test\n"
        "`ScriptFunctionReference.PageIsTheFunctionTable` fails while the two differ.\n"
        "\n"
        "A handle is the light userdata a function gives back for a game object (a character, an item,\n"
        "a terrain...); it lives for one script call. Where a number is taken, a text that reads as a\n"
        "number is taken too; where a text is taken, a number is taken as its text. A wrong call never\n"
        "raises a script error: the function gives the value of the last column and the server writes\n"
        "one WARNING line to `error-log.txt` in the world folder, once per plugin and call site (the\n"
        "plugin's file and line). The line names the argument that is wrong (its place, what it is and\n"
        "what the function reads there), or that the count of arguments is wrong; when the arguments are\n"
        "right but the call still gave its failure value, it says why instead (a handle whose game object\n"
        "is gone, a lock that could not be held, a value or a game state the function refuses). For\n"
        "example:\n"
        "\n"
        "    " +
        WrongScriptCallText(kFunctions[15], "plugins/server/mine/main.lua:12", "text, nil",
                            "its answer to a wrong call: argument 2 is nil, where it reads a text") +
        "\n"
        "    " +
        WrongScriptCallText(kFunctions[8], "plugins/server/mine/main.lua:20", "handle",
                            "not a wrong call: argument 1 is a handle whose game object is gone (a handle lasts for "
                            "the script call that got it)") +
        "\n"
        "\n"
        "| function | arguments | gives back | on a wrong call |\n"
        "|---|---|---|---|\n";
    // Each pass writes one line of four cells to match the header above, so a new column has to be
    // added in the header, in the separator line and here. The name skips Cell, which works as
    // long as it is a plain identifier without a bar. An empty failure text becomes "nothing"
    // before it is escaped, as in the log line. The c_str() pointer stays valid because the
    // temporary string lives until the whole statement ends. The line for AddTime ends in "|
    // boolean true | false |".
    for (const Lua::GameFunction_t& row : kFunctions)
        page += "| `" + std::string(row.name) + "` | " + Cell(row.arguments) + " | " + Cell(row.results) + " | " +
                Cell(FailureWords(row.failure).c_str()) + " |\n";
    // The page ends with the line break of the last row, so a section added after the table would
    // need a blank line first to stay out of it.
    return page;
}
