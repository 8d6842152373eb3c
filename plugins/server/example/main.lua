-- An example server plugin. Every ".lua" file below this folder runs once in each plugin set
-- (one per worker thread); the global functions it defines are the plugin's handlers.
-- Only the base, table, string and math libraries are there, plus the server's script functions.

-- Runs once at start-up. What it changes in the game is discarded; stored variables stay.
function OnInitialization()
    StoreVariable(NewVariable("uint32", 0), "messages", true)
end

-- A script message from a client (packet type 77) addressed to this plugin: counts it in the
-- server-wide store. The compare-and-set keeps the count right when two workers race.
function ReceiveNetworkPacket(character, text, value)
    repeat
        local old = GetVariable("messages")
        local new = NewVariable("uint32", GetValue(old) + 1)
    until StoreVariable(new, "messages", true, old)
end
