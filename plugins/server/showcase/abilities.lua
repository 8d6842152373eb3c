-- The scripts that the sample abilities and stat rules name: an ability's test and use
-- functions (ability, caster, target), a spawn entry's hook (ability, caster, the new NPC), a
-- profession ability's handler (ability, player and the table {bag, slot} of the item it is used
-- on) and a stat entry's value handler (character, other character or nil, percentage, base; it
-- answers an amount and whether it is a percentage).

local kBlessing = "Envoy's Blessing"

-- "Warding Sigil": the first tracing only leaves a mark on the caster and is refused; once the
-- mark is there the sign may be used.
function OnSigilTest(ability, caster, target)
    if GetData(caster, "sigil") == nil then
        SetData(caster, "sigil", true)
        SendSystemMessage(caster, "The sigil's first line fades. Trace it again.")
        return false
    end
    return true
end

function OnSigilTraced(ability, caster, target)
    SendSystemMessage(caster, "The sigil flares around " .. (GetIDString(target) or "no one") .. ".")
    return true
end

-- "Call Wisp": the wisp greets the settler who called it.
function OnWispCalled(ability, caster, wisp)
    if not IsDead(wisp) then
        SendSystemMessage(caster, "A wisp answers your call.")
    end
end

-- "Carving": a woodworker's carving of the piece in the slot it is used on.
function OnCarving(ability, player, place)
    SendSystemMessage(player, "You carve the piece in bag " .. place[1] .. ", slot " .. place[2] .. ".")
    return true
end

-- Willpower's share of the healing done: a settler under the envoy's blessing heals a tenth more.
function OnWillpowerHealing(character, other, percentage, base)
    local blessing = GetBuff(kBlessing)
    if blessing ~= nil and (GetBuffStacks(character, blessing) or 0) > 0 then
        return 10, true
    end
    return 0, false
end
