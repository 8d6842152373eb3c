-- The wisp's second and third dialogue options (data/ai.xml): a gift that moves the player beside
-- the wisp and hands over lanterns in one batch of inventory changes, and a row of lanterns lit at
-- intervals until the plugin may keep no more of them.

local kGiftTable = "Showcase.WispGift" -- two lanterns (item 975) per roll

-- The gift: the player steps up to the wisp, then the lanterns go into the bags as one batch that
-- is announced once the call is over.
function OnWispGift(player, wisp)
    local at = GetPosition(wisp)
    if at ~= nil then
        -- Over half a second, as the player's next position updates are checked.
        SetMovement(player, {at[1] + 1, at[2], at[3] + 1}, 0.5)
    end
    local gift = GetLoot(kGiftTable, GetLevel(player) or 1, 1)
    local bags = StartInventoryChanges(player)
    if gift == nil or bags == nil then
        return
    end
    if not StoreItem(bags, gift, true) then
        SendError(player, "Your bags are too full for the wisp's gift.")
        return
    end
    local terrain = GetTerrain(player)
    local where = "in the void"
    if terrain ~= nil then
        if IsPlanet(terrain) then where = "on this world" elseif IsSpaceship(terrain) then where = "aboard" end
    end
    SendSystemMessage(player, "The wisp gives you " .. GetItemCount(gift) .. " lanterns " .. where .. ".")
    -- A wisp of the player's own follows for half a minute.
    SpawnFollower(player, "NpcID:82;Duration:30000;Count:1;Strength:Weak;Lua:OnWispFollower", wisp)
end

function OnWispFollower(follower, text, wisp)
    SendChatMessage("I will light your way.", "Say", follower, wisp)
end

-- Lanterns: one interval event per lantern, each flickering five times. The plugin holds a
-- limited number of live interval events, so the row ends where the cap stops it.
function OnWispLanterns(player, wisp)
    local lit = 0
    while lit < 2000 and DoInInterval(1000, 5, "OnLanternFlicker") do
        lit = lit + 1
    end
    SendSystemMessage(player, "The wisp lit " .. lit .. " lanterns.")
end

function OnLanternFlicker()
end

-- The crew bench's seats (data/items.xml): a settler sits down, unless it is a ghost.
function OnBenchSeated(player)
    if IsDead(player) then
        return false
    end
    SendSystemMessage(player, "You take a seat on the crew bench.")
    return true
end
