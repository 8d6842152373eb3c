-- A sample server plugin that puts the game script functions to work. The settlers' wisp offers
-- one dialogue option that calls OnWispDialog; a script packet (type 77) addressed to this
-- plugin calls ReceiveNetworkPacket. Handlers get game objects as handles that mean something
-- only during their own call.

local kBlessing = "Envoy's Blessing" -- buff 153: up to three stacks
local kMend = "Mend"                 -- a heal of the sample abilities
local kEnvoySpecies = 82             -- the envoy the wisp calls

-- The wisp's dialogue option: a system line for the player, a blessing, and an envoy beside them
-- that greets the player once it stands there.
function OnWispDialog(player, wisp)
    if IsDead(player) then
        SendError(player, "The wisp does not answer the dead.")
        return
    end
    SendSystemMessage(player, "The wisp hums, and an envoy answers its call.")
    local blessing = GetBuff(kBlessing)
    if blessing ~= nil then
        AddBuffStack(player, wisp, blessing)
    end
    local mend = GetAbility(kMend)
    if mend ~= nil then
        ApplyAbilityDamage(mend, wisp, player, 0, "AllowStartCombat:false")
    end
    local at = GetPosition(player)
    local terrain = GetTerrain(player)
    local envoy = GetSpecies(kEnvoySpecies)
    if terrain ~= nil and envoy ~= nil then
        SpawnNPC(envoy, {at[1] + 2, at[2], at[3] + 2}, {0, 0, 0}, terrain,
                 "Attitude:Friendly;Lua:OnEnvoyArrived;LuaArg:wisp", player)
    end
end

-- The spawn callback: the new envoy, the "LuaArg" text and the player who asked.
function OnEnvoyArrived(envoy, sender, player)
    SendChatMessage("Greetings, traveller. The " .. sender .. " sent me.", "Say", envoy, player)
    -- A friend: no threat, no combat, so no flight either; it leaves the world after a minute.
    AddThreat(envoy, player, 10)
    Flee(envoy, 1000)
    Despawn(envoy, 60000)
end

-- Script packets from a client: the text names what to do; the answer is a script packet too.
function ReceiveNetworkPacket(character, text, value)
    local blessing = GetBuff(kBlessing)
    local mend = GetAbility(kMend)
    if blessing == nil or mend == nil then
        return
    end
    local answer = 0
    if text == "bless" then
        AddBuffStack(character, blessing)
        answer = GetBuffStacks(character, blessing)
    elseif text == "unbless" then
        if RemoveBuff(character, blessing) then answer = 1 end
    elseif text == "ward" then
        if AddBuffDamage(character, blessing, 10) then answer = 1 end
    elseif text == "cooldown" then
        SetCooldown(character, mend, GetAbilityCooldown(mend, character))
        answer = GetCooldown(character, mend)
    elseif text == "cast" then
        if GetCastProgress(character, mend) == nil then answer = 1 end
    elseif text == "players" then
        answer = GetNumPlayers()
    end
    local packet = CreatePacket(text, NewVariable("uint32", answer))
    if packet ~= nil then
        AttachPacket(packet, character)
    end
end

-- The "Server" handler of the stalker scenario (quest 115): called every scenario tick (50 ms)
-- with the run and its clock in milliseconds. It keeps no state of its own; the clock is enough
-- to do something once in a while.
function OnStalkerScenarioTick(scenario, clock)
    if scenario == nil or clock % 60000 ~= 0 then
        return
    end
end

-- Quest 107's talk to the quest giver and quest 112's soothing of a wisp: a line for the player
-- from the one they spoke to.
function OnQuestGreeting(player, npc)
    SendChatMessage("Well met, settler. The road ahead is yours.", "Say", npc, player)
end

function OnWispCalmed(player, wisp)
    SendSystemMessage(player, "The wisp settles and glows softly.")
end
