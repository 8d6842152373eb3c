-- The warden's hall of the sample vault, as its encounter hooks (data/terrainobjects.xml) see it:
-- where its guards stand, what they seek and how the players move among them.

local kCircle = 974 -- a marked circle NPCs keep away from; it deals nothing itself

-- The fight begins: the first guard of the roster marks the ground of the guards' spawn points,
-- is sent to seek its circle, and turns toward where the guards gather.
function VaultWardenStart(encounter)
    if IsCompleted(encounter) then
        return
    end
    local circle = GetEffect(kCircle)
    local guard = GetEncounterNPC(encounter, 0)
    if guard == nil or circle == nil or GetEncounter(guard) == nil then
        return
    end
    AddEffect(encounter, guard, circle, "Guard", 1)
    MoveToEffect(guard, circle)
    local gather, facing = GetSpawnpoint(encounter, "Guard")
    if gather ~= nil then
        SetRotation(guard, facing, 2000)
    end
    -- A guard that cannot reach the gathering place gives up on its circle.
    if gather ~= nil and GetShortestPath(guard, gather) == nil then
        CancelMoveToEffect(guard, circle)
    end
end

-- Each player, every tick of the fight: the hall's models stay shut while the warden stands, and
-- a player caught in the open who keeps away from the guard is drawn to a free place beside it.
-- The hall has a floor and no walls or roof (tools/structures/vault-hall.txt) and nothing stands
-- over it in the run: there, its players always stand in the open, and a draw to anywhere but the
-- guard's side could carry a player off the floor.
local kDrawnFrom = 3 -- world units from the guard: beyond a strike's reach
function VaultWardenUpdate(player, encounter, all, terrain)
    if not IsInInstance(player) or IsCompleted(encounter) then
        return
    end
    local model = GetInteractedModel(player)
    if model ~= nil then
        SendSystemMessage(player, "The warden's gaze keeps the hall shut.")
        EndModelInteraction(player)
    end
    local guard = GetEncounterActiveNPC(encounter, 0)
    local circle = GetEffect(kCircle)
    if guard == nil or circle == nil or GetCombatEffect(guard, circle, 0) == nil then
        return
    end
    -- The milestone the guard's circle raised crumbles a second after the guard is brought below
    -- half its health.
    local stone = GetCombatObject(guard, "Milestone", 0)
    if stone ~= nil and GetHealth(guard) < 0.5 then
        Remove(stone, 1000)
    end
    -- A draw lasts a second of the player's steps and queues behind the draws before it: drawn on
    -- every tick of 50 ms, a player would be dragged on for minutes after the fight. It is drawn
    -- on the fight's whole seconds only, so one draw has ended when the next is queued.
    if GetTime(encounter) % 1000 ~= 0 or SomethingAbove(player, "Opaque", 3) then
        return
    end
    local at = GetPosition(player)
    local by = GetPosition(guard)
    if Length({by[1] - at[1], 0, by[3] - at[3]}) <= kDrawnFrom then
        return
    end
    local beside = GetSpawnpoint(terrain, "Player", by, GetSizeInBlocks(player), GetPhases(player))
    if beside ~= nil then
        SetMovement(player, beside, 1)
    end
end

-- The sample achievement "Unbowed" (data/achievements.xml) counts the updates of the warden's
-- fight that find the player alive and above three quarters of their health.
function VaultWardenUnbowed(player, encounter, all, roster)
    return not IsDead(player) and GetHealth(player) > 0.75
end

-- The fight is won once every guard of the warden's roster is down: no NPC of the fight stands.
function VaultWardenDone(encounter)
    return GetEncounterActiveNPC(encounter, 0) == nil
end
